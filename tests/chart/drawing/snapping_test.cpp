#include "orrery/chart/drawing/snapping.h"

#include "../chart_test_util.h"

#include <gtest/gtest.h>

namespace orrery::chart::drawing {
namespace {

using namespace orrery::chart::testing;

TEST(Snapping, PriceToTheTick) {
    const struct {
        double tick, price, snapped;
    } cases[] = {
        {0.02, 3.456, 3.46}, {5, 67432, 67430}, {0.5, 2.25, 2.0}, {0.5, 2.75, 3.0},  // halves to even ticks
        {1, 3811.5, 3812}, {1, 3812.5, 3812}, {0, 3811.5, 3812}, {0, 3812.5, 3812},  // zero tick counts as 1
        {0.2, 3811.6, 3811.6}, {0.2, 3811.71, 3811.8}, {-1, 2.5, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(snap_price(c.price, c.tick), c.snapped) << c.tick << " " << c.price;
}

TEST(Snapping, BarsAndPoints) {
    const struct {
        double x;
        std::size_t bars;
        int64_t bar;
    } cases[] = {{2.5, 10, 2}, {3.5, 10, 4}, {42, 10, 9}, {-3, 10, 0}, {7, 0, 0}, {0.49, 10, 0}};
    for (const auto& c : cases) EXPECT_EQ(snap_bar(c.x, c.bars), c.bar) << c.x;

    EXPECT_EQ(snap_point(3.0, 3500.0, 10, 1.0), (SnappedPoint{3, 3500.0, false}));
    EXPECT_EQ(snap_point(3.0 + 1e-10, 3500.0, 10, 1.0), (SnappedPoint{3, 3500.0, false}));  // within 1e-09
    EXPECT_EQ(snap_point(3.2, 3500.0, 10, 1.0), (SnappedPoint{3, 3500.0, true}));
    EXPECT_EQ(snap_point(3.0, 3500.4, 10, 1.0), (SnappedPoint{3, 3500.0, true}));
    EXPECT_EQ(snap_view_point(-4.0, 3500.4, 10, 1.0), (SnappedPoint{0, 3500.0, true}));
    EXPECT_FALSE(snap_view_point(1.0, 3500.0, 0, 1.0));
}

TEST(Snapping, StoredTimesFindTheirBars) {
    const auto times = times_of({"2024-01-02 09:00:00", "2024-01-02 09:15:00", "2024-01-02 09:30:00"});
    const struct {
        const char* text;
        std::optional<std::size_t> bar;
    } cases[] = {
        {"2024-01-02 09:00:00", 0}, {"2024-01-02 09:10:00", 1}, {"2024-01-02 09:30:00", 2},
        {"2024-01-02 08:59:59", std::nullopt}, {"2024-01-02 09:30:01", std::nullopt},
        {"", std::nullopt}, {"not a time", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(index_for_datetime(times, c.text), c.bar) << c.text;
    EXPECT_EQ(index_for_datetime({}, "2024-01-02 09:00:00"), std::nullopt);
    EXPECT_EQ(bar_time_text(times, 1), "2024-01-02 09:15:00");
    EXPECT_EQ(bar_time_text(times, 3), std::nullopt);
    EXPECT_EQ(bar_time_text(times, -1), std::nullopt);
}

}  // namespace
}  // namespace orrery::chart::drawing
