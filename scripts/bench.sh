#!/usr/bin/env bash
# Builds the benchmark drivers (RelWithDebInfo, build-bench/) and prints the
# ratios the service is judged by, each measured side by side in one run, and
# the spread of LUMAXO_BENCH_RUNS runs (default 3). The yardstick is the one
# cost any server writing the film must pay: libjpeg-turbo's encode of the
# film's page (quality 90, grey, accurate DCT, from the grey plane, on the page
# the service wrote), timed in CPU time by bench_page_encode; tjbench
# -accuratedct -yuv times the same in wall time and is printed beside it (on a
# loaded machine wall time runs ahead). Service CPU comes from the process's
# CPU clock (clock_getcpuclockid, nanoseconds), /proc/PID/stat where it cannot.
#   P1: one 1x1 job at a time (DCMTK dcmprscu, 512 x 512 12-bit, PDF rule):
#       service CPU per job / encode of its page,                   goal <= 3.5
#       the same CPU / DCMTK dcmprscp's, which only stores the job, goal <= 0.7
#       a job after 1.5 s idle / a job right after another (CPU),   goal <= 1.15
#   P2: 8 and 32 associations printing 2x2 films back to back on the
#       project's own requestor: service CPU per film / encode of its page,
#                                                                   goal <= 2.0
# Then, once:
#   P3 composition: composing a film over encoding it (Film / EncodeOnly - 1, CPU time),
#      also with AVX-512 (LUMAXO_SIMD=avx2) or AVX2 too (sse2) left out, goal <= 0.5
#   P4 memory: peak RSS above idle per pixel byte of one image box N-SET, goal <= 1.5
# LUMAXO_BENCH_LUMAXOD names another lumaxod binary for P1 and P2 (say, a copy
# of the one before a change); LUMAXO_BENCH_P1P2_ONLY=1 leaves P3 and P4 out.
# Benchmarks are measurements: nothing here passes or fails the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LUMAXO_BENCH_BUILD:-build-bench}  # an existing optimised build may be named
runs=${LUMAXO_BENCH_RUNS:-3}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
command -v tjbench >/dev/null || { echo "tjbench missing (package libjpeg-turbo-progs)" >&2; exit 1; }
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAXO_SETUP=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumaxod bench_film_compose bench_image_box_memory \
  bench_print_session bench_print_latency bench_print_throughput bench_page_encode >/dev/null
bin="$build/bin"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "$(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
encode() {  # the grey-plane encode of a page, as tjbench reports it (-quiet)
  tjbench "$1" 90 -accuratedct -yuv -subsamp GRAY -componly -nowrite -benchtime 1 \
    -warmup 0.5 -quiet 2>&1 | grep -E '^[A-Z]+ +\(' || true
}
for r in $(seq "$runs"); do
  "$bin/bench_print_latency" 40 12 "$out/p1-$r.pgm" >"$out/p1-$r.txt" 2>&1 || true
  "$bin/bench_print_throughput" 1 3 8,32 "$out/p2-$r.pgm" >"$out/p2-$r.txt" 2>&1 || true
  for p in 1 2; do
    if [ -s "$out/p$p-$r.pgm" ]; then
      "$bin/bench_page_encode" "$out/p$p-$r.pgm" >"$out/e$p-$r.txt" 2>&1 || true
      encode "$out/p$p-$r.pgm" >"$out/t$p-$r.txt"
    fi
  done
done

python3 - "$out" "$runs" <<'PY'
import sys
out, runs = sys.argv[1], int(sys.argv[2])
def lines(name):
    try:
        return open(f"{out}/{name}.txt").read().splitlines()
    except Exception:
        return []
def encode_ms(name):
    # "ENCODE <width> <height> <median CPU ms> ..."
    for l in lines(name):
        f = l.split()
        if f[:1] == ["ENCODE"]:
            return float(f[3])
    return None
def tjbench_ms(name):
    # "BGR (TD) GRAY 90 <width> <height> <encode YUV> <compress from YUV> ..." (Mpixels/s)
    for l in lines(name):
        f = l.split()
        if len(f) >= 8:
            return int(f[4]) * int(f[5]) / float(f[7]) / 1000
    return 0
p1, p2 = [], {}
for r in range(1, runs + 1):
    enc1, enc2 = encode_ms(f"e1-{r}"), encode_ms(f"e2-{r}")
    tj1, tj2 = tjbench_ms(f"t1-{r}"), tjbench_ms(f"t2-{r}")
    for l in lines(f"p1-{r}"):
        f = l.split()
        if f[:1] == ["P1"] and enc1:
            p1.append(dict(cpu=float(f[1]), peer=float(f[2]), cold=float(f[3]), enc=enc1, tj=tj1,
                           ms=float(f[7]), peer_ms=float(f[8]), page=f"{f[9]}x{f[10]}"))
    for l in lines(f"p2-{r}"):
        f = l.split()
        if f[:1] == ["P2"] and enc2:
            p2.setdefault(int(f[1]), []).append(dict(cpu=float(f[7]), client=float(f[8]),
                                                     fps=float(f[5]), enc=enc2, tj=tj2))
def med(v):
    v = sorted(v)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2
def row(name, values, goal):
    if not values:
        print(f"{name:<58}{'not measured':>12}")
        return
    print(f"{name:<58}{med(values):>8.2f}{min(values):>9.2f} to {max(values):<6.2f}{goal:>9}")
print(f"{'ratio':<58}{'median':>8}{f'spread of {runs}':>18}{'goal':>9}")
row("P1 service CPU per job / encode of its page", [x["cpu"] / x["enc"] for x in p1], "<= 3.5")
row("P1 service CPU per job / dcmprscp's", [x["cpu"] / x["peer"] for x in p1], "<= 0.7")
row("P1 cold job / warm job (CPU)", [x["cold"] / x["cpu"] for x in p1], "<= 1.15")
for level in sorted(p2):
    row(f"P2 {level} associations: service CPU per film / encode",
        [x["cpu"] / x["enc"] for x in p2[level]], "<= 2.0")
if p1:
    print(f"   P1 ms, medians: service CPU per job {med([x['cpu'] for x in p1]):.2f}, "
          f"after 1.5 s idle {med([x['cold'] for x in p1]):.2f}, dcmprscp "
          f"{med([x['peer'] for x in p1]):.2f}, encode of the {p1[0]['page']} page "
          f"{med([x['enc'] for x in p1]):.2f} (tjbench {med([x['tj'] for x in p1]):.2f}); latency {med([x['ms'] for x in p1]):.1f} "
          f"against {med([x['peer_ms'] for x in p1]):.1f}")
else:
    print("P1 not measured:", " ".join(lines("p1-1"))[:200])
for level in sorted(p2):
    v = p2[level]
    print(f"   P2 {level} ms, medians: service CPU per film {med([x['cpu'] for x in v]):.2f}, "
          f"encode {med([x['enc'] for x in v]):.2f} (tjbench {med([x['tj'] for x in v]):.2f}); client {med([x['client'] for x in v]):.2f}; "
          f"{med([x['fps'] for x in v]):.0f} films/s")
if not p2:
    print("P2 not measured:", " ".join(lines("p2-1"))[:200])
PY
[ "${LUMAXO_BENCH_P1P2_ONLY:-0}" = 1 ] && exit 0

compose() {
  env "$@" "$bin/bench_film_compose" --benchmark_filter='Film|EncodeOnly' \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=json \
    2>/dev/null
}
compose >"$out/compose.json"
compose LUMAXO_SIMD=avx2 >"$out/compose-avx2.json"
compose LUMAXO_SIMD=sse2 JSIMD_FORCESSE2=1 >"$out/compose-sse2.json"
"$bin/bench_image_box_memory" --benchmark_format=json >"$out/memory.json" 2>/dev/null
"$bin/bench_print_session" --benchmark_min_time=3 --benchmark_format=json \
  >"$out/session.json" 2>/dev/null || true

python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
def load(name):
    try:
        return json.load(open(f"{out}/{name}.json"))["benchmarks"]
    except Exception:
        return []
def row(name, median, spread, goal):
    print(f"{name:<50}{median:>8}{spread:>16}{goal:>10}")
names = {0: "1x1 12-bit", 1: "2x2", 2: "4x5"}
for label, name in (("", "compose"), (" no AVX-512", "compose-avx2"), (" SSE2 only", "compose-sse2")):
    compose = load(name)
    med = {b["run_name"]: b for b in compose if b.get("aggregate_name") == "median"}
    std = {b["run_name"]: b for b in compose if b.get("aggregate_name") == "stddev"}
    for case in range(3):
        film, enc = med.get(f"Film/{case}"), med.get(f"EncodeOnly/{case}")
        if film and enc:
            # CPU time of the one composing thread: other programs' load moves it far less.
            r = film["cpu_time"] / enc["cpu_time"] - 1
            s = (std[f"Film/{case}"]["cpu_time"] + std[f"EncodeOnly/{case}"]["cpu_time"]) / enc["cpu_time"]
            row(f"P3 composition / encode, {names[case]}{label}", f"{r:.2f}", f"+-{s:.2f}", "<= 0.50")
for b in load("memory"):
    name = b["name"].split("/iterations")[0]
    r = b.get("peak_per_pixel_byte", 0)
    row(f"P4 {name}", f"{r:.2f}", f"+{b.get('peak_above_idle_MB', 0):.1f} MB", "<= 1.50")
    print(f"   after release {b.get('after_release_MB', 0):.1f} MB")
for b in load("session"):
    print(f"print sessions per second (1x1 512x512): {b.get('items_per_second', 0):.1f}")
PY
