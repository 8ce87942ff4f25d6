#include "orrery/market/session_clocks.h"

#include <algorithm>
#include <string>

#include "orrery/market/products.h"

namespace orrery::market {

namespace {

constexpr int kSec0230 = 9000;
constexpr int kSec0855 = 32100;
constexpr int kSec0900 = 32400;
constexpr int kSec1130 = 41400;
constexpr int kSec1300 = 46800;
constexpr int kSec1500 = 54000;
constexpr int kSec2055 = 75300;
constexpr int kSec2100 = 75600;
constexpr int kSec2300 = 82800;

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view root) {
    return std::find(set.begin(), set.end(), root) != set.end();
}

// The moment as the tests read it: seconds of day and the two weekday conditions.
struct Moment {
    int seconds;
    bool is_weekday;              // Monday to Friday: day sessions, evening part of a night
    bool is_after_weekday_night;  // Tuesday to Saturday: after-midnight part of a night
};

Moment moment_of(NaiveTime value) {
    const int weekday = value.weekday();
    return {value.seconds_of_day(), weekday <= 4, weekday >= 1 && weekday <= 5};
}

}  // namespace

std::optional<int> night_end_seconds(std::string_view root) {
    if (contains(NO_NIGHT_ROOTS, root)) return std::nullopt;
    if (contains(NIGHT_0230_ROOTS, root)) return kSec0230;
    if (contains(NIGHT_0100_ROOTS, root)) return 3600;
    return kSec2300;  // the 23:00 list and every root no list names
}

bool is_realtime_trading_time(NaiveTime value) {
    if (value.is_nat()) return false;
    const Moment m = moment_of(value);
    return (m.is_weekday && m.seconds >= kSec0855 && m.seconds < kSec1130) ||
           (m.is_weekday && m.seconds >= kSec1300 && m.seconds < kSec1500) ||
           (m.is_weekday && m.seconds >= kSec2055) || (m.is_after_weekday_night && m.seconds < kSec0230);
}

bool is_symbol_realtime_tick_expected_time(std::string_view symbol, NaiveTime value) {
    if (value.is_nat()) return false;
    const Moment m = moment_of(value);
    const std::string root = market::symbol_root(symbol);
    const int s = m.seconds;
    if (contains(CFFEX_INDEX_ROOTS, root)) {
        return m.is_weekday && (time_in(s, {9, 30}, {11, 30}) || time_in(s, {13, 0}, {15, 0}));
    }
    if (contains(CFFEX_BOND_ROOTS, root)) {
        return m.is_weekday && (time_in(s, {9, 30}, {11, 30}) || time_in(s, {13, 0}, {15, 15}));
    }
    if (m.is_weekday &&
        (time_in(s, {9, 0}, {10, 15}) || time_in(s, {10, 30}, {11, 30}) || time_in(s, {13, 30}, {15, 0}))) {
        return true;
    }
    const std::optional<int> night_end = night_end_seconds(root);
    if (!night_end) return false;
    if (*night_end >= kSec2100) return m.is_weekday && s >= kSec2100 && s < *night_end;
    return (m.is_weekday && s >= kSec2100) || (m.is_after_weekday_night && s < *night_end);
}

bool is_realtime_tick_expected_time(NaiveTime value, std::string_view symbol) {
    if (!symbol.empty()) return is_symbol_realtime_tick_expected_time(symbol, value);
    if (value.is_nat()) return false;
    const Moment m = moment_of(value);
    return (m.is_weekday && m.seconds >= kSec0900 && m.seconds < kSec1130) ||
           (m.is_weekday && m.seconds >= kSec1300 && m.seconds < kSec1500) ||
           (m.is_weekday && m.seconds >= kSec2100) || (m.is_after_weekday_night && m.seconds < kSec0230);
}

std::optional<int> symbol_night_end_seconds(std::string_view symbol) {
    return night_end_seconds(market::symbol_root(symbol));
}

std::string_view symbol_day_session_kind(std::string_view symbol) {
    const std::string root = market::symbol_root(symbol);
    if (contains(CFFEX_INDEX_ROOTS, root)) return kCffexIndex;
    if (contains(CFFEX_BOND_ROOTS, root)) return kCffexBond;
    return kCommodity;
}

}  // namespace orrery::market
