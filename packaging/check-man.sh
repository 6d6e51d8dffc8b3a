#!/usr/bin/env bash
# Checks the manual page as man(1) and lintian read it: it renders without a
# troff warning, and it names every setting the caster prints in
# --print-config with the default the caster has.
#
# Usage: packaging/check-man.sh PAGE [CORVANEL...]
# PAGE is the built page (corvanel.8 or corvanel.8.gz); CORVANEL the caster
# whose settings it describes, with the emulator that runs it before it where
# it is built for another machine; left out to check the rendering only.
set -euo pipefail

fail() { echo "check-man: FAIL: $*" >&2; exit 1; }
note() { echo "check-man: $*"; }

[ $# -ge 1 ] || fail "usage: $0 PAGE [CORVANEL...]"
page=$1
shift
command -v man >/dev/null || fail "man is missing (Debian package man-db)"
[ -f "$page" ] || fail "$page does not exist"

# Lintian's own rendering: any message on standard error is a fault in the
# page.
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
  man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
  fail "man -l $page failed: $warnings"
[ -z "$warnings" ] || fail "man -l $page warns:
$warnings"
# Wide enough that no entry wraps or is hyphenated.
text=$(LC_ALL=C.UTF-8 MANWIDTH=250 man -l "$page" 2>/dev/null | col -b)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS SETTINGS ENVIRONMENT CONSOLE \
  FILES SIGNALS 'EXIT STATUS'; do
  grep -qx "$section" <<<"$text" || fail "no section $section"
done
note "$page renders without warnings"

[ $# -ge 1 ] || exit 0
exe=$*
set +e
config=$("$@" --print-config </dev/null 2>/dev/null)
status=$?
set -e
if [ "$status" -ne 0 ]; then
  note "$exe has no --print-config (status $status): settings not compared"
  exit 0
fi
# Each "key = value" of the caster's own file, against the page's entry
# "--key-with-dashes ARG, key = value". Quotes of either kind, brackets and
# blanks are left out on both sides; an empty value is "(none)" in the page.
normalise() { tr -d "\"' []"; }
keys=0
while IFS= read -r line; do
  [[ "$line" =~ ^[[:space:]]*([a-z_]+)[[:space:]]*=(.*)$ ]] || continue
  key=${BASH_REMATCH[1]}
  value=$(normalise <<<"${BASH_REMATCH[2]}")
  [ -n "$value" ] || value="(none)"
  option="--${key//_/-}"
  entry=$(grep -E -- "^ *$option( |,)" <<<"$text" | head -n1) ||
    fail "the page has no entry for $option ($key)"
  shown=$(sed -n "s/.*, $key = \(.*\)\$/\1/p" <<<"$entry" | normalise)
  [ "$shown" = "$value" ] ||
    fail "the page gives $key the default '$shown', the caster '$value'"
  keys=$((keys + 1))
done <<<"$config"
[ "$keys" -gt 0 ] || fail "$exe --print-config printed no setting"
note "all $keys settings of --print-config are in the page with their defaults"
