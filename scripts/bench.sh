#!/usr/bin/env bash
# Builds the optimised benchmarks, runs every one of them, then measures pandas on the same
# canonical 1-minute CSV file (RB9999, 1,000 trading days, about 345,000 rows, written by the demo
# data generator exactly as the loader benchmarks generate it) and prints its figures next to ours.
#
# Arguments are passed to every benchmark program (for example --benchmark_filter=Resample).
#
# The benchmarks and pandas run with the same allocator settings: freed memory is kept by the
# process instead of being handed back to the system after every call, so that the figures
# measure the work itself rather than the system's cost of providing fresh pages again, which on
# virtual machines can outweigh it many times. Set ORRERY_BENCH_SYSTEM_MALLOC=1 to keep glibc's
# defaults.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"

if [ -z "${ORRERY_BENCH_SYSTEM_MALLOC:-}" ]; then
  export GLIBC_TUNABLES="glibc.malloc.trim_threshold=1073741824:glibc.malloc.mmap_threshold=33554432"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/orrery-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/results"

for b in build/release/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue  # not the build folders beside the programs
  name="$(basename "$b")"
  echo "== $name"
  "$b" --benchmark_out="$work/results/$name.json" --benchmark_out_format=json "$@"
done

echo "== pandas baseline"
build/release/tools/demo_data/orrery_demo_data --root "$work/root" --csv-dir "$work/csv" \
  --days 1000 --symbols RB9999 --csv-only >/dev/null
/usr/bin/python3 tools/bench/pandas_baseline.py --csv "$work/csv/RB9999.csv" --ours "$work/results"
echo "== python3 baseline of the AI research tools"
/usr/bin/python3 tools/bench/ai_baseline.py --csv "$work/csv/RB9999.csv" --ours "$work/results"
