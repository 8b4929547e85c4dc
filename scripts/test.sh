#!/usr/bin/env bash
# Runs every test: installs what is missing, builds with warnings as errors,
# runs CTest, then again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the fuzz targets for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

scripts/install-deps.sh
# The npm print SCU used by the end-to-end tests, pinned by its lock file.
(cd tests/peers && npm ci --no-audit --no-fund)

# The tests talk to DCMTK tools; without this each of their answers waits ~40 ms.
export TCP_NODELAY=1

# A private CUPS scheduler with a simulated printer for the printing tests.
export LUMAXO_TEST_RUNTIME=$(mktemp -d /tmp/lumaxo-test.XXXXXX)
chmod 755 "$LUMAXO_TEST_RUNTIME"
cleanup() {
  if [ -x scripts/cups-test-env.sh ]; then scripts/cups-test-env.sh stop || true; fi
  rm -rf "$LUMAXO_TEST_RUNTIME"
}
trap cleanup EXIT
if [ -x scripts/cups-test-env.sh ]; then
  eval "$(scripts/cups-test-env.sh start)"
fi

echo "=== formatting ==="
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

echo "=== layers: no folder includes one the README lists after it ==="
scripts/check-layers.sh

echo "=== build (warnings as errors) ==="
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAXO_TESTS=ON
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

echo "=== the Debian package: dpkg -i, --check, a print, an upgrade, dpkg -r and -P ==="
scripts/package-test.sh build

echo "=== the programs alone configure without test libraries ==="
cmake -S . -B build-programs -DLUMAXO_TESTS=OFF -DLUMAXO_SETUP=OFF >/dev/null
if grep -Eq '^(GTest_DIR|GTEST_[A-Z_]*|benchmark_DIR):' build-programs/CMakeCache.txt; then
  echo "GoogleTest or Google Benchmark looked for with LUMAXO_TESTS=OFF" >&2
  exit 1
fi

echo "=== build with AddressSanitizer and UndefinedBehaviorSanitizer ==="
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLUMAXO_SANITIZE=ON -DLUMAXO_TESTS=ON
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions="$root/tests/lsan.supp" ctest --output-on-failure -j"$jobs")

echo "=== fuzzing ==="
if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh "${LUMAXO_FUZZ_SECONDS:-60}"
fi

echo "=== all tests passed ==="
