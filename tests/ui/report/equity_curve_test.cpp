#include "orrery/ui/report/equity_curve.h"

#include <gtest/gtest.h>

#include "../../backtest/report/report_fixture.h"

namespace orrery::ui::report {
namespace {

using namespace orrery::report_testing;

backtest::EquitySeries series(std::vector<double> values) {
    backtest::EquitySeries s;
    for (std::size_t i = 0; i < values.size(); ++i) s.index.push_back(day(2024, 1, 1).add_minutes(static_cast<int64_t>(i)));
    s.values = std::move(values);
    return s;
}

TEST(EquityCurve, LongCurvesKeepEveryBucketExtreme) {
    std::vector<double> values(EQUITY_FULL_RES_LIMIT + 1, 100.0);
    values[5] = -999.0;  // the deepest floating loss
    values[50000] = 5000.0;
    const DisplayPoints p = sample_equity_for_display(series(values));
    EXPECT_LE(p.values.size(), 2 * 5715u + 1);
    EXPECT_NE(std::find(p.values.begin(), p.values.end(), -999.0), p.values.end());
    EXPECT_NE(std::find(p.values.begin(), p.values.end(), 5000.0), p.values.end());
    EXPECT_TRUE(std::is_sorted(p.datetimes.begin(), p.datetimes.end()));
    EXPECT_EQ(p.datetimes.back(), series(values).index.back());

    const DisplayPoints whole = sample_equity_for_display(series(std::vector<double>(EQUITY_FULL_RES_LIMIT, 1.0)));
    EXPECT_EQ(whole.values.size(), EQUITY_FULL_RES_LIMIT);
}

TEST(EquityCurve, XWindowStaysInsideAndAtLeastTwentyWide) {
    struct Case {
        double x0, x1;
        std::size_t n;
        double lo, hi;
    };
    for (const Case& c : std::vector<Case>{{47.5, 52.5, 100, 40, 60},
                                           {-50, 200, 100, 0, 99},
                                           {-30, 0, 100, 0, 30},
                                           {95, 125, 100, 69, 99},
                                           {0.2, 0.4, 2, 0, 1}}) {
        const auto w = clamp_equity_x_window(c.x0, c.x1, c.n);
        ASSERT_TRUE(w);
        EXPECT_DOUBLE_EQ(w->first, c.lo) << c.x0;
        EXPECT_DOUBLE_EQ(w->second, c.hi) << c.x0;
    }
    EXPECT_FALSE(clamp_equity_x_window(0, 1, 1));
}

TEST(EquityCurve, YFitAndLabels) {
    EXPECT_EQ(fit_equity_y({0.0}, 0, 1), std::pair(-1.0, 1.0));
    EXPECT_EQ(fit_equity_y({500000.0}, 0, 1), std::pair(495000.0, 505000.0));
    const auto fit = fit_equity_y({0, 100, 200, 300}, 200, 300);  // outside: whole curve
    EXPECT_DOUBLE_EQ(fit->first, -24.0);
    EXPECT_DOUBLE_EQ(fit->second, 324.0);
    EXPECT_FALSE(fit_equity_y({NAN, NAN}, 0, 1));
    EXPECT_DOUBLE_EQ(equity_y_label_x(10, 110), 12.2);
    for (const auto& [v, text] : std::vector<std::pair<double, std::string>>{
             {1234567.8, "1,234,568"}, {-1234.4, "-1,234"}, {2.5, "2"}, {-0.4, "-0"}})
        EXPECT_EQ(equity_value_text(v), text);
}

TEST(EquityCurve, IndexMappingAndTickTexts) {
    EXPECT_EQ(equity_index_at(2.5, 3), 2u);
    EXPECT_FALSE(equity_index_at(2.6, 3));
    EXPECT_EQ(equity_index_at(-0.5, 3), 0u);
    EXPECT_FALSE(equity_index_at(-0.6, 3));
    EXPECT_FALSE(equity_index_at(3.5, 4));
    const std::vector<support::NaiveTime> times{day(2024, 3, 15, 9, 30)};
    for (const auto& [spacing, text] : std::vector<std::pair<double, std::string>>{
             {240, "2024"}, {20, "2024-03"}, {1, "03-15"}, {0.5, "09:30"}})
        EXPECT_EQ(equity_tick_text(times, 0, spacing), text);
    EXPECT_EQ(equity_tick_text(times, 1, 1), "");
    EXPECT_EQ(equity_tick_text({}, 0, 1), "");
}

// Times every `step` minutes from `start`.
std::vector<support::NaiveTime> times_every(support::NaiveTime start, int64_t step, std::size_t n) {
    std::vector<support::NaiveTime> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(start.add_minutes(step * static_cast<int64_t>(i)));
    return out;
}

// 23 quarter-hour bars (09:00 to 14:30) on each of 500 weekdays from 2025-01-10: about two years.
std::vector<support::NaiveTime> two_years_of_quarter_hours() {
    std::vector<support::NaiveTime> out;
    for (support::NaiveTime d = day(2025, 1, 10); out.size() < 500 * 23; d = d.add_days(1))
        if (d.weekday() < 5)
            for (int k = 0; k < 23; ++k) out.push_back(d.add_minutes(9 * 60 + 15 * k));
    return out;
}

TEST(EquityCurve, AxisTicksNameDistinctTimesAtReadableSpacing) {
    struct Case {
        const char* name;
        std::vector<support::NaiveTime> times;
        double x1;
        double width;
        std::vector<EquityAxisTick> expected;
    };
    const auto seven_px_a_char = [](const std::string& s) { return 7.0 * static_cast<double>(s.size()); };
    const std::vector<Case> cases{
        // Ticks 20 hours apart would repeat "00:00" within the view: the next spacing names days.
        {"hours", times_every(day(2025, 1, 1), 60, 240), 239, 1000,
         {{0, "01-01"}, {50, "01-03"}, {100, "01-05"}, {150, "01-07"}, {200, "01-09"}}},
        {"minutes", two_years_of_quarter_hours(), 40, 1000,
         {{0, "09:00"}, {5, "10:15"}, {10, "11:30"}, {15, "12:45"}, {20, "14:00"}, {25, "09:30"}, {30, "10:45"},
          {35, "12:00"}, {40, "13:15"}}},
        {"days", times_every(day(2025, 1, 1), 24 * 60, 300), 299, 1000,
         {{0, "2025-01"}, {50, "2025-02"}, {100, "2025-04"}, {150, "2025-05"}, {200, "2025-07"}, {250, "2025-09"}}},
        // The report tab's two-year run: months, not a row of repeated years.
        {"two years", two_years_of_quarter_hours(), 11499, 1000,
         {{0, "2025-01"}, {1000, "2025-03"}, {2000, "2025-05"}, {3000, "2025-07"}, {4000, "2025-09"},
          {5000, "2025-11"}, {6000, "2026-01"}, {7000, "2026-03"}, {8000, "2026-05"}, {9000, "2026-07"},
          {10000, "2026-09"}, {11000, "2026-11"}}},
        {"weeks", times_every(day(2020, 1, 1), 7 * 24 * 60, 522), 521, 400,
         {{0, "2020"}, {200, "2023"}, {400, "2027"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(equity_axis_ticks(c.times, 0, c.x1, c.width, seven_px_a_char), c.expected);
    }
    // Outside the times there is nothing to label.
    EXPECT_TRUE(equity_axis_ticks({}, 0, 10, 500, seven_px_a_char).empty());
    EXPECT_TRUE(equity_axis_ticks(times_every(day(2025, 1, 1), 1, 5), 10, 20, 500, seven_px_a_char).empty());
}

TEST(EquityCurve, ClipboardAndCsv) {
    backtest::EquitySeries s;
    s.index = {day(2024, 1, 2), day(2024, 1, 3)};
    s.values = {500000.0, 512345.678};
    EXPECT_EQ(equity_clipboard_text(s), "2024-01-02 00:00:00\t500000.00\n2024-01-03 00:00:00\t512345.68");
    EXPECT_EQ(equity_csv(s), "\xEF\xBB\xBF" "datetime,equity\r\n2024-01-02,500000.0\r\n2024-01-03,512345.678\r\n");
    s.index[1] = day(2024, 1, 3, 9);
    EXPECT_EQ(equity_csv(s), "\xEF\xBB\xBF" "datetime,equity\r\n2024-01-02 00:00:00,500000.0\r\n2024-01-03 09:00:00,512345.678\r\n");
}

}  // namespace
}  // namespace orrery::ui::report
