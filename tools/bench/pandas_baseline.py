#!/usr/bin/python3
"""pandas figures for the loader benchmarks, printed next to ours.

Measures on one canonical 1-minute CSV file (the one the C++ benchmarks generate with the demo data
generator: RB9999, 1,000 trading days, about 345,000 rows):

  csv load   pandas.read_csv + to_datetime + drop_duplicates(subset="datetime", keep="last")
  resample   DataFrame.resample("15min", closed="left", label="left") with the bar aggregation
             (open first, high max, low min, close last, volume sum, position last, amount sum,
             symbol last), rows lacking a price dropped

Both sides are compared in processor time (pandas: the mean of several runs after a warm-up run;
ours: Google Benchmark's CPU time per iteration), which a busy machine disturbs far less than
elapsed time; the CSV file lies in the page cache after the first read. With --ours FOLDER (Google Benchmark JSON files written
with --benchmark_out) the matching C++ figures and the speed-up are printed beside them.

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

# (label, pandas measurement, our benchmark name, speed-up target)
COMPARISONS = [
    ("csv load", "csv_load", "BM_LoadCsvBars", 10.0),
    ("resample 15m", "resample_15", "BM_ResampleMinutes/15", 20.0),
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
    """Mean processor seconds of `repeat` runs after one warm-up run."""
    result = fn()
    total = 0.0
    for _ in range(repeat):
        start = time.process_time()
        result = fn()
        total += time.process_time() - start
    return total / repeat, result


def our_figures(folder):
    """Benchmark name -> processor milliseconds per iteration (the mean over repetitions), from
    Google Benchmark JSON output files."""
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    figures = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        try:
            with open(path, encoding="utf-8") as handle:
                data = json.load(handle)
        except (OSError, ValueError):
            continue
        for entry in data.get("benchmarks", []):
            if entry.get("run_type", "iteration") != "iteration":
                continue
            name = entry.get("run_name") or entry.get("name")
            unit = scale.get(entry.get("time_unit", "ns"), 1e-6)
            figures.setdefault(name, []).append(float(entry["cpu_time"]) * unit)
    return {name: sum(values) / len(values) for name, values in figures.items()}


def print_table(side, comparisons, theirs_ms, ours):
    """One line per (label, key, benchmark name, target): their figure, ours, the speed-up."""
    print(f"{'':<14}{side:>12}{'ours':>12}{'speed-up':>10}{'target':>9}")
    for label, key, name, target in comparisons:
        line = f"{label:<14}{theirs_ms[key]:>9.1f} ms"
        if name in ours and ours[name] > 0:
            ratio = theirs_ms[key] / ours[name]
            mark = "" if ratio >= target else "  (below target)"
            line += f"{ours[name]:>9.2f} ms{ratio:>9.1f}x{target:>8.0f}x{mark}"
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
    pandas_ms = {"csv_load": load_seconds * 1e3, "resample_15": resample_seconds * 1e3}

    print(f"pandas {pd.__version__}: {len(frame)} rows in, {len(bars)} 15-minute bars out")
    ours = our_figures(args.ours) if args.ours else {}
    print_table("pandas", COMPARISONS, pandas_ms, ours)
    return 0  # the figures inform; a missed target is marked, never fails the run


if __name__ == "__main__":
    sys.exit(main())
