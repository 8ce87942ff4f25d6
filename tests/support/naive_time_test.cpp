#include "orrery/support/naive_time.h"

#include "golden_table.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace orrery::support {
namespace {

NaiveTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return NaiveTime::from_fields(y, mo, d, h, mi, s);
}

TEST(NaiveTimeTest, DefaultIsNotATime) {
    const NaiveTime t;
    EXPECT_TRUE(t.is_nat());
    EXPECT_FALSE(t.valid());
    EXPECT_EQ(t, NaiveTime::not_a_time());
    EXPECT_EQ(t.to_string(), "");
    EXPECT_EQ(t.date_string(), "");
    EXPECT_EQ(t.to_python_str(), "NaT");
    EXPECT_TRUE(t.add_days(3).is_nat());
    EXPECT_TRUE(t.add_months(1).is_nat());
    EXPECT_TRUE(t.date().is_nat());
    EXPECT_TRUE(t.floor(NaiveTime::kNanosPerMinute).is_nat());
}

TEST(NaiveTimeTest, CivilDaysRoundTrip) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(1600, 2, 29), -135081);
    for (int64_t days = -200000; days <= 200000; days += 37) {
        int y = 0, m = 0, d = 0;
        civil_from_days(days, y, m, d);
        ASSERT_EQ(days_from_civil(y, m, d), days) << y << "-" << m << "-" << d;
        ASSERT_GE(d, 1);
        ASSERT_LE(d, days_in_month(y, m));
    }
}

TEST(NaiveTimeTest, DaysInMonth) {
    EXPECT_EQ(days_in_month(2024, 2), 29);
    EXPECT_EQ(days_in_month(2023, 2), 28);
    EXPECT_EQ(days_in_month(1900, 2), 28);
    EXPECT_EQ(days_in_month(2000, 2), 29);
    EXPECT_EQ(days_in_month(2026, 4), 30);
    EXPECT_EQ(days_in_month(2026, 12), 31);
    EXPECT_EQ(days_in_month(2026, 13), 0);
}

TEST(NaiveTimeTest, FieldsBeforeEpochUseFloorDivision) {
    const NaiveTime t = NaiveTime::from_nanos(-1);  // 1969-12-31 23:59:59.999999999
    EXPECT_EQ(t.year(), 1969);
    EXPECT_EQ(t.month(), 12);
    EXPECT_EQ(t.day(), 31);
    EXPECT_EQ(t.hour(), 23);
    EXPECT_EQ(t.minute(), 59);
    EXPECT_EQ(t.second(), 59);
    EXPECT_EQ(t.nanosecond_of_second(), 999'999'999);
    EXPECT_EQ(t.weekday(), 2);  // Wednesday
    EXPECT_EQ(t.seconds_of_day(), 86399);
    EXPECT_EQ(t.date(), at(1969, 12, 31));
    EXPECT_EQ(t.to_string(), "1969-12-31 23:59:59");
    EXPECT_EQ(t.to_python_str(), "1969-12-31 23:59:59.999999999");
    EXPECT_EQ(t.floor(NaiveTime::kNanosPerMinute), at(1969, 12, 31, 23, 59));
}

TEST(NaiveTimeTest, AddMonthsClampsTheDay) {
    struct Case { NaiveTime from; int months; NaiveTime want; };
    const Case cases[] = {
        {at(2026, 3, 31, 14, 59), -1, at(2026, 2, 28, 14, 59)},
        {at(2026, 5, 31, 9, 0), -1, at(2026, 4, 30, 9, 0)},
        {at(2024, 3, 31), -1, at(2024, 2, 29)},
        {at(2024, 2, 29), 12, at(2025, 2, 28)},
        {at(2024, 1, 15, 10, 30, 5), 0, at(2024, 1, 15, 10, 30, 5)},
        {at(2024, 1, 31), 1, at(2024, 2, 29)},
        {at(2024, 12, 31), 1, at(2025, 1, 31)},
        {at(2024, 1, 31), -13, at(2022, 12, 31)},
        {at(1970, 1, 31, 1), -120, at(1960, 1, 31, 1)},
        {at(2026, 8, 31, 23, 59, 59), -6, at(2026, 2, 28, 23, 59, 59)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.from.add_months(c.months), c.want)
            << c.from.to_string() << " + " << c.months << " -> "
            << c.from.add_months(c.months).to_string();
    }
}

TEST(NaiveTimeTest, StrictParsers) {
    EXPECT_EQ(NaiveTime::parse_datetime("2026-03-31 14:59:00"), at(2026, 3, 31, 14, 59));
    EXPECT_EQ(NaiveTime::parse_datetime("1969-07-20 20:17:40"), at(1969, 7, 20, 20, 17, 40));
    EXPECT_EQ(NaiveTime::parse_date("2024-02-29"), at(2024, 2, 29));
    const char* bad_datetimes[] = {
        "",
        "2026-03-31 14:59",
        "2026-03-31 14:59:00 ",
        " 2026-03-31 14:59:0",
        "2026-03-31T14:59:00",
        "2026/03/31 14:59:00",
        "2026-02-29 00:00:00",
        "2026-13-01 00:00:00",
        "2026-00-10 00:00:00",
        "2026-01-00 00:00:00",
        "2026-01-01 24:00:00",
        "2026-01-01 23:60:00",
        "2026-01-01 23:59:60",
        "2026-01-01 2a:00:00",
        "2026-01-01 -1:00:00",
        "0000-01-01 00:00:00",
    };
    for (const char* text : bad_datetimes) {
        EXPECT_TRUE(NaiveTime::parse_datetime(text).is_nat()) << '"' << text << '"';
    }
    const char* bad_dates[] = {"", "2026-1-01", "2026-02-30", "20260101", "2026-01-01 ", "2026_01_01"};
    for (const char* text : bad_dates) {
        EXPECT_TRUE(NaiveTime::parse_date(text).is_nat()) << '"' << text << '"';
    }
}

TEST(NaiveTimeTest, LenientParser) {
    const NaiveTime base = at(2026, 3, 5, 9, 7, 0);
    struct Case { const char* text; NaiveTime want; };
    const Case cases[] = {
        {"2026-03-05 09:07:00", base},
        {"  2026-03-05 09:07:00\t", base},
        {"2026-03-05T09:07:00", base},
        {"2026-03-05T09:07", base},
        {"2026-03-05 09:07", base},
        {"2026-03-05 9:07", base},
        {"2026/03/05 09:07:00", base},
        {"2026/3/5 09:07:00", base},
        {"2026-03-05 09:07:00.5", base.add_nanos(500'000'000)},
        {"2026-03-05 09:07:00.000001", base.add_nanos(1000)},
        {"2026-03-05T09:07:00.123456789", base.add_nanos(123'456'789)},
        {"2026-03-05 09:07:00.1234567891", base.add_nanos(123'456'789)},
        {"2026-03-05", at(2026, 3, 5)},
        {"2026/03/05", at(2026, 3, 5)},
        {"20260305", at(2026, 3, 5)},
        {"20260305 09:07:00", base},
        {"1901-12-13 20:45:52", at(1901, 12, 13, 20, 45, 52)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NaiveTime::parse(c.text), c.want) << '"' << c.text << '"';
    }
    const char* bad[] = {"", "   ", "nan", "NaT", "2026", "2026-03", "2026-03/05", "2026-03-05 09",
                         "2026-03-05 09:07:", "2026-03-05 09:07:00.", "2026-03-05 09:07:00Z",
                         "2026-02-30", "20261301", "2026-03-05x09:07", "2026-03-05 25:00"};
    for (const char* text : bad) {
        EXPECT_TRUE(NaiveTime::parse(text).is_nat()) << '"' << text << '"';
    }
}

// Times at and beyond the edges of what int64 nanoseconds hold: unreadable, never another time.
TEST(NaiveTimeTest, TimesOutsideTheRangeAreNotATime) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min() + 1;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* text;
        std::optional<int64_t> nanos;  // nothing: not-a-time
    };
    const Case cases[] = {
        {"0001-01-01 00:00:00", std::nullopt},
        {"9999-12-31 23:59:59", std::nullopt},
        {"1677-09-21 00:12:43", std::nullopt},  // before the first representable nanosecond
        {"1677-09-21 00:12:44", int64_t{-9'223'372'036'000'000'000}},
        {"1677-09-21 00:12:43.145224192", std::nullopt},  // the value that stands for not-a-time
        {"1677-09-21 00:12:43.145224193", kMin},
        {"1677-09-20 23:59:59", std::nullopt},
        {"2262-04-11 23:47:16", int64_t{9'223'372'036'000'000'000}},
        {"2262-04-11 23:47:16.854775807", kMax},
        {"2262-04-11 23:47:16.854775808", std::nullopt},
        {"2262-04-11 23:47:17", std::nullopt},
        {"2262-04-12", std::nullopt},
        {"22620412", std::nullopt},
        {"1677/09/21 00:12:44", int64_t{-9'223'372'036'000'000'000}},
    };
    for (const Case& c : cases) {
        const NaiveTime lenient = NaiveTime::parse(c.text);
        if (c.nanos) {
            EXPECT_EQ(lenient.nanos(), *c.nanos) << c.text;
        } else {
            EXPECT_TRUE(lenient.is_nat()) << c.text << " read as " << lenient.to_string();
        }
        if (std::string_view(c.text).size() == 19 && c.text[4] == '-') {
            EXPECT_EQ(NaiveTime::parse_datetime(c.text), lenient) << c.text;
        }
    }
    EXPECT_TRUE(NaiveTime::parse_date("0001-01-01").is_nat());
    EXPECT_TRUE(NaiveTime::parse_date("9999-12-31").is_nat());
    EXPECT_EQ(NaiveTime::parse_date("2262-04-11"), at(2262, 4, 11));

    // The checked conversion also refuses fields that are no date or clock time.
    EXPECT_EQ(checked_civil_to_nanos(1970, 1, 1, 0, 0, 0, 0), 0);
    EXPECT_EQ(checked_civil_to_nanos(1969, 12, 31, 23, 59, 59, 999'999'999), -1);
    EXPECT_FALSE(checked_civil_to_nanos(2026, 2, 29, 0, 0, 0));
    EXPECT_FALSE(checked_civil_to_nanos(2026, 1, 1, 0, 0, 0, NaiveTime::kNanosPerSecond));
    EXPECT_FALSE(checked_civil_to_nanos(2026, 1, 1, 0, 0, 0, -1));
    EXPECT_FALSE(checked_civil_to_nanos(2026, 1, 1, 24, 0, 0));
    EXPECT_FALSE(checked_civil_to_nanos(0, 1, 1, 0, 0, 0));
    EXPECT_FALSE(checked_civil_to_nanos(std::numeric_limits<int>::max(), 12, 31, 23, 59, 59));
    EXPECT_TRUE(NaiveTime::from_fields_checked(1, 1, 1).is_nat());
    EXPECT_EQ(NaiveTime::from_fields_checked(2026, 3, 5, 9, 7), at(2026, 3, 5, 9, 7));
}

TEST(NaiveTimeTest, FromSeconds) {
    EXPECT_EQ(NaiveTime::from_seconds(0.0), at(1970, 1, 1));
    EXPECT_EQ(NaiveTime::from_seconds(1.5), at(1970, 1, 1, 0, 0, 1).add_nanos(500'000'000));
    EXPECT_EQ(NaiveTime::from_seconds(-0.25), at(1969, 12, 31, 23, 59, 59).add_nanos(750'000'000));
    EXPECT_EQ(NaiveTime::from_seconds(1772283540.0), at(2026, 2, 28, 12, 59));
    EXPECT_TRUE(NaiveTime::from_seconds(std::numeric_limits<double>::quiet_NaN()).is_nat());
    EXPECT_TRUE(NaiveTime::from_seconds(std::numeric_limits<double>::infinity()).is_nat());
    EXPECT_TRUE(NaiveTime::from_seconds(1e300).is_nat());
    EXPECT_DOUBLE_EQ(at(1970, 1, 2).seconds(), 86400.0);
}

TEST(NaiveTimeTest, PythonStrShowsFractionsLikeDatetime) {
    const NaiveTime t = at(2024, 2, 29, 1, 2, 3);
    EXPECT_EQ(t.to_python_str(), "2024-02-29 01:02:03");
    EXPECT_EQ(t.add_nanos(250'000).to_python_str(), "2024-02-29 01:02:03.000250");
    EXPECT_EQ(t.add_nanos(5).to_python_str(), "2024-02-29 01:02:03.000000005");
}

TEST(NaiveTimeTest, OrderingAndFloor) {
    EXPECT_LT(at(2026, 1, 1), at(2026, 1, 1, 0, 0, 1));
    EXPECT_LT(NaiveTime::not_a_time(), at(1700, 1, 1));  // not-a-time sorts first
    const NaiveTime t = at(2026, 3, 5, 9, 7, 42);
    EXPECT_EQ(t.floor(15 * NaiveTime::kNanosPerMinute), at(2026, 3, 5, 9, 0));
    EXPECT_EQ(t.floor(NaiveTime::kNanosPerDay), at(2026, 3, 5));
    EXPECT_EQ(at(1960, 6, 1, 9, 7, 42).floor(NaiveTime::kNanosPerHour), at(1960, 6, 1, 9));
}

// Times drawn from 1901 to 2100 against Python's datetime: formatting, both parsers, epoch
// seconds, weekday, str() with microseconds, and month arithmetic as pandas' DateOffset does it.
TEST(NaiveTimeGolden, MatchesPythonDatetime) {
    for (const auto& row : golden::read_table("naive_time.tsv", 7)) {
        const std::string& text = row[0];
        const NaiveTime t = NaiveTime::parse_datetime(text);
        ASSERT_TRUE(t.valid()) << text;
        EXPECT_EQ(t, NaiveTime::parse(text)) << text;
        EXPECT_EQ(t.nanos(), std::stoll(row[1]) * NaiveTime::kNanosPerSecond) << text;
        EXPECT_EQ(t.to_string(), text);
        EXPECT_EQ(t.date_string(), text.substr(0, 10));
        EXPECT_EQ(NaiveTime::parse_date(text.substr(0, 10)), t.date()) << text;
        EXPECT_EQ(t.weekday(), std::stoi(row[2])) << text;
        EXPECT_EQ(t.add_months(std::stoi(row[3])).to_string(), row[4]) << text << " + " << row[3];
        const NaiveTime precise = t.add_nanos(std::stoll(row[5]) * 1000);
        EXPECT_EQ(precise.to_python_str(), row[6]);
        EXPECT_EQ(NaiveTime::parse(row[6]), precise) << row[6];
        EXPECT_EQ(precise.to_string(), text);
    }
}

}  // namespace
}  // namespace orrery::support
