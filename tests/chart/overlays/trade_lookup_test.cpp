#include "orrery/chart/overlays/trade_lookup.h"

#include "overlay_test_util.h"

#include <gtest/gtest.h>

namespace orrery::chart::overlays {
namespace {

using namespace orrery::chart::testing;

class TradeLookupTest : public ::testing::Test {
protected:
    frame::BarFrame df = bars_with_closes({3500, 3510, 3520, 3530, 3540});
    std::vector<backtest::Trade> trades{
        trade("多", df, 0, 3500, 2, 3520, 200),
        trade("空", df, 2, 3520, 3, 3530, -100),
        trade("多", df, 3, 3530, std::nullopt, kNaN),  // still open at the end of the data
    };
};

TEST_F(TradeLookupTest, IndexesEveryTradeWithGlobalNumbers) {
    const std::vector<int64_t> numbers{5, 6};
    const TradeLookup lookup = build_trade_lookup(df, trades, numbers, false);
    ASSERT_EQ(lookup.records.size(), 3u);
    EXPECT_EQ(lookup.records[0].entry_idx, 0u);
    EXPECT_EQ(lookup.records[0].exit_idx, 2u);
    EXPECT_EQ(lookup.records[1].entry_idx, 2u);
    EXPECT_EQ(lookup.records[1].exit_idx, 3u);
    // Numbers 5, 6, then position + 1.
    EXPECT_EQ(lookup.by_trade_no, (std::map<int64_t, std::size_t>{{5, 0}, {6, 1}, {3, 2}}));
    EXPECT_EQ(lookup.find(6, NaiveTime()), std::vector<std::size_t>{1});
    // Bar 2's time: the first trade's exit, then the second trade's entry.
    EXPECT_EQ(lookup.find(std::nullopt, df.times()[2]), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(lookup.find(99, df.times()[0]), std::vector<std::size_t>{0});
    EXPECT_TRUE(lookup.find(99, NaiveTime()).empty());
}

TEST_F(TradeLookupTest, AnOpenTradeRunsToTheLastBarOnTheNewestSlice) {
    const TradeLookup lookup = build_trade_lookup(df, trades, {}, false);
    ASSERT_EQ(lookup.records.size(), 3u);
    const TradeIndexRecord& open = lookup.records[2];
    EXPECT_TRUE(open.display_trade.open_display);
    EXPECT_EQ(open.exit_idx, 4u);
    EXPECT_EQ(open.display_trade.trade.exit_time, df.times()[4]);
    EXPECT_DOUBLE_EQ(open.display_trade.trade.exit_price, 3540.0);
    EXPECT_DOUBLE_EQ(open.display_trade.trade.pnl, 10.0);  // price points, not money
    EXPECT_TRUE(trades[2].exit_time.is_nat());             // the result trade is untouched
    EXPECT_FALSE(lookup.records[0].display_trade.open_display);
    EXPECT_EQ(lookup.by_action_time.at(df.times()[4].nanos()), std::vector<std::size_t>{2});
    // Numbered by position without numbers.
    EXPECT_EQ(lookup.by_trade_no, (std::map<int64_t, std::size_t>{{1, 0}, {2, 1}, {3, 2}}));
}

TEST_F(TradeLookupTest, TradesThatCannotBePlacedAreLeftOut) {
    struct Case {
        const char* name;
        void (*change)(std::vector<backtest::Trade>&, const frame::BarFrame&);
        bool right_more;
        std::size_t records;
    };
    const Case cases[] = {
        {"more data to the right: no open trade", [](auto&, const auto&) {}, true, 2},
        {"entry before the first bar",
         [](auto& t, const auto& df) { t[0].entry_time = df.times()[0].add_minutes(-5); }, false, 2},
        {"exit after the last bar with more data right",
         [](auto& t, const auto& df) { t[1].exit_time = df.times()[4].add_minutes(5); }, true, 1},
        {"exit after the last bar on the newest slice: shown open",
         [](auto& t, const auto& df) { t[1].exit_time = df.times()[4].add_minutes(5); }, false, 3},
        {"open trade without a side", [](auto& t, const auto&) { t[2].direction = "平"; }, false, 2},
        {"entry price off its bar", [](auto& t, const auto&) { t[0].entry_price = 3400; }, false, 2},
        {"exit price off its bar", [](auto& t, const auto&) { t[0].exit_price = 3600; }, false, 2},
    };
    for (const Case& c : cases) {
        auto changed = trades;
        c.change(changed, df);
        EXPECT_EQ(build_trade_lookup(df, changed, {}, c.right_more).records.size(), c.records) << c.name;
    }
    EXPECT_TRUE(build_trade_lookup(frame::BarFrame(), trades, {}, false).records.empty());
    EXPECT_TRUE(build_trade_lookup(df, {}, {}, false).records.empty());
}

TEST_F(TradeLookupTest, SameNumberKeepsTheLaterTradeAndSameTimesListTwice) {
    std::vector<backtest::Trade> same{trade("多", df, 1, 3510, 1, 3512, 20), trade("空", df, 2, 3520, 3, 3530)};
    const std::vector<int64_t> numbers{7, 7};
    const TradeLookup lookup = build_trade_lookup(df, same, numbers, true);
    ASSERT_EQ(lookup.records.size(), 2u);
    EXPECT_EQ(lookup.by_trade_no.at(7), 1u);
    EXPECT_EQ(lookup.by_action_time.at(df.times()[1].nanos()), (std::vector<std::size_t>{0, 0}));
}

}  // namespace
}  // namespace orrery::chart::overlays
