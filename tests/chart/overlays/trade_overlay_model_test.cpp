#include "orrery/chart/overlays/trade_overlay_model.h"

#include "../chart_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orrery::chart::overlays {
namespace {

using testing::at;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TradeOverlayModel, SideLabels) {
    const struct {
        const char* direction;
        const char* label;
    } cases[] = {
        {"long", "多"}, {"duo", "多"}, {"多", "多"}, {"买", "多"}, {"空", "空"}, {"卖", "空"},
        {"Kong", "空"}, {"short", "空"}, {"  平仓 ", "平仓"}, {"BUY", "BUY"}, {"", ""}, {"多空", "多"},
    };
    for (const auto& c : cases) EXPECT_EQ(trade_side_label(c.direction), c.label) << c.direction;
}

TEST(TradeOverlayModel, OverlayVisibilityByVisibleBars) {
    const struct {
        double bars;
        int limit;
        bool visible;
    } cases[] = {
        {1000, 1000, true}, {1001, 1000, false}, {1000.9, 1000, true}, {999, 1000, true}, {-5, 1000, true},
        {kNaN, 1000, false}, {kInf, 1000, false}, {-kInf, 1000, false}, {50, 50, true}, {51, 50, false},
    };
    for (const auto& c : cases) EXPECT_EQ(trade_overlays_visible(c.bars, c.limit), c.visible) << c.bars << " " << c.limit;
    EXPECT_TRUE(trade_overlays_visible(TRADE_OVERLAY_VISIBLE_BARS));
}

TEST(TradeOverlayModel, LabelVisibility) {
    EXPECT_TRUE(trade_labels_visible(28.0, 80));
    EXPECT_FALSE(trade_labels_visible(27.99, 10));
    EXPECT_FALSE(trade_labels_visible(40.0, 81));
    EXPECT_TRUE(trade_labels_visible(40.0));
    EXPECT_FALSE(trade_labels_visible(kNaN, 0));
}

TEST(TradeOverlayModel, PointsResult) {
    EXPECT_DOUBLE_EQ(trade_pnl_points("long", 3500, 3520), 20.0);
    EXPECT_DOUBLE_EQ(trade_pnl_points("short", 3500, 3520), -20.0);
    EXPECT_DOUBLE_EQ(trade_pnl_points("SHORT", 3500, 3490), 10.0);
    // Only the normalised "short" selects the short formula.
    EXPECT_DOUBLE_EQ(trade_pnl_points("空", 3500, 3490), -10.0);
    EXPECT_DOUBLE_EQ(trade_pnl_points(" short", 3500, 3490), -10.0);
    EXPECT_TRUE(std::isnan(trade_pnl_points("long", 3500, kNaN)));
}

TEST(TradeOverlayModel, SameTimeAndSamePrice) {
    EXPECT_TRUE(same_trade_time(at("2024-01-02 09:00:00"), at("2024-01-02 09:00:00")));
    EXPECT_TRUE(same_trade_time(at("2024-01-02"), at("2024-01-02 00:00:00")));
    EXPECT_FALSE(same_trade_time(NaiveTime(), NaiveTime()));
    EXPECT_FALSE(same_trade_time(NaiveTime::parse("no time"), at("2024-01-02 09:00:00")));

    const struct {
        double left, right;
        bool same;
    } prices[] = {
        {3500.0, 3500.00003, true}, {3500.0, 3500.00004, false}, {0.0, 1e-09, true}, {0.0, 2e-09, false},
        {kNaN, 1.0, false}, {1.0, kNaN, false}, {kInf, kInf, false},
    };
    for (const auto& c : prices) EXPECT_EQ(same_trade_price(c.left, c.right), c.same) << c.left << " " << c.right;
}

TEST(TradeOverlayModel, ReversalPairs) {
    const auto base = [] {
        ReversalCandidate p;
        p.current_side = "long";
        p.next_side = "short";
        p.current_exit_idx = 120;
        p.next_entry_idx = 120;
        p.current_exit_time = at("2024-01-02 10:00:00");
        p.next_entry_time = at("2024-01-02 10:05:00");
        p.current_exit_price = 3500.0;
        p.next_entry_price = 3500.0;
        return p;
    };
    struct Case {
        const char* name;
        void (*change)(ReversalCandidate&);
        bool reversal;
    };
    const Case cases[] = {
        {"equal price, other time", [](ReversalCandidate&) {}, true},
        {"equal time, other price",
         [](ReversalCandidate& p) {
             p.next_entry_time = p.current_exit_time;
             p.next_entry_price = 3510.0;
         },
         true},
        {"neither time nor price", [](ReversalCandidate& p) { p.next_entry_price = 3510.0; }, false},
        {"next bar", [](ReversalCandidate& p) { p.next_entry_idx = 121; }, false},
        {"same sides", [](ReversalCandidate& p) { p.next_side = "long"; }, false},
        {"open current", [](ReversalCandidate& p) { p.current_is_open = true; }, false},
        {"open next", [](ReversalCandidate& p) { p.next_is_open = true; }, true},
        {"missing index", [](ReversalCandidate& p) { p.current_exit_idx.reset(); }, false},
        {"any case sides",
         [](ReversalCandidate& p) {
             p.current_side = "Long";
             p.next_side = "SHORT";
         },
         true},
        {"chinese sides",
         [](ReversalCandidate& p) {
             p.current_side = "多";
             p.next_side = "空";
         },
         false},
    };
    for (const Case& c : cases) {
        ReversalCandidate p = base();
        c.change(p);
        EXPECT_EQ(is_reversal_pair(p), c.reversal) << c.name;
    }
}

}  // namespace
}  // namespace orrery::chart::overlays
