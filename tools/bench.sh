#!/usr/bin/env bash
# Build the benchmarks (Release) into build-bench/ and run them, each
# several times, reporting processor time, so that a machine shared with
# other work still gives usable figures:
#
#   bench_speed  training presentation against the memory floor (default
#                sizes, nip 48, nw1 = nw2 = 51) and forward-only evaluation
#   bench_load   reading a generated data set of 1,000,000 residues
#   bench_epoch  one training epoch of the whole program (200 ids x 250
#                residues)
#
#   tools/bench.sh [repetitions] [benchmark...]
#
# Environment: BENCH_BUILD (build folder, default build-bench), BENCH_JOBS
# (parallel compiles, default 2). Results go to standard output and, as
# JSON, to $BENCH_BUILD/results/<benchmark>.json. The load average is
# printed before and after each benchmark: with a load above the number of
# processors, take the minimum of the repetitions as the figure.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
repetitions="${1:-3}"
shift || true
build="${BENCH_BUILD:-$root/build-bench}"
jobs="${BENCH_JOBS:-2}"

all_benchmarks=(bench_speed bench_load bench_epoch)
benchmarks=("$@")
[ ${#benchmarks[@]} -gt 0 ] || benchmarks=("${all_benchmarks[@]}")

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRUVO_TESTS=OFF -DRUVO_BENCH=ON >/dev/null
cmake --build "$build" --target "${benchmarks[@]}" -j "$jobs"

mkdir -p "$build/results"
echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
for b in "${benchmarks[@]}"; do
  echo
  echo "== $b (load average before: $(cut -d' ' -f1-3 /proc/loadavg))"
  "$build/$b" --benchmark_repetitions="$repetitions" \
    --benchmark_out="$build/results/$b.json" --benchmark_out_format=json
  echo "== $b done (load average after: $(cut -d' ' -f1-3 /proc/loadavg))"
done
