#!/usr/bin/python3
"""Writes the golden cases of the Python-compatible JSON module.

Run with Debian's /usr/bin/python3 from the repository root:

    /usr/bin/python3 tools/golden/gen_pyjson.py

It writes, into tests/fixtures/data/pyjson/:

- dumps.json: documents (each as the JSON text the C++ reader turns into the value to write) and,
  for every combination of options, what json.dumps() returns, or the error it raises.
- loads.json: texts (UTF-8 "text", or "hex" for bytes that are not UTF-8) and what json.loads()
  makes of them: the value written back by json.dumps() with default options, or the text of the
  error. Where the C++ value type cannot hold what Python holds, the expected value is the one the
  C++ reader documents: integers beyond 64 bits become floats, lone surrogates become U+FFFD.

Both files are ASCII, one case per line. Python is not needed to build or run the tests.
"""

import json
import math
import os
import random
import struct
import sys

OUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures",
                       "data", "pyjson")

INT64_MIN = -(2 ** 63)
UINT64_MAX = 2 ** 64 - 1


def float_samples():
    values = [0.0, -0.0, 1.0, -1.0, 0.1, 0.2, 0.1 + 0.2, 1 / 3, 2 / 3, 0.5, 1.5, 100.0, 3650.5,
              1e-5, 1e-4, 0.0001234, 0.00001234, 1e15, 1e16, 1e17, 1e22, 1e23, 123456789.0,
              123456789012345.6, 1234567890123456.7, 9999999999999998.0, 9007199254740993.0,
              5e-324, 1e-323, 2.2250738585072014e-308, 2.225073858507201e-308,
              1.7976931348623157e308, -1.7976931348623157e308, 1e300, 1e-300, 0.3, 2.675,
              1.005, 0.045, 1e-7, 1.5e-7, 12345678901234567890.0, 4.35, 0.000001, 1e100]
    rng = random.Random(20240607)
    for exponent in range(-30, 31):
        values.append(rng.random() * 10.0 ** exponent)
        values.append(-round(rng.random() * 10.0 ** exponent, 4))
    while len(values) < 400:
        bits = rng.getrandbits(64)
        value = struct.unpack("<d", struct.pack("<Q", bits))[0]
        if math.isfinite(value):
            values.append(value)
    return values


def documents():
    trades = []
    rng = random.Random(7)
    for k in range(6):
        trades.append({
            "序号": k + 1,
            "合约": rng.choice(["RB2410", "螺纹钢主连", "IF2409", "沪铜L9999"]),
            "方向": rng.choice(["多", "空"]),
            "开仓时间": "2024-06-0%d 09:%02d:00" % (k + 1, rng.randrange(60)),
            "开仓价": round(rng.uniform(1000, 80000), 1),
            "盈亏": round(rng.uniform(-5000, 5000), 2),
            "手数": rng.randrange(1, 10),
            "原因": rng.choice(["止损", "止盈\n平仓", "信号反转", ""]),
            "tags": [] if k % 2 else ["趋势", "突破"],
            "extra": {} if k % 3 else {"z": None, "a": True, "m": False},
        })
    return {
        "scalars": [None, True, False, 0, -1, 42, "", "text", 1.0, -0.0],
        "top_string": "纯文本 with \"quotes\" and \\ and /",
        "top_int": 7,
        "top_float": 1e16,
        "top_null": None,
        "top_empty_list": [],
        "top_empty_object": {},
        "nan_words": [float("nan"), float("inf"), float("-inf"), 1.0, {"x": float("nan")}],
        "chinese": {"合约": "螺纹钢", "价格": 3650.5, "方向": "多", "备注": "开仓\n测试", "数量": 3,
                    "嵌套": {"键": ["值一", "值二"]}},
        "emoji": {"emoji": "😀🚀", "mixed": "a😀b中c", "😀key": 1, "𝄞": "\U0010FFFF\uFFFF\u0800"},
        "control": {"ctl": "".join(chr(c) for c in range(0x20)) + "\x7f\"\\/",
                    "é": "üñ\u00a0\u2028\u2029", "tab\tkey": "line\r\nend"},
        "empty_containers": {"a": [], "b": {}, "c": [[], {}, [[]], {"d": {}}], "e": "",
                             "f": [{}, []]},
        "floats": float_samples(),
        "ints": [0, 1, -1, 2 ** 31, -(2 ** 31), 2 ** 53, 2 ** 53 + 1, 2 ** 63 - 1, INT64_MIN,
                 2 ** 63, UINT64_MAX, 10 ** 18],
        "sort_order": {"b": 1, "a": 2, "B": 3, "中": 4, "é": 5, "😀": 6, "": 7, "aa": 8, "a ": 9,
                       "\uffff": 10, "Z": 11, "_": 12, "~": 13, "1": 14},
        "trades": {"records": trades, "summary": {"总盈亏": sum(t["盈亏"] for t in trades),
                                                  "笔数": len(trades), "胜率": 0.5}},
    }


def option_sets(name):
    sets = []
    for indent in (None, 2):
        for ensure_ascii in (True, False):
            for sort_keys in (False, True):
                for tight in (False, True):
                    sets.append({"indent": indent, "ensure_ascii": ensure_ascii,
                                 "sort_keys": sort_keys, "tight": tight, "allow_nan": True})
    if name in ("trades", "empty_containers", "nan_words", "top_empty_list"):
        for indent in (0, 4):
            sets.append({"indent": indent, "ensure_ascii": False, "sort_keys": False,
                         "tight": False, "allow_nan": True})
    if name in ("nan_words", "floats", "scalars"):
        sets.append({"indent": None, "ensure_ascii": True, "sort_keys": False, "tight": False,
                     "allow_nan": False})
    return sets


def python_dumps(value, opts):
    kwargs = {"indent": opts["indent"], "ensure_ascii": opts["ensure_ascii"],
              "sort_keys": opts["sort_keys"], "allow_nan": opts["allow_nan"]}
    if opts["tight"]:
        kwargs["separators"] = (",", ":")
    return json.dumps(value, **kwargs)


def dumps_cases():
    docs = documents()
    doc_texts = {name: json.dumps(value) for name, value in docs.items()}
    cases = []
    for name, value in docs.items():
        assert json.loads(doc_texts[name]) == value or name in ("nan_words", "floats", "scalars")
        for opts in option_sets(name):
            case = {"doc": name}
            case.update(opts)
            try:
                case["expected"] = python_dumps(value, opts)
            except ValueError as exc:
                case["error"] = str(exc)
            cases.append(case)
    return doc_texts, cases


# Texts for the reader: (label, text or bytes).
LOAD_TEXTS = [
    ("empty_object", "{}"),
    ("empty_array", "[]"),
    ("padded_int", " \t\r\n1 \n"),
    ("minus_zero", "-0"),
    ("minus_zero_float", "-0.0"),
    ("fraction", "0.5"),
    ("exp_upper", "1E5"),
    ("exp_negative", "1e-5"),
    ("exp_plus", "1.5e+3"),
    ("exp_zero_mantissa", "0e999"),
    ("fraction_exp", "0.1e1"),
    ("nan", "NaN"),
    ("infinity", "Infinity"),
    ("minus_infinity", "-Infinity"),
    ("nan_words_list", "[NaN,Infinity , -Infinity]"),
    ("surrogate_pair", "\"\\ud83d\\ude00\""),
    ("surrogate_pair_upper", "\"\\uD83D\\uDE00\""),
    ("bmp_escapes", "\"\\u4e2d\\u6587\\u00e9\\u0000\""),
    ("short_escapes", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\""),
    ("raw_chinese", "{\"合约\": \"螺纹钢\", \"价格\": 3650.5}"),
    ("raw_emoji", "[\"😀🚀\", \"a😀b\"]"),
    ("raw_del", "\"a\x7fb\""),
    ("raw_line_separators", "\"\u2028\u2029\u00a0\""),
    ("duplicate_keys", "{\"a\": 1, \"b\": 2, \"a\": 3}"),
    ("duplicate_keys_nested", "{\"a\": {\"x\": 1}, \"b\": [], \"a\": {\"y\": 2}}"),
    ("duplicate_keys_many", "{" + ", ".join("\"k%d\": %d" % (k % 23, k) for k in range(60)) + "}"),
    ("key_order_kept", "{\"b\": 1, \"a\": 2, \"中\": 3, \"A\": 4}"),
    ("nested", "[1, [2, [3, {\"a\": [{}, []]}]], {\"b\": {\"c\": null}}]"),
    ("literals", "[true, false, null]"),
    ("int64_max", "9223372036854775807"),
    ("int64_min", "-9223372036854775808"),
    ("int64_max_plus_one", "9223372036854775808"),
    ("uint64_max", "18446744073709551615"),
    ("uint64_max_plus_one", "18446744073709551616"),
    ("int64_min_minus_one", "-9223372036854775809"),
    ("huge_int", "123456789012345678901234567890"),
    ("overflow", "1e400"),
    ("overflow_negative", "-1e400"),
    ("underflow", "1e-400"),
    ("underflow_negative", "-1e-400"),
    ("overflow_long_mantissa", "0.000000000001e320"),
    ("subnormal_min", "5e-324"),
    ("subnormal_round_down", "2e-324"),
    ("subnormal_round_up", "3e-324"),
    ("long_mantissa", "3.14159265358979323846264338327950288419716939937510582097494459"),
    ("huge_mantissa", "123456789012345678901234567890.5"),
    ("halfway", "9007199254740993"),
    ("halfway_float", "9007199254740993.0"),
    ("floats_list", "[0.1, 0.2, 0.30000000000000004, 1e16, 1e-05, 123456789.0, 2.675]"),
    ("lone_high_surrogate", "\"\\ud800\""),
    ("lone_low_surrogate", "\"\\udc00x\""),
    ("high_then_letter", "\"\\ud800\\u0041\""),
    ("two_high_surrogates", "\"\\ud800\\ud800\""),
    ("high_surrogate_at_end", "\"a\\ud83d\""),
    ("deep_ok", "[" * 200 + "]" * 200),
    ("string_with_slashes", "\"C:\\\\data\\\\1m\""),
    # errors
    ("empty", ""),
    ("blank", "   "),
    ("trailing_comma_array", "[1,]"),
    ("trailing_comma_object", "{\"a\":1,}"),
    ("bare_key", "{a:1}"),
    ("single_quotes", "{'a': 1}"),
    ("leading_zero", "01"),
    ("trailing_dot", "1."),
    ("dot_exp", "1.e5"),
    ("bare_e", "1e"),
    ("e_sign_only", "1e+"),
    ("minus_alone", "-"),
    ("plus", "+1"),
    ("leading_dot", ".5"),
    ("double_minus", "--1"),
    ("hex_number", "0x10"),
    ("missing_comma", "[1 2]"),
    ("missing_comma_object", "{\"a\":1 \"b\":2}"),
    ("missing_colon", "{\"a\" 1}"),
    ("unterminated_string", "\"abc"),
    ("unterminated_after_escape", "\"abc\\"),
    ("control_char", "\"a\x01\""),
    ("raw_tab_in_string", "\"a\tb\""),
    ("raw_newline_in_string", "[\"a\nb\"]"),
    ("bad_escape", "\"\\x\""),
    ("short_u_escape", "\"\\u12\""),
    ("u_escape_at_end", "\"\\u1234"),
    ("bad_hex", "\"\\u12G4\""),
    ("bad_hex_second_half", "\"\\ud800\\u12G4\""),
    ("bad_hex_chinese", "\"\\u12中\""),
    ("bom", "\ufeff{}"),
    ("bom_after_space", " \ufeff{}"),
    ("bom_at_end", "{}\ufeff"),
    ("nan_lower", "nan"),
    ("minus_nan", "-NaN"),
    ("infinity_lower", "infinity"),
    ("open_array", "["),
    ("open_object", "{"),
    ("open_array_value", "[1,2"),
    ("open_object_value", "{\"a\":"),
    ("truncated_true", "tru"),
    ("truncated_null", "nul"),
    ("truncated_false", "fals"),
    ("falsey", "falsey"),
    ("extra_value", "1 x"),
    ("two_documents", "{} {}"),
    ("lone_comma", ","),
    ("lone_bracket", "]"),
    ("non_string_key", "{1: 2}"),
    ("multiline_error", "[1,\n2,\n x]"),
    ("chinese_before_error", "{\n  \"中文键\": \"值\",\n  \"乙\": ?}"),
    ("emoji_before_error", "[\"😀😀\", oops]"),
    ("nbsp_whitespace", "\u00a01"),
    ("fullwidth_digit", "１"),
    ("comment", "[1] // note"),
    ("invalid_start_byte", b"\xff"),
    ("truncated_utf8", b"\"ab\xe4\xb8"),
    ("bad_continuation", b"\"\xe4\x41\""),
    ("bad_third_byte", b"\"\xe4\xb8\x41\""),
    ("encoded_surrogate", b"\"\xed\xa0\x80\""),
    ("overlong", b"\"\xc0\x80\""),
    ("beyond_unicode", b"\"\xf4\x90\x80\x80\""),
    ("truncated_4byte", b"[\"\xf0\x9f\x98"),
    ("latin1_text", "{\"价\": 1}".encode("gbk")),
]


def lone_surrogates_replaced(value):
    if isinstance(value, str):
        return "".join("\ufffd" if 0xD800 <= ord(c) <= 0xDFFF else c for c in value)
    if isinstance(value, list):
        return [lone_surrogates_replaced(v) for v in value]
    if isinstance(value, dict):
        return {lone_surrogates_replaced(k): lone_surrogates_replaced(v) for k, v in value.items()}
    if isinstance(value, int) and not isinstance(value, bool):
        if value < INT64_MIN or value > UINT64_MAX:
            return float(value)
    return value


def loads_cases():
    cases = []
    for label, raw in LOAD_TEXTS:
        case = {"name": label}
        if isinstance(raw, bytes):
            case["hex"] = raw.hex()
            try:
                text = raw.decode("utf-8")
            except UnicodeDecodeError as exc:
                case["error"] = str(exc)
                cases.append(case)
                continue
        else:
            case["text"] = raw
            text = raw
        try:
            value = json.loads(text)
        except json.JSONDecodeError as exc:
            case["error"] = str(exc)
        else:
            case["expected"] = json.dumps(lone_surrogates_replaced(value))
        cases.append(case)
    return cases


def write_lines(path, head, key, items):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write("{\n")
        for k, v in head.items():
            f.write("%s: {\n" % json.dumps(k))
            f.write(",\n".join("%s: %s" % (json.dumps(n), json.dumps(t)) for n, t in v.items()))
            f.write("\n},\n")
        f.write("%s: [\n" % json.dumps(key))
        f.write(",\n".join(json.dumps(item) for item in items))
        f.write("\n]\n}\n")


def main():
    if sys.version_info[:2] != (3, 11):
        print("warning: golden data was made with Python 3.11", file=sys.stderr)
    os.makedirs(OUT_DIR, exist_ok=True)
    doc_texts, cases = dumps_cases()
    write_lines(os.path.join(OUT_DIR, "dumps.json"),
                {"documents": doc_texts}, "cases", cases)
    write_lines(os.path.join(OUT_DIR, "loads.json"), {}, "cases", loads_cases())


if __name__ == "__main__":
    main()
