#!/usr/bin/env bash
# Builds the Debian packages, and only that: configures a release build of the
# service and the setup program in BUILD_DIR (default build-deb), builds it and
# runs CPack, which makes lumaxo_<version>_<arch>.deb (the service) and
# lumaxo-setup_<version>_<arch>.deb (the setup program). Installs nothing;
# prints the paths of the .debs.
#
#   scripts/package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-deb}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMAXO_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/lumaxo*_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$(pwd)/$build"/lumaxo*_*.deb
