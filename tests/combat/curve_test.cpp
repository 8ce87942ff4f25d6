#include "orrery/combat/curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "combat_testing.h"

namespace orrery::combat {
namespace {

using testing::at;
using testing::bars;
using testing::fill;
using testing::trade;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LedgerBookTest, AveragesOnOpenAndKeepsTheAverageOnPartialCloses) {
    LedgerBook book;
    book.add(100, 2);
    book.add(110, 2);
    EXPECT_DOUBLE_EQ(book.volume, 4);
    EXPECT_DOUBLE_EQ(book.avg_price, 105);
    EXPECT_DOUBLE_EQ(book.reduce(1), 1);
    EXPECT_DOUBLE_EQ(book.volume, 3);
    EXPECT_DOUBLE_EQ(book.avg_price, 105);
    EXPECT_DOUBLE_EQ(book.reduce(5), 3);
    EXPECT_DOUBLE_EQ(book.volume, 0);
    EXPECT_DOUBLE_EQ(book.avg_price, 0);
    EXPECT_DOUBLE_EQ(book.reduce(1), 0);
    book.add(120, 0);  // nothing opened: no average from a zero total
    EXPECT_DOUBLE_EQ(book.volume, 0);
    EXPECT_DOUBLE_EQ(book.avg_price, 0);
}

TEST(EquityCurveTest, FinalValueAndDrawdownFromTheCurvesOwnFirstPoint) {
    const struct {
        std::vector<double> equity;
        double final_pnl;
        double drawdown;
    } cases[] = {
        {{}, 0, 0},
        {{7}, 7, 0},
        {{1, 2, 3}, 3, 0},
        {{0, 30, 10, 40, -5}, -5, 45},
        {{-50, -60}, -60, 10},
        {{10, kNaN, 4}, 4, 6},  // a point without a value changes neither peak nor fall
    };
    for (const auto& c : cases) {
        EquityCurve curve;
        curve.equity = c.equity;
        EXPECT_DOUBLE_EQ(curve.final_pnl(), c.final_pnl) << ::testing::PrintToString(c.equity);
        EXPECT_DOUBLE_EQ(curve.max_drawdown(), c.drawdown) << ::testing::PrintToString(c.equity);
    }
}

TEST(NormaliserTest, PeriodsSidesAndOffsets) {
    for (const auto& [period, minutes] : std::vector<std::pair<const char*, int>>{
             {"1", 1}, {"5", 5}, {"15", 15}, {"30", 30}, {"1小时", 60}, {"1交易日", 1440}, {"60", 1440}, {"", 1440}}) {
        EXPECT_EQ(period_minutes(period), minutes) << period;
    }
    for (const auto& [text, side] : std::vector<std::pair<const char*, const char*>>{
             {"buy", "BUY"}, {"Long", "BUY"}, {"多", "BUY"}, {"买多", "BUY"}, {"sell", "SELL"}, {"SHORT", "SELL"},
             {"空", "SELL"}, {"卖空", "SELL"}, {"买", "买"}, {"卖", "卖"}, {"", ""}, {" buy", " BUY"}, {"foo", "FOO"}}) {
        EXPECT_EQ(normalize_side(text), side) << text;
    }
    for (const auto& [text, offset] : std::vector<std::pair<const char*, const char*>>{
             {"open", "OPEN"}, {"OpenToday", "OPEN"}, {"开", "OPEN"}, {"开仓", "OPEN"}, {"反手", "REVERSE"},
             {"closetoday", "CLOSE"}, {"平仓", "CLOSE"}, {"", "CLOSE"}, {" OPEN", "CLOSE"}}) {
        EXPECT_EQ(normalize_offset(text), offset) << text;
    }
}

// Multiplier 10, 5-minute bars at 09:00, 09:05, 09:10, 09:15 closing 100, 102, 105, 103.
frame::BarFrame example_bars() {
    return bars({{"2026-07-01 09:00:00", 100}, {"2026-07-01 09:05:00", 102}, {"2026-07-01 09:10:00", 105},
                 {"2026-07-01 09:15:00", 103}},
                "RB9999", "5");
}

TEST(MarkToMarketTest, WorkedExampleMarksEveryBarAtItsClose) {
    const frame::BarFrame df = example_bars();
    const EquityCurve curve = mark_to_market(
        {fill("2026-07-01 09:01:00", "BUY", "OPEN", 100.5), fill("2026-07-01 09:11:00", "SELL", "CLOSE", 104)}, &df, 10);
    ASSERT_EQ(curve.times.size(), 4u);
    EXPECT_EQ(curve.times.front(), at("2026-07-01 09:00:00"));
    EXPECT_EQ(curve.equity, (std::vector<double>{-5, 15, 35, 35}));
    EXPECT_DOUBLE_EQ(curve.final_pnl(), 35);
    EXPECT_DOUBLE_EQ(curve.max_drawdown(), 0);
    EXPECT_TRUE(curve.anomalies.empty());
}

TEST(MarkToMarketTest, StartsAndEnds) {
    const frame::BarFrame df = example_bars();
    // No fills: empty without a start; zeros from the start's bar with one.
    EXPECT_TRUE(mark_to_market({}, &df, 10).times.empty());
    const EquityCurve zeros = mark_to_market({}, &df, 10, at("2026-07-01 09:12:00"));
    EXPECT_EQ(zeros.times, (std::vector<NaiveTime>{at("2026-07-01 09:10:00"), at("2026-07-01 09:15:00")}));
    EXPECT_EQ(zeros.equity, (std::vector<double>{0, 0}));
    // A start more than one span after the last bar gives nothing, even with fills.
    EXPECT_TRUE(mark_to_market({fill("2026-07-01 09:21:00", "BUY", "OPEN", 1)}, &df, 10).times.empty());
    EXPECT_TRUE(mark_to_market({fill("2026-07-01 09:01:00", "BUY", "OPEN", 1)}, &df, 10, at("2026-07-01 09:20:01"))
                    .times.empty());
    // A first fill exactly one span after the last bar: one point that includes it.
    const EquityCurve one = mark_to_market({fill("2026-07-01 09:20:00", "BUY", "OPEN", 100)}, &df, 10);
    EXPECT_EQ(one.times, std::vector<NaiveTime>{at("2026-07-01 09:15:00")});
    EXPECT_EQ(one.equity, std::vector<double>{30});
    // Fills after the last bar's end are booked after the loop; only the last point shows them.
    const EquityCurve late = mark_to_market(
        {fill("2026-07-01 09:01:00", "BUY", "OPEN", 100), fill("2026-07-01 09:30:00", "SELL", "CLOSE", 110)}, &df, 10);
    EXPECT_EQ(late.equity, (std::vector<double>{0, 20, 50, 100}));
    // No frame, or a frame without rows.
    EXPECT_TRUE(mark_to_market({fill("2026-07-01 09:01:00", "BUY", "OPEN", 1)}, nullptr, 10).times.empty());
    const frame::BarFrame none;
    EXPECT_TRUE(mark_to_market({fill("2026-07-01 09:01:00", "BUY", "OPEN", 1)}, &none, 10).times.empty());
}

TEST(MarkToMarketTest, BarSpanComesFromThePeriod) {
    // A fill stamped exactly at a bar's end is booked on the next bar.
    const frame::BarFrame df = example_bars();
    const EquityCurve edge = mark_to_market({fill("2026-07-01 09:05:00", "BUY", "OPEN", 100)}, &df, 10);
    EXPECT_EQ(edge.times.front(), at("2026-07-01 09:00:00"));
    EXPECT_EQ(edge.equity, (std::vector<double>{0, 20, 50, 30}));
    // Without a "period" attribute the span is 5 minutes; with "1交易日" a day.
    frame::BarFrame no_period = bars({{"2026-07-01 09:00:00", 100}, {"2026-07-01 09:01:00", 101}});
    EXPECT_EQ(mark_to_market({fill("2026-07-01 09:04:59", "BUY", "OPEN", 100)}, &no_period, 1).equity,
              (std::vector<double>{0, 1}));
    const frame::BarFrame daily = bars({{"2026-07-01 00:00:00", 100}, {"2026-07-02 00:00:00", 110}}, "RB9999", "1交易日");
    const EquityCurve day = mark_to_market({fill("2026-07-01 14:00:00", "BUY", "OPEN", 100)}, &daily, 1);
    EXPECT_EQ(day.equity, (std::vector<double>{0, 10}));
}

TEST(MarkToMarketTest, OverClosesAreRecordedAndBothSidesAreBookedApart) {
    const frame::BarFrame df = example_bars();
    const EquityCurve nothing_held = mark_to_market({fill("2026-07-01 09:01:05", "SELL", "CLOSE", 100)}, &df, 10);
    EXPECT_EQ(nothing_held.anomalies,
              std::vector<std::string>{"2026-07-01 09:01:05 平仓1手超过持仓（只记0手）——段起点前已有仓或归属缺笔"});
    EXPECT_DOUBLE_EQ(nothing_held.final_pnl(), 0);

    const EquityCurve over = mark_to_market({fill("2026-07-01 09:01:00", "BUY", "OPEN", 100, 2),
                                             fill("2026-07-01 09:31:05", "SELL", "CLOSE", 104, 3)},
                                            &df, 10);
    EXPECT_EQ(over.anomalies,
              std::vector<std::string>{"2026-07-01 09:31:05 平仓3手超过持仓（只记2手）——段起点前已有仓或归属缺笔"});
    EXPECT_DOUBLE_EQ(over.final_pnl(), 80);
    const EquityCurve half = mark_to_market({fill("2026-07-01 09:01:00", "SELL", "CLOSE", 100, 0.5)}, &df, 10);
    EXPECT_EQ(half.anomalies.front(), "2026-07-01 09:01:00 平仓0.5手超过持仓（只记0手）——段起点前已有仓或归属缺笔");

    // A short opened while long is held stays beside it; both are marked.
    const EquityCurve hedge = mark_to_market(
        {fill("2026-07-01 09:01:00", "BUY", "OPEN", 100), fill("2026-07-01 09:02:00", "SELL", "OPEN", 100)}, &df, 10);
    EXPECT_EQ(hedge.equity, (std::vector<double>{0, 0, 0, 0}));
    // A reversal closes the whole opposite book and opens its own volume, with no anomaly.
    const EquityCurve reverse = mark_to_market({fill("2026-07-01 09:01:00", "SELL", "OPEN", 101, 3),
                                                fill("2026-07-01 09:06:00", "BUY", "反手", 102, 1)},
                                               &df, 10);
    EXPECT_TRUE(reverse.anomalies.empty());
    // 09:00: short 3 @101 marks (101-100)*30 = 30; 09:05: realised -30, long 1 @102 marks 0 -> -30.
    EXPECT_EQ(reverse.equity, (std::vector<double>{30, -30, 0, -20}));
    const EquityCurve reverse_flat = mark_to_market({fill("2026-07-01 09:01:00", "SELL", "反手", 101, 1)}, &df, 10);
    EXPECT_EQ(reverse_flat.equity, (std::vector<double>{10, -10, -40, -20}));
}

TEST(MarkToMarketTest, BadInputsRaise) {
    const frame::BarFrame df = example_bars();
    EXPECT_THROW(mark_to_market({fill("July 1st", "BUY", "OPEN", 1)}, &df, 10), CombatTimeError);
    frame::BarFrame no_close;
    no_close.set_times({at("2026-07-01 09:00:00")});
    EXPECT_THROW(mark_to_market({fill("2026-07-01 09:00:00", "BUY", "OPEN", 1)}, &no_close, 10), frame::ColumnError);
    // A close that is not a number makes its point not a number while something is held.
    frame::BarFrame gap = bars({{"2026-07-01 09:00:00", 100}, {"2026-07-01 09:05:00", kNaN}, {"2026-07-01 09:10:00", 90}});
    const EquityCurve curve = mark_to_market({fill("2026-07-01 09:00:00", "BUY", "OPEN", 100)}, &gap, 1);
    EXPECT_TRUE(std::isnan(curve.equity[1]));
    EXPECT_DOUBLE_EQ(curve.max_drawdown(), 10);
}

TEST(TradesToFillsTest, EntriesAndExitsAsOneContractFills) {
    backtest::Trade late_exit = trade("空", "2026-07-01 09:30:00", 111, "2026-07-01 10:00:00", 105);
    late_exit.exit_time = late_exit.exit_time.add_nanos(750'000'000);
    const std::vector<CombatFill> fills = trades_to_fills(
        {trade("多", "2026-07-01 09:01:00", 100, "2026-07-01 09:30:00", 110), late_exit,
         trade("short", "2026-07-01 09:10:00", 99)},
        "RB9999");
    const std::vector<CombatFill> expected = {
        {"2026-07-01 09:01:00", "RB9999", "BUY", "OPEN", 100, 1, {}, {}},
        {"2026-07-01 09:10:00", "RB9999", "SELL", "OPEN", 99, 1, {}, {}},
        {"2026-07-01 09:30:00", "RB9999", "SELL", "CLOSE", 110, 1, {}, {}},  // the close before the next open
        {"2026-07-01 09:30:00", "RB9999", "SELL", "OPEN", 111, 1, {}, {}},
        {"2026-07-01 10:00:00", "RB9999", "BUY", "CLOSE", 105, 1, {}, {}},  // fraction cut, not rounded
    };
    EXPECT_EQ(fills, expected);
}

TEST(RecordsTest, DerivedFlagsAndTexts) {
    for (const auto& [offset, open] : std::vector<std::pair<const char*, bool>>{
             {"OPEN", true}, {"open", true}, {"CLOSE", false}, {"CLOSETODAY", false}, {" OPEN", false}, {"", false}}) {
        EXPECT_EQ(CombatFill{.offset = offset}.is_open(), open) << offset;
    }
    for (const auto& [direction, buy] : std::vector<std::pair<const char*, bool>>{
             {"BUY", true}, {"buy", true}, {"SELL", false}, {"BUY ", false}, {"买", false}}) {
        EXPECT_EQ(CombatFill{.direction = direction}.is_buy(), buy) << direction;
    }
    for (const auto& [period, shown] : std::vector<std::pair<const char*, const char*>>{
             {"1", "1分钟"}, {"15", "15分钟"}, {"1小时", "1小时"}, {"1交易日", "1交易日"}, {"", ""}}) {
        EXPECT_EQ(CombatSegment{.period = period}.period_display(), shown) << period;
    }
    EXPECT_EQ(CombatSegment{.symbol = "NI9999"}.symbol_display(), "沪镍主连");
    EXPECT_EQ(CombatSegment{.symbol = "NI2609"}.symbol_display(), "沪镍 NI2609");
    const CombatFill plain{"2026-07-01 09:00:00", "RB2605", "BUY", "OPEN", 1, 1};
    EXPECT_TRUE(plain.order_ref.empty() && plain.trade_id.empty());
    const CombatSegment segment{"a|B|1", "a", "B", "1", "", "", 0};
    EXPECT_FALSE(segment.running);
    EXPECT_TRUE(segment.strategy_name.empty());
}

}  // namespace
}  // namespace orrery::combat
