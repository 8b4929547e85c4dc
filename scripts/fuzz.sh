#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and runs each
# for the given number of seconds (default 60) on a copy of its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMAXO_SANITIZE=ON -DLUMAXO_FUZZ=ON -DLUMAXO_SETUP=OFF
cmake --build build-fuzz -j"$(nproc)" $(ls tests/fuzz/*.cpp 2>/dev/null | xargs -r -n1 basename | sed 's/\.cpp$//; s/^/--target fuzz_/')

mkdir -p fuzz-artifacts
for source in tests/fuzz/*.cpp; do
  [ -e "$source" ] || continue
  name=$(basename "$source" .cpp)
  work=$(mktemp -d)
  if [ -d "tests/fuzz/corpus/$name" ]; then cp -r "tests/fuzz/corpus/$name/." "$work/"; fi
  echo "--- fuzz_$name for ${seconds}s"
  if ! build-fuzz/bin/fuzz_"$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix=fuzz-artifacts/ "$work" > "$work.log" 2>&1; then
    tail -n 60 "$work.log"
    echo "fuzz_$name failed; the input is in fuzz-artifacts/"
    exit 1
  fi
  tail -n 1 "$work.log"
  rm -rf "$work" "$work.log"
done
