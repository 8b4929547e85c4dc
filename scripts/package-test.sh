#!/usr/bin/env bash
# Builds the Debian package from a build folder and tries it as an administrator
# would, on this machine (as root): dpkg -i, the unit checked by systemd-analyze,
# lumaxod --check, one print from a real print SCU against the installed program
# running as its account, then dpkg -P and a look at what is left.
#
#   scripts/package-test.sh [BUILD_DIR]      (default: build)
#
# Refuses to run when a package lumaxo is installed already. Needs the npm peers
# (tests/peers, npm ci) for the print.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
folder=/opt/lumaxo
unit=/lib/systemd/system/Velkora_PrintServer.service

fail() {
  echo "package-test: FAILED: $*" >&2
  exit 1
}

if dpkg-query -W -f='${Status}' lumaxo 2>/dev/null | grep -q "install ok"; then
  fail "a package lumaxo is installed already; not touching it"
fi

echo "--- building the package"
cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX="$folder" >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumaxod lumaxo_unit
if grep -q '^LUMAXO_SETUP:BOOL=ON' "$build/CMakeCache.txt"; then
  cmake --build "$build" -j"$(nproc)" --target lumaxocfg
fi
rm -f "$build"/lumaxo_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/lumaxo_*_*.deb)
[ "$(basename "$deb")" = "lumaxo_1.0.0_$(dpkg --print-architecture).deb" ] || fail "package named $deb"
dpkg-deb -c "$deb"
dpkg-deb -I "$deb" | sed -n '/Depends/p;/conffiles/,$p'
dpkg-deb -I "$deb" conffiles | grep -qx "$folder/lumaxo.ini" || fail "lumaxo.ini is not a conffile"
dpkg-deb -I "$deb" conffiles | grep -qx "$folder/printers.txt" || fail "printers.txt is not a conffile"

service_pid=""
work=$(mktemp -d /tmp/lumaxo-package.XXXXXX)
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; fi
  if dpkg-query -W -f='${Status}' lumaxo 2>/dev/null | grep -q "install ok"; then
    dpkg -P lumaxo >/dev/null 2>&1 || true
  fi
  rm -rf "$work" "$folder/filmbox" "$folder/imagebox"
  rmdir "$folder" 2>/dev/null || true
}
trap cleanup EXIT

# Another dpkg or apt run on this machine holds the lock for a while: wait for it.
dpkg_retrying() {
  for _ in $(seq 1 60); do
    if dpkg "$@" 2>"$work/dpkg.err"; then return 0; fi
    grep -q "lock" "$work/dpkg.err" || { cat "$work/dpkg.err" >&2; return 1; }
    sleep 5
  done
  cat "$work/dpkg.err" >&2
  return 1
}

echo "--- dpkg -i"
dpkg_retrying -i "$deb"
getent passwd lumaxo >/dev/null || fail "no account lumaxo"
[ -f "$unit" ] || fail "no unit $unit"
[ "$(stat -c %U "$folder/lumaxod")" = root ] || fail "the program is not owned by root"
runuser -u lumaxo -- test -w "$folder/lumaxod" && fail "the account lumaxo can write the program"
for sub in logs messages filmbox imagebox; do
  [ "$(stat -c %U "$folder/$sub")" = lumaxo ] || fail "$folder/$sub is not the account's"
done
if [ -d /run/systemd/system ]; then
  systemctl is-active --quiet Velkora_PrintServer && fail "the service was started by the install"
fi

echo "--- the unit"
systemd-analyze verify "$unit"
systemd-analyze security --offline=true "$unit" | tail -n 3
score=$(systemd-analyze security --offline=true "$unit" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
awk -v s="$score" 'BEGIN { exit !(s != "" && s <= 3.0) }' || fail "exposure score '$score' above 3.0"

echo "--- lumaxod --check"
port=""
for _ in $(seq 1 200); do
  candidate=$((20000 + RANDOM % 40000))
  if ! ss -Htan "( sport = :$candidate )" | grep -q .; then port=$candidate; break; fi
done
[ -n "$port" ] || fail "no free port"
sed -i "s/^Port=.*/Port=$port/" "$folder/lumaxo.ini"
"$folder/lumaxod" --check

echo "--- a print from a real SCU against the installed program, as its account"
# setpriv runs the program itself (no intermediate process): its pid is the service.
setpriv --reuid=lumaxo --regid=lumaxo --init-groups -- "$folder/lumaxod" 2>"$work/stderr" &
service_pid=$!
for _ in $(seq 1 100); do
  grep -q "INFO, Initialize port: $port" "$work/stderr" && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.2
done
grep -q "INFO, Initialize port: $port" "$work/stderr" || { cat "$work/stderr"; fail "the service did not listen"; }
node tests/peers/print-scu.js 127.0.0.1 "$port" PDF stored >"$work/scu.txt" 2>&1 || true
grep "^RSP" "$work/scu.txt"
grep -q "^RSP N-ACTION film session status=0x0000" "$work/scu.txt" || fail "the print was not answered with success"
kill -TERM "$service_pid"
wait "$service_pid" || fail "the service did not end cleanly"
service_pid=""
film=$(find "$folder/filmbox" -name '*.pdf' | head -n 1)
[ -n "$film" ] || fail "no film in $folder/filmbox"
[ "$(stat -c %U "$film")" = lumaxo ] || fail "the film is not the account's"
pdfinfo "$film" | grep -q "^Pages: *1" || fail "the film is not a one-page PDF"
grep -q "is finishing" "$folder"/logs/*_printserver.txt || fail "no finishing line in the log"

echo "--- dpkg -P"
dpkg_retrying -P lumaxo
[ ! -e "$folder/lumaxod" ] || fail "the program is left"
[ ! -e "$unit" ] || fail "the unit is left"
[ ! -e "$folder/logs" ] || fail "the logs are left"
left=$(find "$folder" -mindepth 1 -not -path "$folder/filmbox*" 2>/dev/null || true)
[ -z "$left" ] || fail "left after purge: $left"
echo "left after purge (films are kept): $(find "$folder" -type f 2>/dev/null | wc -l) film file(s)"
echo "=== package test passed"
