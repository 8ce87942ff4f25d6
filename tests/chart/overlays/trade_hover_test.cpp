// The hover tip's choice of trade target: thresholds that grow with the view, the nearest target by
// summed distance, the earlier target on a tie.
#include "orrery/chart/overlays/trade_hover.h"

#include <gtest/gtest.h>

namespace orrery::chart::overlays {
namespace {

TradeTarget at(double x, double y, const char* detail = "") { return TradeTarget{ChartPoint{x, y}, detail, std::nullopt}; }

TEST(TradeHover, PicksTheNearestTargetWithinTheWindow) {
    // 100 visible bars: x within 2 bars; y range 0..100: y within 3.5.
    const std::vector<TradeTarget> targets = {at(10, 50, "a"), at(11, 51, "b"), at(30, 50, "c")};
    struct Case {
        ChartPoint point;
        std::optional<std::size_t> want;
    };
    const Case cases[] = {
        {{10.2, 50.1}, 0},
        {{10.9, 50.9}, 1},
        {{10.5, 50.5}, 0},      // equal scores: the earlier target
        {{13.5, 50.0}, std::nullopt},  // 2.5 bars from b
        {{11.0, 55.0}, std::nullopt},  // 4 above b
        {{31.9, 53.4}, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pick_trade_target(targets, c.point, 100, 0, 100), c.want) << c.point.x << "," << c.point.y;
    }
}

TEST(TradeHover, ThresholdsGrowWithTheView) {
    const std::vector<TradeTarget> targets = {at(100, 50)};
    EXPECT_FALSE(pick_trade_target(targets, {105, 50}, 100, 0, 100));
    EXPECT_TRUE(pick_trade_target(targets, {105, 50}, 400, 0, 100));  // 6 bars at 400 visible
    EXPECT_FALSE(pick_trade_target(targets, {100, 60}, 100, 0, 100));
    EXPECT_TRUE(pick_trade_target(targets, {100, 60}, 100, 0, 300));   // 10.5 of a 300-wide range
    EXPECT_FALSE(pick_trade_target({}, {100, 50}, 100, 0, 100));
    // A flat price range still has a (tiny) window.
    EXPECT_TRUE(pick_trade_target(targets, {100, 50}, 100, 50, 50));
}

}  // namespace
}  // namespace orrery::chart::overlays
