#!/usr/bin/python3
"""Writes the golden tables for the Python-compatible text helpers and NaiveTime.

Run with Debian's interpreter from the repository root:
    /usr/bin/python3 tools/golden/gen_pytext.py
The tables land in tests/fixtures/data/pytext/ and are checked in; the tests read them, so python3 is
not needed to build or test. Every table is a TSV file whose first line (starting with '#') names
the columns. Inputs that are texts are escaped (backslash, \\t, \\n, \\r, \\v, \\f, \\xHH).
"""
import calendar
import datetime as dt
import os
import random
import struct

import pandas as pd

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures",
                   "data", "pytext")
RNG = random.Random(20260331)


def escape(text):
    out = []
    for ch in text:
        code = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch in "\t\n\r\v\f":
            out.append({"\t": "\\t", "\n": "\\n", "\r": "\\r", "\v": "\\v", "\f": "\\f"}[ch])
        elif code < 0x20 or code == 0x7F:
            out.append("\\x%02x" % code)
        else:
            out.append(ch)
    return "".join(out)


def write(name, header, rows):
    path = os.path.join(OUT, name)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("#" + "\t".join(header) + "\n")
        for row in rows:
            f.write("\t".join(str(c) for c in row) + "\n")
    print(f"{path}: {len(rows)} rows")


def bits(x):
    return struct.pack(">d", x).hex()


def random_magnitude(lo, hi):
    """A random double of random sign with a decimal exponent drawn from [lo, hi]."""
    x = RNG.uniform(1.0, 10.0) * 10.0 ** RNG.randint(lo, hi)
    return -x if RNG.random() < 0.3 else x


SPECIAL = [
    0.0, -0.0, float("inf"), float("-inf"), float("nan"),
    5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, -1.7976931348623157e308,
    1e16, 1e15, 9999999999999998.0, 1e17, 1e-4, -1e-4, 1e-5, 0.00001234, 0.0001234,
    123456789012345.0, 1234567890123456.0, 1.2345678901234568e16, 0.1, 0.2, 0.3, 0.1 + 0.2,
    1 / 3, 2 / 3, 1.0, -1.0, 10.0, 100.0, 1e22, 1e23, 2.0 ** 53, 2.0 ** 53 + 2, 2.0 ** 63,
    0.5, 1.5, 2.5, -0.5, -2.5, 2.675, 1.005, 0.125, 0.375, 1234.5, 1234567.125, 3850.0, 3851.2,
    -1234567.891, 0.015, 0.045, 1.45, 999.995, 999999.5, 0.0005, 0.00015, 9.995, 99.5,
]


def float_repr_rows():
    values = list(SPECIAL)
    for e in range(-330, 310, 4):
        values.append(random_magnitude(e, e))
    for _ in range(120):
        values.append(random_magnitude(-8, 20))
    while len(values) < 380:  # random bit patterns cover subnormals and every exponent
        x = struct.unpack(">d", RNG.getrandbits(64).to_bytes(8, "big"))[0]
        if x == x:
            values.append(x)
    for k in range(1, 30):
        values.append(round(RNG.uniform(0, 10000), RNG.randint(0, 4)))
    return [(bits(x), repr(x)) for x in values]


def float_format_rows():
    values = [x for x in SPECIAL if x != x or abs(x) < 1e24] + [1e300]
    for _ in range(90):
        values.append(random_magnitude(-7, 13))
    for _ in range(40):  # prices, money and ratios as they appear in reports
        values.append(round(RNG.uniform(-50000, 50000), RNG.randint(0, 3)))
    for _ in range(30):
        values.append(RNG.randint(-2000, 2000) / 8)  # exact binary ties at several places
    for _ in range(20):
        values.append(RNG.uniform(-1, 1) / 100)
    formats = [
        ("%.0f", lambda x: "%.0f" % x), ("%.2f", lambda x: "%.2f" % x),
        ("%.5f", lambda x: "%.5f" % x), ("%+.1f", lambda x: "%+.1f" % x),
        ("%g", lambda x: "%g" % x), ("%.10g", lambda x: "%.10g" % x),
        ("{:,.2f}", lambda x: f"{x:,.2f}"), ("{:+,.0f}", lambda x: f"{x:+,.0f}"),
        ("{:.2%}", lambda x: f"{x:.2%}"), ("{:+.1%}", lambda x: f"{x:+.1%}"),
        ("str", str),
    ]
    rows = [[repr(x)] + [fn(x) for _, fn in formats] for x in values]
    return ["x"] + [name for name, _ in formats], rows


def float_round_rows():
    cases = []
    for x in SPECIAL:
        for n in (0, 1, 2, -1):
            cases.append((x, n))
    ties = [0.5, 1.5, 2.5, 3.5, -0.5, -1.5, 0.125, 0.375, 0.625, -0.875, 2.675, 1.005, 0.285,
            1.115, 12.5, 25.0, 35.0, 1250.0, 1350.0, 15000.0, 25000.0, 25000.0001, 4999.999]
    for x in ties:
        for n in (0, 1, 2, -1, -2, -4):
            cases.append((x, n))
    for _ in range(120):
        cases.append((random_magnitude(-6, 12), RNG.randint(-6, 10)))
    for _ in range(40):  # P&L divided by a tick value, rounded to whole ticks
        cases.append((RNG.randint(-400000, 400000) / RNG.choice([5.0, 10.0, 12.5, 20.0, 3.0]), 0))
    cases += [(5e-324, 323), (5e-324, 324), (1.5, 400), (1.5, -400), (-1.5, -400), (1e300, -300),
              (123.456, -308), (123.456, -309), (9.5e307, -307)]
    return [(repr(x), n, repr(round(x, n))) for x, n in cases]


INT_INPUTS = [
    "0", "-0", "+0", "42", " 42 ", "\t-17\n", "1_000", "1__000", "_1", "1_", "+_1", "-1_0_0", "007",
    "00", "1.5", "1e3", "", " ", "+", "-", "--1", "+-1", "- 1", "0x10", "1 2", "9223372036854775807",
    "-9223372036854775808", "１２３", "\u3000 12 \u3000", "\xa05", "12\u200b", "一", "inf", "nan",
    "True", "5\x00", "\x1c5", "\x0b5\x0c", "5\u2028", "\x855", "12abc", "abc", "3 ", "+3", "1_2_3",
    "00_1", "０", "-１_０",
]

FLOAT_INPUTS = [
    "1", "1.5", " 1.5 ", "-1.5", "+1.5", ".5", "5.", ".", "-.5", "+.", "1e5", "1E5", "1e+5", "1e-5",
    "1.e5", ".5e1", "e5", "1e", "1e+", "1e-", "1_000.5", "1_000_000", "1__0", "_1", "1_", "1_.5",
    "1._5", "1e1_0", "1e_10", "1e10_", "inf", "-inf", "+inf", "Infinity", "-INFINITY", "iNf", "nan",
    "-nan", "NaN", "+nan", "infinit", "nanx", "in f", "infinityy", "1e400", "-1e400", "1e-400",
    "-1e-400", "0e999", "4.9e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
    "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "0.1",
    "3.14159265358979323846264338327950288", "0x1p3", "1,5", "1.5.5", "", " ", "１.５", "\u30001.5",
    "0.000001", "123456789012345678901234567890", "  -0.0 ", "-0", "1.5j", "1d5", "\x0c2.5\x0b",
    "0.1e-999999999999", "1e999999999999999999999", "000.000", "2.675", "1.005", "- 1.5", "1.5 x",
    "\x1c1.5", "\u200b1.5", "12345678901234567890.123e-10",
]


def parse_rows(inputs, fn, show):
    rows = []
    for text in inputs:
        try:
            result = show(fn(text))
        except ValueError:
            result = "ValueError"
        rows.append((escape(text), result))
    return rows


def add_months(t, months):
    total = t.year * 12 + t.month - 1 + months
    year, month = divmod(total, 12)
    day = min(t.day, calendar.monthrange(year, month + 1)[1])
    return t.replace(year=year, month=month + 1, day=day)


def naive_time_rows():
    epoch = dt.datetime(1970, 1, 1)
    fixed = [
        (dt.datetime(2026, 3, 31, 14, 59), -1), (dt.datetime(2026, 5, 31, 9, 0), -1),
        (dt.datetime(2024, 2, 29, 21, 0), 12), (dt.datetime(2000, 2, 29), -12),
        (dt.datetime(1900, 2, 28, 23, 59, 59), 1), (dt.datetime(1969, 12, 31, 23, 59, 59), 2),
        (dt.datetime(1970, 1, 1), -1), (dt.datetime(1904, 2, 29, 12), -48),
        (dt.datetime(1999, 12, 31, 23, 59, 59), 1), (dt.datetime(2099, 12, 31), -1),
    ]
    lo = int((dt.datetime(1901, 1, 1) - epoch).total_seconds())
    hi = int((dt.datetime(2100, 12, 31) - epoch).total_seconds())
    for _ in range(290):
        fixed.append((epoch + dt.timedelta(seconds=RNG.randint(lo, hi)), RNG.randint(-40, 40)))
    rows = []
    for t, months in fixed:
        micro = RNG.choice([0, 0, RNG.randint(1, 999999), RNG.randint(1, 999) * 1000])
        shifted = add_months(t, months)
        # pandas' month offset is the reference the program's data code follows.
        assert shifted == (pd.Timestamp(t) + pd.DateOffset(months=months)).to_pydatetime()
        rows.append((t.strftime("%Y-%m-%d %H:%M:%S"), (t - epoch) // dt.timedelta(seconds=1),
                     t.weekday(), months, shifted.strftime("%Y-%m-%d %H:%M:%S"), micro,
                     str(t.replace(microsecond=micro))))
    return rows


def main():
    os.makedirs(OUT, exist_ok=True)
    write("float_repr.tsv", ["bits", "repr"], float_repr_rows())
    header, rows = float_format_rows()
    write("float_format.tsv", header, rows)
    write("float_round.tsv", ["x", "ndigits", "round"], float_round_rows())
    write("int_parse.tsv", ["text", "int"], parse_rows(INT_INPUTS, int, str))
    write("float_parse.tsv", ["text", "float"], parse_rows(FLOAT_INPUTS, float, repr))
    write("naive_time.tsv", ["text", "epoch_seconds", "weekday", "months", "add_months",
                             "microsecond", "str"], naive_time_rows())


if __name__ == "__main__":
    main()
