#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, when missing.
#
#   scripts/install-deps.sh        everything: build, tests, peers, package checks
#   scripts/install-deps.sh run    only what building and running lumaxod needs
set -euo pipefail

# Building and running the print service.
packages=(
  cmake g++ make pkg-config
  libjpeg62-turbo-dev zlib1g-dev libfreetype-dev libfontconfig-dev fonts-liberation2 libcups2-dev
  libsystemd-dev libsqlite3-dev libssl-dev libcivetweb-dev
)
if [ "${1:-all}" != "run" ]; then packages+=(
  # tests, benchmarks, formatting
  clang-format libgtest-dev libgmock-dev libbenchmark-dev
  # the Debian package and its checks (dpkg-shlibdeps, systemd-analyze, logrotate)
  dpkg-dev systemd logrotate
  # the manual pages rendered as man(1) shows them (scripts/check-man-pages.sh)
  man-db groff-base
  # the setup program (Qt 6 Widgets, PrintSupport and Test)
  qt6-base-dev
  # fuzzing
  clang libclang-rt-14-dev
  # test peers and checkers
  dcmtk dicom3tools qpdf poppler-utils libjpeg-turbo-progs orthanc curl tesseract-ocr
  cups cups-ipp-utils dbus-daemon iproute2
  # screenshots of the setup program's windows (scripts/setup-screenshots.sh)
  xvfb xauth imagemagick xdotool
  # the web console in a real browser, and its metrics parsed
  chromium python3-prometheus-client libxml2-utils
)
  # The npm print SCU needs Node.js; use the machine's own when it has one.
  if ! command -v npm >/dev/null 2>&1; then
    packages+=(nodejs npm)
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
