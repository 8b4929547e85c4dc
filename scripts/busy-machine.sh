#!/usr/bin/env bash
# Makes this machine busy the way a shared build or CI host is, to check that
# the tests do not depend on a quiet one:
#   - HELD loopback connections kept open (16,000 by default: more than the
#     half of the usual ephemeral range that outgoing connections take first),
#     the oldest closed and new ones opened, RATE a second (2,000), so that
#     outgoing connections sweep the whole range: a port a test picked there,
#     released and binds later is soon taken;
#   - one core kept busy.
#
#   scripts/busy-machine.sh [SECONDS] [HELD] [RATE]   # default: until stopped
#
# Each of its four clients needs HELD/4 + 100 descriptors (ulimit -n). Stop it with kill <pid> (SIGTERM)
# or Ctrl-C. Every ten seconds it reports on standard error how many
# connections one of its four clients has made and how many failed (the
# ephemeral ports ran out: lower HELD).
set -euo pipefail

seconds=${1:-0}
held=${2:-16000}
rate=${3:-2000}
echo "busy-machine: pid $$ (held: $held, rate: $rate a second, seconds: $seconds)" >&2

spinner=""
loaders=""
cleanup() {
  for pid in $spinner $loaders; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 0' TERM INT

# The busy core: a shell loop needs no compiler and no package.
(while :; do :; done) &
spinner=$!

# The server end: it closes each connection at once, so the client's socket
# keeps its ephemeral port (in CLOSE_WAIT) until the client closes it.
portfile=$(mktemp)
python3 - "$portfile" <<'EOF' &
import socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(4096)
with open(sys.argv[1], "w") as f:
    f.write(str(server.getsockname()[1]))
while True:
    try:
        server.accept()[0].close()
    except OSError:
        pass
EOF
loaders=$!
workers_pids=""
for _ in $(seq 1 50); do [ -s "$portfile" ] && break; sleep 0.1; done
port=$(cat "$portfile")
rm -f "$portfile"

# The clients: four processes (one alone cannot keep the pace on a busy
# machine), all to the same server, so that each connection needs a port of its own.
workers=4
for worker in $(seq 1 $workers); do
  python3 - "$seconds" "$((held / workers))" "$((rate / workers))" "$port" "$worker" <<'EOF' &
import collections, socket, sys, time

seconds, held, rate, port, worker = float(sys.argv[1]), *map(int, sys.argv[2:])
stop = time.monotonic() + seconds if seconds > 0 else float("inf")
clients = collections.deque()
made = failed = 0
last_report = time.monotonic()
batch = max(1, rate // 10)
while time.monotonic() < stop:
    started = time.monotonic()
    opened = 0
    while opened < batch or len(clients) < held:
        if len(clients) >= held:
            clients.popleft().close()
        s = socket.socket()
        try:
            s.connect(("127.0.0.1", port))
            clients.append(s)
            made += 1
        except OSError:
            failed += 1
            s.close()
            if len(clients) < held:
                break  # out of ports: try again in the next round
        opened += 1
    time.sleep(max(0.0, 0.1 - (time.monotonic() - started)))
    if worker == 1 and started - last_report >= 10:
        print(f"busy-machine: worker 1: {made} connections made, {failed} failed, "
              f"{len(clients)} held", file=sys.stderr, flush=True)
        last_report = started
EOF
  loaders="$loaders $!"
  workers_pids="$workers_pids $!"
done
# shellcheck disable=SC2086  # one word per process id
wait $workers_pids
