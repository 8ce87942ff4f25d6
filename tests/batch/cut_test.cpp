#include <gtest/gtest.h>

#include "batch_testing.h"
#include "orrery/batch/cut.h"

namespace orrery::batch {
namespace {

using testing::at;
using testing::bars_at;

TEST(BatchCut, RecentYearsAndCustomReadTheChoiceText) {
    struct Case {
        const char* mode;
        std::optional<int> years;
        bool custom;
    };
    const Case cases[] = {{"最近1年", 1, false}, {"最近3年", 3, false}, {"最近5年", 5, false},
                          {"全部", std::nullopt, false},  {"自定义", std::nullopt, true},
                          {"My CUSTOM range", std::nullopt, true}, {"最近2年", std::nullopt, false},
                          {"15", 1, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(recent_years(c.mode), c.years) << c.mode;
        EXPECT_EQ(is_custom_range(c.mode), c.custom) << c.mode;
    }
}

TEST(BatchCut, RecentYearsAreAnchoredAtTheLastBar) {
    const auto df = bars_at("RB9999", {at("2020-01-02 09:00:00"), at("2023-08-20 14:59:00"),
                                       at("2023-08-20 15:00:00"), at("2026-08-20 15:00:00")});
    const auto cut = trim_to_range(df, "最近3年", {}, {});
    ASSERT_EQ(cut.rows(), 2u);
    EXPECT_EQ(cut.times().front(), at("2023-08-20 15:00:00"));
    EXPECT_EQ(cut.times().back(), at("2026-08-20 15:00:00"));
}

TEST(BatchCut, LeapDayMovesToTheTwentyEighth) {
    const auto df = bars_at("RB9999", {at("2023-02-27 09:00:00"), at("2023-02-28 09:00:00"), at("2024-02-29 09:00:00")});
    const auto cut = trim_to_range(df, "最近1年", {}, {});
    ASSERT_EQ(cut.rows(), 2u);
    EXPECT_EQ(cut.times().front(), at("2023-02-28 09:00:00"));
}

TEST(BatchCut, CustomRangeRunsToTheEndDaysLastSecond) {
    const auto df = bars_at("RB9999", {at("2024-01-01 21:00:00"), at("2024-01-02 00:00:00"),
                                       at("2024-01-05 23:00:00"), at("2024-01-05 23:59:59"),
                                       at("2024-01-06 00:00:00")});
    const auto cut = trim_to_range(df, "自定义", QDate(2024, 1, 2), QDate(2024, 1, 5));
    ASSERT_EQ(cut.rows(), 3u);
    EXPECT_EQ(cut.times().front(), at("2024-01-02 00:00:00"));
    EXPECT_EQ(cut.times().back(), at("2024-01-05 23:59:59"));
    EXPECT_EQ(df.rows(), 5u) << "the loader's frame stays as it was";
    EXPECT_TRUE(trim_to_range(df, "自定义", QDate(2024, 1, 6), QDate(2024, 1, 2)).empty()) << "start after end";
}

TEST(BatchCut, AllKeepsEveryReadableTimeAndDropsUnreadableOnes) {
    frame::BarFrame df;
    df.set_texts("symbol", {"RB9999", "RB9999", "RB9999"});
    df.set_texts("datetime", {"2024-01-02 09:00:00", "not a time", "2024-01-03 09:00:00"});
    df.set_numbers("close", {1.0, 2.0, 3.0});
    const auto cut = trim_to_range(df, "全部", {}, {});
    ASSERT_EQ(cut.rows(), 2u);
    EXPECT_EQ(cut.numbers("close"), (std::vector<double>{1.0, 3.0}));
    EXPECT_EQ(cut.times().back(), at("2024-01-03 09:00:00"));
    EXPECT_TRUE(trim_to_range(frame::BarFrame{}, "最近1年", {}, {}).empty());
}

}  // namespace
}  // namespace orrery::batch
