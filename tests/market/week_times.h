#pragma once
// Times in one fixed trading week, written as "Tue 10:15:00": Mon is 2026-06-01, Sun 2026-06-07,
// Mon2 and Tue2 the following Monday and Tuesday.
#include <stdexcept>
#include <string>
#include <string_view>

#include "orrery/support/naive_time.h"

namespace orrery::testkit {

inline support::NaiveTime week_time(std::string_view text) {
    static constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun", "Mon2", "Tue2"};
    const std::size_t blank = text.find(' ');
    const std::string_view day = text.substr(0, blank);
    for (int i = 0; i < 9; ++i) {
        if (kDays[i] != day) continue;
        std::string clock = blank == std::string_view::npos ? "00:00:00" : std::string(text.substr(blank + 1));
        if (clock.size() == 5) clock += ":00";
        const std::string date = "2026-06-" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
        const support::NaiveTime t = support::NaiveTime::parse_datetime(date + " " + clock);
        if (t.is_nat()) break;
        return t;
    }
    throw std::invalid_argument("bad week time: " + std::string(text));
}

}  // namespace orrery::testkit
