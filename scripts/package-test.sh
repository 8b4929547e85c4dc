#!/usr/bin/env bash
# Builds the Debian packages (lumaxo, and lumaxo-setup when the build has the
# setup program) from a build folder and tries them as an administrator
# would, on this machine (as root): dpkg -i, the unit checked by systemd-analyze,
# lumaxod --check, the service started and one print from a real print SCU
# against it, dpkg -i again over the running service (the new program must
# serve), dpkg -r (the service stopped), then dpkg -P and a look at what is left.
#
#   scripts/package-test.sh [BUILD_DIR]      (default: build)
#
# systemd's part is played by a stand-in "systemctl" that runs the unit's
# program as its account: the test runs in a mount namespace of its own in
# which /run/systemd/system exists, so the maintainer scripts act as under
# systemd while the machine's own systemd (if any) is left alone.
# Refuses to run when a package lumaxo is installed already. Needs the npm peers
# (tests/peers, npm ci) for the print.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
folder=/opt/lumaxo
unit_name=Velkora_PrintServer.service
unit=/lib/systemd/system/$unit_name

if [ -z "${LUMAXO_PACKAGE_TEST_NAMESPACE:-}" ]; then
  made_run_systemd=""
  if [ ! -d /run/systemd ]; then
    mkdir /run/systemd
    made_run_systemd=1
  fi
  status=0
  LUMAXO_PACKAGE_TEST_NAMESPACE=1 unshare --mount --propagation private "$0" "$@" || status=$?
  if [ -n "$made_run_systemd" ]; then rmdir /run/systemd 2>/dev/null || true; fi
  exit $status
fi
mount -t tmpfs -o mode=0755 lumaxo-package-test /run/systemd
mkdir /run/systemd/system

fail() {
  echo "package-test: FAILED: $*" >&2
  if [ -s "${work:-/nonexistent}/systemctl.log" ]; then
    echo "systemctl calls so far:" >&2
    sed 's/^/  /' "$work/systemctl.log" >&2
  fi
  exit 1
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok"; }
if installed lumaxo || installed lumaxo-setup; then
  fail "a package lumaxo or lumaxo-setup is installed already; not touching it"
fi

echo "--- building the package"
cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX="$folder" >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumaxod lumaxo_unit lumaxo_package_files
if grep -q '^LUMAXO_SETUP:BOOL=ON' "$build/CMakeCache.txt"; then
  cmake --build "$build" -j"$(nproc)" --target lumaxocfg
fi
rm -f "$build"/lumaxo_*.deb "$build"/lumaxo-setup_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/lumaxo_*_*.deb)
[ "$(basename "$deb")" = "lumaxo_1.0.0_$(dpkg --print-architecture).deb" ] || fail "package named $deb"
dpkg-deb -c "$deb"
dpkg-deb -I "$deb" | sed -n '/Depends/p;/Recommends/p;/conffiles/,$p'
contents=$(dpkg-deb -c "$deb")
# The service's package must install on a server without Qt or X11.
if grep -q "lumaxocfg" <<<"$contents"; then fail "the service's package carries lumaxocfg"; fi
if dpkg-deb -f "$deb" Depends | grep -Eq "qt|libx"; then fail "the service's package needs Qt or X11"; fi
debs=("$deb")
packages=(lumaxo)
if grep -q '^LUMAXO_SETUP:BOOL=ON' "$build/CMakeCache.txt"; then
  setup_deb=$(ls "$build"/lumaxo-setup_*_*.deb)
  dpkg-deb -c "$setup_deb"
  grep -q " \./opt/lumaxo/lumaxocfg$" <<<"$(dpkg-deb -c "$setup_deb")" ||
    fail "lumaxo-setup lacks lumaxocfg"
  grep -q " \./usr/share/man/man1/lumaxocfg\.1\.gz$" <<<"$(dpkg-deb -c "$setup_deb")" ||
    fail "lumaxo-setup lacks its manual page"
  dpkg-deb -f "$setup_deb" Depends | grep -q "lumaxo (= 1.0.0)" ||
    fail "lumaxo-setup does not depend on its lumaxo"
  debs+=("$setup_deb")
  packages=(lumaxo-setup lumaxo)
fi
for file in "$unit" /etc/logrotate.d/lumaxo /usr/share/doc/lumaxo/copyright \
  /usr/share/doc/lumaxo/README.md.gz /usr/share/doc/lumaxo/administrator-guide.md.gz \
  /usr/share/doc/lumaxo/settings-reference.md.gz /usr/share/man/man8/lumaxod.8.gz; do
  grep -q " \.$file\$" <<<"$contents" || fail "the package lacks $file"
done
for file in "$folder/lumaxo.ini" "$folder/printers.txt" /etc/logrotate.d/lumaxo; do
  dpkg-deb -I "$deb" conffiles | grep -qx "$file" || fail "$file is not a conffile"
done

work=$(mktemp -d /tmp/lumaxo-package.XXXXXX)
chmod 755 "$work"
service_pid() { cat "$work/service.pid" 2>/dev/null || true; }
cleanup() {
  pid=$(service_pid)
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  if installed lumaxo || installed lumaxo-setup; then
    dpkg -P lumaxo-setup lumaxo >/dev/null 2>&1 || true
  fi
  rm -rf "$work" "$folder/filmbox" "$folder/imagebox"
  rmdir "$folder" 2>/dev/null || true
}
trap cleanup EXIT

# The stand-in for systemd: records every call, runs the unit's program as its
# account (setpriv runs the program itself: its pid is the service), and
# counts the service started once it listens, as Type=notify does.
mkdir "$work/bin"
cat >"$work/bin/systemctl" <<STUB
#!/bin/sh
echo "systemctl \$*" >>"$work/systemctl.log"
action=""
for arg in "\$@"; do
  case "\$arg" in -*) ;; *) if [ -z "\$action" ]; then action=\$arg; fi ;; esac
done
pid=\$(cat "$work/service.pid" 2>/dev/null || true)
running() { [ -n "\$pid" ] && kill -0 "\$pid" 2>/dev/null; }
stop() {
  if running; then
    kill -TERM "\$pid"
    for _ in \$(seq 1 300); do kill -0 "\$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "\$pid" 2>/dev/null && return 1
  fi
  rm -f "$work/service.pid"
  pid=""
}
start() {
  running && return 0
  touch "$work/stderr"
  listening=\$(grep -c "INFO, Initialize port:" "$work/stderr" || true)
  setpriv --reuid=lumaxo --regid=lumaxo --init-groups -- "$folder/lumaxod" \
    </dev/null >>"$work/stdout" 2>>"$work/stderr" &
  pid=\$!
  echo "\$pid" >"$work/service.pid"
  for _ in \$(seq 1 100); do
    now=\$(grep -c "INFO, Initialize port:" "$work/stderr" || true)
    [ "\${now:-0}" -gt "\${listening:-0}" ] && return 0
    kill -0 "\$pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
case "\$action" in
  start) start ;;
  stop) stop ;;
  restart) stop; start ;;
  try-restart) if running; then stop; start; fi ;;
  is-active) running ;;
  is-enabled) echo disabled; exit 1 ;;
  *) exit 0 ;;
esac
STUB
chmod 755 "$work/bin/systemctl"
export PATH="$work/bin:$PATH"
# A container's policy-rc.d forbids starting services from maintainer scripts;
# within this namespace the scripts may, as on a machine that runs systemd.
if [ -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 0\n' >"$work/policy-rc.d"
  chmod 755 "$work/policy-rc.d"
  mount --bind "$work/policy-rc.d" /usr/sbin/policy-rc.d
fi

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
dpkg_retrying -i "${debs[@]}"
getent passwd lumaxo >/dev/null || fail "no account lumaxo"
if [ "${#packages[@]}" -gt 1 ]; then
  [ -x "$folder/lumaxocfg" ] || fail "lumaxo-setup did not install lumaxocfg"
fi
[ -f "$unit" ] || fail "no unit $unit"
[ "$(stat -c %U "$folder/lumaxod")" = root ] || fail "the program is not owned by root"
runuser -u lumaxo -- test -w "$folder/lumaxod" && fail "the account lumaxo can write the program"
for sub in logs messages filmbox imagebox; do
  [ "$(stat -c %U "$folder/$sub")" = lumaxo ] || fail "$folder/$sub is not the account's"
done
systemctl is-active --quiet "$unit_name" && fail "the service was started by the install"

if command -v logrotate >/dev/null; then
  logrotate -d /etc/logrotate.d/lumaxo 2>"$work/logrotate.txt" ||
    { cat "$work/logrotate.txt"; fail "logrotate refuses /etc/logrotate.d/lumaxo"; }
fi

echo "--- the unit"
systemd-analyze verify "$unit"
systemd-analyze security --offline=true "$unit" | tail -n 3
score=$(systemd-analyze security --offline=true "$unit" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
awk -v s="$score" 'BEGIN { exit !(s != "" && s <= 3.0) }' || fail "exposure score '$score' above 3.0"

echo "--- lumaxod --check"
port=""
# Below the ephemeral range, which outgoing connections take from (20000-32767
# with the usual one): a port found free there stays free until the service binds it.
read -r low _ </proc/sys/net/ipv4/ip_local_port_range
for _ in $(seq 1 200); do
  candidate=$((low > 21024 ? low - 1 - RANDOM % 12768 : 20000 + RANDOM % 12768))
  if ! ss -Htan "( sport = :$candidate )" | grep -q .; then port=$candidate; break; fi
done
[ -n "$port" ] || fail "no free port"
sed -i "s/^Port=.*/Port=$port/" "$folder/lumaxo.ini"
"$folder/lumaxod" --check

echo "--- the service started, a print from a real SCU against it"
systemctl start "$unit_name" || { cat "$work/stderr"; fail "the service did not listen"; }
first_pid=$(service_pid)
node tests/peers/print-scu.js 127.0.0.1 "$port" PDF stored >"$work/scu.txt" 2>&1 || true
grep "^RSP" "$work/scu.txt"
grep -q "^RSP N-ACTION film session status=0x0000" "$work/scu.txt" || fail "the print was not answered with success"
film=$(find "$folder/filmbox" -name '*.pdf' | head -n 1)
[ -n "$film" ] || fail "no film in $folder/filmbox"
[ "$(stat -c %U "$film")" = lumaxo ] || fail "the film is not the account's"
pdfinfo "$film" | grep -q "^Pages: *1" || fail "the film is not a one-page PDF"

echo "--- dpkg -i again over the running service"
dpkg_retrying -i "${debs[@]}"
pid=$(service_pid)
[ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || fail "the service is not running after the upgrade"
[ "$pid" != "$first_pid" ] || fail "the service was not restarted by the upgrade"
[ "$(readlink "/proc/$pid/exe")" = "$folder/lumaxod" ] ||
  fail "the service runs $(readlink "/proc/$pid/exe"), not the installed program"
grep -q "try-restart $unit_name" "$work/systemctl.log" || fail "no try-restart on upgrade"
if grep -Eq " (enable|disable|reenable|mask)( |$)" "$work/systemctl.log"; then
  fail "the scripts touched the enablement"
fi
grep -q "^Port=$port$" "$folder/lumaxo.ini" || fail "the edited lumaxo.ini was not kept"

echo "--- dpkg -r"
dpkg_retrying -r "${packages[@]}"
pid=$(service_pid)
if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then fail "the service runs after dpkg -r"; fi
grep -q "stop $unit_name" "$work/systemctl.log" || fail "no stop on removal"
[ ! -e "$unit" ] || fail "the unit is left after dpkg -r"
[ -f "$folder/lumaxo.ini" ] || fail "dpkg -r removed the settings"
grep -q "is finishing" "$folder"/logs/*_printserver.txt || fail "no finishing line in the log"
echo "systemctl calls of the maintainer scripts:"
sed 's/^/  /' "$work/systemctl.log"

echo "--- dpkg -P"
dpkg_retrying -P "${packages[@]}"
[ ! -e "$folder/lumaxod" ] || fail "the program is left"
[ ! -e "$unit" ] || fail "the unit is left"
[ ! -e /etc/logrotate.d/lumaxo ] || fail "the logrotate file is left"
[ ! -e /usr/share/doc/lumaxo ] || fail "the documentation is left"
[ ! -e /usr/share/doc/lumaxo-setup ] || fail "the setup program's documentation is left"
[ ! -e "$folder/logs" ] || fail "the logs are left"
left=$(find "$folder" -mindepth 1 -not -path "$folder/filmbox*" 2>/dev/null || true)
[ -z "$left" ] || fail "left after purge: $left"
echo "left after purge (films are kept): $(find "$folder" -type f 2>/dev/null | wc -l) film file(s)"
echo "=== package test passed"
