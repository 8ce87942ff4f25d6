#include <gtest/gtest.h>

#include "orrery/batch/records.h"

namespace orrery::batch {
namespace {

TEST(BatchRecords, TaskLabelNamesSymbolPeriodAndStrategy) {
    EXPECT_EQ(make_task("NI9999", "1", "turtle_breakout", "海龟").label, "沪镍主连 1分钟 海龟");
    EXPECT_EQ(make_task("NI9999", "15", "x", "N").label.find("15"), make_task("NI9999", "15", "x", "N").label.find(' ') + 1);
}

TEST(BatchRecords, CurveColoursCycleWithWhiteEighth) {
    EXPECT_EQ(curve_color(0), "#ffff00");
    EXPECT_EQ(curve_color(7), "#ffffff");
    EXPECT_EQ(curve_color(8), "#ffff00");
    EXPECT_EQ(MAX_DRAWN_CURVES, 400);
}

}  // namespace
}  // namespace orrery::batch
