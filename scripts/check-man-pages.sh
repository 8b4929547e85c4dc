#!/bin/bash
# Renders the manual pages in docs/ as man(1) would and checks that they and
# the administrator's guide keep up with the programs: no roff warnings, every
# option of "lumaxod --help" in lumaxod(8) and the guide, every key lumaxo.ini
# is read with in lumaxod(8) and the guide's settings reference, every section
# of lumaxo.ini in the settings reference.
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
# Keys are read as Read<Type>(section, "Key", ...) or FileSetting(ini, section,
# "Key", ...); sections that take any key (a rule's or called AE title) have
# no fixed key to find.
settings_sources=("$source_dir/config/PrintConfiguration.cpp" "$source_dir/config/FilmPaperTable.cpp")
keys=$(grep -ohE '(Read(Integer|String|Bool)|FileSetting)\((ini, )?[A-Za-z"]+, "[A-Za-z0-9]+"' \
  "${settings_sources[@]}" | sed -E 's/.*"([A-Za-z0-9]+)"$/\1/' | sort -u)
[ -n "$keys" ] || fail "no settings found in ${settings_sources[*]}"
for key in $keys; do
  grep -qw -e "$key" <<<"$rendered" || fail "lumaxod(8) does not describe the setting $key"
done

# The administrator's guide: its settings reference names every key and
# section, the guide with it every option.
guide=$source_dir/docs/administrator-guide.md
reference=$source_dir/docs/settings-reference.md
[ -f "$guide" ] || fail "no administrator's guide at $guide"
[ -f "$reference" ] || fail "no settings reference at $reference"
for option in $options; do
  grep -qe "$option" "$guide" "$reference" || fail "the administrator's guide does not describe $option"
done
for key in $keys; do
  grep -qw -e "$key" "$reference" || fail "settings-reference.md does not describe the setting $key"
done
# A section is the first argument of a read: a literal, or a constant of the
# same file ("const char kPacs[] = "PACS";").
sections=$(for source in "$source_dir"/config/*.cpp; do
  grep -ohE '(Read(Integer|String|Bool)|Keys|FileSetting)\((ini, )?"[A-Z]+"' "$source" |
    sed -E 's/.*"([A-Z]+)"/\1/'
  for constant in $(grep -ohE '(Read(Integer|String|Bool)|Keys|FileSetting)\((ini, )?k[A-Za-z]+' "$source" |
    sed -E 's/.*(k[A-Za-z]+)$/\1/' | sort -u); do
    sed -nE "s/.*char $constant\[\] = \"([A-Z]+)\".*/\1/p" "$source"
  done
done | sort -u)
[ -n "$sections" ] || fail "no lumaxo.ini sections found in config/"
for section in $sections; do
  grep -qF -e "[$section]" "$reference" || fail "settings-reference.md does not describe the section [$section]"
done
echo "check-man-pages: lumaxod.8 and lumaxocfg.1 render; $(wc -w <<<"$options") options and $(wc -w <<<"$keys") settings described, also in the administrator's guide with $(wc -w <<<"$sections") sections"
