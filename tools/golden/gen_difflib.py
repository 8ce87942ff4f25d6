#!/usr/bin/python3
"""Writes the golden cases of our difflib port from python3's own difflib.

Run with Debian's interpreter from the repository root:
    /usr/bin/python3 tools/golden/gen_difflib.py
The file lands in tests/fixtures/data/difflib/cases.json and is checked in; the tests read it, so
python3 is not needed to build or test.

- "texts": pairs of texts compared as sequences of code points (SequenceMatcher(None, a, b)): the
  matching blocks, the opcodes, the grouped opcodes and the ratio. Short and long texts over small
  alphabets (many equal-length candidates, so the tie rules matter), texts of 200 code points and
  more (the popular-element rule), Chinese texts, empty texts.
- "diffs": pairs of line lists with unified_diff's lines for several context sizes and headers.
"""
import difflib
import json
import os
import random

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures",
                   "data", "difflib")
RNG = random.Random(20260715)


def random_text(alphabet, low, high):
    return "".join(RNG.choice(alphabet) for _ in range(RNG.randint(low, high)))


def mutate(text, alphabet, edits):
    chars = list(text)
    for _ in range(edits):
        op = RNG.randrange(3)
        pos = RNG.randint(0, len(chars))
        if op == 0 or not chars:
            chars.insert(pos, RNG.choice(alphabet))
        elif op == 1:
            del chars[min(pos, len(chars) - 1)]
        else:
            chars[min(pos, len(chars) - 1)] = RNG.choice(alphabet)
    return "".join(chars)


def text_case(a, b):
    m = difflib.SequenceMatcher(None, a, b)
    return {
        "a": a,
        "b": b,
        "blocks": [list(x) for x in m.get_matching_blocks()],
        "opcodes": [list(x) for x in m.get_opcodes()],
        "grouped": [[list(x) for x in g] for g in m.get_grouped_opcodes(2)],
        "ratio": m.ratio(),
    }


def text_cases():
    pairs = [
        ("", ""), ("", "abc"), ("abc", ""), ("abc", "abc"), ("abcd", "bcde"),
        ("CROSS(C,HV(C,#))", "CROSS(C,HV(C,{N}))"), ("MA(C,#)>MA(C,#)", "MA(C,#)>MA(C,#)"),
        ("均线金叉 突破", "双均线 金叉 过滤"), ("private Thread currentThread;",
                                      "private volatile Thread currentThread;"),
        (" abcd", "abcd abcd"), ("qabxcd", "abycdf"),
    ]
    for alphabet, low, high, count in (("ab", 0, 12, 60), ("abc", 5, 40, 60), ("abcdefgh", 10, 80, 40),
                                       ("ab ", 190, 320, 30), ("abcdefghij ", 200, 600, 20),
                                       ("均线突破金叉死叉放量缩量过滤止损", 5, 60, 30)):
        for _ in range(count):
            a = random_text(alphabet, low, high)
            b = mutate(a, alphabet, RNG.randint(0, 12)) if RNG.random() < 0.7 else random_text(alphabet, low, high)
            pairs.append((a, b))
    return [text_case(a, b) for a, b in pairs]


def random_lines(count):
    words = ["def strategy(df):", "    x = 1", "    return []", "", "# 注释", "    y = x + 1",
             "    if x:", "        pass", "trades = []", "    z = 3"]
    return [RNG.choice(words) + "\n" for _ in range(count)]


def diff_cases():
    cases = []
    fixed = [
        (["one\n", "two\n", "three\n"], ["one\n", "tree\n", "emu\n"]),
        ([], ["a\n"]), (["a\n"], []), ([], []), (["same\n"], ["same\n"]),
        (["a", "b", "c"], ["a", "B", "c"]),
    ]
    pairs = list(fixed)
    for _ in range(40):
        a = random_lines(RNG.randint(0, 40))
        b = list(a)
        for _ in range(RNG.randint(0, 6)):
            op = RNG.randrange(3)
            pos = RNG.randint(0, len(b))
            if op == 0 or not b:
                b.insert(pos, random_lines(1)[0])
            elif op == 1:
                del b[min(pos, len(b) - 1)]
            else:
                b[min(pos, len(b) - 1)] = random_lines(1)[0]
        pairs.append((a, b))
    for index, (a, b) in enumerate(pairs):
        n = (3, 0, 1, 5)[index % 4]
        options = {"fromfile": "", "tofile": "", "fromfiledate": "", "tofiledate": "", "n": n, "lineterm": "\n"}
        if index % 3 == 1:
            options.update(fromfile="V1", tofile="V2", fromfiledate="2026-07-15 10:00:00",
                           tofiledate="2026-07-15 11:00:00")
        if index % 5 == 2:
            options["lineterm"] = ""
        lines = list(difflib.unified_diff(a, b, **options))
        cases.append({"a": a, "b": b, "options": options, "lines": lines})
    return cases


def main():
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "cases.json"), "w", encoding="utf-8", newline="\n") as f:
        json.dump({"texts": text_cases(), "diffs": diff_cases()}, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
