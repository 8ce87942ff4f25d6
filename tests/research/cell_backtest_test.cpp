#include "orrery/research/cell_backtest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fixtures/install_tree.h"
#include "orrery/backtest/strategies.h"
#include "orrery/research/segments.h"
#include "research/research_testing.h"

namespace {

using namespace orrery::research;
using orrery::backtest::BacktestResult;
using orrery::backtest::Trade;
using orrery::research::testing::at;
using orrery::research::testing::daily_frame;
using orrery::testkit::InstallTree;

Trade filled(const char* direction, double entry, double exit, double pnl, bool open = false) {
    Trade t;
    t.entry_time = at("2020-01-02");
    t.exit_time = open ? orrery::support::NaiveTime() : at("2020-01-03");
    t.direction = direction;
    t.entry_price = entry;
    t.exit_price = open ? NAN : exit;
    t.pnl = pnl;
    return t;
}

TEST(SlippageBooks, TakingSlippageBackOutIsTheInverseOfApplyingIt) {
    const std::vector<Trade> back = 反打滑点({filled("多", 100, 110, 95), filled("空", 110, 100, 95),
                                              filled("多", 100, 0, 0, true)},
                                             1, 1.0, 10.0);
    EXPECT_EQ(back[0].entry_price, 99);
    EXPECT_EQ(back[0].exit_price, 111);
    EXPECT_EQ(back[0].pnl, 115);
    EXPECT_EQ(back[1].entry_price, 111);
    EXPECT_EQ(back[1].exit_price, 99);
    EXPECT_EQ(back[1].pnl, 115);
    EXPECT_EQ(back[2].entry_price, 99);
    EXPECT_TRUE(std::isnan(back[2].exit_price));
    EXPECT_EQ(back[2].pnl, 0);
    EXPECT_EQ(反打滑点(back, 0, 1.0, 10.0).size(), 3u);
}

TEST(SlippageBooks, EveryBookRecostsTheSameTrades) {
    InstallTree tree;
    const auto df = daily_frame("2019-01-01", "2020-12-31");
    for (int base : {0, 1, 2}) {
        const BacktestResult result = orrery::backtest::run_strategy("candle_color_test", "c", df, {}, orrery::Json::object(),
                                                                     static_cast<double>(base));
        ASSERT_GT(result.trades.size(), 10u);
        std::size_t closed = 0;
        for (const Trade& t : result.trades) closed += t.exit_time.valid() ? 1 : 0;
        const 滑点账 books = 三本滑点账(result, df, base);
        ASSERT_EQ(books.size(), 3u);
        EXPECT_EQ(books.at(base), metrics_from(result));
        for (int k : {0, 1, 2}) {
            // RB: tick 1, multiplier 10.
            EXPECT_NEAR(books.at(k).总盈亏, books.at(base).总盈亏 + (base - k) * 2.0 * 1.0 * 10.0 * closed, 1e-6)
                << base << " -> " << k;
        }
    }
}

TEST(SlippageBooks, RunsWithoutTradesOrWithoutAProduct) {
    BacktestResult empty;
    const 滑点账 same = 三本滑点账(empty, daily_frame("2020-01-01", "2020-02-01"), 3);
    EXPECT_EQ(same.size(), 3u);
    EXPECT_EQ(same.at(0), same.at(2));

    BacktestResult traded;
    traded.trades = {filled("多", 100, 110, 95)};
    const auto unregistered = daily_frame("2020-01-01", "2020-02-01", "ZZ9999");
    EXPECT_EQ(三本滑点账(traded, unregistered, 1).size(), 1u);
    EXPECT_EQ(三本滑点账(traded, daily_frame("2020-01-01", "2020-02-01"), 3).size(), 4u);
}

TEST(RunBacktest, RunsOnceAndBooksEverySlippage) {
    InstallTree tree;
    const auto df = daily_frame("2015-01-01", "2020-12-31");
    回测选项 options;
    options.df = &df;
    const 回测记录 record = run_backtest("candle_color_test", "RB9999", "1交易日", options);
    EXPECT_EQ(record.策略, "candle_color_test");
    EXPECT_EQ(record.笔数, static_cast<int64_t>(record.trades.size()));
    ASSERT_TRUE(record.三账);
    EXPECT_EQ(record.三账->at(0).收益率, record.收益率);
    EXPECT_EQ(record.三账->at(0).稳定度, record.稳定度);

    options.滑点 = 2;
    const 回测记录 costly = run_backtest("candle_color_test", "RB9999", "1交易日", options);
    EXPECT_EQ(costly.三账->at(2).总盈亏, costly.总盈亏);
    EXPECT_NEAR(costly.三账->at(0).总盈亏, record.总盈亏, 1e-6);

    // A segment cuts the bars before the run.
    options.滑点 = 0;
    options.segment = "研究";
    const 回测记录 research = run_backtest("candle_color_test", "RB9999", "1交易日", options);
    for (const Trade& t : research.trades) EXPECT_LT(t.entry_time, at("2017-01-01"));
    EXPECT_LT(research.笔数, record.笔数);
}

TEST(RunBacktest, SegmentRefusals) {
    InstallTree tree;
    const auto late = daily_frame("2018-01-01", "2020-12-31");
    回测选项 options;
    options.df = &late;
    options.segment = "研究";
    try {
        run_backtest("candle_color_test", "RB9999", "1交易日", options);
        ADD_FAILURE();
    } catch (const orrery::Error& error) {
        EXPECT_STREQ(error.what(), "RB9999 在研究段无数据（该品种上市晚于段界）");
    }
    options.segment = "锁定";
    EXPECT_THROW(run_backtest("candle_color_test", "RB9999", "1交易日", options), 锁定段未解锁);
    定版解锁("candle_color_test");
    EXPECT_NO_THROW(run_backtest("candle_color_test", "RB9999", "1交易日", options));
    options.segment = "全量";
    EXPECT_THROW(run_backtest("candle_color_test", "RB9999", "1交易日", options), 数据段错误);
}

}  // namespace
