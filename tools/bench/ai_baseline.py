#!/usr/bin/python3
"""python3 figures for the AI research tool benchmarks (bench/bench_ai.cpp), printed next to ours.

  check_factor   the four factor gates of one composite factor on the canonical 1-minute CSV file
                 (RB9999, 1,000 trading days, about 345,000 rows) written the pandas way: the
                 factor evaluated by Python over the shipped bar-formula runtime
                 (python/orrery/backtest/wh_runtime.py) on pandas series, sub-expressions from
                 `ast`, the look-ahead test on two changed futures and a cut frame, the signal
                 count and the similarity ratios of difflib. The 36 workshop templates of the
                 similarity gate are left out on this side (36 text ratios, well under a
                 millisecond), which only favours Python.
  similar 1000   the duplicate check of an idea against 1,000 strategies as the tool does it:
                 the strategy tree file read, its visible entries walked, difflib's
                 SequenceMatcher(None, idea, name + " " + note).ratio() for each, the hits kept
                 and sorted (the tool also repairs the tree it reads; Python is spared that);
  ratios 1000    the bare ratios over the same 1,000 texts.

Processor time on both sides, as tools/bench/pandas_baseline.py does.

usage: ai_baseline.py --csv FILE [--ours FOLDER] [--repeat N]
"""
import argparse
import ast
import difflib
import json
import math
import os
import sys
import tempfile
import time

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pandas_baseline import load_csv, mean_of, our_figures, print_table  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
COMPOSITE = "(C > MA(C, 20)) & (V > MA(V, 20) * 1.5) & (C > REF(HHV(H, 10), 1))"
WORDS = ["均线", "金叉", "死叉", "突破", "回调", "放量", "缩量", "通道", "布林", "海龟", "趋势", "震荡", "止损", "止盈",
         "跟踪", "日内", "隔夜", "螺纹", "铁矿", "焦炭", "动量", "反转", "波动", "过滤", "确认", "高点", "低点", "开盘",
         "收盘", "缺口"]
IDEA = "均线金叉配合放量突破"


def runtime_functions():
    """The formula functions of the shipped runtime."""
    namespace = {"pd": pd, "np": np, "math": math}
    with open(os.path.join(ROOT, "python", "orrery", "backtest", "wh_runtime.py"), encoding="utf-8") as handle:
        exec(compile(handle.read(), "wh_runtime.py", "exec"), namespace)
    names = ["REF", "CROSS", "CROSSDOWN", "HHV", "LLV", "HV", "LV", "COUNT", "EVERY", "BARSLAST", "BARSSINCE", "EXIST",
             "LAST", "VALUEWHEN", "SUMBARS", "FILTER", "SUM", "AVEDEV", "DMA", "TRMA", "SAR", "MA", "EMA", "SMA", "STD",
             "MAX", "MIN", "ABS", "IFELSE", "WH_TR", "WH_POW", "WH_SQRT"]
    return {name: namespace[name] for name in names}


FUNCS = runtime_functions()
ALLOWED = {"Expression", "Name", "Load", "Constant", "Call", "BinOp", "UnaryOp", "Compare", "BoolOp", "Add", "Sub",
           "Mult", "Div", "FloorDiv", "Mod", "Pow", "BitAnd", "BitOr", "USub", "UAdd", "Invert", "Not", "Lt", "LtE",
           "Gt", "GtE", "Eq", "NotEq", "And", "Or"}


def check_syntax(expr, params=None):
    tree = ast.parse(expr.strip(), mode="eval")
    known = {"O", "H", "L", "C", "V"} | set(FUNCS) | set(params or {})
    problems = set()
    for node in ast.walk(tree):
        if type(node).__name__ not in ALLOWED:
            problems.add(type(node).__name__)
        elif isinstance(node, ast.Name) and node.id not in known:
            problems.add(node.id)
    return sorted(problems)


def namespace(df, params=None):
    ns = dict(FUNCS)
    ns["O"] = df["open"].astype(float)
    ns["H"] = df["high"].astype(float)
    ns["L"] = df["low"].astype(float)
    ns["C"] = df["close"].astype(float)
    ns["V"] = df["volume"].astype(float) if "volume" in df.columns else pd.Series(0.0, index=df.index)
    ns.update(params or {})
    return ns


def evaluate_raw(expr, df, params=None):
    if check_syntax(expr, params):
        raise ValueError(expr)
    code = compile(ast.parse(expr.strip(), mode="eval"), "<factor>", "eval")
    return eval(code, {"__builtins__": {}}, namespace(df, params))


def evaluate(expr, df, params=None):
    value = evaluate_raw(expr, df, params)
    return value if isinstance(value, pd.Series) else pd.Series(value, index=df.index)


def subexpressions(expr):
    out = []
    for node in ast.walk(ast.parse(expr.strip(), mode="eval")):
        if isinstance(node, (ast.Call, ast.BinOp, ast.Compare, ast.BoolOp, ast.UnaryOp, ast.Name)):
            text = ast.unparse(node)
            if text not in out:
                out.append(text)
    return out


def values(x):
    s = x if isinstance(x, pd.Series) else pd.Series(np.atleast_1d(x))
    return pd.to_numeric(s, errors="coerce").astype(float).to_numpy()


def first_difference(a, b):
    bad = ~np.isclose(a, b, rtol=1e-9, atol=1e-9, equal_nan=True)
    return int(np.argmax(bad)) if bad.any() else None


def perturb(df, cut, factor):
    out = df.copy()
    for col in ("open", "high", "low", "close", "volume"):
        if col in out.columns:
            out[col] = out[col].astype(float)
            out.iloc[cut:, out.columns.get_loc(col)] *= factor
    return out


def future_gate(expr, df):
    evaluate(expr, df)
    targets = subexpressions(expr) or [expr]
    for ratio in (0.5, 0.75, 0.9):
        cut = int(len(df) * ratio)
        if cut < 30 or cut >= len(df):
            continue
        up, down, short = perturb(df, cut, 3.0), perturb(df, cut, 0.3), df.iloc[:cut].copy()
        for target in targets:
            try:
                a, b = values(evaluate_raw(target, up)), values(evaluate_raw(target, down))
            except Exception:
                continue
            if len(a) != len(b) or len(a) < cut:
                continue
            if first_difference(a[:cut], b[:cut]) is not None:
                return False
            try:
                full, cut_values = values(evaluate_raw(target, df)), values(evaluate_raw(target, short))
            except Exception:
                continue
            if len(full) < cut or len(cut_values) < cut:
                continue
            if first_difference(full[:cut], cut_values[:cut]) is not None:
                return False
    return True


def signal_gate(expr, df):
    signal = evaluate(expr, df).fillna(False).astype(bool).to_numpy()
    count = int(signal.sum())
    return count > 0 and 0.0005 <= count / max(1, len(signal)) <= 0.5


def normalize(text):
    out, in_number = [], False
    for ch in text:
        if ch.isdigit() or ch == ".":
            if not in_number:
                out.append("#")
            in_number = True
        elif ch in " \t":
            in_number = False
        else:
            out.append(ch.upper())
            in_number = False
    return "".join(out)


def similarity_gate(expr, df, saved=()):
    target = normalize(expr)
    for other in saved:
        if difflib.SequenceMatcher(None, target, normalize(other)).ratio() >= 0.8:
            return False
    return True


def check_factor(expr, df):
    if check_syntax(expr):
        return False
    gates = [future_gate(expr, df), signal_gate(expr, df), similarity_gate(expr, df)]
    return all(gates)


def similar(tree_path):
    """The duplicate check as the tool does it: read the strategy tree, walk its visible entries,
    compare the idea with each name and introduction, keep and sort the hits."""
    with open(tree_path, encoding="utf-8") as handle:
        state = json.load(handle)
    hits = []
    for group in state["groups"]:
        for entry in group["strategies"]:
            if entry.get("hidden"):
                continue
            text = str(entry.get("name", "")) + " " + str(entry.get("note", ""))
            ratio = difflib.SequenceMatcher(None, IDEA, text).ratio()
            if IDEA in text or ratio > 0.35:
                hits.append((max(ratio, 0.9) if IDEA in text else ratio, dict(entry, 分组=group.get("name", ""))))
    hits.sort(key=lambda h: -h[0])
    return hits[:5]


def bare_ratios(texts):
    return sum(difflib.SequenceMatcher(None, IDEA, text).ratio() for text in texts)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--csv", required=True, help="canonical 1-minute CSV file")
    parser.add_argument("--ours", help="folder of Google Benchmark JSON results")
    parser.add_argument("--repeat", type=int, default=2)
    args = parser.parse_args()

    frame = load_csv(args.csv).reset_index(drop=True)
    check_seconds, _ = mean_of(args.repeat, lambda: check_factor(COMPOSITE, frame))
    texts, strategies = [], []
    for i in range(1000):
        name = WORDS[(i * 7) % len(WORDS)] + WORDS[(i * 13 + 3) % len(WORDS)]
        note = "".join(WORDS[(i * (k + 2) + k * 5) % len(WORDS)] for k in range(1, 7))
        texts.append(name + " " + note)
        strategies.append({"instance_id": f"custom_code@b{i}", "base_id": "custom_code", "name": name, "builtin": False,
                           "hidden": False, "note": note, "parent_instance_id": "", "iteration_note": ""})
    with tempfile.TemporaryDirectory() as folder:
        tree_path = os.path.join(folder, "strategy-tree.json")
        with open(tree_path, "w", encoding="utf-8") as handle:
            json.dump({"version": 1, "groups": [{"name": "基准组", "strategies": strategies}]}, handle,
                      ensure_ascii=False, indent=2)
        similar_seconds, _ = mean_of(args.repeat * 10, lambda: similar(tree_path))
    ratio_seconds, _ = mean_of(args.repeat * 10, lambda: bare_ratios(texts))

    python_ms = {"check": check_seconds, "similar": similar_seconds, "ratios": ratio_seconds}
    comparisons = [("check_factor", "check", "BM_CheckFactorComposite", "cpu_time", 10.0),
                   ("similar 1000", "similar", "BM_FindSimilarStrategies1000", "cpu_time", 10.0),
                   ("ratios 1000", "ratios", "BM_SimilarityRatios1000", "cpu_time", 10.0)]
    ours, _ = our_figures(args.ours) if args.ours else ({}, [])
    print(f"python3 {sys.version.split()[0]} with pandas {pd.__version__}: {len(frame)} rows")
    print_table("python", comparisons, python_ms, ours)
    if "BM_FutureGateSample" in ours:
        print(f"future gate on the 1,200-bar sample: {ours['BM_FutureGateSample']['cpu_time']:.2f} ms (target under 10 ms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
