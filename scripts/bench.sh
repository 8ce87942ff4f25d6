#!/usr/bin/env bash
# Builds the optimised benchmarks, runs every one of them, then measures pandas on the same
# canonical 1-minute CSV file (RB9999, 1,000 trading days, about 345,000 rows, written by the demo
# data generator exactly as the loader benchmarks generate it) and prints its figures next to ours.
#
# Arguments are passed to every benchmark program (for example --benchmark_filter=Resample).
#
# Every program runs, with or without a display (the painting benchmarks draw into images on Qt's
# "offscreen" platform), and the pandas table is always printed. A program that ends with an error
# status or a benchmark that reports an error is named at the end and makes the script fail; a
# missed speed target is only marked in the table. Run under `taskset -c 0,1` to measure on two
# processors: the readers use as many threads as the process may run on.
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

failed=()
for b in build/release/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue  # not the build folders beside the programs
  name="$(basename "$b")"
  echo "== $name"
  status=0
  "$b" --benchmark_out="$work/results/$name.json" --benchmark_out_format=json "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    failed+=("$name (exit status $status)")
    echo "!! $name failed with exit status $status" >&2
  fi
done

echo "== pandas baseline"
build/release/tools/demo_data/orrery_demo_data --root "$work/root" --csv-dir "$work/csv" \
  --days 1000 --symbols RB9999 --csv-only >/dev/null
# Also names every benchmark that reported an error, and then ends with status 1.
/usr/bin/python3 tools/bench/pandas_baseline.py --csv "$work/csv/RB9999.csv" --ours "$work/results" ||
  failed+=("pandas_baseline.py: a benchmark reported an error, or pandas failed (see above)")
echo "== python3 baseline of the AI research tools"
/usr/bin/python3 tools/bench/ai_baseline.py --csv "$work/csv/RB9999.csv" --ours "$work/results" ||
  failed+=("ai_baseline.py: the python3 baseline failed (see above)")

if [ "${#failed[@]}" -gt 0 ]; then
  echo "benchmark programs failed:" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
