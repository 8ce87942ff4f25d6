// The research tools over the workshop and the library: factor gates and library, composition,
// ablation, library queries, and the registry that lists and calls all 21 tools.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "demo_data/demo_data.h"
#include "fixtures/install_tree.h"
#include "orrery/ai/tools/compose.h"
#include "orrery/ai/tools/expr.h"
#include "orrery/ai/tools/factor.h"
#include "orrery/ai/tools/library.h"
#include "orrery/ai/tools/registry.h"
#include "orrery/ai/tools/run.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/utf8.h"
#include "orrery/workshop/compiler.h"

namespace orrery::ai::tools {
namespace {

using support::NaiveTime;

// A frame of `n` bars whose close is above its open exactly on the rows in `up`.
frame::BarFrame signal_frame(std::size_t n, const std::vector<std::size_t>& up) {
    std::vector<double> open(n, 100.0), close(n, 99.0), high(n, 101.0), low(n, 98.0);
    for (const std::size_t i : up) close[i] = 100.5;
    std::vector<NaiveTime> times(n);
    for (std::size_t i = 0; i < n; ++i) times[i] = NaiveTime::from_nanos(NaiveTime::from_fields(2020, 1, 1).nanos() + int64_t(i) * NaiveTime::kNanosPerDay);
    frame::BarFrame df;
    df.set_times(std::move(times));
    df.set_numbers("open", open);
    df.set_numbers("high", high);
    df.set_numbers("low", low);
    df.set_numbers("close", close);
    df.set_numbers("volume", std::vector<double>(n, 10.0));
    return df;
}

// ---- factor gates --------------------------------------------------------------------------------

TEST(FutureGate, CutsAndFindings) {
    const frame::BarFrame sample = sample_df();
    const Gate clean = check_no_future_function("C > MA(C, 20)", sample);
    EXPECT_TRUE(clean.通过);
    EXPECT_EQ(clean.说明, "扰动法逐个子表达式实测通过：只看过去，没偷看未来");
    // Too few rows for any cut: passes without evaluating the parts.
    EXPECT_TRUE(check_no_future_function("REF(C, -1) > C", sample_df(33)).通过);
    const Gate only_last = check_no_future_function("REF(C, -1) > C", sample_df(34));
    EXPECT_FALSE(only_last.通过);
    EXPECT_NE(only_last.说明.find("只改动第 30 根之后的行情"), std::string::npos) << only_last.说明;

    const Gate next_close = check_no_future_function("REF(C, -1) > C", sample);
    EXPECT_EQ(next_close.名称, "未来函数检查");
    EXPECT_EQ(next_close.说明.rfind("★ 偷看了未来：只改动第 600 根之后的行情（之前一个数没动），第 599 根的值就跟着变了（未来涨→np.float64(", 0), 0u)
        << next_close.说明;

    // The look-ahead hidden inside a comparison is found in its part.
    const Gate hidden = check_no_future_function("C > REF(HHV(H,5),-3)", sample);
    EXPECT_EQ(hidden.说明.rfind("★ 偷看了未来：表达式里的 `REF(HHV(H, 5), -3)` 只改动第 600 根之后的行情（之前一个数没动），第 597 根", 0), 0u)
        << hidden.说明;
    // Scale-free look-ahead only the cut frame shows.
    const Gate truncated = check_no_future_function("REF(C > O, -1)", sample);
    EXPECT_EQ(truncated.说明.rfind("★ 偷看了未来：只喂前 600 根时，第 599 根的值就变了（全量=np.float64(", 0), 0u) << truncated.说明;
    EXPECT_NE(truncated.说明.find(" vs 截断=np.float64(nan)）。"), std::string::npos);

    EXPECT_EQ(check_no_future_function("1 + 2", sample).说明, "没法求值：表达式算出来是个常数，不随行情变化——那不是因子");
    EXPECT_EQ(check_no_future_function("FOO(C)", sample).说明.rfind("没法求值：不认识的函数：FOO", 0), 0u);
    EXPECT_THROW(check_no_future_function("MA(C)", sample), ExprEvalError);
}

TEST(SignalGate, Bounds) {
    struct Case {
        std::size_t rows;
        std::size_t signals;
        bool ok;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{
             {1200, 0, false, "1200 根K线一次都没发信号——这因子没用"},
             {1200, 1, true, "发了 1 次（0.08%），合理"},
             {1200, 600, true, "发了 600 次（50.00%），合理"},
             {1200, 601, false, "发了 601 次（50.1%），几乎根根都发——这是「状态」不是「事件」，要么该套 CROSS，要么条件写漏了"},
             {2001, 1, false, "只发了 1 次（0.050%），样本太少，验证不了"},
         }) {
        std::vector<std::size_t> up;
        for (std::size_t i = 0; i < c.signals; ++i) up.push_back(i);
        const Gate g = check_signal_count("C > O", signal_frame(c.rows, up));
        EXPECT_EQ(g.名称, "信号数合理");
        EXPECT_EQ(g.通过, c.ok) << c.text;
        EXPECT_EQ(g.说明, c.text);
    }
    EXPECT_EQ(check_signal_count("1 + 1", signal_frame(10, {})).说明, "没法求值：表达式算出来是个常数，不随行情变化——那不是因子");
}

TEST(SimilarityGate, TextsSignalsAndTheLibrary) {
    testkit::InstallTree tree;
    EXPECT_EQ(normalize_expression("MA(C,20) > MA(C,30)"), "MA(C,#)>MA(C,#)");
    EXPECT_EQ(normalize_expression("ma(c, 5.5)>ref(c,1)"), "MA(C,#)>REF(C,#)");
    EXPECT_EQ(normalize_expression("20 30"), "##");
    EXPECT_EQ(normalize_expression("CROSS(C, HV(C, {N}))"), "CROSS(C,HV(C,{N}))");
    EXPECT_EQ(normalize_expression("straße ²3\nx"), "STRASSE#\nX");

    const Gate copy = check_similarity("CROSS(C, HV(C, 55))");
    EXPECT_FALSE(copy.通过);
    EXPECT_EQ(copy.说明, "库里可能已经有了：「突破N日最高」写法相似 88%：CROSS(C, HV(C, {N}))");
    const std::size_t builtins = existing_factors().size();
    const Gate fresh = check_similarity("(H - L) > 3 * ABS(C - O)");
    EXPECT_TRUE(fresh.通过);
    EXPECT_EQ(fresh.说明, "与现有 " + std::to_string(builtins) + " 个因子都不重复");

    // A saved factor firing on the same bars is a signal hit, whatever its spelling.
    const frame::BarFrame sample = sample_df();
    save_factor("阳线放量", "(C > O) & (V > MA(V, 20))", "entry", Json(), "", &sample, true);
    const Gate same = check_similarity("(V > MA(V, 20)) & (O < C)", &sample);
    EXPECT_EQ(same.说明, "库里可能已经有了：「阳线放量」信号重合 100%（拼法不同但发的是同一批信号）");
    // Without bars only the text counts.
    EXPECT_TRUE(check_similarity("(V > MA(V, 20)) & (O < C)").通过);
}

TEST(FactorCheck, GatesRecordsAndReport) {
    testkit::InstallTree tree;
    const FactorCheck syntax = check_factor("C >");
    EXPECT_FALSE(syntax.通过);
    ASSERT_EQ(syntax.闸.size(), 1u);
    EXPECT_EQ(syntax.闸[0].名称, "语法");
    const FactorCheck future = check_factor("REF(C, -1) > C");
    ASSERT_EQ(future.闸.size(), 4u);
    EXPECT_FALSE(future.通过);
    EXPECT_TRUE(future.闸[0].通过);
    EXPECT_FALSE(future.闸[1].通过);
    const auto report = support::split(future.报告(), "\n");
    ASSERT_EQ(report.size(), 4u);
    EXPECT_EQ(report[0], "✔ 语法　白名单通过");
    EXPECT_EQ(report[1].rfind("✘ 未来函数检查　★ 偷看了未来：", 0), 0u);
    ASSERT_FALSE(future.问题().empty());
    EXPECT_EQ(future.问题()[0].rfind("未来函数检查：", 0), 0u);
    const Json json = call("check_factor", {{"expression", "CROSS(MA(C, 5), MA(C, 20))"}}).json();
    EXPECT_EQ(json["闸"].size(), 4u);
    EXPECT_EQ(json["报告"].get<std::string>().rfind("✔ 语法", 0), 0u);
}

TEST(FactorLibrary, SavesAndRefusals) {
    testkit::InstallTree tree;
    std::filesystem::remove_all(tree.config_dir());
    EXPECT_TRUE(load_saved_factors().empty());
    // Gate ③ fails (a state, not an event): refused even with force, nothing written.
    try {
        save_factor("状态", "C > 0", "entry", Json(), "", nullptr, true);
        ADD_FAILURE();
    } catch (const FactorRefused& e) {
        const auto lines = support::split(e.message(), "\n");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "因子没过闸，不许入库：");
        EXPECT_EQ(lines[1].rfind("✘ 信号数合理：发了 ", 0), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(FACTORS_PATH()));
    // Only the similarity gate fails: force stores it; the first save creates config/ and the file.
    EXPECT_THROW(save_factor("突破55", "CROSS(C, HV(C, 55))"), FactorRefused);
    const Json first = save_factor("突破55", "CROSS(C, HV(C, 55))", "entry", Json{{"N", 55}}, "试试", nullptr, true);
    EXPECT_EQ(first["id"].get<std::string>().size(), 13u);
    EXPECT_EQ(first["来源"], "用户/AI");
    const std::string text = support::read_file(FACTORS_PATH());
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(support::json_loads(text), (Json{{"factors", Json::array({first})}}));
    // The same expression again: one record, the later fields, at the end; the id is the same.
    save_factor("别的", "CROSS(MA(C, 5), MA(C, 20))", "entry", Json(), "", nullptr, true);
    const Json again = save_factor("突破55改", "CROSS(C, HV(C, 55))", "filter", Json(), "", nullptr, true);
    EXPECT_EQ(again["id"], first["id"]);
    const std::vector<Json> saved = load_saved_factors();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved.back()["名字"], "突破55改");
    EXPECT_EQ(saved.back()["params"], Json::object());

    // An id already held by another expression: the next free one, the other record untouched.
    Json foreign = saved.back();
    foreign["表达式"] = "某个别的表达式";
    support::write_text_atomic(FACTORS_PATH(), support::json_dumps(Json{{"factors", Json::array({foreign})}}));
    const Json moved = save_factor("突破55", "CROSS(C, HV(C, 55))", "entry", Json(), "", nullptr, true);
    EXPECT_NE(moved["id"], foreign["id"]);
    EXPECT_EQ(load_saved_factors().front(), foreign);

    // A library that cannot be read is kept aside before the save replaces it.
    support::write_text_atomic(FACTORS_PATH(), "\xEF\xBB\xBF{\"factors\": []}");
    EXPECT_TRUE(load_saved_factors().empty());
    save_factor("突破55", "CROSS(C, HV(C, 55))", "entry", Json(), "", nullptr, true);
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(tree.config_dir())) {
        kept |= entry.path().filename().string().rfind("factors.json.unreadable-", 0) == 0;
    }
    EXPECT_TRUE(kept);
}

TEST(FactorLibrary, SampleFrame) {
    const frame::BarFrame df = sample_df();
    ASSERT_EQ(df.rows(), 1200u);
    EXPECT_EQ(df.times().front().to_string(), "2020-01-01 00:00:00");
    EXPECT_EQ(df.times().back().to_string(), "2023-04-14 00:00:00");
    EXPECT_EQ(df.texts("symbol").front(), "RB9999");
    for (std::size_t i = 0; i < df.rows(); ++i) {
        EXPECT_GE(df.numbers("high")[i], std::max(df.numbers("open")[i], df.numbers("close")[i]));
        EXPECT_LE(df.numbers("low")[i], std::min(df.numbers("open")[i], df.numbers("close")[i]));
    }
    EXPECT_EQ(sample_df(), df);
    EXPECT_FALSE(sample_df(1200, 1) == df);
    // Peaked, heavy-tailed volume: a surge factor fires.
    EXPECT_TRUE(check_signal_count("V > MA(V, 20) * 1.7", df).通过);
}

// ---- composition -----------------------------------------------------------------------------

Json module(const char* id, Json params = Json::object()) { return Json{{"id", id}, {"params", params}}; }

Json turtle_modules() {
    return Json::array({module("entry_break_high", Json{{"N", 20}}), module("exit_reverse_signal")});
}

TEST(Compose, ProblemsNamesAndSaving) {
    testkit::InstallTree tree;
    EXPECT_EQ(compose_strategy(Json::array()),
              (Json{{"问题", Json::array({"还没选进场条件（至少勾1个）", "还没选出场条件（至少勾1个；双向反手也请勾上“反向信号出场”）"})}}));
    EXPECT_EQ(compose_strategy(Json::array({module("entry_break_high"), module("nope")})),
              (Json{{"问题", Json::array({"不认识的因子：nope（先 save_factor 入库，或查 list_factors）"})}}));
    EXPECT_EQ(compose_strategy(turtle_modules(), "sideways")["问题"][0], "方向必须是 双向反手/只做多/只做空");

    const Json named = compose_strategy(turtle_modules(), "both", "and", "我的海龟");
    std::vector<std::string> keys;
    for (const auto& [k, _] : named.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"名字", "白话", "源码", "combo", "问题"}));
    EXPECT_EQ(named["名字"], "我的海龟");
    const Json unnamed = compose_strategy(turtle_modules());
    EXPECT_EQ(unnamed["名字"], workshop::auto_name(unnamed["combo"]));
    EXPECT_EQ(unnamed["白话"], workshop::combo_summary(unnamed["combo"]));

    // The same combo twice: the same id, the file rewritten; a suffix is taken as given.
    const std::string id = save_strategy(unnamed["combo"]);
    EXPECT_EQ(id.rfind("custom_code@ai_", 0), 0u);
    EXPECT_EQ(id.size(), std::string("custom_code@ai_").size() + 6);
    EXPECT_EQ(save_strategy(unnamed["combo"]), id);
    EXPECT_EQ(save_strategy(unnamed["combo"], "ablation_全量"), "custom_code@ablation_全量");
    EXPECT_TRUE(std::filesystem::exists(backtest::custom_strategy_path("custom_code@ablation_全量")));

    // Another strategy in the digest's file is never replaced: the next free number is taken.
    const std::filesystem::path held = backtest::custom_strategy_path(id);
    const std::string other = "def strategy(df, progress_callback=None):\n    return []\n";
    support::write_text_atomic(held, other);
    const std::string next = save_strategy(unnamed["combo"]);
    EXPECT_NE(next, id);
    EXPECT_EQ(support::read_file(held), other);

    try {
        save_strategy(Json{{"name", "x"}, {"direction", "both"}, {"modules", Json::array()}});
        ADD_FAILURE();
    } catch (const ComboRefused& e) {
        EXPECT_EQ(std::string(e.what()).rfind("组合有问题，不许存：还没选进场条件", 0), 0u);
    }
}

TEST(Ablation, RowsAndConclusions) {
    for (const auto& [delta, verdict] : {std::pair{0.0099, "没在干活，可以删"}, std::pair{-0.0099, "没在干活，可以删"},
                                         std::pair{0.01, "拿掉更好，是负担"}, std::pair{-0.01, "确实在干活"},
                                         std::pair{-0.5, "确实在干活"}}) {
        EXPECT_EQ(ablation_conclusion(delta), verdict) << delta;
    }
    testkit::InstallTree tree;
    backtest::set_child_executable(ORRERY_EXECUTABLE);
    // Daily demo bars of RB9999 in the market-history database.
    demo::DemoOptions options;
    options.trading_days = 400;
    options.symbols = {"RB9999"};
    options.write_csv = false;
    demo::generate_demo_data(tree.root(), options);
    const Json modules = Json::array({module("entry_break_high", Json{{"N", 20}}), module("filter_trend_gate"),
                                      module("exit_stop_atr")});
    const Json rows = ablation(modules, "RB9999", "1交易日", "both");
    ASSERT_EQ(rows.size(), 3u) << rows.dump();
    EXPECT_EQ(rows[0]["组合"], "全量");
    EXPECT_EQ(rows[1]["组合"], "去掉_filter_trend_gate");
    EXPECT_EQ(rows[2]["组合"], "去掉_exit_stop_atr");
    EXPECT_TRUE(rows[1].contains("影响"));
    EXPECT_EQ(rows[1]["结论"], ablation_conclusion(rows[1]["收益率"].get<double>() - rows[0]["收益率"].get<double>()));
    // Removing the exit leaves no exit: a problem row without verdict.
    EXPECT_TRUE(rows[2].contains("问题"));
    EXPECT_FALSE(rows[2].contains("影响"));
    EXPECT_TRUE(std::filesystem::exists(backtest::custom_strategy_path("custom_code@ablation_全量")));
    // A full composition with problems: only its row carries them.
    const Json broken = ablation(Json::array({module("entry_break_high")}), "RB9999");
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0]["组合"], "全量");
    EXPECT_TRUE(broken[0].contains("问题"));
}

// ---- library queries -------------------------------------------------------------------------

class LibraryTest : public testing::Test {
protected:
    LibraryTest() {
        // Every built-in hidden, then three groups of our own.
        Json state = strategy_tree_model::default_tree_state();
        for (Json& group : state["groups"]) {
            for (Json& entry : group["strategies"]) entry["hidden"] = true;
        }
        auto entry = [](const std::string& id, const std::string& name, const std::string& note, bool hidden = false) {
            return Json{{"instance_id", id}, {"base_id", "custom_code"}, {"name", name}, {"builtin", false},
                        {"hidden", hidden}, {"note", note}, {"parent_instance_id", ""}, {"iteration_note", ""}};
        };
        state["groups"].push_back(Json{{"name", "经典策略组"}, {"strategies", Json::array({
            entry("custom_code@a", "均线金叉", "快线上穿慢线做多"), entry("custom_code@b", "均线死叉", "快线下穿慢线做空")})}});
        state["groups"].push_back(Json{{"name", "突破组"}, {"strategies", Json::array({
            entry("custom_code@c", "海龟突破", "突破二十日高点入场，跌破十日低点离场"), entry("custom_code@d", "布林突破", ""),
            entry("custom_code@e", "通道突破", "唐奇安通道"), entry("custom_code@f", "放量突破", "成交量放大确认"),
            entry("custom_code@g", "缺口突破", "跳空缺口")})}});
        state["groups"].push_back(Json{{"name", "回调组"}, {"strategies", Json::array({
            entry("custom_code@h", "均线回调", "回踩均线再起"), entry("custom_code@i", "深度回调", ""),
            entry("custom_code@x", "隐藏的", "不该出现", true)})}});
        strategy_tree_model::save_tree_state(state);
    }
    testkit::InstallTree tree;
};

TEST_F(LibraryTest, StrategiesSimilarityCodeAndStats) {
    EXPECT_EQ(list_strategies().size(), 9u);
    EXPECT_EQ(list_strategies("", "经典").size(), 2u);
    EXPECT_EQ(list_strategies("唐奇安").size(), 1u);
    EXPECT_EQ(list_strategies("均线", "回调").size(), 1u);
    const Json first = list_strategies().front();
    std::vector<std::string> keys;
    for (const auto& [k, _] : first.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "名字", "分组", "base_id", "介绍", "父策略", "迭代说明"}));

    EXPECT_EQ(find_similar_strategies(""), Json::array());
    const Json verbatim = find_similar_strategies("二十日高点");
    ASSERT_FALSE(verbatim.empty());
    EXPECT_EQ(verbatim[0]["id"], "custom_code@c");
    EXPECT_EQ(verbatim[0]["相似度"], 0.9);
    EXPECT_EQ(find_similar_strategies("均线", 0), Json::array());
    const Json all = find_similar_strategies("均线", std::nullopt);
    const Json capped = find_similar_strategies("均线", 1);
    const Json fewer = find_similar_strategies("均线", -1);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(capped.size(), 1u);
    EXPECT_EQ(fewer.size(), all.size() - 1);
    for (const Json& hit : all) EXPECT_NE(hit["id"], "custom_code@x");

    support::write_text_atomic(backtest::custom_strategy_path("custom_code@x"), "# 隐藏的也能读\n");
    EXPECT_EQ(read_strategy_code("custom_code@x"), "# 隐藏的也能读\n");
    EXPECT_EQ(read_strategy_code("turtle_breakout"), "");

    const Json stats = library_stats();
    EXPECT_EQ(stats["策略数"], 9);
    EXPECT_EQ(stats["分组"], (Json{{"突破组", 5}, {"经典策略组", 2}, {"回调组", 2}}));
    EXPECT_EQ(stats["内置因子"].get<int64_t>() + stats["后加因子"].get<int64_t>(), stats["因子数"].get<int64_t>());
    EXPECT_EQ(stats["因子数"], list_factors().size());
    for (const Json& exit : list_factors("exit")) {
        EXPECT_EQ(exit["cat"], "exit");
        if (exit["来源"] == "内置") {
            EXPECT_EQ(exit["表达式"], "");
        }
    }
}

TEST_F(LibraryTest, EveryChangeOfTheTreeFileIsSeenByTheNextQuery) {
    ASSERT_EQ(find_similar_strategies("海龟突破")[0]["id"], "custom_code@c");
    const std::filesystem::path path = strategy_tree_model::TREE_STATE_PATH();
    const std::string before = support::read_file(path);
    // Same length, same file: "海龟" becomes "乌龟" by a write in place.
    std::string renamed = before;
    renamed.replace(renamed.find("海龟突破", renamed.find("custom_code@c")), std::string("海龟").size(), "乌龟");
    ASSERT_EQ(renamed.size(), before.size());
    {
        std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out << renamed;
    }
    EXPECT_EQ(find_similar_strategies("乌龟突破")[0]["名字"], "乌龟突破");
    // An atomic rewrite that hides the entry.
    Json state = strategy_tree_model::load_tree_state();
    for (Json& group : state["groups"]) {
        for (Json& entry : group["strategies"]) {
            if (entry["instance_id"] == "custom_code@c") entry["hidden"] = true;
        }
    }
    strategy_tree_model::save_tree_state(state);
    EXPECT_EQ(list_strategies().size(), 8u);
    for (const Json& hit : find_similar_strategies("乌龟突破", std::nullopt)) EXPECT_NE(hit["id"], "custom_code@c");
    // No file: the built-in tree.
    std::filesystem::remove(path);
    std::size_t builtins = 0;
    const Json defaults = strategy_tree_model::default_tree_state();
    for (const Json& group : defaults["groups"]) {
        for (const Json& entry : group["strategies"]) builtins += entry["hidden"] == true ? 0 : 1;
    }
    ASSERT_NE(builtins, 8u);
    EXPECT_EQ(list_strategies().size(), builtins);
}

// ---- the registry ----------------------------------------------------------------------------

TEST(Registry, TwentyOneToolsInNameOrder) {
    const std::vector<Tool> tools = list_tools();
    std::vector<std::string> names;
    for (const Tool& t : tools) names.push_back(t.name);
    const std::vector<std::string> expected = {
        "ablation", "attempt_count", "check_factor", "check_failure_history", "compose_strategy", "diagnose_strategy",
        "find_similar_strategies", "library_stats", "list_factors", "list_strategies", "multiple_testing_warning",
        "read_knowledge", "read_ledger", "read_strategy_code", "record_attempt", "record_factor_effect", "record_failure",
        "run_backtest", "run_matrix", "save_factor", "save_strategy"};
    EXPECT_EQ(names, expected);
    auto signature = [&](const std::string& name) {
        return std::find_if(tools.begin(), tools.end(), [&](const Tool& t) { return t.name == name; })->signature();
    };
    EXPECT_EQ(signature("library_stats"), "library_stats() -> 'dict'");
    EXPECT_EQ(signature("run_backtest"),
              "run_backtest(instance_id: 'str', symbol: 'str', period: 'str' = '1交易日', years: 'int | None' = None, "
              "df: 'BarFrame | None' = None, 策略名: 'str' = '', 滑点: 'int' = 0, segment: 'str | None' = None) -> '跑批结果'");
    EXPECT_EQ(signature("multiple_testing_warning"),
              "multiple_testing_warning(试验次数: 'int', 观察到的提升: 'float', 噪音水平: 'float' = 0.02) -> 'dict'");
    EXPECT_EQ(signature("save_factor"),
              "save_factor(name: 'str', expression: 'str', cat: 'str' = 'entry', params: 'dict | None' = None, why: 'str' = '', "
              "df: 'BarFrame | None' = None, force: 'bool' = False) -> 'dict'");

    try {
        call("abc");
        ADD_FAILURE();
    } catch (const ToolNotFound& e) {
        EXPECT_EQ(e.message(), "没有这个工具：'abc'。可用：" + support::join(expected, ", "));
    }
    try {
        tool(*registered_tool("record_attempt"));
        ADD_FAILURE();
    } catch (const ToolNameTaken& e) {
        EXPECT_EQ(e.message(), "工具重名：record_attempt");
    }
    EXPECT_THROW(call("attempt_count", {{"until", "x"}}), ToolArgumentError);
    EXPECT_THROW(call("read_strategy_code"), ToolArgumentError);
}

TEST(Registry, TheResearchSegmentIsTheDefaultOfTheBacktestTools) {
    testkit::InstallTree tree;
    const frame::BarFrame df = signal_frame(40, {1, 2});  // every bar in 2020: nothing left in 研究
    EXPECT_THROW(call("run_backtest", {{"instance_id", "candle_color_test"}, {"symbol", "RB9999"}, {"df", ToolValue::argument(df)}}),
                 Error);
    try {
        call("run_backtest", {{"instance_id", "candle_color_test"}, {"symbol", "RB9999"}, {"df", ToolValue::argument(df)}});
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "RB9999 在研究段无数据（该品种上市晚于段界）");
    }
    // An explicit segment stays as given, an empty one included (an unknown segment name).
    EXPECT_THROW(call("run_backtest", {{"instance_id", "candle_color_test"}, {"symbol", "RB9999"},
                                       {"df", ToolValue::argument(df)}, {"segment", ""}}),
                 Error);
    frame::BarFrame named = df;
    named.set_texts("symbol", std::vector<std::string>(named.rows(), "RB9999"));
    EXPECT_NO_THROW(call("run_backtest", {{"instance_id", "candle_color_test"}, {"symbol", "RB9999"},
                                          {"df", ToolValue::argument(named)}, {"segment", "验证"}}));
}

}  // namespace
}  // namespace orrery::ai::tools
