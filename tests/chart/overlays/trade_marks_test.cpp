#include "orrery/chart/overlays/trade_marks.h"

#include "overlay_test_util.h"

#include <gtest/gtest.h>

#include <numeric>

namespace orrery::chart::overlays {
namespace {

using namespace orrery::chart::testing;

std::vector<std::size_t> all(std::size_t n) {
    std::vector<std::size_t> v(n);
    std::iota(v.begin(), v.end(), 0);
    return v;
}

// Same length and the same values, NaN matching NaN.
void expect_coords(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << i;
        } else {
            EXPECT_DOUBLE_EQ(got[i], want[i]) << i;
        }
    }
}

TEST(TradeMarks, ZoomDecidesWhatIsDrawn) {
    const struct {
        engine::XRange view;
        double width_px;
        std::size_t rows;
        bool indicators, trades;
        int64_t left, right;
    } cases[] = {
        {{0, 100}, 600, 500, true, true, 0, 105},     // 6 px per bar
        {{0, 400}, 700, 500, false, true, 0, 405},    // 1.75 px per bar: no strategy lines
        {{0, 1200}, 2000, 1500, false, false, 0, 1205},
        {{-3.7, 120.6}, 800, 500, true, true, 0, 125},
        {{10.2, 60.9}, 800, 55, true, true, 5, 54},
        {{0, 1000.9}, 5000, 2000, true, true, 0, 1005},  // 1000.9 bars still show trades
    };
    for (const auto& c : cases) {
        const OverlayWindowDecision d = decide_visible_overlays(c.view, c.width_px, c.rows, 3, true, true);
        EXPECT_EQ(d.show_indicators, c.indicators) << c.view.x0 << ".." << c.view.x1;
        EXPECT_EQ(d.show_trade_lines, c.trades) << c.view.x0 << ".." << c.view.x1;
        EXPECT_EQ(d.left, c.left) << c.view.x0;
        EXPECT_EQ(d.right, c.right) << c.view.x1;
    }
    // The switches win over the zoom.
    const auto off = decide_visible_overlays({0, 100}, 600, 500, 3, false, false);
    EXPECT_FALSE(off.show_indicators);
    EXPECT_FALSE(off.show_trade_lines);
    // A pan within the same whole bars changes nothing; one more bar does.
    const auto a = decide_visible_overlays({10.2, 60.2}, 600, 500, 3, true, true);
    EXPECT_EQ(a, decide_visible_overlays({10.8, 60.8}, 600, 500, 3, true, true));
    EXPECT_NE(a, decide_visible_overlays({11.0, 61.0}, 600, 500, 3, true, true));
    EXPECT_NE(a, decide_visible_overlays({10.2, 60.2}, 600, 500, 4, true, true));
}

TEST(TradeMarks, TradesOverlappingTheDrawingWindow) {
    std::vector<TradeIndexRecord> records(4);
    const std::pair<std::size_t, std::size_t> spans[] = {{130, 140}, {100, 300}, {126, 400}, {0, 10}};
    for (std::size_t i = 0; i < 4; ++i) {
        records[i].entry_idx = spans[i].first;
        records[i].exit_idx = spans[i].second;
    }
    EXPECT_EQ(records_in_window(records, 0, 125), (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(records_in_window(records, 140, 200), (std::vector<std::size_t>{0, 1, 2}));
}

TEST(TradeMarks, DetailTextBySpot) {
    DisplayTrade d;
    d.trade.direction = "多";
    d.trade.entry_time = at("2024-01-02 09:00:00");
    d.trade.entry_price = 3500;
    d.trade.exit_time = at("2024-01-03 10:15:00");
    d.trade.exit_price = 3550;
    d.trade.pnl = 500.0;
    d.trade.bars = 25;
    d.trade.entry_reason = "突破";
    d.trade.reason = "  ";
    const std::string head =
        "方向：多单\n开仓：2024-01-02 09:00:00  3500.00\n平仓：2024-01-03 10:15:00  3550.00\n"
        "盈亏：50.00 点 / 500.00\n持仓：25 根K线";
    EXPECT_EQ(trade_detail_text(d, TipSpot::mid), head + "\n开仓原因：突破\n平仓原因：—");
    EXPECT_EQ(trade_detail_text(d, TipSpot::entry), head + "\n开仓原因：突破");
    EXPECT_EQ(trade_detail_text(d, TipSpot::exit), head + "\n平仓原因：—");
    d.trade.direction = "平";
    d.trade.exit_price = 3490;
    d.trade.pnl = -100.5;
    EXPECT_EQ(trade_detail_text(d, TipSpot::entry),
              "方向：未知\n开仓：2024-01-02 09:00:00  3500.00\n平仓：2024-01-03 10:15:00  3490.00\n"
              "盈亏：-10.00 点 / -100.50\n持仓：25 根K线\n开仓原因：突破");
}

class TradeBatchTest : public ::testing::Test {
protected:
    frame::BarFrame df = bars_with_closes({3500, 3510, 3520, 3530, 3540, 3550});
    std::vector<TradeIndexRecord> records;

    void SetUp() override {
        const std::vector<backtest::Trade> trades{
            trade("多", df, 0, 3500, 2, 3520, 200),   // closes where the short opens: a reversal
            trade("空", df, 2, 3520, 3, 3530, -100),
            trade("多", df, 4, 3540, std::nullopt, kNaN),  // open to the last bar
        };
        records = build_trade_lookup(df, trades, {}, false).records;
        ASSERT_EQ(records.size(), 3u);
    }
};

TEST_F(TradeBatchTest, ClosedTradesBecomeTwoPolylinesAndGroupedMarks) {
    const auto plan = plan_trade_marks(df.times(), df, records, all(3), true);
    expect_coords(plan.win_x, {0, 2, kNaN});
    expect_coords(plan.win_y, {3500, 3520, kNaN});
    expect_coords(plan.loss_x, {2, 3, kNaN});
    expect_coords(plan.loss_y, {3520, 3530, kNaN});
    // The reversal replaces the long's exit circle and the short's entry triangle.
    EXPECT_EQ(plan.groups[long_entry].x, (std::vector<double>{0, 4}));
    EXPECT_TRUE(plan.groups[short_entry].empty());
    EXPECT_TRUE(plan.groups[long_exit].empty());
    EXPECT_EQ(plan.groups[short_exit].x, std::vector<double>{3});
    EXPECT_EQ(plan.groups[reversal_short].x, std::vector<double>{2});
    EXPECT_EQ(plan.groups[reversal_short].y, std::vector<double>{3520});
    EXPECT_TRUE(plan.groups[reversal_long].empty());
    // The open trade: one dashed line to the last bar's close and one target naming it.
    ASSERT_EQ(plan.open_lines.size(), 1u);
    EXPECT_EQ(plan.open_lines[0].from, (ChartPoint{4, 3540}));
    EXPECT_EQ(plan.open_lines[0].to, (ChartPoint{5, 3550}));
    EXPECT_TRUE(plan.open_lines[0].win);
    ASSERT_EQ(plan.targets.size(), 7u);  // three per closed trade, one per open trade
    EXPECT_EQ(plan.targets[2].at, (ChartPoint{1, 3510}));  // the first trade's midpoint
    EXPECT_FALSE(plan.targets[0].open_line.has_value());
    EXPECT_EQ(plan.targets[6].open_line, std::optional<std::size_t>(0));
    EXPECT_EQ(plan.targets[6].detail, trade_detail_text(records[2].display_trade));
}

TEST_F(TradeBatchTest, WithoutMarksOnlyLinesAndTargets) {
    const auto plan = plan_trade_marks(df.times(), df, records, all(3), false);
    for (const MarkGroup& g : plan.groups) EXPECT_TRUE(g.empty());
    EXPECT_EQ(plan.win_x.size(), 3u);
    EXPECT_EQ(plan.targets.size(), 7u);
    EXPECT_TRUE(plan_trade_marks(df.times(), df, records, {}, true).targets.empty());
}

TEST_F(TradeBatchTest, BreakEvenIsAWinAndMismatchedTradesAreLeftOut) {
    records[1].display_trade.trade.pnl = 0.0;
    records[0].display_trade.trade.exit_price = 3700;  // no longer on its exit bar
    const std::vector<std::size_t> visible{0, 1};
    const auto plan = plan_trade_marks(df.times(), df, records, visible, true);
    expect_coords(plan.win_x, {2, 3, kNaN});
    EXPECT_TRUE(plan.loss_x.empty());
    EXPECT_EQ(plan.targets.size(), 3u);
    // The reversal pass checks no prices: the mark stays though the first trade is left out.
    EXPECT_EQ(plan.groups[reversal_short].x, std::vector<double>{2});
}

TEST_F(TradeBatchTest, SingleTradeOverlay) {
    // Selected while the batch marks are shown: a line of its own, no marks.
    auto plan = plan_single_trade(df.times(), df, records[0], true, std::nullopt, true);
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->markers);
    EXPECT_EQ(plan->line_color, WIN_LINE_COLOR);
    EXPECT_EQ(plan->line_width, 2.0);
    EXPECT_EQ(plan->line_z, 360);
    plan = plan_single_trade(df.times(), df, records[0], true, std::nullopt, false);
    EXPECT_TRUE(plan->markers);
    EXPECT_EQ(plan->mark_color, LONG_COLOR);
    EXPECT_TRUE(plan->arrow_up);
    EXPECT_EQ(plan->mark_size, 13);
    EXPECT_EQ(plan->mark_z, 380);
    EXPECT_EQ(plan->targets[2].at, (ChartPoint{1, 3510}));
    EXPECT_EQ(plan->targets[0].detail, trade_detail_text(records[0].display_trade, TipSpot::entry));

    plan = plan_single_trade(df.times(), df, records[1], false, std::nullopt, true);
    EXPECT_TRUE(plan->markers);
    EXPECT_EQ(plan->line_color, LOSS_LINE_COLOR);
    EXPECT_EQ(plan->line_width, 1.35);
    EXPECT_FALSE(plan->arrow_up);
    EXPECT_EQ(plan->mark_color, SHORT_COLOR);

    plan = plan_single_trade(df.times(), df, records[2], true, false, false);
    EXPECT_TRUE(plan->dashed);
    EXPECT_FALSE(plan->markers);
    EXPECT_FALSE(plan->exit_circle);
    EXPECT_EQ(plan->targets[1].at, (ChartPoint{5, 3550}));

    TradeIndexRecord no_side = records[0];
    no_side.display_trade.trade.direction = "";
    EXPECT_FALSE(plan_single_trade(df.times(), df, no_side, true, true, false));
}

TEST_F(TradeBatchTest, RecordsFormReversal) {
    EXPECT_TRUE(records_form_reversal(records[0], records[1]));
    EXPECT_FALSE(records_form_reversal(records[1], records[0]));
    EXPECT_FALSE(records_form_reversal(records[1], records[2]));  // bar 3 is not bar 4
    TradeIndexRecord no_side = records[1];
    no_side.display_trade.trade.direction = "?";
    EXPECT_FALSE(records_form_reversal(records[0], no_side));
}

}  // namespace
}  // namespace orrery::chart::overlays
