#!/usr/bin/env bash
# Builds the benchmark drivers (RelWithDebInfo, build-bench/) and prints the
# ratios the service is judged by, each measured side by side in this one run:
#   P3 composition: composing a film over encoding it (Film / EncodeOnly - 1), goal <= 0.5
#   P4 memory: peak RSS above idle per pixel byte of one image box N-SET,   goal <= 1.5
# The print session benchmark's sessions per second are shown for reference.
# Benchmarks are measurements: nothing here passes or fails the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LUMAXO_BENCH_BUILD:-build-bench}  # an existing optimised build may be named
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAXO_SETUP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumaxod bench_film_compose bench_image_box_memory \
  bench_print_session >/dev/null
bin="$build/bin"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$bin/bench_film_compose" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$out/compose.json" 2>/dev/null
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
print(f"{'ratio':<44}{'median':>10}{'spread':>18}{'goal':>10}")
compose = load("compose")
med = {b["run_name"]: b for b in compose if b.get("aggregate_name") == "median"}
std = {b["run_name"]: b for b in compose if b.get("aggregate_name") == "stddev"}
for case in range(3):
    film, enc = med.get(f"Film/{case}"), med.get(f"EncodeOnly/{case}")
    if film and enc:
        r = film["real_time"] / enc["real_time"] - 1
        s = (std[f"Film/{case}"]["real_time"] + std[f"EncodeOnly/{case}"]["real_time"]) / enc["real_time"]
        print(f"{'P3 composition / encode, case ' + str(case):<44}{r:>10.2f}{'+-' + format(s, '.2f'):>18}{'<= 0.50':>10}")
for b in load("memory"):
    name = b["name"].split("/iterations")[0]
    r = b.get("peak_per_pixel_byte", 0)
    extra = f"peak +{b.get('peak_above_idle_MB', 0):.1f} MB, after {b.get('after_release_MB', 0):.1f} MB"
    print(f"{'P4 ' + name:<44}{r:>10.2f}{extra:>40}   goal <= 1.50")
for b in load("session"):
    print(f"{'print sessions per second (1x1 512x512)':<44}{b.get('items_per_second', 0):>10.1f}")
print("P1 (dcmprscu against dcmprscp) and P2 (throughput against the JPEG bound) are not measured yet.")
PY
