// The factor language: the check's problem texts, the parse against the embedded interpreter's
// `ast` (parsing only: node kinds, syntax errors and `ast.unparse` texts), and evaluation against
// the shipped Python formula runtime run by the strategy-host child, NaN positions included.
#pragma push_macro("slots")
#undef slots
#include <pybind11/embed.h>
#pragma pop_macro("slots")

#include "orrery/ai/tools/expr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "fixtures/install_tree.h"
#include "orrery/ai/tools/expr_syntax.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/custom_strategy_lines.h"
#include "orrery/backtest/python_runtime.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::ai::tools {
namespace {

namespace py = pybind11;
using backtest::wh::Series;

const std::string kFuncList =
    "ABS, AVEDEV, BARSLAST, BARSSINCE, COUNT, CROSS, CROSSDOWN, DMA, EMA, EVERY, EXIST, FILTER, HHV, HV, IFELSE, "
    "LAST, LLV, LV, MA, MAX, MIN, REF, SAR, SMA, STD, SUM, SUMBARS, TRMA, VALUEWHEN, WH_POW, WH_SQRT, WH_TR";

std::string unknown_function(const std::string& name) { return "不认识的函数：" + name + "（可用：" + kFuncList + "）"; }
std::string unknown_name(const std::string& name) {
    return "不认识的名字：" + name + "（可用数据：O/H/L/C/V；参数要在 params 里声明）";
}
std::string refused(const std::string& kind) { return "表达式里不允许 " + kind + "（因子只能是纯计算式）"; }

frame::BarFrame frame(std::size_t n, unsigned seed = 7, bool with_volume = true, bool gaps = true) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> step(0.0, 12.0), wick(0.0, 6.0), vol(0.0, 0.5);
    std::vector<support::NaiveTime> times;
    std::vector<double> o, h, l, c, v;
    double close = 3000.0;
    for (std::size_t i = 0; i < n; ++i) {
        close += step(rng);
        const double open = close + wick(rng);
        times.push_back(support::NaiveTime::from_nanos(support::NaiveTime::from_fields(2021, 1, 4, 9, 0).nanos() +
                                                       static_cast<int64_t>(i) * 60'000'000'000));
        o.push_back(std::round(open));
        c.push_back(std::round(close));
        h.push_back(std::max(o.back(), c.back()) + std::round(std::fabs(wick(rng))));
        l.push_back(std::min(o.back(), c.back()) - std::round(std::fabs(wick(rng))));
        v.push_back(std::round(10000.0 * std::exp(vol(rng))));
    }
    if (gaps && n > 40) {
        c[17] = std::nan("");
        h[23] = std::nan("");
        v[31] = std::nan("");
        v[32] = 0.0;
    }
    frame::BarFrame df;
    df.set_times(times);
    df.set_numbers("open", o);
    df.set_numbers("high", h);
    df.set_numbers("low", l);
    df.set_numbers("close", c);
    if (with_volume) df.set_numbers("volume", v);
    df.set_texts("symbol", std::vector<std::string>(n, "RB9999"));
    return df;
}

// ---- the check --------------------------------------------------------------------------------

TEST(FactorCheckSyntax, ProblemTexts) {
    struct Case {
        std::string expr;
        Json params;
        std::vector<std::string> problems;
    };
    const Json x_param = Json{{"X", 3}};
    for (const Case& c : std::vector<Case>{
             {"", nullptr, {"表达式是空的"}},
             {" \t\u3000\n", nullptr, {"表达式是空的"}},
             {"X + X", nullptr, {unknown_name("X")}},
             {"X + X", x_param, {}},
             {"FOO(C)", nullptr, {unknown_function("FOO"), unknown_name("FOO")}},
             {"C(5)", nullptr, {unknown_function("C")}},
             {"C.rolling(5)", nullptr, {"不允许属性调用（如 x.y()）", refused("Attribute")}},
             {"MA(C,5)(3)", nullptr, {"不允许属性调用（如 x.y()）"}},
             {"MA(C, n=5)", nullptr, {refused("keyword")}},
             {"C > O if V > 0 else C < O", nullptr, {refused("IfExp")}},
             {"(C, O)", nullptr, {refused("Tuple")}},
             {"C ^ O", nullptr, {refused("BitXor")}},
             {"lambda: 1", nullptr, {refused("Lambda"), refused("arguments")}},
             {"Ｃ > Ｏ", nullptr, {}},
             {"C > O and V > 0", nullptr, {}},
             {"C > O & V > 0", nullptr, {}},
             {"MA(C)", nullptr, {}},
             {"[x for x in C]", nullptr,
              {refused("ListComp"), refused("Store"), refused("comprehension"), unknown_name("x")}},
         }) {
        std::vector<std::string> expected = c.problems;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(check_syntax(c.expr, c.params), expected) << c.expr;
    }
    const auto syntax = check_syntax("C > ");
    ASSERT_EQ(syntax.size(), 1u);
    EXPECT_EQ(syntax[0].rfind("语法错误：", 0), 0u);
    EXPECT_EQ(check_syntax("C\u3000> O").front().rfind("语法错误：", 0), 0u);
}

// ---- the parse against Python's ast ----------------------------------------------------------

struct PyParse {
    bool error = false;
    std::set<std::string> kinds;
    std::vector<std::string> subs;
};

PyParse python_parse(const std::string& text) {
    backtest::ensure_python();
    backtest::PythonLock lock;
    static const bool defined = [] {
        py::exec(R"PY(
import ast as _ast
def _orrery_parse(text):
    text = text.strip()
    try:
        tree = _ast.parse(text, mode='eval')
    except SyntaxError:
        return (True, [], [])
    kinds = sorted({type(n).__name__ for n in _ast.walk(tree)})
    subs = []
    for n in _ast.walk(tree):
        if isinstance(n, (_ast.Call, _ast.BinOp, _ast.Compare, _ast.BoolOp, _ast.UnaryOp, _ast.Name)):
            try:
                t = _ast.unparse(n)
            except Exception:
                continue
            if t not in subs:
                subs.append(t)
    return (False, kinds, subs)
)PY",
                 py::module_::import("__main__").attr("__dict__"));
        return true;
    }();
    (void)defined;
    const py::tuple result = py::module_::import("__main__").attr("_orrery_parse")(text);
    PyParse out;
    out.error = result[0].cast<bool>();
    for (const auto& k : result[1]) out.kinds.insert(k.cast<std::string>());
    for (const auto& s : result[2]) out.subs.push_back(s.cast<std::string>());
    return out;
}

TEST(FactorParse, MatchesPythonsAst) {
    // texts whose every sub-expression our canonical form covers: the sub-expression lists too
    const std::vector<std::string> with_texts = {
        "C > REF(HHV(H,5),-3)", "CROSS(MA(C,5),MA(C,20))", "(C > O) & (V > 0)", "C > O & V > 0", "not (C > O)",
        "not C > O", "-C ** 2", "(-C) ** 2", "2 ** -1", "2 ** -1 ** 2", "a - (b - c)", "(a - b) - c", "a - b - c",
        "a ** b ** c", "(a ** b) ** c", "C > O > V", "(C > O) > V", "C > (O > V)", "a and b or c and d",
        "a and (b or c)", "(a and b) and c", "a and b and c", "a or b or (c and d)", "not not C", "~(C > O)",
        "-(-C)", "+C - -O", "C * (O + H) / L // 2 % 3", "C / (O * H)", "(C / O) * H", "1e3 + 0.00001 + 1e16",
        "0x1F + 0o17 + 0b101 + 1_000", "2.5j + 1j + 2j", ".5 + 5. + 1.7", "1e400 * C", "'a' + \"it's\" + '\"'",
        "'a' 'b'", "True + False + None", "x.y", "C[1]", "C[1:2]", "C[::2, 1]", "f(a, *b, c=1, **d)",
        "MA(C, n=5)", "(x := 5)", "a if b else c", "(a if b else c) + 1", "[1, 2] + (3,)", "{1, 2}", "(C > O) | (V > 0) & (H < L)",
        "C>REF(HHV(H,5),1)", "C  >  O  # 注释", "(C\n  + O)", "C \\\n > O", "Ｃ > Ｏ", "ＭＡ(Ｃ, ５)", "均线 > 1",
        "C > O in V", "C is not None", "C not in O", "C <= O >= H == L != V < 1", "10 ** 400", "2 ** 0.5 ** 2",
        "--C", "-+~C", "not -C", "MA(C, 5)(3)", "C.rolling(5).mean()", "'\\n\\t\\\\' + 'é\\x00'", "b'ab\\xff'",
        "((((((C))))))", "C > 3000.0", "C > -3000", "1 if 2 else 3 if 4 else 5", "(yield)",
    };
    // texts whose kinds and errors are compared (refused forms beyond the canonical form, errors)
    const std::vector<std::string> kinds_only = {
        "lambda: 1", "lambda x, *a, y=2, **k: x", "[x for x in C if x]", "{a: b for a in C}", "{x for x in C}",
        "(x for x in C)", "f(x for x in C)", "f'{C!r:>{W}}'", "await x", "(yield 1)", "(yield from C)", "{**a}",
        "{}", "()", "[]", "{1: 2, **b}", "C @ O", "C << 2", "C >> 2", "x := 5", "yield 1", "*C", "C > ", "MA(C,",
        "MA(C))", "C = 5", "C; O", "C\n+O", "0777", "1__0", "5a", "a if b", "f'{}'", "C\u3000> O", "ｎｏｔ C",
        "MA（C,5）", "C > O $", "'abc", "\"\"\"a\nb\"\"\" + C", "1if 1 else 2", "f(a=1, b)", "f(**a, *b)",
        "f(x for x in C, 1)", "lambda x=1, y: 1", "C[...]", "u'x' + r'\\d'", "rb'\\x'", "...", "a.b.c(d)[e]",
    };
    for (const auto* list : {&with_texts, &kinds_only}) {
        for (const std::string& text : *list) {
            SCOPED_TRACE(text);
            const PyParse want = python_parse(text);
            const expr::ParseResult got = expr::parse(support::strip(text));
            ASSERT_EQ(got.root == nullptr, want.error) << got.error;
            if (want.error) continue;
            std::set<std::string> kinds;
            expr::walk(*got.root, [&](expr::Kind kind, const expr::Node*) { kinds.insert(std::string(expr::kind_name(kind))); });
            EXPECT_EQ(kinds, want.kinds);
            if (list == &with_texts) {
                EXPECT_EQ(subexpressions(text), want.subs);
            }
        }
    }
}

TEST(FactorParse, SubexpressionsOfTheLookAheadExample) {
    EXPECT_EQ(subexpressions("C > REF(HHV(H,5),-3)"),
              (std::vector<std::string>{"C > REF(HHV(H, 5), -3)", "C", "REF(HHV(H, 5), -3)", "REF", "HHV(H, 5)", "-3", "HHV",
                                        "H"}));
    EXPECT_TRUE(subexpressions("5").empty());
    EXPECT_TRUE(subexpressions("C >").empty());
    EXPECT_TRUE(subexpressions("").empty());
}

TEST(FactorParse, DeepOrLongTextsAreRefusedNotCrashed) {
    EXPECT_EQ(check_syntax(std::string(5000, '(') + "C" + std::string(5000, ')')).front().rfind("语法错误：", 0), 0u);
    std::string chain = "C";
    for (int i = 0; i < 2000; ++i) chain += "+C";
    EXPECT_EQ(check_syntax(chain).front().rfind("语法错误：", 0), 0u);
    std::string unary(3000, '-');
    EXPECT_EQ(check_syntax(unary + "C").front().rfind("语法错误：", 0), 0u);
    EXPECT_TRUE(check_syntax("MA(C, 5) + MA(C, 10) + MA(C, 20) + MA(C, 30)").empty());
}

// ---- evaluation -------------------------------------------------------------------------------

TEST(FactorEvaluate, ConstantsTextsAndErrors) {
    const frame::BarFrame df = frame(60);
    for (const char* constant : {"1 + 2", "True", "ABS(-3)", "MA", "None", "'abc'"}) {
        try {
            evaluate(constant, df);
            ADD_FAILURE() << constant;
        } catch (const ExprError& e) {
            EXPECT_EQ(e.message(), "表达式算出来是个常数，不随行情变化——那不是因子") << constant;
        }
    }
    EXPECT_EQ(evaluate_raw("1 + 2", df).number, 3.0);
    EXPECT_EQ(evaluate_raw("N", df, Json{{"N", 5}}).number, 5.0);
    EXPECT_THROW(evaluate("FOO(C)", df), ExprError);
    // Failures of the evaluation name the function or the operator and are no ExprError.
    struct Case {
        const char* expr;
        const char* fragment;
    };
    for (const Case& c : {Case{"MA(C)", "MA"}, Case{"MA(5, 3)", "MA"}, Case{"C > O and V > 0", "and"},
                          Case{"C > O & V > 0", "&"}, Case{"1 / 0", "除数是 0"}, Case{"1 % 0", "除数是 0"},
                          Case{"C + 'a'", "+"}, Case{"REF(C, 'a')", "REF"}, Case{"not C", "not"},
                          Case{"SAR(H, L, 1, 2, 3)", "SAR"}, Case{"C < O < H", "连续比较"}, Case{"2.5j * C", "*"}}) {
        try {
            evaluate(c.expr, df);
            ADD_FAILURE() << c.expr;
        } catch (const ExprError& e) {
            ADD_FAILURE() << c.expr << ": " << e.message();
        } catch (const ExprEvalError& e) {
            EXPECT_NE(e.message().find(c.fragment), std::string::npos) << c.expr << ": " << e.message();
        }
    }
    // Powers that Python's integers would grow without bound stay doubles.
    EXPECT_EQ(evaluate_raw("9 ** 9 ** 9", df).number, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isinf(evaluate("C ** 10 ** 10", df).values[0]));
    // Frames: no volume means a zero V; no open column fails before anything is evaluated.
    const frame::BarFrame no_volume = frame(60, 3, false);
    EXPECT_TRUE(std::ranges::none_of(as_signal(evaluate("V > 0", no_volume)), [](bool b) { return b; }));
    frame::BarFrame no_open = frame(60);
    no_open.drop_column("open");
    EXPECT_THROW(evaluate("C > H", no_open), ExprEvalError);
    const frame::BarFrame empty = frame(0);
    EXPECT_TRUE(as_signal(evaluate("C > O", empty)).empty());
    // A parameter named like a data name wins.
    EXPECT_EQ(evaluate("C * O", df, Json{{"C", 2}}).values[0], 2.0 * df.numbers("open")[0]);
    const Series zeros = evaluate("C * 0", df);
    EXPECT_EQ(zeros.values[0], 0.0);
}

TEST(FactorEvaluate, SignalRule) {
    const Series s(std::vector<double>{std::nan(""), 0.0, 2.5, -1.0, std::numeric_limits<double>::infinity()});
    EXPECT_EQ(as_signal(s), (std::vector<bool>{false, false, true, true, true}));
}

// The table, evaluated here and by the shipped Python runtime in the strategy-host child.
const std::vector<std::string>& evaluation_table() {
    static const std::vector<std::string> table = {
        "C > O", "C - O", "(C - O) / (H - L)", "C / 0", "(C - C) / 0", "-C / 0", "C // 7", "C % 7", "-C % 7", "C % -7",
        "C // 0", "C % 0", "-C ** 2", "(C - 3000) ** 0.5", "C ** 2", "2 ** -1 * C", "C ** -1", "C * 0",
        "REF(C, 1)", "REF(C, -2)", "REF(HHV(H,5),-3)", "C > REF(HHV(H,5),1)", "C > REF(HHV(H,5),-3)",
        "CROSS(MA(C,5),MA(C,20))", "CROSSDOWN(C, MA(C, 10))", "CROSS(C, 3000)", "CROSS(3000, C)",
        "HHV(H, 10)", "LLV(L, 10)", "HV(C, 5)", "LV(C, 5)", "COUNT(C > O, 5)", "EVERY(C > O, 3)", "EXIST(C > O, 3)",
        "LAST(C > O, 3, 1)", "BARSLAST(C > REF(C, 1))", "BARSSINCE(C > 3050)", "VALUEWHEN(CROSS(C, MA(C, 5)), C)",
        "SUMBARS(V, 50000)", "FILTER(C > O, 3)", "SUM(V, 5)", "SUM(V, 0)", "AVEDEV(C, 10)", "DMA(C, 0.2)",
        "TRMA(C, 6)", "SAR(H, L)", "SAR(H, L, 0.03, 0.3)", "MA(C, 5)", "EMA(C, 12)", "SMA(C, 10, 2)", "STD(C, 20)",
        "MAX(C, O)", "MIN(C, 3000)", "ABS(C - O)", "IFELSE(C > O, C, O)", "IFELSE(C > O, 1, 0)", "WH_TR(H, L, C)",
        "WH_POW(C - O, 2)", "WH_SQRT(V)", "(C > O) & (V > 0)", "(C > O) | (V > MA(V, 20) * 1.7)", "~(C > O)",
        "V > MA(V, N) * 1.7", "REF(C > O, 1)", "REF(C > O, 1) & (C > O)", "(C > O) + 1", "(C > O) * 1.0",
        "1 and C", "0 or C", "C != C", "C == REF(C, 1)", "-(C - O)", "+C", "C > O * 1.01", "K * C", "MA(C, N) > C",
        "C >= O", "C <= O", "H - L > 2 * ABS(C - O)", "COUNT(CROSS(C, MA(C, 10)), 20) >= 2", "(C > O) * (C > REF(C, 1))",
        "(C > O) + (V > 0)", "IFELSE(C > O, V, -V)", "SUM(IFELSE(C > O, V, 0), 10) / SUM(V, 10)", "1 / C", "C / V",
        "MAX(C, O) - MIN(C, O)", "BARSLAST(V > MA(V, 10) * 1.5) < 3", "C > 3000.5 > 0", "N and C", "Ｃ > Ｏ",
        "C + True", "EMA(EMA(C, 5), 5)", "STD(C, 5) / MA(C, 5)",
    };
    return table;
}

// The strategy file that evaluates every expression of the table in its CHART_LINES, one line per
// expression: "<i>:ok" with the values, or "<i>:err" when Python raised.
std::string harness_file(const Json& params) {
    std::string code = backtest::wh::wh_stamp_source();
    code += "\n\ndef strategy(df, progress_callback=None):\n    return []\n\n\n";
    code += "def _vals(x):\n"
            "    out = []\n"
            "    for v in list(x):\n"
            "        if v is None or v != v:\n"
            "            out.append(float('nan'))\n"
            "        else:\n"
            "            out.append(float(v))\n"
            "    return out\n\n\n";
    code += "def CHART_LINES(df):\n";
    code += "    O = df['open'].astype(float)\n    H = df['high'].astype(float)\n    L = df['low'].astype(float)\n";
    code += "    C = df['close'].astype(float)\n";
    code += "    V = df['volume'].astype(float) if 'volume' in df.columns else pd.Series(0.0, index=df.index)\n";
    for (const auto& [name, value] : params.items()) code += "    " + name + " = " + value.dump() + "\n";
    code += "    lines = []\n";
    const auto& table = evaluation_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        code += "    try:\n";
        code += "        lines.append({'label': '" + std::to_string(i) + ":ok', 'values': _vals(" + table[i] + ")})\n";
        code += "    except Exception:\n";
        code += "        lines.append({'label': '" + std::to_string(i) + ":err', 'values': [0.0] * len(df)})\n";
    }
    code += "    return lines\n";
    return code;
}

TEST(FactorEvaluate, MatchesTheShippedPythonRuntime) {
    testkit::InstallTree tree;
    backtest::set_child_executable(ORRERY_EXECUTABLE);
    const Json params = Json{{"N", 20}, {"K", 2.5}};
    const frame::BarFrame df = frame(300);
    support::write_text_atomic(backtest::custom_strategy_path("custom_code@factor_table"), harness_file(params));
    const std::vector<backtest::ChartLine> lines = backtest::run_custom_chart_lines("custom_code@factor_table", df);
    const auto& table = evaluation_table();
    ASSERT_EQ(lines.size(), table.size());
    // Only the chained comparison over series fails on the Python side.
    std::vector<std::string> failed;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (lines[i].label.ends_with(":err")) failed.push_back(table[i]);
    }
    EXPECT_EQ(failed, std::vector<std::string>{"C > 3000.5 > 0"});
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i]);
        const bool python_failed = lines[i].label == std::to_string(i) + ":err";
        Series ours;
        try {
            ours = evaluate(table[i], df, params);
        } catch (const std::exception& e) {
            EXPECT_TRUE(python_failed) << "we failed, Python did not: " << e.what();
            continue;
        }
        ASSERT_FALSE(python_failed) << "Python failed, we did not";
        ASSERT_EQ(ours.values.size(), lines[i].values.size());
        for (std::size_t k = 0; k < ours.values.size(); ++k) {
            const double a = ours.values[k], b = lines[i].values[k];
            if (std::isnan(b)) {
                EXPECT_TRUE(std::isnan(a)) << "row " << k << ": " << a << " where Python has NaN";
            } else if (std::isinf(b)) {
                EXPECT_EQ(a, b) << "row " << k;
            } else {
                EXPECT_FALSE(std::isnan(a)) << "row " << k << ": NaN where Python has " << b;
                EXPECT_NEAR(a, b, 1e-9 * std::max(1.0, std::fabs(b))) << "row " << k;
            }
        }
    }
}

}  // namespace
}  // namespace orrery::ai::tools
