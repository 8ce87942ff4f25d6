#pragma once
// Small builders shared by the chart tests.
#include "orrery/support/naive_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace orrery::chart::testing {

using support::NaiveTime;

inline NaiveTime at(const char* text) {
    NaiveTime t = NaiveTime::parse(text);
    EXPECT_TRUE(t.valid()) << text;
    return t;
}

inline std::vector<NaiveTime> times_of(std::initializer_list<const char*> texts) {
    std::vector<NaiveTime> out;
    for (const char* t : texts) out.push_back(at(t));
    return out;
}

// n bars from `start`, `step_minutes` apart.
inline std::vector<NaiveTime> regular_times(const char* start, std::size_t n, int64_t step_minutes) {
    std::vector<NaiveTime> out;
    out.reserve(n);
    NaiveTime t = at(start);
    for (std::size_t i = 0; i < n; ++i) out.push_back(t.add_minutes(static_cast<int64_t>(i) * step_minutes));
    return out;
}

}  // namespace orrery::chart::testing
