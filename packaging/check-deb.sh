#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, checks that the
# caster and its files are where the unit expects them, and removes the
# package again, also when a check fails. Runs as root and needs dpkg-dev and
# file (for the package's dependencies). systemd-analyze checks the unit where
# it is present; CORVANEL_REQUIRE_SYSTEMD=1 makes its absence a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "check-deb: FAIL: $*" >&2; exit 1; }
note() { echo "check-deb: $*"; }

[ "$(id -u)" -eq 0 ] || fail "dpkg -i needs root"
state=$(dpkg-query -W -f='${db:Status-Status}' corvanel 2>/dev/null || true)
if [ -n "$state" ] && [ "$state" != not-installed ]; then
  fail "corvanel is already on this machine ($state); it is left alone"
fi

rm -f build/deb/corvanel_*.deb
cmake --workflow --preset deb >/dev/null
deb=$(ls build/deb/corvanel_*.deb)
version=$(dpkg-deb -f "$deb" Version)
note "built $deb"
dpkg-deb -I "$deb"
dpkg -c "$deb"

installed=0
cleanup() {
  status=$?
  if [ "$installed" = 1 ] && ! dpkg -P corvanel >/dev/null; then
    echo "check-deb: FAIL: could not purge corvanel" >&2
    status=1
  fi
  exit "$status"
}
trap cleanup EXIT
trap "exit 1" INT TERM

installed=1
dpkg -i "$deb"

unit=$(dpkg -L corvanel | grep '/corvanel\.service$') || fail "no corvanel.service in the package"
unitValue() { sed -n "s/^$1=//p" "$unit"; }
exe=$(unitValue ExecStart)
envFile=$(unitValue EnvironmentFile)
docUrl=$(unitValue Documentation)

# The unit runs exactly what the package installed, found on PATH too.
[ -x "$exe" ] || fail "ExecStart=$exe is not an executable"
[ "$(dpkg -S "$exe" | cut -d: -f1)" = corvanel ] || fail "$exe is not from the package"
[ "$(command -v corvanel)" = "$exe" ] || fail "corvanel on PATH is not $exe"
got=$("$exe" --version)
[ "$got" = "corvanel $version" ] || fail "$exe --version printed '$got', expected 'corvanel $version'"
note "$exe --version: $got"

# The credentials file is a conffile, readable by root only, and as shipped
# sets nothing.
[ "$(dpkg -S "$envFile" | cut -d: -f1)" = corvanel ] || fail "$envFile is not from the package"
dpkg-query -W -f='${Conffiles}\n' corvanel | grep -q "^ $envFile " || fail "$envFile is not a conffile"
perms=$(stat -c '%a %U %G' "$envFile")
[ "$perms" = "600 root root" ] || fail "$envFile is '$perms', expected '600 root root'"
[ "$(unitValue AssertPathExists)" = "$envFile" ] || fail "the unit does not assert $envFile"
[ -f "${docUrl#file:}" ] || fail "Documentation=$docUrl does not exist"

# With the shipped file the caster refuses to start, with a status the unit
# does not retry. It holds the fixed-port lock in case it did start.
errors=$(mktemp)
set +e
flock /tmp/corvanel-fixed-ports.lock timeout 10 \
  env -i sh -c 'set -a; . "$1"; exec "$2"' sh "$envFile" "$exe" \
  </dev/null >/dev/null 2>"$errors"
status=$?
set -e
message=$(head -n1 "$errors"); rm -f "$errors"
prevent=" $(unitValue RestartPreventExitStatus) "
[[ "$prevent" == *" $status "* ]] ||
  fail "with the shipped $envFile the caster ended with $status, not one of:$prevent"
note "shipped credentials file: status $status, '$message'"

# Installed, not enabled.
if ls /etc/systemd/system/*.wants/corvanel.service >/dev/null 2>&1; then
  fail "the package enabled corvanel.service"
fi

if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
  note "systemd-analyze verify: OK"
  systemd-analyze security --offline=yes "$unit" | tail -n1
elif [ "${CORVANEL_REQUIRE_SYSTEMD:-0}" = 1 ]; then
  fail "systemd-analyze is missing"
else
  note "systemd-analyze not found: unit not verified"
fi

dpkg -P corvanel
installed=0
for path in "$exe" "$unit" "$envFile" "$(dirname "$envFile")"; do
  [ ! -e "$path" ] || fail "$path is still there after dpkg -P"
done
note "OK"
