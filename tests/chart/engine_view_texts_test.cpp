#include "orrery/chart/engine/view_texts.h"

#include "orrery/frame/bar_frame.h"

#include "chart_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace orrery::chart::engine {
namespace {

using chart::testing::at;
using chart::testing::times_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(EngineMergedNotice, FactorIsAWholeNumberOfAtLeastOne) {
    struct Case {
        double factor;
        int64_t want;
    };
    const Case cases[] = {{1, 1}, {0, 1}, {kNaN, 1}, {-4, 1}, {0.5, 1}, {3, 3}, {3.9, 3},
                          {std::numeric_limits<double>::infinity(), 1}};
    for (const Case& c : cases) EXPECT_EQ(merged_bars_factor(c.factor), c.want) << c.factor;
}

TEST(EngineMergedNotice, TextNamesFactorAndUnit) {
    EXPECT_EQ(merged_notice_text(1, "1分钟"), "");
    EXPECT_EQ(merged_notice_text(0, ""), "");
    EXPECT_EQ(merged_notice_text(3, ""), "⚠ 缩得太远：3 根根 合并成一根画（放大即回原始K线）\u3000");
    EXPECT_EQ(merged_notice_text(12, "1分钟"), "⚠ 缩得太远：12 根1分钟 合并成一根画（放大即回原始K线）\u3000");
}

frame::BarFrame details_frame() {
    frame::BarFrame f;
    f.set_times(times_of({"2024-10-08 09:00:00", "2024-10-08 09:01:00", "2024-10-08 09:02:00"}));
    f.set_numbers("open", {100.0, 100.0, 0.0});
    f.set_numbers("high", {101.0, 102.5, 1.0});
    f.set_numbers("low", {99.5, 99.0, 0.0});
    f.set_numbers("close", {100.5, 101.0, 0.0});
    f.set_numbers("volume", {800.0, 12345.0, 0.0});
    f.set_numbers("position", {1234567.0, 1234000.0, 5.0});
    f.set_numbers("ma10", {kNaN, 100.456, 1.0});
    f.set_numbers("ma60", {kNaN, kNaN, 2.0});
    return f;
}

TEST(EngineBarDetails, LinesOfABar) {
    const auto frame = details_frame();
    const std::vector<std::string> second = {
        "时间：2024-10-08 09:01:00", "开：100.00  高：102.50", "低：99.00  收：101.00",
        "涨跌：+0.50（+0.50%）",     "成交量：12,345",        "持仓量：1,234,000",
        "MA10：100.46"};
    EXPECT_EQ(bar_details_lines(frame, 1), second);

    // The first bar is compared with itself; missing averages are left out.
    const auto first = bar_details_lines(frame, 0);
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(first[3], "涨跌：+0.00（+0.00%）");
    EXPECT_EQ(first[5], "持仓量：1,234,567");
}

TEST(EngineBarDetails, FallingBarZeroPreviousCloseAndMissingColumns) {
    auto frame = details_frame();
    // Bar 2 falls from 101 to 0: -101.00 (-100.00%).
    const auto third = bar_details_lines(frame, 2);
    EXPECT_EQ(third[3], "涨跌：-101.00（-100.00%）");
    EXPECT_EQ(third.back(), "MA60：2.00");

    frame::BarFrame bare;
    bare.set_times(times_of({"2024-01-02 00:00:00", "2024-01-03 00:00:00"}));
    bare.set_numbers("open", {0.0, 1.0});
    bare.set_numbers("high", {0.0, 2.0});
    bare.set_numbers("low", {0.0, 0.5});
    bare.set_numbers("close", {0.0, 1.5});
    const auto lines = bar_details_lines(bare, 1);
    ASSERT_EQ(lines.size(), 4u);  // no volume, no open interest, no averages
    EXPECT_EQ(lines[3], "涨跌：+1.50（+0.00%）");  // a zero previous close gives 0 percent
    EXPECT_TRUE(bar_details_lines(bare, 2).empty());
}

TEST(EngineNavigationMarker, LabelTextAndHeight) {
    EXPECT_EQ(navigation_label_text(at("2024-03-05 09:30:00"), ""), "2024-03-05 09:30:00");
    EXPECT_EQ(navigation_label_text(at("2024-03-05 09:30:00.250"), ""), "2024-03-05 09:30:00");
    EXPECT_EQ(navigation_label_text(at("2024-03-05 09:30:00"), "换月"), "换月");

    EXPECT_DOUBLE_EQ(navigation_label_y(YRange{100.0, 200.0}, 150.0), 192.0);
    EXPECT_DOUBLE_EQ(navigation_label_y(std::nullopt, 150.0), 150.0);
    EXPECT_DOUBLE_EQ(navigation_label_y(YRange{kNaN, 1.0}, 7.5), 7.5);
}

}  // namespace
}  // namespace orrery::chart::engine
