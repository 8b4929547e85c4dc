#!/bin/bash
# Renders the manual pages in docs/ as man(1) would and checks that they keep
# up with the programs: no roff warnings, every option of "lumaxod --help" and
# every key lumaxo.ini is read with is in lumaxod(8).
# usage: scripts/check-man-pages.sh LUMAXOD_BINARY [SOURCE_DIR]
set -euo pipefail
lumaxod=$1
source_dir=${2:-$(cd "$(dirname "$0")/.." && pwd)}
fail() { echo "check-man-pages: $*" >&2; exit 1; }

for page in lumaxod.8 lumaxocfg.1; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$source_dir/docs/$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$source_dir/docs/$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" EXAMPLES; do
    grep -q "^$section" <<<"$rendered" || fail "$page has no $section section"
  done
done

rendered=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$source_dir/docs/lumaxod.8" 2>/dev/null)
options=$("$lumaxod" --help | grep -oE -- '--[a-z][a-z-]+' | sort -u)
[ -n "$options" ] || fail "lumaxod --help names no option"
for option in $options; do
  grep -qe "$option" <<<"$rendered" || fail "lumaxod(8) does not describe $option"
done
keys=$(grep -oE 'Read(Integer|String|Bool)\(k[A-Za-z]+, "[A-Za-z]+"' \
  "$source_dir/config/PrintConfiguration.cpp" | sed -E 's/.*"([A-Za-z]+)"/\1/' | sort -u)
[ -n "$keys" ] || fail "no settings found in config/PrintConfiguration.cpp"
for key in $keys; do
  grep -qw -e "$key" <<<"$rendered" || fail "lumaxod(8) does not describe the setting $key"
done
echo "check-man-pages: lumaxod.8 and lumaxocfg.1 render; $(wc -w <<<"$options") options and $(wc -w <<<"$keys") settings described"
