#include "orrery/market/bar_time.h"

#include <gtest/gtest.h>

#include <string>

namespace orrery::market {
namespace {

NaiveTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int64_t nanos = 0) {
    return NaiveTime::from_fields(y, mo, d, h, mi, s, nanos);
}

struct TextCase {
    std::string text;
    NaiveTime expected;
};

class FastScalarTsText : public testing::TestWithParam<TextCase> {};

TEST_P(FastScalarTsText, ReadsTheText) {
    EXPECT_EQ(fast_scalar_ts(GetParam().text), GetParam().expected) << "text: '" << GetParam().text << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FastScalarTsText,
    testing::Values(
        TextCase{"2024-01-05 09:30:00", at(2024, 1, 5, 9, 30)},
        TextCase{"  2024-01-05 09:30:00 \t", at(2024, 1, 5, 9, 30)},
        TextCase{"2024-01-05T09:30:00", at(2024, 1, 5, 9, 30)},
        TextCase{"2024-01-05 09:30", at(2024, 1, 5, 9, 30)},
        TextCase{"2024-01-05T09:30", at(2024, 1, 5, 9, 30)},
        TextCase{"2024-01-05", at(2024, 1, 5)},
        TextCase{"2024-01-05 09:30:00.250", at(2024, 1, 5, 9, 30, 0, 250'000'000)},
        TextCase{"2024-01-05 09:30:00.123456", at(2024, 1, 5, 9, 30, 0, 123'456'000)},
        // Outside the fixed-width table: the general reader.
        TextCase{"2024-01-05 09:30:00.5", at(2024, 1, 5, 9, 30, 0, 500'000'000)},
        TextCase{"2024/1/5 9:30", at(2024, 1, 5, 9, 30)},
        TextCase{"20240105", at(2024, 1, 5)},
        // A zone designator is dropped and the wall time kept.
        TextCase{"2022-12-16 21:00:00+08:00", at(2022, 12, 16, 21)},
        TextCase{"2022-12-16T21:00:00Z", at(2022, 12, 16, 21)},
        // Unreadable texts give not-a-time instead of failing.
        TextCase{"", NaiveTime()},
        TextCase{"   ", NaiveTime()},
        TextCase{"abc", NaiveTime()},
        TextCase{"abcdefghijklmnopqrstuvwxyz", NaiveTime()},
        TextCase{"2024-02-30 09:30:00", NaiveTime()},
        TextCase{"2024-01-05 24:00:00", NaiveTime()},
        TextCase{"2024-13-05", NaiveTime()},
        // Times the time type cannot hold are unreadable, in every form, never another time.
        TextCase{"0001-01-01 00:00:00", NaiveTime()},
        TextCase{"9999-12-31 23:59:59", NaiveTime()},
        TextCase{"9999-12-31 23:59", NaiveTime()},
        TextCase{"9999-12-31", NaiveTime()},
        TextCase{"9999-12-31 23:59:59.999", NaiveTime()},
        TextCase{"0001-01-01T00:00:00Z", NaiveTime()},
        TextCase{"2262-04-11 23:47:16", at(2262, 4, 11, 23, 47, 16)}));

TEST(FastScalarTs, ReturnsATimeUnchanged) {
    const NaiveTime t = at(2024, 1, 5, 9, 30, 0, 7);
    EXPECT_EQ(fast_scalar_ts(t), t);
    EXPECT_EQ(fast_scalar_ts(NaiveTime()), NaiveTime());
}

}  // namespace
}  // namespace orrery::market
