// The draft backtest in the strategy-host child, the score pack's thinning, the buy-and-hold
// baseline and the yearly returns.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

#include <nlohmann/json.hpp>

#include "backtest/strategy_frames.h"
#include "fixtures/install_tree.h"
#include "orrery/ai/assistant/draft_backtest.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/research/segments.h"
#include "orrery/support/atomic_file.h"

namespace orrery::ai::assistant {
namespace {

using backtest::testing::minute_frame;
using support::NaiveTime;

const std::string kNoTrades = "def strategy(df, progress_callback=None):\n    return []\n";
// One long trade over the first ten bars, pnl 10 price points of the true multiplier.
const std::string kOneTrade =
    "def strategy(df, progress_callback=None):\n"
    "    t = df['datetime']\n"
    "    m = df.attrs.get('真实乘数', 1.0)\n"
    "    return [Trade(t.iloc[0], t.iloc[10], '多', 3500.0, 3510.0, 10.0 * m, 10, '出', '进')]\n";

backtest::EquitySeries series(std::size_t n) {
    backtest::EquitySeries s;
    const NaiveTime t0 = NaiveTime::parse("2020-01-01 09:00:00");
    for (std::size_t i = 0; i < n; ++i) {
        s.index.push_back(t0.add_minutes(static_cast<int64_t>(i)));
        s.values.push_back(500000.0 + static_cast<double>(i));
    }
    return s;
}

TEST(ScorePack, ThinsTheCurveKeepingFirstAndLast) {
    const struct {
        std::size_t n;
        std::size_t points;
        std::size_t second;  // position of the second point
    } cases[] = {{1, 1, 0}, {799, 799, 1}, {800, 401, 2}, {1000, 501, 2}, {1200, 401, 3}};
    for (const auto& c : cases) {
        backtest::BacktestResult r;
        r.equity = series(c.n);
        const Json score = 成绩打包(r);
        const Json& points = score["equity"];
        ASSERT_EQ(points.size(), c.points) << c.n;
        EXPECT_EQ(points.front()[1], 500000.0);
        EXPECT_EQ(points.back()[1], 500000.0 + static_cast<double>(c.n - 1)) << c.n;
        EXPECT_EQ(points.back()[0], r.equity.index.back().to_string());
        if (c.n > 1) {
            EXPECT_EQ(points[1][1], 500000.0 + static_cast<double>(c.second)) << c.n;
        }
    }
    backtest::BacktestResult r;
    r.initial_cash = 0.0;
    r.equity.index = {NaiveTime::parse("2020-01-01 09:00:00"), NaiveTime::parse("2020-01-01 09:01:00")};
    r.equity.values = {500000.0, 450000.0};
    const Json score = 成绩打包(r);
    EXPECT_EQ(score.begin().key(), "收益率");
    EXPECT_DOUBLE_EQ(score["最大回撤"].get<double>(), 0.1);  // divided by 500000 when the cash is 0
    EXPECT_EQ(score["笔数"], 0);
    EXPECT_TRUE(backtest::BacktestResult{}.equity.empty());
    EXPECT_TRUE(成绩打包(backtest::BacktestResult{})["equity"].empty());
}

TEST(BuyAndHold, HoldsFromTheFirstCloseAndRefusesAMissingBase) {
    const Json two = 买入持有成绩(minute_frame({4000.0, 5000.0}));
    EXPECT_DOUBLE_EQ(two["收益率"].get<double>(), 0.25);
    ASSERT_EQ(two["equity"].size(), 2u);
    EXPECT_EQ(two["equity"][0], Json::array({"2026-03-02 21:00:00", 500000.0}));
    EXPECT_EQ(two["equity"][1][1], 625000.0);

    std::vector<double> closes(1000, 100.0);
    closes.back() = 150.0;
    const Json long_run = 买入持有成绩(minute_frame(closes));
    EXPECT_EQ(long_run["equity"].size(), 500u);  // positions 0, 2, ..., 998; the last bar not appended
    EXPECT_DOUBLE_EQ(long_run["收益率"].get<double>(), 0.5);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Json empty{{"收益率", 0.0}, {"equity", Json::array()}};
    EXPECT_EQ(买入持有成绩(minute_frame({0.0, 5.0})), empty);
    EXPECT_EQ(买入持有成绩(minute_frame({nan, 5.0, 6.0})), empty);  // no first close: nothing to hold
    EXPECT_EQ(买入持有成绩(frame::BarFrame{}), empty);
    frame::BarFrame no_close = minute_frame({1.0, 2.0});
    no_close.drop_column("close");
    EXPECT_EQ(买入持有成绩(no_close), empty);
    // A later gap takes the last known close.
    EXPECT_DOUBLE_EQ(买入持有成绩(minute_frame({100.0, 120.0, nan}))["收益率"].get<double>(), 0.2);
}

TEST(YearlyReturns, EachYearFromItsOwnFirstPoint) {
    const Json points = Json::array({Json::array({"2019-12-31 15:00:00", 500000.0}),
                                     Json::array({"2020-01-02 09:00:00", 510000.0}),
                                     Json::array({"2020-12-31 15:00:00", 561000.0})});
    const auto yearly = 逐年收益(points);
    ASSERT_EQ(yearly.size(), 2u);
    EXPECT_EQ(yearly.at("2019"), 0.0);
    EXPECT_NEAR(yearly.at("2020"), 0.1, 1e-12);
    EXPECT_TRUE(逐年收益(Json()).empty());
    EXPECT_EQ(逐年收益(Json::array({Json::array({"2021-01-01", 0.0}), Json::array({"2021-02-01", 5.0})})).at("2021"), 0.0);
    EXPECT_THROW(逐年收益(Json::array({Json::array({"2021"})})), orrery::Error);
}

class DraftRunTest : public testing::Test {
protected:
    DraftRunTest() { backtest::set_child_executable(ORRERY_EXECUTABLE); }
    std::filesystem::path draft_file() const { return backtest::custom_strategy_path(DRAFT_INSTANCE_ID); }
    testkit::InstallTree tree_;
};

TEST_F(DraftRunTest, RefusalsComeBeforeAnythingIsWritten) {
    const frame::BarFrame bars = minute_frame(std::vector<double>(30, 3500.0));  // all in 2026
    const struct {
        std::string code;
        frame::BarFrame df;
        std::string segment;
        std::string message;
    } cases[] = {
        {"import os\n" + kNoTrades, bars, "全部", "草稿未通过安全检查："},  // the gate before the segment
        {kNoTrades, bars, "研究", "研究段里没有数据，跑不了"},
        {kNoTrades, frame::BarFrame{}, "全量", "全量段里没有数据，跑不了"},
        {kNoTrades, frame::BarFrame{}, "", "段里没有数据，跑不了"},
    };
    for (const auto& c : cases) {
        try {
            跑草稿代码(c.code, c.df, c.segment);
            ADD_FAILURE() << c.segment;
        } catch (const 草稿错误& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    EXPECT_THROW(跑草稿代码(kNoTrades, bars, "全部"), research::数据段错误);
    EXPECT_FALSE(std::filesystem::exists(draft_file()));
}

TEST_F(DraftRunTest, OverlappingRunsEachRunTheirOwnCodeInTheChild) {
    const frame::BarFrame bars = minute_frame(std::vector<double>(40, 3500.0));
    auto none = std::async(std::launch::async, [&] { return 跑草稿代码(kNoTrades, bars); });
    auto one = std::async(std::launch::async, [&] { return 跑草稿代码(kOneTrade, bars, "锁定"); });
    const backtest::BacktestResult a = none.get();
    const backtest::BacktestResult b = one.get();
    EXPECT_TRUE(a.trades.empty());
    ASSERT_EQ(b.trades.size(), 1u);
    EXPECT_EQ(b.strategy_name, "工坊草稿");
    EXPECT_GT(b.trades[0].pnl, 0.0);
    const Json score = 成绩打包(b);
    EXPECT_EQ(score["笔数"], 1);
    EXPECT_EQ(score["equity"].size(), 40u);

    // The draft file holds the last run; the per-run files are gone.
    跑草稿代码(kNoTrades, bars);
    EXPECT_EQ(support::read_file(draft_file()), kNoTrades);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(backtest::CUSTOM_STRATEGY_DIR())) {
        ++files;
        EXPECT_EQ(entry.path(), draft_file());
    }
    EXPECT_EQ(files, 1);

    // An error of the draft's own code reaches the caller.
    EXPECT_THROW(跑草稿代码("def strategy(df, progress_callback=None):\n    return 1 / 0\n", bars), orrery::Error);
}

}  // namespace
}  // namespace orrery::ai::assistant
