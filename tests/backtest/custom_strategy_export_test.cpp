// Export of built-in strategies as strategy files: which pieces an export holds and in which order,
// the header, the frozen multiplier table and defaults, the rewrites of the function texts, and the
// refusals. (That the exported files trade like the built-ins is checked in builtin_twins_test.)
#include "orrery/backtest/custom_strategy_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "orrery/backtest/code_guard.h"
#include "orrery/market/products.h"

namespace orrery::backtest {
namespace {

const std::vector<std::string> kSecPieces = {"_SEC_0900", "_SEC_1015", "_SEC_1030",
                                             "_SEC_1130", "_SEC_1300", "_SEC_2100"};

std::vector<std::string> split_on(const std::string& text, std::string_view separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The parts of an export: two empty lines stand between consecutive parts.
std::vector<std::string> split_parts(const std::string& text) { return split_on(text, "\n\n\n"); }
std::vector<std::string> lines_of(const std::string& text) { return split_on(text, "\n"); }

bool contains(const std::string& text, std::string_view fragment) { return text.find(fragment) != std::string::npos; }

// The registry keys whose pieces an export holds, found by matching its middle parts against the
// registry (the multiplier piece spans one "\n\n\n" of its own and is matched as two parts).
std::vector<std::string> piece_keys(const std::string& text) {
    const auto registry = builtin_export_registry();
    std::vector<std::string> parts = split_parts(text);
    std::vector<std::string> keys;
    std::size_t k = 1;
    while (k + 1 < parts.size()) {
        bool found = false;
        for (const auto& [key, piece] : registry) {
            const std::size_t spans = split_parts(piece).size();
            if (k + spans > parts.size() - 1) continue;
            std::string joined = parts[k];
            for (std::size_t j = 1; j < spans; ++j) joined += "\n\n\n" + parts[k + j];
            if (joined == piece) {
                keys.push_back(key);
                k += spans;
                found = true;
                break;
            }
        }
        if (!found) {
            keys.push_back("?" + parts[k].substr(0, 40));
            ++k;
        }
    }
    return keys;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(StrategyExport, RegistryHoldsTwentyOnePiecesInOrder) {
    const auto registry = builtin_export_registry();
    std::vector<std::string> keys;
    for (const auto& [key, piece] : registry) keys.push_back(key);
    const std::vector<std::string> want = concat(
        concat({"真实乘数"}, kSecPieces),
        {"PULLBACK_QUALITY_DEFAULTS", "_emit_progress", "_loop_progress", "_append_open_trade_marker",
         "_volume_position_pullback_variant", "signal_fill_prices", "_risk_unit", "_safe_ratio",
         "build_pullback_context", "_pullback_features", "_confirm_recovery", "_quality_score",
         "_passes_pullback_gate", "_exit_trade"});
    EXPECT_EQ(keys, want);
    const std::map<std::string, std::string> by_key(registry.begin(), registry.end());
    EXPECT_EQ(by_key.at("_SEC_0900"), "_SEC_0900 = 32400");
    EXPECT_EQ(by_key.at("_SEC_2100"), "_SEC_2100 = 75600");
    EXPECT_EQ(by_key.at("PULLBACK_QUALITY_DEFAULTS"),
              "# pullback_quality_score 的运行参数（导出时按默认值固化，可直接改数）\n"
              "PULLBACK_QUALITY_DEFAULTS = {'min_score': 65, 'normal_score': 80, 'min_pullback_atr': 0.3, "
              "'require_fast_break': True, 'entry_window': 10, 'entry_count': 6, 'big_k_multiple': 1.1, "
              "'normal_stop_atr': 2.0, 'normal_max_hold': 60, 'light_stop_atr': 1.35, 'light_max_hold': 36}");
    // Helpers are printed without annotations; the pullback helpers read the context as a dict.
    EXPECT_TRUE(by_key.at("_emit_progress").starts_with("def _emit_progress(callback, percent):\n"));
    EXPECT_TRUE(contains(by_key.at("_risk_unit"), "ctx['atr14'][i]"));
    EXPECT_TRUE(contains(by_key.at("build_pullback_context"), "return dict(close="));
}

TEST(StrategyExport, MultiplierPieceFreezesTheWholeTableSortedByRoot) {
    const std::vector<std::string> lines = lines_of(真实乘数导出源());
    ASSERT_EQ(lines.size(), 12U);
    EXPECT_EQ(lines[0], "# 合约乘数表（导出时从 config 固化；1手=多少交易单位。pnl 必须是 价差×乘数=真钱）");
    EXPECT_TRUE(lines[1].starts_with("CONTRACT_SPECS = {'A': 10, 'AG': 15, ")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("}"));
    std::vector<std::pair<std::string, int>> table(market::CONTRACT_MULTIPLIERS.begin(),
                                                   market::CONTRACT_MULTIPLIERS.end());
    std::sort(table.begin(), table.end());
    std::string entries;
    for (const auto& [root, multiplier] : table) {
        entries += (entries.empty() ? "" : ", ") + ("'" + root + "': ") + std::to_string(multiplier);
    }
    EXPECT_EQ(lines[1], "CONTRACT_SPECS = {" + entries + "}");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "def 真实乘数(df):");
    for (std::size_t k = 5; k < lines.size(); ++k) EXPECT_TRUE(lines[k].starts_with("    ")) << lines[k];
    EXPECT_TRUE(contains(lines[10], "合约乘数未登记："));
}

struct ExportCase {
    const char* id;
    std::vector<std::string> pieces;
};

TEST(StrategyExport, EachExportHoldsExactlyTheReachablePiecesInRegistryOrder) {
    const std::vector<std::string> runner_fills = concat(concat({"真实乘数"}, kSecPieces), {"_emit_progress"});
    const std::vector<std::string> variant = {"真实乘数", "_emit_progress", "_loop_progress",
                                              "_volume_position_pullback_variant"};
    const std::vector<ExportCase> cases = {
        {"turtle_breakout",
         concat(runner_fills, {"_loop_progress", "_append_open_trade_marker", "signal_fill_prices"})},
        {"turtle_close20_reversal", concat(runner_fills, {"_append_open_trade_marker", "signal_fill_prices"})},
        {"candle_color_test", {"真实乘数", "_emit_progress", "_append_open_trade_marker"}},
        {"pullback_ma", {"真实乘数", "_emit_progress", "_loop_progress"}},
        {"volume_position_pullback", variant},
        {"vp_pullback_standard", variant},
        {"vp_pullback_strict", variant},
        {"vp_pullback_ma20_exit", variant},
        {"deep_pullback_reconfirm",
         {"真实乘数", "_risk_unit", "_safe_ratio", "build_pullback_context", "_pullback_features",
          "_confirm_recovery", "_exit_trade"}},
        {"pullback_quality_score",
         {"真实乘数", "PULLBACK_QUALITY_DEFAULTS", "_risk_unit", "_safe_ratio", "build_pullback_context",
          "_pullback_features", "_confirm_recovery", "_quality_score", "_passes_pullback_gate", "_exit_trade"}},
    };
    ASSERT_EQ(cases.size(), BUILTIN_EXPORTABLE_IDS.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const ExportCase& c = cases[k];
        SCOPED_TRACE(c.id);
        EXPECT_EQ(BUILTIN_EXPORTABLE_IDS[k], c.id);
        const std::string text = export_builtin_strategy_source(c.id);
        EXPECT_EQ(piece_keys(text), c.pieces);
        EXPECT_TRUE(text.starts_with(std::string("# 由内置策略 ") + c.id +
                                     " 导出的自定义策略源码（export_builtin_strategy_source 自动生成）\n"));
        EXPECT_TRUE(text.ends_with("\n") && !text.ends_with("\n\n"));
        EXPECT_TRUE(split_parts(text).back().starts_with("def strategy(df, progress_callback=None):\n"));
        EXPECT_EQ(validate_custom_code(text), std::vector<std::string>{});
        const std::string code = text.substr(text.find("\n\n\n"));  // below the header
        EXPECT_FALSE(contains(code, "->"));
        EXPECT_FALSE(contains(code, "merge_runtime_parameters"));
        EXPECT_FALSE(contains(code, "PullbackContext"));
        EXPECT_FALSE(contains(code, "ctx."));
        EXPECT_EQ(export_builtin_strategy_source(c.id), text) << "an export depends only on the tables";
    }
}

TEST(StrategyExport, HeaderLinesByFamily) {
    const std::string line6 = "# 说明：原实现的 PullbackContext(dataclass) 已改写为普通 dict，字段用 ctx[\"xxx\"] 访问";
    const std::string line7 =
        "# 说明：原实现第三参 runtime_parameters 已固化为默认值 PULLBACK_QUALITY_DEFAULTS（custom 协议只有 df 和 "
        "progress_callback 两个参数）";
    struct Case {
        const char* id;
        bool has6;
        bool has7;
    };
    for (const Case& c : {Case{"turtle_breakout", false, false}, Case{"deep_pullback_reconfirm", true, false},
                          Case{"pullback_quality_score", true, true}}) {
        SCOPED_TRACE(c.id);
        const std::vector<std::string> header = lines_of(split_parts(export_builtin_strategy_source(c.id)).front());
        ASSERT_EQ(header.size(), 5U + c.has6 + c.has7);
        EXPECT_EQ(header[1], "# 约定：入口函数名必须是 strategy，签名 def strategy(df, progress_callback=None)，返回 list[Trade]");
        EXPECT_EQ(header[2], "# 可用对象：pd(pandas) np(numpy) math Trade —— 由回测沙盒注入，无需额外引入");
        EXPECT_EQ(header[3],
                  "# Trade(entry_time, exit_time, direction, entry_price, exit_price, pnl, bars, reason, entry_reason)");
        EXPECT_EQ(header[4], "# 内置实现依赖的辅助函数与常量已全部内联到本文件，可直接修改后保存为自己的策略");
        if (c.has6) {
            EXPECT_EQ(header[5], line6);
        }
        if (c.has7) {
            EXPECT_EQ(header[6], line7);
        }
    }
}

TEST(StrategyExport, QualityScoreTakesItsValuesFromTheFrozenDefaults) {
    const std::string entry = split_parts(export_builtin_strategy_source("pullback_quality_score")).back();
    EXPECT_TRUE(entry.starts_with("def strategy(df, progress_callback=None):\n"));
    EXPECT_TRUE(contains(entry, "params = dict(PULLBACK_QUALITY_DEFAULTS)"));
    EXPECT_FALSE(contains(entry, "parameters)"));
    EXPECT_TRUE(contains(entry, "ctx['long_pullback'][i]"));
}

TEST(StrategyExport, InstanceIdsReduceToTheirBaseAndOtherIdsAreRefused) {
    EXPECT_EQ(export_builtin_strategy_source("turtle_breakout@c1"), export_builtin_strategy_source("turtle_breakout"));
    for (const char* id : {"custom_code", "custom_code@a1", "vp_pullback_research", "", "Turtle_breakout"}) {
        const std::string base = std::string(id).substr(0, std::string(id).find('@'));
        try {
            export_builtin_strategy_source(id);
            ADD_FAILURE() << id << " was exported";
        } catch (const StrategyExportError& e) {
            EXPECT_EQ(e.message(), "不支持导出的内置策略：" + base);
        }
    }
}

struct RewriteCase {
    const char* name;
    const char* source;
    FunctionExportOptions options;
    const char* want;
};

TEST(StrategyExport, FunctionTextsAreRewrittenIntoSandboxForm) {
    const std::vector<RewriteCase> cases = {
        {"annotations", "def f(a: int, /, b: 'x' = 1, *args: str, c: float, **kw: dict) -> list:\n"
                        "    x: int\n    y: float = 2.0\n    return [a, b, c, y]\n",
         {}, "def f(a, /, b=1, *args, c, **kw):\n    y = 2.0\n    return [a, b, c, y]"},
        {"nested", "def f(df):\n    def g(v: int) -> int:\n        z: int = v\n        return z\n    return g(1)\n",
         {.rename_to = "strategy"},
         "def strategy(df):\n\n    def g(v):\n        z = v\n        return z\n    return g(1)"},
        {"context", "def f(ctx, other):\n    ctx.a = ctx.b + other.ctx.c + other.d\n    del ctx.e\n"
                    "    return PullbackContext(close=ctx.close, k=other.PullbackContext(1))\n",
         {.rewrite_ctx = true},
         "def f(ctx, other):\n    ctx['a'] = ctx['b'] + other.ctx.c + other.d\n    del ctx['e']\n"
         "    return dict(close=ctx['close'], k=other.PullbackContext(1))"},
        {"without_rewrite", "def f(ctx):\n    return PullbackContext(a=ctx.a)\n", {},
         "def f(ctx):\n    return PullbackContext(a=ctx.a)"},
        {"frozen_defaults",
         "def f(df, progress_callback: int = 3, parameters: dict = None, *rest, k=1):\n"
         "    p = merge_runtime_parameters('x', parameters)\n    q = other.merge_runtime_parameters(1)\n"
         "    return p, q\n",
         {.rename_to = "strategy", .fixate_quality_defaults = true},
         "def strategy(df, progress_callback=None, *rest, k=1):\n    p = dict(PULLBACK_QUALITY_DEFAULTS)\n"
         "    q = other.merge_runtime_parameters(1)\n    return (p, q)"},
        {"indented", "    def f():\n        '''Kept.'''\n        # dropped\n        return 1\n", {},
         "def f():\n    \"\"\"Kept.\"\"\"\n    return 1"},
    };
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(export_function_text(c.name, c.source, c.options), c.want);
    }
}

TEST(StrategyExport, OnlyPlainFunctionsCanBeExported) {
    for (const char* source : {"async def f(df):\n    return []\n", "class f:\n    pass\n", "x = 1\n", ""}) {
        try {
            export_function_text("f", source);
            ADD_FAILURE() << source;
        } catch (const StrategyExportError& e) {
            EXPECT_EQ(e.message(), "无法导出：f 不是普通函数") << source;
        }
    }
    EXPECT_THROW(export_function_source("no_such_function"), StrategySourceMissingError);
    EXPECT_TRUE(export_function_source("pullback_ma", {.rename_to = "strategy"})
                    .starts_with("def strategy(df, progress_callback=None):\n"));
}

TEST(StrategyExport, ReferencedNamesAreNameNodesOnly) {
    EXPECT_EQ(referenced_names("def f(p, *, k=1):\n    a = b(c.d, e=g)\n    return 'h' + a\n"),
              (std::set<std::string>{"a", "b", "c", "g"}));
    EXPECT_EQ(referenced_names(""), std::set<std::string>{});
}

}  // namespace
}  // namespace orrery::backtest
