// The research tools that need no workshop: diagnosis, attempt ledger, knowledge base, backtests.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "demo_data/demo_data.h"
#include "fixtures/install_tree.h"
#include "orrery/ai/tools/diagnose.h"
#include "orrery/ai/tools/knowledge.h"
#include "orrery/ai/tools/ledger.h"
#include "orrery/ai/tools/registry.h"
#include "orrery/ai/tools/run.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"
#include "research/research_testing.h"

namespace orrery::ai::tools {
namespace {

using backtest::Trade;
using support::NaiveTime;

Trade trade(double pnl, const std::string& entry_reason = "", const std::string& reason = "", int64_t bars = 1,
            const std::string& direction = "多", const char* entry = "2021-01-20 09:00:00") {
    Trade t;
    t.entry_time = NaiveTime::parse(entry);
    t.exit_time = NaiveTime::parse(entry);
    t.direction = direction;
    t.pnl = pnl;
    t.bars = bars;
    t.reason = reason;
    t.entry_reason = entry_reason;
    return t;
}

std::vector<std::string> dimensions(const 病历& record) {
    std::vector<std::string> out;
    for (const auto& item : record.诊断) out.push_back(item.维度);
    return out;
}

// ---- diagnosis ---------------------------------------------------------------------------------

TEST(Diagnose, NoTradesAndSingleTrades) {
    const 病历 none = diagnose_strategy({});
    EXPECT_EQ(none.策略, "未命名");
    EXPECT_EQ(none.总笔数, 0);
    ASSERT_EQ(none.诊断.size(), 1u);
    EXPECT_EQ(none.诊断[0].维度, "样本");
    EXPECT_EQ(none.诊断[0].证据, Json::object());
    EXPECT_EQ(none.报告(), "【未命名】病历　共 0 笔\n  · 样本：一笔都没有——这策略根本没触发\n      → 深挖方向：进场条件是不是太苛刻了？先放宽看看有没有信号");
    EXPECT_EQ(none.深挖方向清单(), std::vector<std::string>{"进场条件是不是太苛刻了？先放宽看看有没有信号"});

    const 病历 one_win = diagnose_strategy({trade(500)}, "甲");
    EXPECT_EQ(dimensions(one_win), std::vector<std::string>{"靠什么赚"});
    EXPECT_EQ(one_win.诊断[0].结论, "最赚的一笔占全部盈利的 100%（1 笔盈利，胜率 100%）");
    const 病历 one_loss = diagnose_strategy({trade(-500)}, "甲");
    EXPECT_TRUE(one_loss.诊断.empty());
    EXPECT_EQ(one_loss.报告(), "【甲】病历　共 1 笔");
    EXPECT_TRUE(diagnose_strategy({trade(0), trade(0)}).诊断.empty());
}

TEST(Diagnose, FindingsAndEvidence) {
    const 病历 five = diagnose_strategy({trade(300), trade(100), trade(-50), trade(-50), trade(0)});
    ASSERT_FALSE(five.诊断.empty());
    EXPECT_EQ(five.诊断[0].结论, "最赚的一笔占全部盈利的 75%（2 笔盈利，胜率 40%）");
    EXPECT_EQ(five.诊断[0].深挖方向, "怎么让大肉拿更久（跟踪止盈放宽？）");
    EXPECT_EQ(five.诊断[0].证据, (Json{{"最大单笔", 300.0}, {"毛盈利", 400.0}, {"净盈亏", 300.0}, {"占比", 0.75}}));
    // Exactly a quarter: the dispersed direction.
    EXPECT_EQ(diagnose_strategy({trade(100), trade(100), trade(100), trade(100)}).诊断[0].深挖方向,
              "盈利来源分散，靠的是稳定小赚——别乱加止盈");

    // Entry and exit groups, the streak, hold times and the one-sided direction, all at once.
    const std::vector<Trade> trades = {
        trade(900, "突破", "跟踪止盈", 20, "多", "2021-01-04 09:00:00"),
        trade(-100, "回踩", "止损", 2, "空", "2021-01-20 09:00:00"),
        trade(-200, "回踩", "止损", 3, "空", "2021-01-21 09:00:00"),
        trade(-300, "", "止损", 4, "空", "2021-01-22 09:00:00"),
        trade(400, "突破", "跟踪止盈", 10, "多", "2021-01-25 09:00:00"),
    };
    const 病历 record = diagnose_strategy(trades, "测试策略");
    EXPECT_EQ(dimensions(record), (std::vector<std::string>{"靠什么赚", "怎么亏的", "出场亏在哪", "连亏集中在哪", "什么时候亏", "方向偏科"}));
    EXPECT_EQ(record.诊断[1].结论, "「回踩」这类进场占了亏损的 50%（2 笔，净 -300——**整体是亏的**）");
    EXPECT_EQ(record.诊断[1].深挖方向, "怎么过滤掉「回踩」里的假信号");
    EXPECT_EQ(record.诊断[2].结论, "「止损」平掉的 3 笔合计 -600");
    EXPECT_EQ(record.诊断[3].结论, "最长连亏 3 笔，从 2021-01-20 开始");
    EXPECT_EQ(record.诊断[3].证据, (Json{{"连亏笔数", 3}, {"起始", "2021-01-20"}}));
    EXPECT_EQ(record.诊断[4].结论, "亏损单平均只拿 3 根，盈利单拿 15 根——亏的都是被快速扫掉的");
    EXPECT_EQ(record.诊断[5].结论, "做多赚 1300，做空亏 -600");
    EXPECT_EQ(record.诊断[5].深挖方向, "这策略是不是只该做多？还是做空要换一套参数");

    // Every entry group profitable while some trades lose: the profitable wording.
    const 病历 mixed = diagnose_strategy({trade(500, "甲"), trade(-100, "甲"), trade(300, "乙"), trade(-50, "乙")});
    EXPECT_EQ(mixed.诊断[1].结论, "亏损里有 33% 来自「乙」这类进场，不过它整体仍是**赚的**（2 笔，净 +250）");
    // Hold times at exactly 0.6: no finding; a streak of 2: none.
    const 病历 edge = diagnose_strategy({trade(10, "", "", 10), trade(-10, "", "", 6), trade(-10, "", "", 6)});
    EXPECT_EQ(dimensions(edge), std::vector<std::string>{"靠什么赚"});
}

TEST(Diagnose, ThroughTheRegistryWithTradesAsMaps) {
    Json trades = Json::array({trade_to_json(trade(100)), trade_to_json(trade(-50))});
    const ToolValue value = call("diagnose_strategy", {{"trades", trades}, {"策略名", "甲"}});
    const 病历* record = value.get<病历>();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->总笔数, 2);
    EXPECT_EQ(value.json()["报告"], record->报告());
}

// ---- attempt ledger ----------------------------------------------------------------------------

TEST(AttemptLedger, RecordsReadsAndCounts) {
    testkit::InstallTree tree;
    EXPECT_EQ(read_ledger(), Json::array());
    EXPECT_EQ(attempt_count(), 0);
    const Json first = record_attempt("custom_code@a1", "RB9999", "15", 0.123456, 0.05, 7);
    EXPECT_EQ(first["收益率"], 0.1235);
    EXPECT_EQ(first["笔数"], 7);
    EXPECT_EQ(first["谁发起"], "AI");
    EXPECT_EQ(first["结论"], "");
    record_attempt("turtle_breakout", "RB9999", "1交易日", -0.01);
    record_attempt("custom_code@a2", "I9999", "15", 0.2);
    EXPECT_EQ(read_ledger("custom_code").size(), 2u);
    EXPECT_EQ(read_ledger("", "RB9999").size(), 2u);
    EXPECT_EQ(read_ledger("custom_code", "RB").size(), 0u);
    EXPECT_EQ(read_ledger().size(), 3u);
    EXPECT_EQ(attempt_count(first["时间"].get<std::string>()), 3);
    EXPECT_EQ(attempt_count("9999"), 0);
    // Through the registry: conversions as Python's float() and int(); a bad number writes nothing.
    const Json via = call("record_attempt", {{"策略", "s"}, {"品种", "p"}, {"周期", "15"}, {"收益率", "0.5"}, {"笔数", 7.9}}).json();
    EXPECT_EQ(via["笔数"], 7);
    EXPECT_THROW(call("record_attempt", {{"策略", "s"}, {"品种", "p"}, {"周期", "15"}, {"收益率", "abc"}}), ToolArgumentError);
    EXPECT_EQ(attempt_count(), 4);
}

TEST(AttemptLedger, DamagedFilesAreKeptAsideAndWritersSerialised) {
    testkit::InstallTree tree;
    support::write_text_atomic(LEDGER_PATH(), "\xEF\xBB\xBF{\"尝试\": []}");
    EXPECT_EQ(attempt_count(), 0);
    record_attempt("a", "b", "c", 0.1);
    EXPECT_EQ(attempt_count(), 1);
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(tree.runtime_dir())) {
        kept |= entry.path().filename().string().rfind("research-ledger.json.unreadable-", 0) == 0;
    }
    EXPECT_TRUE(kept);
    // Other top-level keys are dropped by the next recording, as the ledger holds only its list.
    support::write_text_atomic(LEDGER_PATH(), R"({"尝试": [], "旧键": 1})");
    record_attempt("a", "b", "c", 0.1);
    EXPECT_EQ(support::load_json_file(LEDGER_PATH()), (Json{{"尝试", read_ledger()}}));
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 10; ++i) record_attempt("并发", "RB9999", "15", 0.01);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(read_ledger("并发").size(), 60u);
}

TEST(AttemptLedger, MultipleTestingWarning) {
    struct Case {
        int64_t n;
        double lift;
        double bar;
        bool ok;
    };
    for (const Case& c : {Case{0, 0.02, 0.02, true}, Case{1, 0.019, 0.02, false}, Case{2, 0.0235, 0.0235, false},
                          Case{3, 0.0, 0.0296, false}, Case{10, 0.05, 0.0429, true}, Case{100, 0.07, 0.0607, true},
                          Case{1000, 0.07, 0.0743, false}}) {
        const Json verdict = call("multiple_testing_warning", {{"试验次数", c.n}, {"观察到的提升", c.lift}}).json();
        EXPECT_EQ(verdict["试验次数"], std::max<int64_t>(1, c.n));
        EXPECT_DOUBLE_EQ(verdict["门槛"].get<double>(), c.bar);
        EXPECT_EQ(verdict["够格"], c.ok) << c.n;
    }
    EXPECT_EQ(call("multiple_testing_warning", {{"试验次数", 10}, {"观察到的提升", 0.03}}).json()["白话"],
              "★泼盆冷水：试了 10 次，随便捞一个好看的结果本来就不难。这个提升 +3.0% 没过抬高后的门槛 4.3%，**很可能是噪音**，我不建议采纳。");
    EXPECT_EQ(call("multiple_testing_warning", {{"试验次数", 10}, {"观察到的提升", 0.05}}).json()["白话"],
              "试了 10 次，这个提升 +5.0% 超过了抬高后的门槛 4.3%，值得你看一眼。");
}

// ---- knowledge base ----------------------------------------------------------------------------

TEST(KnowledgeBase, RecordsAndLookups) {
    testkit::InstallTree tree;
    EXPECT_EQ(read_knowledge(), (Json{{"失败模式", Json::array()}, {"因子效力", Json::array()}, {"品种脾气", Json::array()}}));
    EXPECT_EQ(check_failure_history("均线"), Json::array());
    support::write_text_atomic(KNOWLEDGE_PATH(), R"({"失败模式": [], "自定义": 1})");
    record_failure("均线金叉追涨", "MA5/MA20", "回撤大", "震荡市不行");
    record_failure("", "x", "y", "z");
    const Json effect = record_factor_effect("放量", "黑色", "有效");
    EXPECT_EQ(effect["证据"], "");
    const Json all = read_knowledge();
    std::vector<std::string> keys;
    for (const auto& [k, _] : all.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"失败模式", "自定义", "因子效力", "品种脾气"}));
    EXPECT_EQ(check_failure_history("均线").size(), 2u);          // contains the query; the empty one matches all
    EXPECT_EQ(check_failure_history("均线金叉追涨加过滤").size(), 2u);  // the stored one is part of the query
    EXPECT_EQ(check_failure_history("").size(), 2u);
    EXPECT_EQ(read_knowledge("品种脾气"), (Json{{"品种脾气", Json::array()}}));
    EXPECT_EQ(read_knowledge("没有"), (Json{{"没有", Json::array()}}));
}

TEST(KnowledgeBase, DamagedFilesReadEmptyAndAreKeptAsideByTheNextRecording) {
    const Json empty{{"失败模式", Json::array()}, {"因子效力", Json::array()}, {"品种脾气", Json::array()}};
    for (const std::string& damaged : {std::string("\xEF\xBB\xBF{\"失败模式\": []}"), std::string("[1, 2]"),
                                      std::string("{\"失败模式\": [,]}"), std::string("\xFF\xFE"),
                                      std::string(R"({"失败模式": {"旧": 1}})")}) {
        testkit::InstallTree tree;
        support::write_text_atomic(KNOWLEDGE_PATH(), damaged);
        if (damaged.find("旧") == std::string::npos) {
            EXPECT_EQ(read_knowledge(), empty) << damaged;
        }
        EXPECT_EQ(check_failure_history("均线"), Json::array()) << damaged;
        record_failure("均线", "a", "b", "c");
        EXPECT_EQ(check_failure_history("均线").size(), 1u) << damaged;
        // The damaged text survives beside the new file, byte for byte.
        std::vector<std::string> kept;
        for (const auto& entry : std::filesystem::directory_iterator(tree.runtime_dir())) {
            if (entry.path().filename().string().rfind("research-knowledge.json.unreadable-", 0) == 0) {
                kept.push_back(support::read_file(entry.path()));
            }
        }
        EXPECT_EQ(kept, std::vector<std::string>{damaged}) << damaged;
    }
}

// ---- backtests -----------------------------------------------------------------------------------

TEST(BacktestTools, RunBacktestThroughTheRegistryGetsTheResearchSegment) {
    testkit::InstallTree tree;
    const frame::BarFrame df = research::testing::daily_frame("2015-01-05", "2018-06-30");
    const ToolValue whole = call("run_backtest", {{"instance_id", "candle_color_test"}, {"symbol", "RB9999"},
                                                  {"df", ToolValue::argument(df)}, {"segment", Json(nullptr)}});
    const ToolValue research = call("run_backtest", {{"instance_id", "candle_color_test"}, {"symbol", "RB9999"},
                                                     {"df", ToolValue::argument(df)}, {"滑点", 2}});
    const auto* all = whole.get<research::回测记录>();
    const auto* cut = research.get<research::回测记录>();
    ASSERT_TRUE(all && cut);
    EXPECT_GT(all->笔数, cut->笔数) << "the research segment ends with 2016";
    ASSERT_TRUE(cut->三账);
    EXPECT_EQ(cut->三账->at(2).收益率, cut->收益率);
    // The books identity: book k = base + (base - k) x 2 x tick x multiplier x closed trades.
    int64_t closed = 0;
    for (const Trade& t : cut->trades) closed += t.exit_time.valid() ? 1 : 0;
    for (const int k : {0, 1}) {
        EXPECT_NEAR(cut->三账->at(k).总盈亏, cut->总盈亏 + (2 - k) * 2.0 * 1.0 * 10.0 * static_cast<double>(closed), 1e-6);
    }
    const Json json = research.json();
    EXPECT_EQ(json["三账"]["0"]["总盈亏"], cut->三账->at(0).总盈亏);
    std::vector<std::string> keys;
    for (const auto& [k, _] : json["三账"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"2", "0", "1"})) << "the run's own book first";
    EXPECT_EQ(json["摘要"], cut->摘要());
    EXPECT_EQ(json["trades"].size(), cut->trades.size());
    // A summary line in the fixed form.
    research::回测记录 line;
    line.策略 = "s";
    line.品种 = "RB9999";
    line.周期 = "15";
    line.笔数 = 12;
    line.收益率 = 0.1234;
    line.最大回撤 = 0.056;
    line.稳定度 = 0.873;
    line.胜率 = 0.45;
    EXPECT_EQ(line.摘要(), "s @ RB9999/15：12 笔　收益 +12.3%　回撤 5.6%　直不直 0.87　胜率 45%");
    line.收益率 = 0.0;
    EXPECT_NE(line.摘要().find("收益 +0.0%"), std::string::npos);
}

TEST(BacktestTools, RunMatrixGivesOneRowPerSymbolAndFailureRows) {
    testkit::InstallTree tree;
    auto stored = [](frame::BarFrame df) {
        df.set_numbers("amount", std::vector<double>(df.rows(), 0.0));
        return df;
    };
    demo::write_market_table(tree.database_dir() / "market_1d.sqlite3", "market_bars_1d",
                             {stored(research::testing::daily_frame("2015-01-05", "2017-04-28")),
                              stored(research::testing::daily_frame("2015-01-05", "2017-04-28", "I9999", 700.0))});
    const ToolValue rows = call("run_matrix", {{"instance_id", "candle_color_test"},
                                               {"symbols", Json::array({"RB9999", "NOPE9999", "I9999"})},
                                               {"segment", Json(nullptr)}});
    const auto* list = rows.get<std::vector<research::回测记录>>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].策略, "candle_color_test");
    EXPECT_GT((*list)[0].笔数, 0);
    EXPECT_EQ((*list)[1].策略.rfind("candle_color_test（跑失败：", 0), 0u) << (*list)[1].策略;
    EXPECT_EQ((*list)[1].笔数, 0);
    EXPECT_FALSE((*list)[1].三账);
    EXPECT_EQ((*list)[2].品种, "I9999");
    EXPECT_TRUE(call("run_matrix", {{"instance_id", "x"}, {"symbols", Json::array()}}).json().empty());
}

}  // namespace
}  // namespace orrery::ai::tools
