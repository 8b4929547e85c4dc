#!/usr/bin/env bash
# Builds lumaxod alone (no tests, no setup program) and runs it in the
# foreground from build-run/bin, with rules that save every film as a PDF or
# JPEG file in build-run/bin/filmbox (no printer needed). Says which port it
# listens on once it does. Ctrl-C stops it; kill -HUP reloads the settings.
# Port: first argument, default 11112 (104 needs root or the service install).
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-11112}

scripts/install-deps.sh run
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAXO_TESTS=OFF -DLUMAXO_SETUP=OFF
cmake --build build-run -j"$(nproc)" --target lumaxod

bin=build-run/bin
if [ ! -f "$bin/printers.txt" ]; then
  cp dist/printers.txt "$bin/printers.txt"
fi
if [ ! -f "$bin/lumaxo.ini" ]; then
  sed "s/^Port=.*/Port=$port/" dist/lumaxo.ini >"$bin/lumaxo.ini"
fi

log="$bin/logs/$(date +%Y%m%d)_printserver.txt"
offset=$(stat -c %s "$log" 2>/dev/null || echo 0)
"$bin/lumaxod" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null || true' INT TERM
trap 'kill -HUP "$pid" 2>/dev/null || true' HUP
# The service logs "INFO, Initialize port: N" once it listens, or ends.
while kill -0 "$pid" 2>/dev/null; do
  listening=$({ tail -c +"$((offset + 1))" "$log" 2>/dev/null || true; } |
    sed -n 's/.*INFO, Initialize port: //p' | head -n 1) || true
  if [ -n "$listening" ]; then
    echo "lumaxod listening on port $listening; log in $bin/logs/, films in $bin/filmbox/"
    break
  fi
  sleep 0.2
done
status=0
while :; do
  wait "$pid" && status=0 || status=$?
  # A trapped signal interrupts wait: wait again until the service has ended.
  kill -0 "$pid" 2>/dev/null || break
done
exit "$status"
