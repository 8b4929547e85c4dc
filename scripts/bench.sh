#!/usr/bin/env bash
# Builds the benchmark drivers (RelWithDebInfo, build-bench/) and prints the
# ratios the service is judged by, each measured side by side in this one run:
#   P1 latency: a dcmprscu job (1x1, 512x512 12-bit) printed to a PDF rule over
#      the same job stored by DCMTK's dcmprscp, alternating,          goal <= 0.9
#   P2 throughput: films per second of 8/16/32 associations printing 2x2 films
#      to a JPEG rule over libjpeg-turbo encoding the same pages,      goal >= 0.8
#   P3 composition: composing a film over encoding it (Film / EncodeOnly - 1, CPU time),
#      also with AVX-512 (LUMAXO_SIMD=avx2) or AVX2 too (sse2) left out, goal <= 0.5
#   P4 memory: peak RSS above idle per pixel byte of one image box N-SET, goal <= 1.5
# P1 and P2 run twice: films on this disk, then on tmpfs (LUMAXO_TEMP_ROOT).
# Medians, with the spread beside them: P1 the 25th to 75th percentile of the
# paired runs, P2 the lowest to highest repetition, P3 the standard deviations.
# Benchmarks are measurements: nothing here passes or fails the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LUMAXO_BENCH_BUILD:-build-bench}  # an existing optimised build may be named
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAXO_SETUP=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumaxod bench_film_compose bench_image_box_memory \
  bench_print_session bench_print_latency bench_print_throughput >/dev/null
bin="$build/bin"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "$(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin/bench_print_latency" 15 >"$out/latency.txt" 2>&1 || true
"$bin/bench_print_throughput" 3 3 >"$out/throughput.txt" 2>&1 || true
# Again with both servers' folders on tmpfs: the service's fsync of each film
# then costs nothing, which shows how much of P1 and P2 the disk takes.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  LUMAXO_TEMP_ROOT=/dev/shm "$bin/bench_print_latency" 15 >"$out/latency-tmpfs.txt" 2>&1 || true
  LUMAXO_TEMP_ROOT=/dev/shm "$bin/bench_print_throughput" 3 3 >"$out/throughput-tmpfs.txt" 2>&1 || true
fi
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
def lines(name):
    try:
        return open(f"{out}/{name}.txt").read().splitlines()
    except Exception:
        return []
def row(name, median, spread, goal):
    print(f"{name:<50}{median:>8}{spread:>16}{goal:>10}")
row("ratio", "median", "spread", "goal")
for suffix, where in (("", ""), ("-tmpfs", ", tmpfs")):
    latency = [l.split() for l in lines("latency" + suffix) if l.startswith("P1 ")]
    if latency:
        _, med, lo, hi, ours, theirs, runs, ours_cpu, theirs_cpu, floor = latency[0]
        row(f"P1 latency / dcmprscp ({ours} / {theirs} ms{where})", f"{float(med):.2f}",
            f"{float(lo):.2f}-{float(hi):.2f}", "<= 0.90")
        print(f"   server CPU ms per job{where}: lumaxod {ours_cpu}, dcmprscp {theirs_cpu}; "
              f"a server taking no time would reach {float(floor):.2f}")
    elif suffix == "":
        print("P1 not measured:", " ".join(lines("latency"))[:200])
for suffix, where in (("", ""), ("-tmpfs", ", tmpfs")):
    throughput = [l.split() for l in lines("throughput" + suffix) if l.startswith("P2 ")]
    for _, level, med, lo, hi, fps, bound, cpu, client, encode, ceiling in throughput:
        row(f"P2 films/s / JPEG bound, {level} assoc ({float(fps):.0f} / {float(bound):.0f}{where})",
            f"{float(med):.2f}", f"{float(lo):.2f}-{float(hi):.2f}", ">= 0.80")
    if throughput:
        print(f"   CPU ms per film{where}, service + client / encode alone: " +
              ", ".join(f"{t[7]} + {t[8]} / {t[9]}" for t in throughput))
        print(f"   with the client on the same cores, a server doing nothing but the encode "
              f"would reach{where}: " + ", ".join(f"{float(t[10]):.2f}" for t in throughput))
    elif suffix == "":
        print("P2 not measured:", " ".join(lines("throughput"))[:200])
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
