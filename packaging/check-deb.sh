#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, checks that the
# caster and its files are where the unit expects them, and removes the
# package again, also when a check fails. Runs as root and needs dpkg-dev and
# file (for the package's dependencies) and python3-debian (to read the
# copyright file as Debian does). systemd-analyze checks the unit where it is
# present; CORVANEL_REQUIRE_SYSTEMD=1 makes its absence a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "check-deb: FAIL: $*" >&2; exit 1; }
note() { echo "check-deb: $*"; }

[ "$(id -u)" -eq 0 ] || fail "dpkg -i needs root"
# Debian's interpreter, which python3-debian installs into.
python=/usr/bin/python3
"$python" -c 'import debian.copyright' 2>/dev/null ||
  fail "python3-debian is missing (apt-get install python3-debian)"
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

# The license where Debian wants it, in its machine-readable format, with
# the notice and terms of LICENSE for every file of the package.
copyright=/usr/share/doc/corvanel/copyright
[ "$(dpkg -S "$copyright" 2>/dev/null | cut -d: -f1)" = corvanel ] ||
  fail "$copyright is not in the package"
perms=$(stat -c '%a %U %G' "$copyright")
[ "$perms" = "644 root root" ] || fail "$copyright is '$perms', expected '644 root root'"
"$python" - "$copyright" LICENSE "$exe" <<'CHECK' || fail "$copyright does not carry LICENSE in Debian's format"
import re
import sys

from debian.copyright import Copyright

copyrightPath, licensePath, exe = sys.argv[1:]
with open(licensePath, encoding="utf-8") as f:
    license = f.read()
notice = re.search(r"^Copyright \(c\) ([0-9, -]+), (.+)$", license, re.M)
terms = license[license.index("Redistribution and use"):].strip()
with open(copyrightPath, encoding="utf-8") as f:
    copyright = Copyright(f, strict=True)  # raises on a malformed file

problems = []
if copyright.header.format != "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/":
    problems.append(f"Format: is {copyright.header.format!r}")
files = copyright.find_files_paragraph(exe.lstrip("/"))
if files is None:
    problems.append(f"no Files paragraph covers {exe}")
else:
    if files.license.synopsis != "BSD-2-Clause":
        problems.append(f"{exe} is under {files.license.synopsis!r}")
    expected = f"{notice[1]} {notice[2]}"
    if files.copyright != expected:
        problems.append(f"Copyright: is {files.copyright!r}, LICENSE says {expected!r}")
texts = [p.license.text.strip() for p in copyright.all_license_paragraphs()
         if p.license.synopsis == "BSD-2-Clause"]
if texts != [terms]:
    problems.append("the BSD-2-Clause paragraph is missing or differs from LICENSE")
for problem in problems:
    print(f"check-deb: {problem}", file=sys.stderr)
sys.exit(1 if problems else 0)
CHECK
note "$copyright: BSD-2-Clause, Debian's machine-readable format, as in LICENSE"

# With the shipped file the caster refuses to start, with a status the unit
# does not retry. It holds the fixed-port lock in case it did start.
errors=$(mktemp)
set +e
flock /tmp/corvanel-fixed-ports.lock timeout 10 \
  env -i sh -c 'set -a; . "$1"; exec "$2"' sh "$envFile" "$exe" \
  </dev/null >/dev/null 2>"$errors"
status=$?
set -e
# The caster names every variable at fault, one a line.
message=$(paste -sd '|' "$errors"); rm -f "$errors"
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
for path in "$exe" "$unit" "$envFile" "$(dirname "$envFile")" "$copyright"; do
  [ ! -e "$path" ] || fail "$path is still there after dpkg -P"
done
note "OK"
