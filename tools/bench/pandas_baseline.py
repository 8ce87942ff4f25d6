#!/usr/bin/python3
"""pandas figures for the loader benchmarks, printed next to ours.

Measures on one canonical 1-minute CSV file (the one the C++ benchmarks generate with the demo data
generator: RB9999, 1,000 trading days, about 345,000 rows):

  csv load   pandas.read_csv + to_datetime + drop_duplicates(subset="datetime", keep="last")
  resample   DataFrame.resample("15min", closed="left", label="left") with the bar aggregation
             (open first, high max, low min, close last, volume sum, position last, amount sum,
             symbol last), rows lacking a price dropped

Single-threaded work is compared in processor time (pandas: the mean of several runs after a
warm-up run; ours: Google Benchmark's CPU time per iteration), which a busy machine disturbs far
less than elapsed time; the CSV file lies in the page cache after the first read. The loads parse
on several threads, so they are compared in elapsed time on both sides (the mean of the same
pandas runs; Google Benchmark's real time). Two loads are set against pandas' read: the first
load of the whole file on an empty slice cache, and the full first load of one year of 1-minute
bars through load_market_data, which reads the whole file as well.

With --ours FOLDER (Google Benchmark JSON files written with --benchmark_out, one per program) the
matching C++ figures and the speed-up are printed beside them, and every benchmark that reported
an error is named; the exit status is 1 when there was one.

usage: pandas_baseline.py --csv FILE [--ours FOLDER] [--repeat N]
"""
import argparse
import glob
import json
import os
import sys
import time

import pandas as pd

AGGREGATION = {
    "open": "first",
    "high": "max",
    "low": "min",
    "close": "last",
    "volume": "sum",
    "position": "last",
    "amount": "sum",
    "symbol": "last",
}

# (label, pandas measurement, our benchmark name, the time compared, speed-up target)
COMPARISONS = [
    ("csv load", "csv_load", "BM_LoadCsvBars", "real_time", 10.0),
    ("first load 1y", "csv_load", "BM_LoadMarketDataFirstYear", "real_time", 10.0),
    ("resample 15m", "resample_15", "BM_ResampleMinutes/15", "cpu_time", 20.0),
]


def load_csv(path):
    df = pd.read_csv(path)
    df["datetime"] = pd.to_datetime(df["datetime"], errors="coerce")
    return df.drop_duplicates(subset="datetime", keep="last")


def resample_15(df):
    out = (
        df.set_index("datetime")
        .resample("15min", closed="left", label="left")
        .agg(AGGREGATION)
        .dropna(subset=["open", "high", "low", "close"])
    )
    return out.reset_index()


def mean_of(repeat, fn):
    """Mean processor and elapsed seconds of `repeat` runs after one warm-up run."""
    result = fn()
    cpu = 0.0
    wall = 0.0
    for _ in range(repeat):
        start_cpu, start_wall = time.process_time(), time.perf_counter()
        result = fn()
        cpu += time.process_time() - start_cpu
        wall += time.perf_counter() - start_wall
    return {"cpu_time": cpu / repeat, "real_time": wall / repeat}, result


def our_figures(folder):
    """(figures, failures): benchmark name -> {"cpu_time", "real_time"} in milliseconds per
    iteration (the mean over repetitions), and "program: benchmark: message" for every benchmark
    that reported an error, from Google Benchmark JSON output files."""
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    figures = {}
    failures = []
    for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        program = os.path.splitext(os.path.basename(path))[0]
        if os.path.getsize(path) == 0:
            continue  # a filter (bench.sh's arguments) matched none of this program's benchmarks
        try:
            with open(path, encoding="utf-8") as handle:
                data = json.load(handle)
        except (OSError, ValueError) as error:
            failures.append(f"{program}: its results cannot be read ({error})")
            continue
        for entry in data.get("benchmarks", []):
            name = entry.get("run_name") or entry.get("name")
            if name.endswith("/real_time"):  # benchmarks timed by elapsed time carry it in their name
                name = name[: -len("/real_time")]
            if entry.get("error_occurred"):
                failures.append(f"{program}: {name}: {entry.get('error_message', 'failed')}")
                continue
            if entry.get("run_type", "iteration") != "iteration":
                continue
            unit = scale.get(entry.get("time_unit", "ns"), 1e-6)
            for field in ("cpu_time", "real_time"):
                figures.setdefault(name, {}).setdefault(field, []).append(float(entry[field]) * unit)
    means = {name: {field: sum(v) / len(v) for field, v in fields.items()} for name, fields in figures.items()}
    return means, failures


def print_table(side, comparisons, theirs, ours, remark=""):
    """One line per (label, key, benchmark name, time field, target): their figure, ours and the
    speed-up; `theirs[key]` and `ours[name]` hold seconds and milliseconds per time field."""
    print(f"{'':<15}{side:>12}{'ours':>12}{'speed-up':>10}{'target':>9}  {remark}".rstrip())
    for label, key, name, field, target in comparisons:
        figure_theirs = theirs[key][field] * 1e3
        line = f"{label:<15}{figure_theirs:>9.1f} ms"
        figure = ours.get(name, {}).get(field, 0.0)
        if figure > 0:
            ratio = figure_theirs / figure
            mark = "" if ratio >= target else "  (below target)"
            line += f"{figure:>9.2f} ms{ratio:>9.1f}x{target:>8.0f}x{mark}"
        else:
            line += f"{'-':>12}{'':>10}{target:>8.0f}x  ({name} not run)"
        print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--csv", required=True, help="canonical 1-minute CSV file")
    parser.add_argument("--ours", help="folder of Google Benchmark JSON results")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    load_seconds, frame = mean_of(args.repeat, lambda: load_csv(args.csv))
    resample_seconds, bars = mean_of(args.repeat * 4, lambda: resample_15(frame))
    pandas_ms = {"csv_load": load_seconds, "resample_15": resample_seconds}

    cores = len(os.sched_getaffinity(0))
    print(f"pandas {pd.__version__}: {len(frame)} rows in, {len(bars)} 15-minute bars out; {cores} processors usable")
    ours, failures = our_figures(args.ours) if args.ours else ({}, [])
    print_table("pandas", COMPARISONS, pandas_ms, ours, "(loads: elapsed time; resample: processor time)")
    for failure in failures:
        print(f"benchmark failed: {failure}")
    # A missed target is marked and never fails the run; a benchmark that failed does.
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
