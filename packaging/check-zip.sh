#!/usr/bin/env bash
# Cross-builds the Windows zip with the CMake toolchain file given, unpacks
# it, checks that it carries the license, and runs what it holds under wine:
# corvanel.exe --version, and run.cmd as shipped, which must stop with status
# 2 because it sets no credential.
# Usage: packaging/check-zip.sh TOOLCHAIN_FILE [BUILD_DIR]
#        packaging/check-zip.sh --built BUILD_DIR
# Needs the cross compiler the toolchain file names, and wine. With --built
# the zip is made from a Windows build already there (CI's, whose tests have
# the same corvanel.exe), which is neither configured nor built again.
set -euo pipefail

fail() { echo "check-zip: FAIL: $*" >&2; exit 1; }
note() { echo "check-zip: $*"; }

[ $# -ge 1 ] || fail "usage: $0 TOOLCHAIN_FILE [BUILD_DIR] | --built BUILD_DIR"
if [ "$1" = --built ]; then
  [ $# -eq 2 ] || fail "usage: $0 --built BUILD_DIR"
  build=$(realpath "$2")
  cd "$(dirname "$0")/.."
  [ -f "$build/corvanel.exe" ] || fail "$build holds no corvanel.exe"
else
  toolchain=$(realpath "$1")
  cd "$(dirname "$0")/.."
  build=$(realpath -m "${2:-build/zip-check}")
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j2 >/dev/null
fi
rm -f "$build"/corvanel-*.zip
(cd "$build" && cpack -G ZIP >/dev/null)
zip=$(ls "$build"/corvanel-*.zip)
note "built $zip"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
(cd "$work" && cmake -E tar xf "$zip")
top=$(basename "$zip" .zip)
contents=$(cd "$work" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
expected="./$top/LICENSE.txt ./$top/README-Windows.txt ./$top/README.md ./$top/clients.txt ./$top/corvanel.conf ./$top/corvanel.exe ./$top/run.cmd ./$top/sources.txt "
[ "$contents" = "$expected" ] || fail "the zip holds '$contents', expected '$expected'"
note "contents: $contents"
cmp -s "$work/$top/LICENSE.txt" LICENSE || fail "LICENSE.txt in the zip differs from LICENSE"

# Only system DLLs: the zip has to run on a PC without a MinGW runtime.
objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$build/CMakeCache.txt")
imports=$("$objdump" -p "$work/$top/corvanel.exe" | sed -n 's/.*DLL Name: //p' | tr '\n' ' ')
note "imports: $imports"
if grep -qiE '(^| )lib[^ ]*\.dll' <<<"$imports"; then
  fail "corvanel.exe needs a runtime DLL the zip does not hold"
fi

export WINEDEBUG=-all
unset WINEPATH
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
got=$(wine "$work/$top/corvanel.exe" --version | tr -d '\r')
[ "$got" = "corvanel $version" ] || fail "corvanel.exe --version printed '$got', expected 'corvanel $version'"
note "corvanel.exe --version: $got"

# The example config as shipped is one the caster takes.
(cd "$work/$top" && wine corvanel.exe --config corvanel.conf --print-config >/dev/null 2>"$work/errors") ||
  fail "corvanel.exe refuses the shipped corvanel.conf: $(tr -d '\r' <"$work/errors")"
note "corvanel.conf as shipped: taken"

# Holds the fixed-port lock in case the caster did start.
set +e
(cd "$work/$top" && flock /tmp/corvanel-fixed-ports.lock timeout 60 \
  wine cmd /c run.cmd </dev/null >/dev/null 2>"$work/errors")
status=$?
set -e
message=$(tr -d '\r' <"$work/errors" | grep -o -m1 'corvanel: .*' || true)
[ "$status" = 2 ] || fail "run.cmd as shipped ended with $status, expected 2 ('$message')"
note "run.cmd as shipped: status $status, '$message'"
note "OK"
