#include "orrery/backtest/custom_strategy_literals.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/backtest/custom_strategies.h"

namespace bt = orrery::backtest;
using orrery::Json;
using orrery::testkit::InstallTree;
using Strings = std::vector<std::string>;
using Kind = bt::PyLiteral::Kind;

namespace {

struct LiteralCase {
    const char* name;
    std::string source;
    std::optional<std::string> repr;  // absent: no value
};

TEST(LiteralDeclaration, StatementsThatCount) {
    const LiteralCase cases[] = {
        {"plain list", "CHART_TAXONOMY = ['趋势', '日内']\n", "['趋势', '日内']"},
        {"tuple", "CHART_TAXONOMY = ('a', 'b')", "('a', 'b')"},
        {"tuple without parentheses", "CHART_TAXONOMY = 'a', 'b',\n", "('a', 'b')"},
        {"chained, named first", "CHART_TAXONOMY = OTHER = [1]\n", "[1]"},
        {"chained, named later", "OTHER = CHART_TAXONOMY = [1]\n", "[1]"},
        {"parenthesised name", "((CHART_TAXONOMY)) = [1]\n", "[1]"},
        {"after a block", "if x:\n    y = 1\n\nCHART_TAXONOMY = [1]\n", "[1]"},
        {"after a semicolon", "x = 1; CHART_TAXONOMY = [2]\n", "[2]"},
        {"the first one decides", "CHART_TAXONOMY = [1]\nCHART_TAXONOMY = [2]\n", "[1]"},
        {"continued over lines", "CHART_TAXONOMY = [\n    '趋势',  # comment\n    '日内',\n]\n", "['趋势', '日内']"},
        {"backslash continuation", "CHART_TAXONOMY = \\\n    ['a']\n", "['a']"},
        {"Windows line ends", "import os\r\nCHART_TAXONOMY = ['a']\r\n", "['a']"},
        {"keyword argument is no assignment", "print(CHART_TAXONOMY=1)\nCHART_TAXONOMY = [2]\n", "[2]"},
        {"lambda default is no assignment", "f = lambda CHART_TAXONOMY=1: 0\nCHART_TAXONOMY = [3]\n", "[3]"},
        {"docstring and decorated function first",
         "\"\"\"Strategy.\n\nCHART_TAXONOMY = [0]\n\"\"\"\n@dec\ndef f(a=1):\n    CHART_TAXONOMY = [9]\n    return a\nCHART_TAXONOMY = ['x']\n",
         "['x']"},
        {"annotated", "CHART_TAXONOMY: list = [1]\n", std::nullopt},
        {"augmented", "CHART_TAXONOMY += [1]\n", std::nullopt},
        {"tuple target", "CHART_TAXONOMY, X = [1], 2\n", std::nullopt},
        {"attribute target", "self.CHART_TAXONOMY = [1]\n", std::nullopt},
        {"inside an if block", "if True:\n    CHART_TAXONOMY = [1]\n", std::nullopt},
        {"inside a one-line if", "if True: CHART_TAXONOMY = [1]\n", std::nullopt},
        {"inside a function", "def f():\n    CHART_TAXONOMY = [1]\n", std::nullopt},
        {"comparison", "CHART_TAXONOMY == [1]\n", std::nullopt},
        {"inside a text", "x = 'CHART_TAXONOMY = [1]'\n", std::nullopt},
        {"a call first, a list later", "CHART_TAXONOMY = make()\nCHART_TAXONOMY = ['a']\n", std::nullopt},
        {"no declaration", "# nothing here\n", std::nullopt},
        {"empty source", "", std::nullopt},
    };
    for (const LiteralCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<bt::PyLiteral> v = bt::parse_literal_declaration(c.source, "CHART_TAXONOMY");
        ASSERT_EQ(v.has_value(), c.repr.has_value());
        if (v) {
            EXPECT_EQ(v->repr(), *c.repr);
        }
    }
}

TEST(LiteralDeclaration, SourceThatDoesNotParse) {
    const std::string sources[] = {
        "CHART_TAXONOMY = ['a']\nx = (\n",
        "CHART_TAXONOMY = ['a']\nx = ]\n",
        "CHART_TAXONOMY = ['a\n",
        "CHART_TAXONOMY = ['a']\ns = '''open\n",
        "\xEF\xBB\xBF" "CHART_TAXONOMY = ['a']\n",
        "if x:\n        a = 1\n    b = 2\nCHART_TAXONOMY = [1]\n",
        "CHART_TAXONOMY = ['a'] $\n",
    };
    for (const std::string& source : sources) {
        EXPECT_FALSE(bt::parse_literal_declaration(source, "CHART_TAXONOMY").has_value()) << source;
    }
}

TEST(LiteralDeclaration, TooDeepForTheParserOrTheEvaluator) {
    std::string sum = "CHART_TAXONOMY = [1]\nx = ";
    for (int i = 0; i < 100000; ++i) sum += "1+";
    EXPECT_FALSE(bt::parse_literal_declaration(sum + "1\n", "CHART_TAXONOMY").has_value());
    // Nesting the parser accepts is evaluated whole.
    std::string nested = "X = ";
    for (int i = 0; i < 150; ++i) nested += "(";
    nested += "[1]";
    for (int i = 0; i < 150; ++i) nested += ",)";
    const auto value = bt::parse_literal_declaration(nested, "X");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->repr().size(), 3 + 150 * 3u);
}

TEST(LiteralDeclaration, LiteralRule) {
    const std::pair<const char*, std::optional<std::string>> values[] = {
        {"[-1, +2.5, -0x10, 1_000, 0o17, 0b101, 1e3, .5, 5.]", "[-1, 2.5, -16, 1000, 15, 5, 1000.0, 0.5, 5.0]"},
        {"[1+2j, -1-2j, 3j, -(1), (1)+2j]", "[(1+2j), (-1-2j), 3j, -1, (1+2j)]"},
        {"[None, True, False, ...]", "[None, True, False, Ellipsis]"},
        {"{'a': 1, 'b': 2, 'a': 3}", "{'a': 3, 'b': 2}"},
        {"{1: 'x', True: 'y', 1.0: 'z'}", "{1: 'z'}"},
        {"{1, 2, 1,}", "{1, 2}"},
        {"set()", "set()"},
        {"{}", "{}"},
        {"()", "()"},
        {"('a',)", "('a',)"},
        {"[(1, 2), {'k': [3]}]", "[(1, 2), {'k': [3]}]"},
        {"'a' 'b' \"c\"", "'abc'"},
        {"'\\n\\t\\x41\\u4e2d\\101\\q'", "'\\n\\tA中A\\\\q'"},
        {"r'\\d+'", "'\\\\d+'"},
        {"b'\\x00a' b'\"'", "b'\\x00a\"'"},
        {"'''line\none'''", "'line\\none'"},
        {"\"it's\"", "\"it's\""},
        {"'a' b'b'", std::nullopt},
        {"f'{x}'", std::nullopt},
        {"2 * 3", std::nullopt},
        {"1 + 2", std::nullopt},
        {"2j + 1", std::nullopt},
        {"1 + 2j + 3j", std::nullopt},
        {"--1", std::nullopt},
        {"-True", std::nullopt},
        {"-(-1)", std::nullopt},
        {"-'a'", std::nullopt},
        {"x", std::nullopt},
        {"[1, x]", std::nullopt},
        {"list((1,))", std::nullopt},
        {"[1][0]", std::nullopt},
        {"{[1]: 2}", std::nullopt},
        {"{(1, [2]): 3}", std::nullopt},
        {"{**a}", std::nullopt},
        {"[*a]", std::nullopt},
        {"[i for i in x]", std::nullopt},
        {"{'a': 1 'b': 2}", std::nullopt},
        {"012", std::nullopt},
    };
    for (const auto& [text, repr] : values) {
        SCOPED_TRACE(text);
        const std::optional<bt::PyLiteral> v = bt::parse_literal_declaration(std::string("CHART_TAXONOMY = ") + text + "\n", "CHART_TAXONOMY");
        ASSERT_EQ(v.has_value(), repr.has_value());
        if (v) {
            EXPECT_EQ(v->repr(), *repr);
        }
    }
}

// The interpreter's own reading: integers of any size and named character escapes.
TEST(LiteralDeclaration, WholeLanguageOfLiterals) {
    const std::pair<const char*, const char*> values[] = {
        {"99999999999999999999", "99999999999999999999"},
        {"-99999999999999999999", "-99999999999999999999"},
        {"'\\N{BULLET}'", "'\u2022'"},
        {"{'a': 1, **{}}", nullptr},
    };
    for (const auto& [text, repr] : values) {
        SCOPED_TRACE(text);
        const auto v = bt::parse_literal_declaration(std::string("X = ") + text, "X");
        ASSERT_EQ(v.has_value(), repr != nullptr);
        if (v) {
            EXPECT_EQ(v->repr(), repr);
        }
    }
    const auto big = bt::parse_literal_declaration("X = 10**2", "X");
    EXPECT_FALSE(big.has_value());
}

TEST(LiteralDeclaration, PrintedFormsAndRecords) {
    const auto v = bt::parse_literal_declaration("X = ['趋势', 3, None, 1.5, ('a',), b'z', {'k': 'v', 2: 'w'}]", "X");
    ASSERT_TRUE(v.has_value());
    Strings printed;
    for (const bt::PyLiteral& item : v->items) printed.push_back(item.str());
    EXPECT_EQ(printed, (Strings{"趋势", "3", "None", "1.5", "('a',)", "b'z'", "{'k': 'v', 2: 'w'}"}));
    EXPECT_EQ(v->to_json(), Json::parse(R"(["趋势", 3, null, 1.5, ["a"], "b'z'", {"k": "v"}])"));
}


// ---- declarations of strategy files ----------------------------------------------------------------

class StrategyFileDeclarations : public ::testing::Test {
protected:
    void write(std::string_view source, const char* id = "custom_code@a1") {
        tree.write(std::filesystem::relative(bt::custom_strategy_path(id), tree.root()), source);
    }
    InstallTree tree;
};

TEST_F(StrategyFileDeclarations, ValuesAreHandedOverWhole) {
    write("PARAMS = {'N1': 20, 'ZS_PCT': 1.5, 'USE': True, 'N1': 30, 'NAME': 'x'}\n"
          "PARAM_HINTS = {'N1': ['均线', '说明', 2, 500, 1, 0, '核心参数']}\n"
          "CHART_INDICATORS = [{'kind': 'ma', 'period': 20}, {'kind': 'macd', 'fast': 12}]\n"
          "def strategy(df, progress_callback=None):\n    return []\n");
    const bt::PyLiteral params = bt::custom_strategy_params("custom_code@a1");
    EXPECT_EQ(params.repr(), "{'N1': 30, 'ZS_PCT': 1.5, 'USE': True, 'NAME': 'x'}");
    EXPECT_EQ(bt::custom_param_hints("custom_code@a1").repr(), "{'N1': ['均线', '说明', 2, 500, 1, 0, '核心参数']}");
    EXPECT_EQ(bt::custom_chart_indicators("custom_code@a1").to_json(),
              Json::parse(R"([{"kind": "ma", "period": 20}, {"kind": "macd", "fast": 12}])"));
}

struct FileCase {
    const char* name;
    std::string source;
    const char* params;      // repr of the PARAMS read
    const char* indicators;  // repr of the CHART_INDICATORS read
};

TEST_F(StrategyFileDeclarations, WhatCountsAsTheDeclaration) {
    const FileCase cases[] = {
        {"annotated only", "PARAMS: dict = {'a': 1}\nCHART_INDICATORS: list = [1]\n", "{}", "[]"},
        {"chained, first and later target", "PARAMS = P = {'a': 1}\nX = CHART_INDICATORS = [1]\n", "{'a': 1}", "[1]"},
        {"first is a call, later a literal", "PARAMS = dict(a=1)\nPARAMS = {'a': 2}\n", "{}", "[]"},
        {"first well-formed, later ignored", "PARAMS = {'a': 1}\nPARAMS = {'a': 2}\n", "{'a': 1}", "[]"},
        {"tuple and set are the wrong kind", "PARAMS = {'a', 'a'}\nCHART_INDICATORS = ({'kind': 'ma'},)\n", "{}", "[]"},
        {"inside an if block", "if True:\n    PARAMS = {'a': 1}\n    CHART_INDICATORS = [1]\n", "{}", "[]"},
        {"signed numbers", "PARAMS = {'a': -1, 'b': +2.5, 'c': -0.5}\n", "{'a': -1, 'b': 2.5, 'c': -0.5}", "[]"},
        {"product makes it malformed", "PARAMS = {'a': 1, 'b': 2 * 3}\n", "{}", "[]"},
        {"list as a key", "PARAMS = {['a']: 1}\n", "{}", "[]"},
        {"syntax error far away", "PARAMS = {'a': 1}\nCHART_INDICATORS = [1]\n\ndef strategy(df:\n", "{}", "[]"},
        {"byte-order mark", "\xEF\xBB\xBFPARAMS = {'a': 1}\n", "{}", "[]"},
        {"not UTF-8", "PARAMS = {'\xC0\xEB': 1}\n", "{}", "[]"},
        {"NUL character", std::string("PARAMS = {'a': 1}\n\0\n", 20), "{}", "[]"},
        {"code around is never run", "raise SystemExit(3)\nPARAMS = {'a': 1}\nopen('x', 'w')\n", "{'a': 1}", "[]"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.source);
        EXPECT_EQ(bt::custom_strategy_params("custom_code@a1").repr(), c.params);
        EXPECT_EQ(bt::custom_chart_indicators("custom_code@a1").repr(), c.indicators);
        EXPECT_EQ(bt::custom_param_hints("custom_code@a1").repr(), "{}");
    }
}

TEST_F(StrategyFileDeclarations, NoFileGivesEmptyValuesAndCreatesNothing) {
    const std::filesystem::path folder = tree.config_dir() / "custom_strategies";
    EXPECT_EQ(bt::custom_strategy_params("custom_code@none").kind, Kind::dict);
    EXPECT_TRUE(bt::custom_strategy_params("custom_code@none").items.empty());
    EXPECT_EQ(bt::custom_chart_indicators("custom_code@none").kind, Kind::list);
    EXPECT_TRUE(bt::custom_param_hints("custom_code@none").items.empty());
    EXPECT_FALSE(std::filesystem::exists(bt::custom_strategy_path("custom_code@none")));
    // A folder where the file should be, and ids that cannot name a file.
    std::filesystem::create_directories(bt::custom_strategy_path("custom_code@dir"));
    EXPECT_TRUE(bt::custom_strategy_params("custom_code@dir").items.empty());
    for (const char* id : {"", "custom_code@../a1", "custom_code@c:x"}) {
        EXPECT_TRUE(bt::custom_strategy_params(id).items.empty()) << id;
    }
}

TEST_F(StrategyFileDeclarations, EveryCallReadsTheFileAnew) {
    write("PARAMS = {'a': 1}\n");
    bt::PyLiteral first = bt::custom_strategy_params("custom_code@a1");
    first.values[0].integer = 99;  // the caller's own copy
    EXPECT_EQ(bt::custom_strategy_params("custom_code@a1").repr(), "{'a': 1}");
    write("PARAMS = {'a': 2}\n");
    EXPECT_EQ(bt::custom_strategy_params("custom_code@a1").repr(), "{'a': 2}");
}

TEST(PyLiteralValue, TruthAndNumbers) {
    const std::pair<const char*, bool> truths[] = {
        {"0", false}, {"0.0", false}, {"''", false}, {"[]", false}, {"()", false}, {"None", false},
        {"False", false}, {"{}", false}, {"0j", false}, {"1", true}, {"'a'", true}, {"[0]", true},
        {"99999999999999999999", true}, {"...", true},
    };
    for (const auto& [text, truth] : truths) {
        const auto v = bt::parse_literal_declaration(std::string("X = ") + text, "X");
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_EQ(v->truthy(), truth) << text;
    }
    const auto big = bt::parse_literal_declaration("X = [99999999999999999999, 7, 2.5, True]", "X");
    ASSERT_TRUE(big.has_value());
    EXPECT_DOUBLE_EQ(big->items[0].number(), 1e20);
    EXPECT_EQ(big->items[1].number(), 7.0);
    EXPECT_TRUE(big->items[2].is_number());
    EXPECT_FALSE(big->items[3].is_number());
}

}  // namespace
