#include "orrery/backtest/code_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace orrery::backtest {
namespace {

using Texts = std::vector<std::string>;

const std::string kMissingEntry = "缺少入口函数：def strategy(df, progress_callback=None)";
const std::string kAsync = "不允许异步代码";
std::string import_problem(const std::string& root) { return "不允许 import " + root + "（只允许 pandas/numpy/math）"; }
std::string call_problem(const std::string& name) { return "不允许调用 " + name + "()"; }

const std::string kEntry = "def strategy(df, progress_callback=None):\n    return []\n";

struct GateCase {
    const char* label;
    std::string code;
    Texts expected;
};

void PrintTo(const GateCase& c, std::ostream* out) { *out << c.label; }

class GateVerdict : public testing::TestWithParam<GateCase> {};

TEST_P(GateVerdict, GivesTheseProblemsInThisOrder) {
    EXPECT_EQ(validate_custom_code(GetParam().code), GetParam().expected) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(
    CodeGate, GateVerdict,
    testing::Values(
        GateCase{"empty text", "", {kMissingEntry}},
        GateCase{"plain entry passes", kEntry, {}},
        GateCase{"both layers, sorted",
                 "import os\nx = eval(y)\n",
                 {"eval(", "import os", import_problem("os"), call_problem("eval"), kMissingEntry}},
        GateCase{"upper-case words in a comment",
                 kEntry + "# IMPORT OS later\ns = 'Import Os'\n",
                 {"import os"}},
        GateCase{"fragment inside a longer name", kEntry + "is_open(x)\nreopen(x)\n", {"open("}},
        GateCase{"blank before the parenthesis", kEntry + "open (x)\n", {call_problem("open")}},
        GateCase{"second imported name", kEntry + "import math, os\n", {import_problem("os")}},
        GateCase{"allowed roots",
                 kEntry + "import numpy.linalg as la\nfrom pandas import DataFrame\nimport math\n",
                 {}},
        GateCase{"dotted from-import root", kEntry + "from numpy.random import default_rng\n", {}},
        GateCase{"relative import gives the empty root", kEntry + "from . import common\n",
                 {import_problem("")}},
        GateCase{"relative import with a module", kEntry + "from .pandas import x\nfrom ..json import y\n",
                 {import_problem("json")}},
        GateCase{"syntax error after fragments, no entry check",
                 "import os\nx = eval(\n",
                 {"import os", "eval(", "语法错误：第2行 '(' was never closed"}},
        GateCase{"syntax error on a later line", "x = 1\ny = = 2\n", {"语法错误：第2行 invalid syntax"}},
        GateCase{"indentation error", "def strategy(df):\nreturn []\n",
                 {"语法错误：第2行 expected an indented block after function definition on line 1"}},
        GateCase{"async strategy is not the entry",
                 "async def strategy(df, progress_callback=None):\n    return []\n",
                 {kAsync, kMissingEntry}},
        GateCase{"await, async for and async with",
                 kEntry + "async def f(x):\n    await x\n    async for a in x:\n        pass\n"
                          "    async with x as y:\n        pass\n",
                 {kAsync}},
        GateCase{"entry without parameters", "def strategy():\n    pass\n", {}},
        GateCase{"entry nested in a function", "def outer():\n    def strategy(df):\n        pass\n", {}},
        GateCase{"entry as a method", "class Holder:\n    def strategy(self, df):\n        pass\n", {}},
        GateCase{"duplicate calls reported once", kEntry + "getattr(a, 'b')\ngetattr(c, 'd')\n",
                 {call_problem("getattr")}},
        GateCase{"names outside the builtins pass the gate", kEntry + "hasattr(a, 'b')\ntype(a)\n", {}},
        GateCase{"rebinding eval escapes both layers", kEntry + "e = eval\ne('1')\n", {}},
        GateCase{"attribute callee", kEntry + "df.eval('a + b')\npd.eval('1')\n",
                 {"eval(", call_problem("eval")}},
        GateCase{"forbidden calls sorted by name",
                 kEntry + "vars ()\nsetattr (a, 'b', 1)\nbreakpoint()\nexit()\nquit()\ninput()\n"
                          "delattr (a, 'b')\n",
                 {call_problem("breakpoint"), call_problem("delattr"), call_problem("exit"),
                  call_problem("input"), call_problem("quit"), call_problem("setattr"), call_problem("vars")}},
        GateCase{"call of a subscript or call result has no name", kEntry + "fs[0](x)\nmake()(x)\n(lambda: 1)()\n",
                 {}},
        GateCase{"forbidden call deep inside a function",
                 "def strategy(df, progress_callback=None):\n    for i in range(3):\n        if i:\n"
                 "            with ctx:\n                globals ()\n    return []\n",
                 {call_problem("globals")}},
        GateCase{"import inside the entry", "def strategy(df):\n    import json\n    from subprocess import run\n",
                 {"from subprocess", import_problem("json"), import_problem("subprocess")}},
        GateCase{"dunder import as a fragment and a call", kEntry + "__import__('math')\n",
                 {"__import__", call_problem("__import__")}},
        GateCase{"kelvin sign lowers to k", kEntry + "# import soc\u212Aet\n", {"import socket"}},
        GateCase{"NUL character is a parse failure", std::string("x = 1\ny = 2\0\n", 13),
                 {"语法错误：第2行 source code string cannot contain null bytes"}}),
    [](const testing::TestParamInfo<GateCase>& info) { return "case" + std::to_string(info.index); });

TEST(CodeGate, FragmentScanListsEveryFragmentOnceInTableOrder) {
    std::string all;
    for (auto it = FORBIDDEN_CODE_PATTERNS.rbegin(); it != FORBIDDEN_CODE_PATTERNS.rend(); ++it) {
        all += std::string(*it) + "\n" + std::string(*it) + "\n";
    }
    Texts expected(FORBIDDEN_CODE_PATTERNS.begin(), FORBIDDEN_CODE_PATTERNS.end());
    EXPECT_EQ(find_forbidden_code(all), expected);
    EXPECT_TRUE(find_forbidden_code("def strategy(df):\n    return df.close.mean()\n").empty());
    EXPECT_EQ(find_forbidden_code("FROM URLLIB import x; Compile(1)"), (Texts{"from urllib", "compile("}));
}

TEST(CodeGate, FragmentScanOfSyntaxErrorKeepsTableOrderUnsorted) {
    // "语法错误…" sorts after the ASCII fragments anyway; the fragments themselves keep table order
    // ("open(" before "locals(" although it sorts after it).
    Texts problems = validate_custom_code("locals(\nopen(\n");
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0], "open(");
    EXPECT_EQ(problems[1], "locals(");
    EXPECT_EQ(problems[2].rfind("语法错误：第", 0), 0u);
}

TEST(CodeGate, TablesHoldTheDeclaredNames) {
    EXPECT_EQ(SAFE_BUILTIN_NAMES.front(), "abs");
    EXPECT_EQ(SAFE_BUILTIN_NAMES[25], "zip");
    EXPECT_EQ(SAFE_BUILTIN_NAMES[26], "Exception");
    EXPECT_EQ(SAFE_BUILTIN_NAMES[32], "StopIteration");
    EXPECT_EQ(SAFE_BUILTIN_NAMES.back(), "None");
    for (std::string_view name : SAFE_BUILTIN_NAMES) {
        EXPECT_NE(name, "__import__");
        EXPECT_NE(name, "getattr");
        EXPECT_NE(name, "open");
    }
}

TEST(CodeGate, CodeTooDeepForTheParserIsAProblemNotAnError) {
    std::string sum = "x = ";
    for (int i = 0; i < 100000; ++i) sum += "1+";
    sum += "1\n";
    const Texts problems = validate_custom_code(sum);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].rfind("语法错误：第1行 ", 0), 0u) << problems[0];
}

TEST(CodeGate, ChecksNeverRunTheCode) {
    // Executed, this module would end the process or raise out of the gate.
    EXPECT_EQ(validate_custom_code(kEntry + "raise SystemExit(3)\n"), Texts{});
    EXPECT_EQ(validate_custom_code(kEntry + "x = 1 / 0\nundefined_name.attr\n"), Texts{});
}

TEST(CodeGate, CallersOnManyThreadsGetTheSameVerdicts) {
    const std::string code = "import os\nx = eval(y)\n";
    const Texts expected = validate_custom_code(code);
    std::vector<std::thread> threads;
    std::vector<int> agree(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) agree[t] += validate_custom_code(code) == expected ? 1 : 0;
        });
    }
    for (auto& thread : threads) thread.join();
    for (int count : agree) EXPECT_EQ(count, 20);
}

}  // namespace
}  // namespace orrery::backtest

namespace orrery::backtest {
namespace {

// The editor's compile check: what the compiler refuses beyond the parser, the line it names and
// the value error of a NUL character; warnings and runnable code are no error.
TEST(CompileCheck, ReportsTheCompilersVerdictWithoutRunningAnything) {
    using Kind = SourceCompileError::Kind;
    struct Case {
        std::string code;
        std::optional<Kind> kind;
        int line;
    };
    const std::vector<Case> cases = {
        {"x = 1\n", std::nullopt, 0},
        {"raise SystemExit(3)\n", std::nullopt, 0},  // compiled, never run
        {"x = '\\d'\nif x is 1: pass\n", std::nullopt, 0},  // compiler warnings stay silent
        {"a = 1\nb = (\n", Kind::syntax, 2},
        {"def f():\n    pass\nreturn 1\n", Kind::syntax, 3},  // the parser alone accepts this
        {"a = 1\n\nb ==== 2\n", Kind::syntax, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto verdict = compile_source_check(c.code, "<studio>");
        ASSERT_EQ(verdict.has_value(), c.kind.has_value());
        if (!verdict) continue;
        EXPECT_EQ(verdict->kind, *c.kind);
        EXPECT_EQ(verdict->line, c.line);
        EXPECT_FALSE(verdict->message.empty());
    }
    // A NUL character is refused (a value error or a syntax error, as the interpreter's version has it).
    EXPECT_TRUE(compile_source_check(std::string("x = 1\0", 6), "<studio>").has_value());
    EXPECT_EQ(compile_source_check(std::string(MAX_STRATEGY_SOURCE_BYTES + 1, '('), "<studio>"), std::nullopt);
}

}  // namespace
}  // namespace orrery::backtest
