#!/usr/bin/python3
"""Writes the golden table for the series kernels (rolling windows, exponential means, shifts, MACD).

Run with Debian's interpreter from the repository root:
    /usr/bin/python3 tools/golden/gen_series.py
The table lands in tests/fixtures/data/series/kernels.tsv and is checked in; the tests read it, so
python3 is not needed to build or test. Columns: input name, operation, arguments (key=value pairs
joined by ';'), input values and expected values (repr of each float, joined by ',').
"""
import math
import os
import random

import numpy as np
import pandas as pd

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures",
                   "data", "series")
RNG = random.Random(20261217)
NAN = float("nan")


def walk(n, start, step):
    out, x = [], start
    for _ in range(n):
        x += RNG.uniform(-step, step)
        out.append(round(x, 4))
    return out


def inputs():
    w40 = walk(40, 3500.0, 8.0)
    nan_inside = walk(40, 100.0, 1.5)
    for i in (10, 11, 25):
        nan_inside[i] = NAN
    mixed = [round(RNG.uniform(-3.0, 3.0), 3) for _ in range(30)]
    return {
        "walk40": w40,
        "walk300": walk(300, 4000.0, 5.0),
        "nan_head": [NAN, NAN, NAN] + walk(30, 2500.0, 4.0),
        "nan_inside": nan_inside,
        "nan_tail": walk(20, 50.0, 0.5) + [NAN, NAN, NAN, NAN],
        "constant": [3512.0] * 25,
        "steps": [10.0, 12.0, 11.0, 15.0, 15.0, 15.0, 9.0, 9.0, 20.0],
        "mixed_sign": mixed,
        "large": [1_000_000.0 + RNG.uniform(-0.01, 0.01) for _ in range(30)],
        "short": [5.0, 6.0, 4.0, 7.0, 3.0],
        "all_nan": [NAN] * 6,
        "empty": [],
    }


ROLLING = [
    ("rolling_mean", [{"window": 1}, {"window": 3}, {"window": 10}, {"window": 20},
                      {"window": 10, "min_periods": 1}, {"window": 5, "min_periods": 0},
                      {"window": 120}]),
    ("rolling_sum", [{"window": 3}, {"window": 4, "min_periods": 0}, {"window": 4, "min_periods": 2}]),
    ("rolling_max", [{"window": 1}, {"window": 3}, {"window": 5, "min_periods": 1}, {"window": 10}]),
    ("rolling_min", [{"window": 3}, {"window": 5, "min_periods": 1}, {"window": 10}]),
    ("rolling_std", [{"window": 1}, {"window": 3}, {"window": 5, "min_periods": 2}, {"window": 20}]),
]
EWM = [{"span": 12, "adjust": 0}, {"span": 26, "adjust": 0}, {"span": 9, "adjust": 0},
       {"span": 5, "adjust": 1}, {"span": 5, "adjust": 1, "ignore_na": 1},
       {"span": 5, "adjust": 0, "ignore_na": 1}, {"span": 4, "adjust": 1, "min_periods": 3}]
MACD = [(12, 26, 9), (19, 39, 9), (8, 17, 9)]


def fmt(values):
    return ",".join(repr(float(v)) for v in values)


def args_text(args):
    return ";".join(f"{k}={v}" for k, v in args.items())


def main():
    os.makedirs(OUT, exist_ok=True)
    rows = []
    for name, values in inputs().items():
        s = pd.Series(values, dtype="float64")
        for op, variants in ROLLING:
            if name == "walk300" and op != "rolling_mean":
                continue  # the long walk is there for the long windows and the exponential means
            for args in variants:
                r = s.rolling(args["window"], min_periods=args.get("min_periods"))
                out = getattr(r, op.split("_")[1])()
                rows.append((name, op, args_text(args), values, out))
        for shift in (1, 2, -2) if name != "walk300" else ():
            rows.append((name, "shift", f"periods={shift}", values, s.shift(shift)))
        for args in EWM:
            out = s.ewm(span=args["span"], adjust=bool(args["adjust"]),
                        ignore_na=bool(args.get("ignore_na", 0)),
                        min_periods=args.get("min_periods", 0)).mean()
            rows.append((name, "ewm_mean", args_text(args), values, out))
        for fast, slow, mid in MACD:
            ema_fast = s.ewm(span=fast, adjust=False).mean()
            ema_slow = s.ewm(span=slow, adjust=False).mean()
            diff = ema_fast - ema_slow
            dea = diff.ewm(span=mid, adjust=False).mean()
            macd = (diff - dea) * 2
            args = f"fast={fast};slow={slow};mid={mid}"
            for op, out in (("macd_diff", diff), ("macd_dea", dea), ("macd_hist", macd)):
                rows.append((name, op, args, values, out))
    with open(os.path.join(OUT, "kernels.tsv"), "w", encoding="utf-8", newline="\n") as f:
        f.write("# input\top\targs\tvalues\texpected\n")
        for name, op, args, values, out in rows:
            f.write(f"{name}\t{op}\t{args}\t{fmt(values)}\t{fmt(out)}\n")


if __name__ == "__main__":
    main()
