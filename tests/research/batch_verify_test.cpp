#include "orrery/research/batch_verify.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/research/segments.h"
#include "research/research_testing.h"

namespace {

using orrery::Json;
using namespace orrery::research;
using orrery::research::testing::daily_frame;
using orrery::research::testing::run_cell;
using orrery::testkit::InstallTree;
using orrery::testkit::TempDir;

const Json kAnswered{{"判定", "经得起拆"}, {"过", 7}, {"悬", 0}, {"做过", 7}, {"时间", "2024-01-01 10:00"}};

验收单 sheet_with(int doubts) {
    验收单 sheet{"s", "x", "1交易日", {{"q", "过", "", Json::object()}}, "2024-03-05 14:07"};
    for (int i = 0; i < doubts; ++i) sheet.题们.push_back({"q", "悬", "", Json::object()});
    return sheet;
}

class BatchVerification : public ::testing::Test {
protected:
    TempDir dir;
    账本 ledger{dir / "l.sqlite3"};
};

TEST_F(BatchVerification, PicksTheNewestScoredVersionOfEachPair) {
    ledger.记一格(run_cell("a", "x", 0.1, 0.05, 40, 0.9, "v1"));
    ledger.记一格(run_cell("a", "x", 0.2, 0.05, 40, 0.9, "v2"));   // newest: picked
    ledger.记一格(run_cell("a", "y", 0.1, 0.05, 40, 0.9, "v3"));   // only a later version exists
    ledger.记一格(run_cell("a", "z", 0.1, 0.9));                    // blown up
    ledger.标记不用试("b", "x", "1交易日");
    ledger.记跑失败("b", "y", "1交易日", "坏");
    格子 verified = run_cell("b", "z");
    verified.验收 = kAnswered;
    ledger.记一格(verified);
    格子 nothing_answered = run_cell("c", "x");
    nothing_answered.验收 = Json{{"判定", "还没验收"}, {"做过", 0}};
    ledger.记一格(nothing_answered);

    const auto pairs = [](const std::vector<待验项>& picked) {
        std::vector<std::string> names;
        for (const 待验项& entry : picked) names.push_back(entry.策略id + entry.品种 + entry.cell.版本);
        return names;
    };
    const std::vector<std::string> strategies{"a", "b", "c"};
    const std::vector<std::string> symbols{"x", "y", "z", "w"};
    EXPECT_EQ(pairs(待验收格子(ledger, strategies, symbols, "1交易日")),
              (std::vector<std::string>{"axv2", "ayv3", "cxv1"}));
    EXPECT_EQ(pairs(待验收格子(ledger, strategies, symbols, "1交易日", 0, "全量", std::nullopt, true)),
              (std::vector<std::string>{"axv2", "ayv3", "bzv1", "cxv1"}));
    EXPECT_TRUE(待验收格子(ledger, strategies, symbols, "1交易日", 1).empty());
}

TEST_F(BatchVerification, CountsStopsAndStampsTheVersionItVerified) {
    for (const char* version : {"v1", "v2"}) ledger.记一格(run_cell("a", "x", 0.1, 0.05, 40, 0.9, version));
    for (int i = 0; i < 9; ++i) ledger.记一格(run_cell("s" + std::to_string(i), "x"));
    std::vector<std::string> strategies{"a"};
    for (int i = 0; i < 9; ++i) strategies.push_back("s" + std::to_string(i));
    const std::vector<待验项> picked = 待验收格子(ledger, strategies, {"x"}, "1交易日");
    ASSERT_EQ(picked.size(), 10u);

    EXPECT_EQ(批量验收(ledger, {}), 验收计数{});

    批量验收选项 options;
    std::vector<std::string> reports;
    options.验一格 = [](const std::string& s, const std::string&, const 格子&) -> std::optional<验收单> {
        if (s == "s0") throw std::runtime_error("没有行情");
        if (s == "s1") return std::nullopt;
        return sheet_with(s == "a" ? 1 : 0);
    };
    options.progress = [&](int64_t i, int64_t n, const std::string& s, const std::string&) {
        reports.push_back(std::to_string(i) + "/" + std::to_string(n) + s);
    };
    int asked = 0;
    options.should_stop = [&] { return ++asked > 3; };
    验收计数 counts = 批量验收(ledger, picked, options);
    EXPECT_EQ(counts, (验收计数{1, 1, 0, 2, true}));
    EXPECT_EQ(reports, (std::vector<std::string>{"1/10a", "2/10s0", "3/10s1"}));
    // The stamp went onto the version that was verified, the newest.
    EXPECT_TRUE(ledger.读一格("a", "x", "1交易日", "v2")->验过了());
    EXPECT_FALSE(ledger.读一格("a", "x", "1交易日", "v1")->验过了());
    EXPECT_EQ(ledger.读一格("a", "x", "1交易日", "v2")->验收["判定"], "1 个疑点");

    options.should_stop = {};
    counts = 批量验收(ledger, picked, options);
    EXPECT_EQ(counts, (验收计数{8, 1, 7, 2, false}));

    options.should_stop = [] { return true; };
    EXPECT_EQ(批量验收(ledger, picked, options), (验收计数{0, 0, 0, 0, true}));

    options.should_stop = {};
    options.验一格 = [](const std::string&, const std::string&, const 格子&) -> std::optional<验收单> {
        throw std::runtime_error("坏了");
    };
    TempDir other;
    账本 fresh(other / "l.sqlite3");
    for (const 待验项& entry : picked) fresh.记一格(格子(entry.cell));
    counts = 批量验收(fresh, picked, options);
    EXPECT_EQ(counts.跳过, 10);
    EXPECT_EQ(counts.已验, 0);
    for (const 格子& cell : fresh.全部()) EXPECT_FALSE(cell.验过了());
}

TEST_F(BatchVerification, DefaultVerifierComparesLikeWithLikeInASegmentBook) {
    InstallTree tree;
    const auto frame = daily_frame("2010-01-01", "2024-12-31");
    const 行情加载 loader = [&](std::string_view, std::string_view, std::optional<double>) { return frame; };
    跑批任务 task;
    task.策略ids = {"candle_color_test"};
    task.品种们 = {"RB9999"};
    task.段 = "研究";
    跑批选项 run_options;
    run_options.加载行情 = loader;
    跑(task, ledger, run_options);
    const 格子 cell = *ledger.最新版("candle_color_test", "RB9999", "1交易日", 0, "研究");
    ASSERT_TRUE(格子分(cell));

    const std::optional<验收单> sheet = 默认验一格("candle_color_test", "RB9999", cell, ledger, loader);
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->题们.size(), 10u);
    const 拆台题& hold = sheet->题们[1];
    ASSERT_EQ(hold.题, "跑赢买入持有");
    const auto cut = 裁剪(frame, "研究");
    EXPECT_EQ(hold.证据["末价"], cut.numbers("close").back());
    EXPECT_EQ(hold.证据["首价"], cut.numbers("close").front());
    const 拆台题& tick = sheet->题们[5];
    EXPECT_EQ(tick.证据["当前跳数"], 0);
    // The +1 tick rerun repeats the same cut run: its profit is the run's less two ticks a trade.
    EXPECT_LT(tick.证据["加一跳后"].get<double>(), tick.证据["旧利"].get<double>());
    EXPECT_EQ(sheet->题们[4].结论, "这一行只跑过 0 个别的品种，先把这行跑满");

    // Stamped through the batch, the verdict lands on the segment book's cell.
    批量验收选项 options;
    options.加载行情 = loader;
    const 验收计数 counts =
        批量验收(ledger, 待验收格子(ledger, task.策略ids, task.品种们, "1交易日", 0, "研究"), options);
    EXPECT_EQ(counts.已验, 1);
    EXPECT_TRUE(ledger.最新版("candle_color_test", "RB9999", "1交易日", 0, "研究")->验过了());

    格子 blown = cell;
    blown.最大回撤 = 0.9;
    EXPECT_FALSE(默认验一格("candle_color_test", "RB9999", blown, ledger, loader));
}

TEST_F(BatchVerification, CellRerunStaysInsideTheCellsOwnSegment) {
    InstallTree tree;
    const auto frame = daily_frame("2010-01-01", "2024-12-31");
    const 行情加载 loader = [&](std::string_view, std::string_view, std::optional<double>) { return frame; };
    格子 cell;
    cell.策略id = "candle_color_test";
    cell.品种 = "RB9999";
    cell.周期 = "1交易日";
    cell.段 = "研究";
    cell.滑点 = 1;
    const 一格复跑 rerun = 复跑一格("candle_color_test", "蜡烛", cell, 2.0, ledger, loader);
    ASSERT_GT(rerun.行情.rows(), 0u);
    EXPECT_LE(rerun.行情.times().back(), *段截止("研究"));
    for (const Trade& t : rerun.trades) {
        if (t.exit_time.valid()) EXPECT_LE(t.exit_time, *段截止("研究"));
    }
    ASSERT_TRUE(rerun.单);
    EXPECT_EQ(rerun.单->题们[5].证据["当前跳数"], 1);
    // Without a score there is no sheet; the locked segment stays locked without its unlock.
    EXPECT_FALSE(复跑一格("candle_color_test", "", cell, std::nullopt, ledger, loader).单);
    cell.段 = "锁定";
    EXPECT_THROW(复跑一格("candle_color_test", "", cell, 2.0, ledger, loader), 锁定段未解锁);
}

}  // namespace
