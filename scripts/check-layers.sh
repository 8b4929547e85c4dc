#!/usr/bin/env bash
# Fails when a library folder includes a folder the layer table of README.md
# ("How it fits together") lists after it. Every library exports the whole
# source root to its users, so the compiler would accept any include: this
# check is what keeps the table true.
#
# The table is read from the README itself, so the rule and its description
# cannot drift apart. Rows down to the `lumaxod` program row are the service's
# layers: a folder may include itself and the folders listed above it. A folder
# listed after that row (setup/, the setup program's library) is not a layer on
# top of the service: it may include only the folders its "Uses" cell names.
# tests/, bench/ and tools/ may include anything and are not checked.
set -euo pipefail
cd "$(dirname "$0")/.."

table=$(awk '
  /^## / { inside = ($0 == "## How it fits together") }
  inside && /^\| *`[^`]+` *\|/ {
    n = split($0, cell, "|")
    name = cell[2]; uses = cell[n - 1]
    gsub(/[ `]/, "", name); gsub(/[ `]/, "", uses); gsub(/—/, "", uses)
    if (name ~ /\/$/) print substr(name, 1, length(name) - 1), (program ? "only" : "above"), uses
    else program = 1
  }' README.md)

if [ -z "$table" ]; then
  echo "check-layers: no layer table found under \"## How it fits together\" in README.md" >&2
  exit 1
fi

declare -A rank mode uses
order=()
while read -r folder how used; do
  rank[$folder]=${#order[@]}
  mode[$folder]=$how
  uses[$folder]=",${used:-},"
  order+=("$folder")
done <<<"$table"

status=0
# A library the build adds but the table does not list would go unchecked.
for folder in $(sed -nE 's/^\s*add_subdirectory\(([a-z_]+)\).*/\1/p' CMakeLists.txt); do
  case $folder in tests | bench | tools) continue ;; esac
  if [ -z "${rank[$folder]+set}" ]; then
    echo "check-layers: $folder/ is built as a library but missing from the README's layer table" >&2
    status=1
  fi
done

for folder in "${order[@]}"; do
  [ -d "$folder" ] || continue
  while IFS=: read -r file line text; do
    used=$(sed -nE 's/^\s*#\s*include\s*["<]([a-z_]+)\/.*/\1/p' <<<"$text")
    [ -n "$used" ] && [ -n "${rank[$used]+set}" ] && [ "$used" != "$folder" ] || continue
    if [ "${mode[$folder]}" = only ]; then
      [[ ${uses[$folder]} == *",$used,"* ]] && continue
      why="which its row of the README's layer table does not name"
    else
      [ "${rank[$used]}" -lt "${rank[$folder]}" ] && continue
      why="which the README's layer table lists after $folder/"
    fi
    echo "$file:$line: $folder/ includes $used/, $why" >&2
    status=1
  done < <(grep -rnE --include='*.h' --include='*.cpp' --include='*.hpp' --include='*.cc' \
    '^\s*#\s*include\s*["<][a-z_]+/' "$folder" || true)
done

if [ "$status" -eq 0 ]; then
  echo "layers: ${order[*]}: no upward include"
fi
exit "$status"
