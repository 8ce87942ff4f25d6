#!/usr/bin/python3
"""Writes the golden cases of the backtest results database.

Run with Debian's /usr/bin/python3 from the repository root:

    /usr/bin/python3 tools/golden/gen_results_db.py

It writes, into tests/fixtures/data/results_db/:

- fingerprints.json: arguments of the run identity fingerprint (symbol, period, strategy id,
  parameter text, data start, data end; null for a missing time) with the identity text and its
  SHA-1 digest. The canonical parameter text is made by Python's own json module
  (sort_keys=True, ensure_ascii=False, default separators), so the C++ writer is checked against it
  byte for byte.
- scores.json: equity curves with their trade count, total profit, initial cash, win rate and
  profit/loss ratio, and the composite research score with its four parts; and saved-run cases
  (saved figures and equity rows) with the re-weighted back-fill score.

Both files are ASCII, one case per line. Python is not needed to build or run the tests.
"""

import datetime
import hashlib
import json
import math
import os
import random

OUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures",
                       "data", "results_db")

NOTE_KEYS = ("备注", "note", "remark")


# ---- run identity ----------------------------------------------------------------------------------

def parse_time(text):
    """A local date and time from the first 19 characters, or None."""
    if text is None:
        return None
    text = str(text)[:19]
    if not text:
        return None
    for form in ("%Y-%m-%d %H:%M:%S", "%Y-%m-%d"):
        try:
            return datetime.datetime.strptime(text, form)
        except ValueError:
            pass
    return None


def parameter_part(parameters_json):
    text = parameters_json if parameters_json else "{}"
    try:
        value = json.loads(text)
    except ValueError:
        return parameters_json if parameters_json is not None else ""
    if isinstance(value, dict):
        for key in NOTE_KEYS:
            value.pop(key, None)
    return json.dumps(value, sort_keys=True, ensure_ascii=False)


def width_part(data_start, data_end):
    end = parse_time(data_end)
    start = parse_time(data_start)
    if end is None or start is None:
        return ""
    days = (end - start).days
    return str(int(round(days / 30.0)))


def identity_text(symbol, period, strategy_id, parameters_json, data_start, data_end):
    return "|".join([
        str(symbol or "").strip().upper(),
        str(period or "").strip(),
        str(strategy_id or "").strip(),
        parameter_part(parameters_json),
        width_part(data_start, data_end),
    ])


def fingerprint(*args):
    return hashlib.sha1(identity_text(*args).encode("utf-8")).hexdigest()


def fingerprint_cases():
    base = json.dumps({"window": 20, "备注": "first try", "atr": 2.5}, ensure_ascii=False)
    cases = [
        # The worked example: blank after the symbol, note dropped, 1095 days -> 36.
        ["rb9999 ", "15", "turtle_breakout", base, "2023-01-03 09:00:00", "2026-01-02 15:00:00"],
        ["RB9999", "15", "turtle_breakout", '{"atr": 2.5, "window": 20}', "2023-01-03 09:00:00",
         "2026-01-02 15:00:00"],
        # Shifted window of the same width.
        ["RB9999", "15", "turtle_breakout", base, "2023-01-10 09:00:00", "2026-01-09 15:00:00"],
        # One year instead of three.
        ["RB9999", "15", "turtle_breakout", base, "2025-01-02 09:00:00", "2026-01-02 15:00:00"],
        # Key order, notes under each of the three keys, a nested note kept.
        ["RB9999", "15", "turtle_breakout", '{"window": 20, "atr": 2.5, "note": "x", "remark": "y"}',
         "2023-01-03 09:00:00", "2026-01-02 15:00:00"],
        ["RB9999", "15", "turtle_breakout", '{"atr": 2.5, "window": 20, "inner": {"备注": "kept"}}',
         "2023-01-03 09:00:00", "2026-01-02 15:00:00"],
        ["RB9999", "15", "turtle_breakout", '{"atr": 2.5, "window": 20, "Note": "case counts"}',
         "2023-01-03 09:00:00", "2026-01-02 15:00:00"],
        # Case and white space of the three plain parts.
        ["\u3000rb9999\t", "15", "turtle_breakout", base, None, None],
        ["Rb9999", "15", "turtle_breakout", base, None, None],
        ["RB9999", " 15 ", "Turtle_Breakout", base, None, None],
        ["RB9999", "1小时", "turtle_breakout", base, None, None],
        ["straße", "1交易日", "custom_code@a1", "{}", None, None],
        # Missing and empty parts.
        ["", "", "", "", None, None],
        ["RB9999", "15", "x", None, "2024-01-01 00:00:00", None],
        ["RB9999", "15", "x", "{}", "", "2024-01-01 00:00:00"],
        # Widths: 45 -> 2, 75 -> 2, 1095 -> 36, 1096 -> 37, 14 -> 0, negative ones.
        ["RB9999", "15", "x", "{}", "2024-01-01 00:00:00", "2024-02-15 00:00:00"],
        ["RB9999", "15", "x", "{}", "2024-01-01 00:00:00", "2024-03-16 00:00:00"],
        ["RB9999", "15", "x", "{}", "2023-01-02 00:00:00", "2026-01-01 00:00:00"],
        ["RB9999", "15", "x", "{}", "2023-01-01 00:00:00", "2026-01-01 00:00:00"],
        ["RB9999", "15", "x", "{}", "2024-01-01 00:00:00", "2024-01-15 00:00:00"],
        ["RB9999", "15", "x", "{}", "2024-01-01 00:00:00", "2024-01-01 23:59:59"],
        ["RB9999", "15", "x", "{}", "2024-02-15 00:00:00", "2024-01-01 00:00:00"],
        ["RB9999", "15", "x", "{}", "2024-01-15 06:00:00", "2024-01-01 00:00:00"],
        ["RB9999", "15", "x", "{}", "2024-03-16 00:00:00", "2024-01-01 00:00:00"],
        # 1095 days and 6 hours still count 1095.
        ["RB9999", "15", "x", "{}", "2023-01-03 09:00:00", "2026-01-02 15:00:00"],
        # Dates alone, fractions cut away by the 19-character cut, unreadable times.
        ["RB9999", "15", "x", "{}", "2024-01-01", "2024-07-01"],
        ["RB9999", "15", "x", "{}", "2024-01-01 09:00:00.750000", "2024-07-01 09:00:00.250000"],
        ["RB9999", "15", "x", "{}", "yesterday", "2024-07-01 09:00:00"],
        ["RB9999", "15", "x", "{}", "NaT", "2024-07-01 09:00:00"],
        # Numbers rewritten from their values.
        ["RB9999", "15", "x", '{"a": 1.50, "b": 100, "c": 100.0, "d": 0.0001, "e": 0.00001}', None, None],
        ["RB9999", "15", "x", '{"a": 1.5, "b": 100, "c": 100.0, "d": 1e-4, "e": 1E-5}', None, None],
        ["RB9999", "15", "x", '{"big": 1e16, "small": 123456789012345.6, "neg": -0.0, "z": -0}', None, None],
        ["RB9999", "15", "x", '{"n": NaN, "p": Infinity, "m": -Infinity, "huge": 1e400}', None, None],
        ["RB9999", "15", "x", '{"i": 9223372036854775807, "j": -9223372036854775808, "k": 12345678901234567890}',
         None, None],
        ["RB9999", "15", "x", '{"t": true, "f": false, "nil": null, "list": [3, 1, {"b": 1, "a": 2}]}', None, None],
        # Texts: escapes, control characters, non-ASCII written as itself, escaped input.
        ["RB9999", "15", "x", json.dumps({"s": "a\"b\\c/\b\f\n\r\t\x00\x01\x1f\x7f"}), None, None],
        ["RB9999", "15", "x", '{"s": "\\u00e9\\u87ba\\ud83d\\ude00\\u2028"}', None, None],
        ["RB9999", "15", "x", '{"螺纹": 1, "a": 2, "Z": 3, "é": 4, "😀": 5, "ｆ": 6}', None, None],
        ["RB9999", "15", "x", '{"dup": 1, "other": 2, "dup": 3}', None, None],
        # Not an object: taken whole, notes not looked for.
        ["RB9999", "15", "x", '[{"备注": 1}, 2]', None, None],
        ["RB9999", "15", "x", '"备注"', None, None],
        ["RB9999", "15", "x", "null", None, None],
        ["RB9999", "15", "x", "3.0", None, None],
        # Not JSON: used unchanged, untrimmed.
        ["RB9999", "15", "x", "{window: 20}", None, None],
        ["RB9999", "15", "x", "  {'a': 1}  ", None, None],
        ["RB9999", "15", "x", "   ", None, None],
        ["RB9999", "15", "x", "{\"a\": 1} trailing", None, None],
        # White space around a JSON document is allowed by the reader.
        ["RB9999", "15", "x", "\n {\"b\": 1, \"a\": 2} \t", None, None],
    ]
    rng = random.Random(20260601)
    words = ["window", "atr", "止损", "fast", "slow", "备注", "note", "remark", "阈值", "k", "ma_len"]
    for _ in range(60):
        params = {}
        for _ in range(rng.randint(0, 6)):
            key = rng.choice(words) + rng.choice(["", "_2", "周期", ""])
            kind = rng.randint(0, 5)
            if kind == 0:
                value = rng.randint(-1000, 100000)
            elif kind == 1:
                value = round(rng.uniform(-50, 50), rng.randint(0, 6))
            elif kind == 2:
                value = rng.random() * 10.0 ** rng.randint(-8, 18)
            elif kind == 3:
                value = rng.choice(["多", "空", "both", "", "说明\n第二行"])
            elif kind == 4:
                value = rng.choice([True, False, None])
            else:
                value = {"inner": rng.randint(0, 9), "备注": "n"}
            params[key] = value
        text = json.dumps(params, ensure_ascii=rng.random() < 0.5,
                          separators=rng.choice([(", ", ": "), (",", ":")]))
        start_day = datetime.datetime(2020, 1, 1) + datetime.timedelta(days=rng.randint(0, 1500),
                                                                        seconds=rng.randint(0, 86399))
        end_day = start_day + datetime.timedelta(days=rng.randint(-40, 2000), seconds=rng.randint(0, 86399))
        cases.append([rng.choice(["rb9999", "NI9999 ", "ag2412", "螺纹钢"]), rng.choice(["1", "15", "1小时"]),
                      rng.choice(["turtle_breakout", "ma_cross@c1", "custom_code@x"]), text,
                      start_day.strftime("%Y-%m-%d %H:%M:%S"), end_day.strftime("%Y-%m-%d %H:%M:%S")])
    return [{"args": case, "identity_text": identity_text(*case), "fingerprint": fingerprint(*case)}
            for case in cases]


# ---- composite research score ----------------------------------------------------------------------

def clip01(value):
    return max(0.0, min(1.0, value))


def composite(curve, trades, total_pnl, initial_cash, win_rate, ratio):
    initial_cash = max(float(initial_cash), 1.0)
    total_pnl = float(total_pnl)
    n = len(curve)
    if n == 0:
        return {"score": 0.0, "profit_drawdown": 0.0, "ulcer_index": 0.0, "positive_year_ratio": 0.0,
                "longest_underwater_bars": 0}
    peak = -math.inf
    drawdown = []
    for value in curve:
        peak = max(peak, value)
        drawdown.append(max(peak - value, 0.0))
    max_drawdown = max(max(drawdown), 1.0)
    drawdown_rate = max_drawdown / initial_cash
    positive_ratio = sum(1 for value in curve if value - initial_cash > 0) / n
    longest = run = 0
    for d in drawdown:
        run = run + 1 if d > 0 else 0
        longest = max(longest, run)
    squares = 0.0
    for d in drawdown:
        squares += d * d
    ulcer_index = math.sqrt(squares / n)
    ulcer_rate = ulcer_index / initial_cash
    profit_drawdown = total_pnl / max_drawdown
    gate = 1.0 if total_pnl > 0 else 0.0
    drawdown_score = clip01(1.0 - drawdown_rate / 0.3)
    smooth_score = clip01(1.0 - ulcer_rate / 0.18)
    recovery_score = clip01(1.0 - longest / max(n, 1))
    stability = gate * (0.35 * drawdown_score + 0.25 * smooth_score + 0.25 * clip01(positive_ratio)
                        + 0.15 * recovery_score)
    return_score = clip01(total_pnl / (0.6 * initial_cash))
    trade_score = clip01(trades / 80.0)
    win_score = clip01(win_rate)
    ratio_score = clip01(ratio / 3.0)
    auxiliary = 0.45 * return_score + 0.2 * trade_score + 0.2 * win_score + 0.15 * ratio_score
    return {"score": round(65.0 * stability + 35.0 * auxiliary, 4), "profit_drawdown": profit_drawdown,
            "ulcer_index": ulcer_index, "positive_year_ratio": positive_ratio, "longest_underwater_bars": longest}


def backfill(total_pnl, initial_cash, saved_win_rate, saved_trades, equity):
    """Score of a saved run rebuilt from its row: one summary trade without exit time."""
    curve = list(equity)
    trades = 1 if total_pnl != 0 else 0
    if not curve and total_pnl != 0:
        curve = [initial_cash, initial_cash + total_pnl]
    record = composite(curve, trades, total_pnl, initial_cash, 0.0, 0.0)
    win_score = clip01(saved_win_rate)
    trade_score = clip01(int(saved_trades) / 80.0)
    record["score"] = round(0.85 * record["score"] + (8.0 * win_score + 7.0 * trade_score), 4)
    return record


def score_cases():
    rng = random.Random(8103)
    cases = [
        {"curve": [1000, 1100, 1050, 1000, 1200], "trades": 8, "total_pnl": 200, "initial_cash": 1000,
         "win_rate": 0.5, "profit_loss_ratio": 1.5},
        {"curve": [1000, 900, 950], "trades": 40, "total_pnl": -50, "initial_cash": 1000, "win_rate": 1.0,
         "profit_loss_ratio": 3.0},
        {"curve": [], "trades": 12, "total_pnl": 500, "initial_cash": 1000, "win_rate": 0.7,
         "profit_loss_ratio": 2.0},
        {"curve": [1000, 1010, 1020, 1030], "trades": 120, "total_pnl": 30, "initial_cash": 1000,
         "win_rate": 1.4, "profit_loss_ratio": 9.0},
        {"curve": [1000, 1000, 1000], "trades": 0, "total_pnl": 0, "initial_cash": 0.5, "win_rate": -0.2,
         "profit_loss_ratio": -1.0},
        {"curve": [500000, 499000, 498000, 497000], "trades": 3, "total_pnl": -3000, "initial_cash": 500000,
         "win_rate": 0.0, "profit_loss_ratio": 0.0},
    ]
    for _ in range(40):
        cash = rng.choice([1000.0, 100000.0, 500000.0])
        n = rng.randint(1, 400)
        value = cash
        curve = []
        for _ in range(n):
            value += rng.gauss(rng.uniform(-0.001, 0.003) * cash, rng.uniform(0.001, 0.02) * cash)
            curve.append(round(value, rng.choice([0, 2, 6])))
        total = round(curve[-1] - cash, 2)
        cases.append({"curve": curve, "trades": rng.randint(0, 200), "total_pnl": total, "initial_cash": cash,
                      "win_rate": round(rng.random(), 4), "profit_loss_ratio": round(rng.uniform(0, 4), 4)})
    composite_cases = []
    for case in cases:
        case["expected"] = composite(case["curve"], case["trades"], case["total_pnl"], case["initial_cash"],
                                     case["win_rate"], case["profit_loss_ratio"])
        composite_cases.append(case)

    saved = [
        {"total_pnl": 0.0, "initial_cash": 1000.0, "win_rate": 0.6, "trades": 100, "equity": []},
        {"total_pnl": 300.0, "initial_cash": 1000.0, "win_rate": 0.6, "trades": 12, "equity": []},
        {"total_pnl": -300.0, "initial_cash": 1000.0, "win_rate": 0.25, "trades": 7, "equity": []},
        {"total_pnl": 200.0, "initial_cash": 1000.0, "win_rate": 0.5, "trades": 8,
         "equity": [1000, 1100, 1050, 1000, 1200]},
    ]
    for _ in range(20):
        cash = rng.choice([1000.0, 500000.0])
        curve = []
        value = cash
        for _ in range(rng.randint(0, 60)):
            value += rng.gauss(0.001 * cash, 0.01 * cash)
            curve.append(round(value, 2))
        total = round((curve[-1] - cash) if curve else rng.uniform(-0.2, 0.4) * cash, 2)
        saved.append({"total_pnl": total, "initial_cash": cash, "win_rate": round(rng.uniform(-0.1, 1.1), 3),
                      "trades": rng.randint(0, 150), "equity": curve})
    for case in saved:
        case["expected"] = backfill(case["total_pnl"], case["initial_cash"], case["win_rate"], case["trades"],
                                    case["equity"])
    return composite_cases, saved


# ---- output ----------------------------------------------------------------------------------------

def write_lines(path, head, items_by_key):
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write("{\n")
        out.write('"about": ' + json.dumps(head) + ",\n")
        keys = list(items_by_key)
        for k, key in enumerate(keys):
            out.write(json.dumps(key) + ": [\n")
            items = items_by_key[key]
            for i, item in enumerate(items):
                out.write(json.dumps(item, ensure_ascii=True))
                out.write(",\n" if i + 1 < len(items) else "\n")
            out.write("]" + (",\n" if k + 1 < len(keys) else "\n"))
        out.write("}\n")


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    write_lines(os.path.join(OUT_DIR, "fingerprints.json"),
                "run identity fingerprints made by tools/golden/gen_results_db.py",
                {"cases": fingerprint_cases()})
    composite_cases, saved_cases = score_cases()
    write_lines(os.path.join(OUT_DIR, "scores.json"),
                "composite research scores made by tools/golden/gen_results_db.py",
                {"composite": composite_cases, "saved": saved_cases})


if __name__ == "__main__":
    main()
