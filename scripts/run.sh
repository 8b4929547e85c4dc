#!/usr/bin/env bash
# Builds lumaxod and runs it in the foreground from build/bin, with rules that
# save every film as a PDF or JPEG file in build/bin/filmbox (no printer needed).
# Port: first argument, default 11112 (104 needs root or the service install).
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-11112}

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target lumaxod

bin=build/bin
if [ ! -f "$bin/printers.txt" ]; then
  cp dist/printers.txt "$bin/printers.txt"
fi
if [ ! -f "$bin/lumaxo.ini" ]; then
  sed "s/^Port=.*/Port=$port/" dist/lumaxo.ini > "$bin/lumaxo.ini"
fi
echo "lumaxod listening on port $(grep -i '^Port=' "$bin/lumaxo.ini" | cut -d= -f2); log in $bin/logs/, films in $bin/filmbox/"
exec "$bin/lumaxod"
