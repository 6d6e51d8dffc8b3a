#!/usr/bin/env bash
# Builds the Debian package, checks what it holds and runs lintian on it,
# installs it on this machine, checks that the caster and its files are where the unit expects
# them, and removes the package again, also when a check fails. Runs as root
# and needs dpkg-dev and file (for the package's dependencies) and
# python3-debian (to read the copyright file as Debian does), lintian, and
# scdoc and man-db for the manual page. systemd-analyze
# checks the unit where it is present; CORVANEL_REQUIRE_SYSTEMD=1 makes its
# absence a failure.
#
# Usage: packaging/check-deb.sh [ARCH]
# ARCH is this machine's Debian architecture by default. Another one (arm64,
# armhf) is cross-built by the deb-ARCH preset and installed through dpkg
# multiarch, which building it needs anyway (the architecture added, its
# libc6 and libstdc++6 installed); its caster then runs under qemu-user
# (qemu-aarch64, qemu-arm) with the libraries the package's Depends pulled
# in, as it would on the board.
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

arch=${1:-$(dpkg --print-architecture)}
# What file(1) says of the caster built for each architecture, its dynamic
# loader included: armhf and armel binaries differ only there.
case "$arch" in
  amd64) machine='ELF 64-bit LSB .*x86-64.*interpreter /lib64/ld-linux-x86-64\.so\.2' ;;
  arm64) machine='ELF 64-bit LSB .*ARM aarch64.*interpreter /lib/ld-linux-aarch64\.so\.1' ;;
  armhf) machine='ELF 32-bit LSB .*ARM, EABI5.*interpreter /lib/ld-linux-armhf\.so\.3' ;;
  *) fail "no check for architecture '$arch' (amd64, arm64 or armhf)" ;;
esac
run=()
if [ "$arch" = "$(dpkg --print-architecture)" ]; then
  preset=deb
else
  preset=deb-$arch
  foreign=$(dpkg --print-foreign-architectures)
  grep -qx "$arch" <<<"$foreign" ||
    fail "dpkg does not know $arch: dpkg --add-architecture $arch && apt-get update"
  cpu=$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)
  qemu=$(command -v "qemu-$cpu") || fail "qemu-$cpu is missing (Debian package qemu-user)"
  run=("$qemu")
fi

rm -f "build/$preset"/corvanel_*.deb
cmake --workflow --preset "$preset" >/dev/null
deb=$(ls "build/$preset"/corvanel_*.deb)
version=$(dpkg-deb -f "$deb" Version)
# The caster's version, then the packaging's revision.
upstreamVersion=${version%-*}
note "built $deb"
dpkg-deb -I "$deb"
dpkg -c "$deb"

# Debian's conventions. An override (usr/share/lintian/overrides/corvanel)
# carries the reason for each tag raised on purpose.
command -v lintian >/dev/null || fail "lintian is missing (Debian package lintian)"
lintian --fail-on error,warning --display-info "$deb" ||
  fail "lintian reports errors or warnings on $deb"
note "lintian: no errors, no warnings"

# The same files and maintainer scripts for every architecture.
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture is not $arch"
[ "$(basename "$deb")" = "corvanel_${version}_$arch.deb" ] || fail "$deb is misnamed"
files=$(dpkg -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }')
expected='-rw-r--r-- root/root ./etc/corvanel/corvanel.conf
-rw------- root/root ./etc/corvanel/corvanel.env
-rw-r--r-- root/root ./lib/systemd/system/corvanel.service
-rwxr-xr-x root/root ./usr/bin/corvanel
-rw-r--r-- root/root ./usr/share/doc/corvanel/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/corvanel/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/corvanel/copyright
-rw-r--r-- root/root ./usr/share/doc/corvanel/examples/corvanel-alerts.yml
-rw-r--r-- root/root ./usr/share/lintian/overrides/corvanel
-rw-r--r-- root/root ./usr/share/man/man8/corvanel.8.gz'
[ "$files" = "$expected" ] || fail "the package holds:
$files
expected:
$expected"
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's,^\./,,' | grep . | sort | tr '\n' ' ')
[ "$control" = "conffiles control md5sums postinst postrm prerm " ] ||
  fail "control members: $control"
# Every dependency is a package of the target by its own name, with a
# minimum version where its symbols ask for one (libsystemd0's sd_notify
# needs none): no cross-toolchain package (libc6-arm64-cross) and no
# architecture qualifier (libc6:arm64) leaking in.
depends=$(dpkg-deb -f "$deb" Depends)
while read -r dependency; do
  [[ "$dependency" =~ ^[a-z0-9][a-z0-9.+-]*(\ \(\>=\ [0-9][^\)]*\))?$ ]] &&
    [[ "$dependency" != *-cross* ]] ||
    fail "Depends: '$dependency' in '$depends'"
done < <(tr ',' '\n' <<<"$depends" | sed 's/^ *//')
# The clients file's hashes are checked with libxcrypt.
[[ "$depends" == *"libcrypt1 ("* ]] || fail "Depends lacks libcrypt1: '$depends'"
# postinst makes the service's user with adduser.
grep -Eq '(^|, )adduser( |,|$)' <<<"$depends" || fail "Depends lacks adduser: $depends"
# Readiness goes through libsystemd: a caster without it under Type=notify
# would never be started.
grep -Eq '(^|, )libsystemd0( |,|$)' <<<"$depends" || fail "Depends lacks libsystemd0: $depends"
note "Architecture: $arch; Depends: $depends"
# README's table of packages states each one's Depends; it must say what
# the package says.
readmeDepends=$(sed -n "s/^| \`$arch\` | .* | \`\\(.*\\)\` |\$/\\1/p" README.md)
[ "$readmeDepends" = "$depends" ] ||
  fail "README.md gives $arch the Depends '$readmeDepends', the package '$depends'"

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
exe=$(unitValue ExecStart | cut -d' ' -f1)
configFile=$(unitValue ExecStart | sed -n 's/.* --config //p')
envFile=$(unitValue EnvironmentFile)
docUrls=$(unitValue Documentation)

# The unit runs exactly what the package installed, found on PATH too.
[ -x "$exe" ] || fail "ExecStart=$exe is not an executable"
[ "$(dpkg -S "$exe" | cut -d: -f1)" = corvanel ] || fail "$exe is not from the package"
[ "$(command -v corvanel)" = "$exe" ] || fail "corvanel on PATH is not $exe"
described=$(file -b "$exe")
[[ "$described" =~ $machine ]] || fail "$exe is not a binary for $arch: $described"
note "$exe: $described"
got=$("${run[@]}" "$exe" --version)
[ "$got" = "corvanel $upstreamVersion" ] ||
  fail "$exe --version printed '$got', expected 'corvanel $upstreamVersion'"
note "$exe --version: $got"

# The credentials file is a conffile, readable by root only, and as shipped
# sets nothing.
[ "$(dpkg -S "$envFile" | cut -d: -f1)" = corvanel ] || fail "$envFile is not from the package"
dpkg-query -W -f='${Conffiles}\n' corvanel | grep -q "^ $envFile " || fail "$envFile is not a conffile"
perms=$(stat -c '%a %U %G' "$envFile")
[ "$perms" = "600 root root" ] || fail "$envFile is '$perms', expected '600 root root'"
[ "$(unitValue AssertPathExists)" = "$envFile" ] || fail "the unit does not assert $envFile"
for docUrl in $docUrls; do
  case "$docUrl" in
    man:*) man -w "${docUrl#man:}" >/dev/null 2>&1 || fail "Documentation=$docUrl: man finds no page" ;;
    file:*) [ -f "${docUrl#file:}" ] || fail "Documentation=$docUrl does not exist" ;;
    *) fail "Documentation=$docUrl is neither man: nor file:" ;;
  esac
done

# man corvanel finds the installed page, which renders cleanly and gives
# every setting at the installed caster's default.
manPage=$(man -w corvanel 2>/dev/null) || fail "man corvanel finds no page"
[ "$(dpkg -S "$manPage" | cut -d: -f1)" = corvanel ] ||
  fail "man corvanel finds $manPage, which is not from the package"
footer=$(MANWIDTH=80 man corvanel 2>/dev/null | tail -n1)
[[ "$footer" == "Corvanel $upstreamVersion "* ]] ||
  fail "man corvanel ends with '$footer', not the version $upstreamVersion"
packaging/check-man.sh "$manPage" "${run[@]}" "$exe"

# The unit waits for the caster's readiness, reloads with SIGHUP and reads
# the shipped settings, which the caster takes as they are.
[ "$(unitValue Type)" = notify ] || fail "the unit is not Type=notify"
[ "$(unitValue ExecReload)" = "/bin/sh -c 'kill -HUP \"\$MAINPID\"'" ] || fail "the unit's ExecReload is '$(unitValue ExecReload)'"
# What it runs is the essential shell's builtin, not procps's /bin/kill.
reloadProgram=$(unitValue ExecReload | cut -d' ' -f1)
# dpkg -S names diversions first (dash diverts /bin/sh): the package is on
# the line that is not one.
reloadPackage=$(dpkg -S "$reloadProgram" 2>/dev/null | grep -v '^diversion by ' | head -n1 | cut -d: -f1)
[ -n "$reloadPackage" ] && [ "$(dpkg-query -W -f='${Essential}' "$reloadPackage")" = yes ] ||
  fail "the unit's reload runs $reloadProgram, which no essential package holds"
[ -z "$(unitValue RestartForceExitStatus)" ] || fail "the unit still forces restarts on some status"
[ -n "$configFile" ] || fail "ExecStart passes no --config"
dpkg-query -W -f='${Conffiles}\n' corvanel | grep -q "^ $configFile " || fail "$configFile is not a conffile"
perms=$(stat -c '%a %U %G' "$configFile")
[ "$perms" = "644 root root" ] || fail "$configFile is '$perms', expected '644 root root'"
printed=$("${run[@]}" "$exe" --config "$configFile" --print-config) || fail "the caster refuses $configFile"
# Every setting at its default but the service's log, status page and
# state folder.
serviceDefaults=$("${run[@]}" "$exe" --log operator --status-port 1104 \
  --state-dir /var/lib/corvanel --print-config)
[ "$printed" = "$serviceDefaults" ] ||
  fail "$configFile does not hold the defaults with log = 'operator', status_port = 1104 and state_dir = '/var/lib/corvanel'"
note "$configFile: every setting at its default, the operator's log, the status page on 1104, the state folder"

# The service's own user, made by postinst, reads no secret by itself: the
# credentials reach it through systemd, which reads them as root.
[ "$(unitValue User)" = corvanel ] || fail "the unit's User is '$(unitValue User)', not corvanel"
[ -z "$(unitValue DynamicUser)" ] || fail "the unit still has DynamicUser="
getent passwd corvanel >/dev/null || fail "postinst made no user corvanel"
getent group corvanel >/dev/null || fail "postinst made no group corvanel"
uid=$(getent passwd corvanel | cut -d: -f3)
[ "$uid" -lt 1000 ] || fail "the user corvanel is not a system user (uid $uid)"
[ "$(getent passwd corvanel | cut -d: -f7)" = /usr/sbin/nologin ] ||
  fail "the user corvanel has a login shell"
# Its state folder, for recordings: the service's, and the unit's.
stateDir=/var/lib/corvanel
[ "$(stat -c '%a %U %G' "$stateDir" 2>/dev/null)" = "750 corvanel corvanel" ] ||
  fail "$stateDir is '$(stat -c '%a %U %G' "$stateDir" 2>/dev/null)', expected '750 corvanel corvanel'"
[ "$(unitValue StateDirectory)" = corvanel ] ||
  fail "the unit's StateDirectory is '$(unitValue StateDirectory)', not corvanel"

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
  env -i sh -c 'set -a; . "$1"; shift; exec "$@"' sh "$envFile" "${run[@]}" "$exe" \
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
for path in "$exe" "$unit" "$envFile" "$configFile" "$(dirname "$envFile")" "$copyright" "$manPage" "$stateDir"; do
  [ ! -e "$path" ] || fail "$path is still there after dpkg -P"
done
! getent passwd corvanel >/dev/null || fail "the user corvanel is still there after dpkg -P"
note "OK"
