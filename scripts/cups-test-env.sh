#!/usr/bin/env bash
# A private CUPS scheduler with a simulated printer, on loopback, for the
# printing tests.
#
#   eval "$(scripts/cups-test-env.sh start)"   # prints the exports below
#   scripts/cups-test-env.sh stop               # stops what start started
#
# Everything lives under $LUMAXO_TEST_RUNTIME/cups (or a fresh temporary folder
# when LUMAXO_TEST_RUNTIME is unset); that folder must be readable by user lp.
# Exports:
#   CUPS_SERVER               the private scheduler (localhost:PORT)
#   LUMAXO_TEST_QUEUE         a queue whose device (ippeveprinter) keeps every document
#   LUMAXO_TEST_QUEUE_COLOR   the same device, colour by default
#   LUMAXO_TEST_QUEUE_DOWN    a queue whose device does not answer
#   LUMAXO_TEST_QUEUE_REJECT  a queue that refuses every job
#   LUMAXO_TEST_QUEUE_BROKEN  a queue whose filter fails every job
#   LUMAXO_TEST_SPOOL         where the device keeps documents: <id>-<job name>.pdf
#                             and beside each <id>-<job name>.pdf.env, the job's IPP_* attributes
#   LUMAXO_TEST_CUPS_ROOT     the folder of this environment (logs in log/)
# The device offers A4 (default), A3, Letter, Legal, ledger, super-B, A5, A6 and
# custom sizes from 76.2 x 127 to 330.2 x 508 mm, all with 4.23 mm margins;
# 300 and 600 dpi; monochrome (default) and colour; 1 to 99 copies; PDF.
set -Eeuo pipefail

base=${LUMAXO_TEST_RUNTIME:-}
if [ "${1:-}" = "start" ] && [ -z "$base" ]; then
  base=$(mktemp -d /tmp/lumaxo-cups.XXXXXX)
  chmod 755 "$base"
fi
rt=${base:+$base/cups}

die() {
  echo "cups-test-env: $*" >&2
  if [ -n "${started_here:-}" ]; then stop; fi
  # start's output is eval'ed by its caller: make that eval fail too.
  if [ "${command:-}" = "start" ]; then echo "false"; fi
  exit 1
}

# Ports for this environment's servers: outside the system's ephemeral range,
# so that no outgoing connection takes one before its server binds it, and kept
# from the tests' own servers (tests/support's FreeLoopbackPort takes the same
# locks) by a lock on a file per port, which a holder process keeps until stop
# (or until the runtime folder goes).
port_locks=/tmp/lumaxo-test-ports

server_port_range() {  # prints "first last"
  local low high
  read -r low high </proc/sys/net/ipv4/ip_local_port_range
  if [ $((low - 1024)) -gt 1000 ]; then
    echo "$((low - 12768 > 1024 ? low - 12768 : 1024)) $((low - 1))"
  elif [ $((65535 - high)) -gt 1000 ]; then
    echo "$((high + 1)) $((high + 12768 < 65535 ? high + 12768 : 65535))"
  else
    echo "$low $high"
  fi
}

reserve_port() {  # sets $port to a port nothing uses, locked until stop
  local first last fd
  read -r first last < <(server_port_range)
  mkdir -p "$port_locks"
  chmod 1777 "$port_locks" 2>/dev/null || true
  for _ in $(seq 1 500); do
    port=$((first + (RANDOM * 32768 + RANDOM) % (last - first + 1)))
    if ss -Htan "( sport = :$port )" | grep -q .; then continue; fi
    exec {fd}>>"$port_locks/$port" || continue
    chmod 666 "$port_locks/$port" 2>/dev/null || true
    if flock -n "$fd"; then
      # The holder inherits the locked descriptor; nothing else started from here does.
      (while [ -d "$rt" ]; do sleep 2; done) </dev/null >/dev/null 2>&1 &
      echo $! >>"$rt/pids"
      exec {fd}>&-
      return 0
    fi
    exec {fd}>&-
  done
  die "no free port"
}

media_col() {  # x y -> one media-col collection with 4.23 mm margins
  echo "{MEMBER collection media-size {MEMBER $3 x-dimension $1 MEMBER $3 y-dimension $2}" \
    "MEMBER integer media-bottom-margin 423 MEMBER integer media-left-margin 423" \
    "MEMBER integer media-right-margin 423 MEMBER integer media-top-margin 423}"
}

write_attributes() {
  local sizes=("21000 29700" "29700 42000" "21590 27940" "21590 35560" "27940 43180"
    "33020 48260" "14800 21000" "10500 14800")
  local db="" sz="" s
  for s in "${sizes[@]}"; do
    set -- $s
    db+="$(media_col "$1" "$2" integer),"
    sz+="{MEMBER integer x-dimension $1 MEMBER integer y-dimension $2},"
  done
  db+="$(media_col 7620-33020 12700-50800 rangeOfInteger)"
  sz+="{MEMBER rangeOfInteger x-dimension 7620-33020 MEMBER rangeOfInteger y-dimension 12700-50800}"
  cat <<EOF
ATTR text printer-make-and-model "Lumaxo Test Printer"
ATTR keyword media-default iso_a4_210x297mm
ATTR keyword media-ready iso_a4_210x297mm
ATTR keyword media-supported iso_a4_210x297mm,iso_a3_297x420mm,na_letter_8.5x11in,na_legal_8.5x14in,na_ledger_11x17in,na_super-b_13x19in,iso_a5_148x210mm,iso_a6_105x148mm,custom_min_76.2x127mm,custom_max_330.2x508mm
ATTR collection media-col-default $(media_col 21000 29700 integer)
ATTR collection media-col-ready $(media_col 21000 29700 integer)
ATTR collection media-col-database $db
ATTR collection media-size-supported $sz
ATTR integer media-bottom-margin-supported 423
ATTR integer media-top-margin-supported 423
ATTR integer media-left-margin-supported 423
ATTR integer media-right-margin-supported 423
ATTR resolution printer-resolution-default 300dpi
ATTR resolution printer-resolution-supported 300dpi,600dpi
ATTR resolution pwg-raster-document-resolution-supported 300dpi,600dpi
ATTR keyword print-color-mode-default monochrome
ATTR keyword print-color-mode-supported auto,monochrome,color
ATTR boolean color-supported true
ATTR rangeOfInteger copies-supported 1-99
ATTR integer copies-default 1
ATTR enum orientation-requested-supported 3,4,5,6
ATTR enum orientation-requested-default 3
ATTR mimeMediaType document-format-supported application/pdf,image/pwg-raster,image/urf,application/octet-stream
ATTR mimeMediaType document-format-default application/octet-stream
EOF
}

wait_for() {  # tries command... for up to 60 s (a busy machine starts them slowly)
  for _ in $(seq 1 240); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.25
  done
  return 1
}

alive() {  # pid: the process runs (one that ended but is not reaped yet does not)
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) && [ "${state:0:1}" != Z ]
}

up_or_ended() {  # pid command...: the command passes, or the process has ended
  local pid=$1
  shift
  ! alive "$pid" || "$@"
}

start() {
  [ -n "$rt" ] || die "no runtime folder"
  [ ! -e "$rt/pids" ] || die "already started in $rt"
  started_here=1
  trap 'echo "cups-test-env: start failed" >&2; stop; echo false' ERR
  mkdir -p "$rt"/{etc/ppd,spool,log,cache,state,requests,tmp}
  chmod 755 "$rt" "$rt"/{etc,spool,log,cache,state}
  chmod 1777 "$rt/tmp"
  : >"$rt/pids"

  local dev_port cups_port dead_port port attempt pid
  reserve_port
  dead_port=$port

  # The device: ippeveprinter needs a D-Bus bus even with DNS-SD off.
  dbus-daemon --session --address="unix:path=$rt/bus.sock" --fork --print-pid >"$rt/dbus.pid"
  echo "$(cat "$rt/dbus.pid")" >>"$rt/pids"
  write_attributes >"$rt/attributes.conf"
  cat >"$rt/job-hook.sh" <<'EOF'
#!/bin/sh
# Keeps the job's attributes beside its document.
env | grep -E '^(IPP_|CONTENT_TYPE=)' | sort >"$1.env"
EOF
  chmod 755 "$rt/job-hook.sh"
  cat >"$rt/printer-state.test" <<'EOF'
{
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes printer-state
  STATUS successful-ok
}
EOF
  # A program outside the tests may take a port first: the server then ends,
  # and is started again on another port.
  for attempt in 1 2 3; do
    reserve_port
    dev_port=$port
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$rt/bus.sock" \
      setsid ippeveprinter -vv -k -r off -n localhost -p "$dev_port" -d "$rt/spool" \
      -a "$rt/attributes.conf" -c "$rt/job-hook.sh" "Lumaxo Test Printer" \
      </dev/null >"$rt/log/ippeveprinter.log" 2>&1 &
    pid=$!
    echo "$pid" >>"$rt/pids"
    if wait_for up_or_ended "$pid" ipptool -q -T 2 "ipp://localhost:$dev_port/ipp/print" \
      "$rt/printer-state.test" && alive "$pid"; then
      break
    fi
    if alive "$pid"; then die "the simulated printer did not start (see $rt/log/ippeveprinter.log)"; fi
    [ "$attempt" -lt 3 ] || die "the simulated printer ended (see $rt/log/ippeveprinter.log)"
  done

  # The scheduler.
  cat >"$rt/etc/cups-files.conf" <<EOF
ServerRoot $rt/etc
StateDir $rt/state
CacheDir $rt/cache
RequestRoot $rt/requests
TempDir $rt/tmp
Printcap $rt/printcap
AccessLog $rt/log/access_log
ErrorLog $rt/log/error_log
PageLog $rt/log/page_log
SystemGroup root
EOF
  for attempt in 1 2 3; do
    reserve_port
    cups_port=$port
    cat >"$rt/etc/cupsd.conf" <<EOF
LogLevel debug
Listen 127.0.0.1:$cups_port
Browsing No
WebInterface No
DefaultAuthType None
JobRetryInterval 5
<Location />
  Order allow,deny
  Allow localhost
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
    setsid cupsd -f -c "$rt/etc/cupsd.conf" -s "$rt/etc/cups-files.conf" \
      </dev/null >"$rt/log/cupsd.out" 2>&1 &
    pid=$!
    echo "$pid" >>"$rt/pids"
    # libcups reads capabilities through the scheduler only when the server
    # name matches the host of the queue URIs, which cupsd calls localhost.
    export CUPS_SERVER="localhost:$cups_port"
    if wait_for up_or_ended "$pid" sh -c "lpstat -r | grep -qv not" && alive "$pid"; then break; fi
    if alive "$pid"; then die "cupsd did not start (see $rt/log/error_log)"; fi
    [ "$attempt" -lt 3 ] || die "cupsd ended (see $rt/log/error_log)"
  done

  lpadmin -p film -E -v "ipp://localhost:$dev_port/ipp/print" -m everywhere 2>&1 | grep -v "drivers are deprecated" >&2 || true
  wait_for test -s "$rt/etc/ppd/film.ppd" || die "the queue film got no PPD"
  lpadmin -p film-color -E -v "ipp://localhost:$dev_port/ipp/print" -P "$rt/etc/ppd/film.ppd" \
    -o ColorModel=RGB -o print-color-mode-default=color 2>&1 | grep -v "drivers are deprecated" >&2 || true
  lpadmin -p film-down -E -v "ipp://localhost:$dead_port/ipp/print" \
    -P "$rt/etc/ppd/film.ppd" 2>&1 | grep -v "drivers are deprecated" >&2 || true
  wait_for test -s "$rt/etc/ppd/film-down.ppd" || die "the queue film-down got no PPD"
  lpadmin -p film-reject -E -v "ipp://localhost:$dev_port/ipp/print" \
    -P "$rt/etc/ppd/film.ppd" 2>&1 | grep -v "drivers are deprecated" >&2 || true
  wait_for test -s "$rt/etc/ppd/film-reject.ppd" || die "the queue film-reject got no PPD"
  cupsreject -r "closed for tests" film-reject
  # A queue whose PDF filter always fails; it aborts the job and stays enabled.
  sed 's|^\*cupsFilter2: "application/vnd.cups-pdf application/pdf 10 -"|*cupsFilter2: "application/vnd.cups-pdf application/pdf 10 /bin/false"|' \
    "$rt/etc/ppd/film.ppd" >"$rt/broken.ppd"
  grep -q /bin/false "$rt/broken.ppd" || die "the PPD has no PDF filter line to break"
  lpadmin -p film-broken -E -v "ipp://localhost:$dev_port/ipp/print" -P "$rt/broken.ppd" \
    -o printer-error-policy=abort-job 2>&1 | grep -v "drivers are deprecated" >&2 || true
  wait_for test -s "$rt/etc/ppd/film-broken.ppd" || die "the queue film-broken got no PPD"
  wait_for sh -c "lpstat -p | grep -c enabled | grep -qx 5" ||
    die "the queues are not enabled"

  cat <<EOF
export LUMAXO_TEST_RUNTIME=$base
export CUPS_SERVER=$CUPS_SERVER
export LUMAXO_TEST_QUEUE=film
export LUMAXO_TEST_QUEUE_COLOR=film-color
export LUMAXO_TEST_QUEUE_DOWN=film-down
export LUMAXO_TEST_QUEUE_REJECT=film-reject
export LUMAXO_TEST_QUEUE_BROKEN=film-broken
export LUMAXO_TEST_SPOOL=$rt/spool
export LUMAXO_TEST_CUPS_ROOT=$rt
EOF
}

stop() {
  [ -n "$rt" ] && [ -f "$rt/pids" ] || return 0
  local pid
  # cupsd first (it takes 2 to 3 s to exit), then the device and the bus.
  for pid in $(tac "$rt/pids"); do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $(cat "$rt/pids"); do
    for _ in $(seq 1 40); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.25
    done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -f "$rt/pids"
}

command=${1:-}
case "$command" in
  start) start ;;
  stop) stop ;;
  *) die "usage: $0 start|stop" ;;
esac
