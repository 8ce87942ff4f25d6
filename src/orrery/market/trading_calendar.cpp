#include "orrery/market/trading_calendar.h"

#include <algorithm>
#include <array>

namespace orrery::market {

namespace {

constexpr int64_t kDay = NaiveTime::kNanosPerDay;
constexpr int64_t kHour = NaiveTime::kNanosPerHour;
constexpr int64_t kSecond = NaiveTime::kNanosPerSecond;

constexpr int kSec1015 = 36900;
constexpr int kSec1030 = 37800;
constexpr int kSec1130 = 41400;
constexpr int kSec1300 = 46800;
constexpr int kSec1330 = 48600;
constexpr int kSec1500 = 54000;
constexpr int kSec1515 = 54900;
constexpr int kSec2055 = 75300;
constexpr int kSec2100 = 75600;
constexpr int kAuctionLeadSeconds = 300;

constexpr std::array<DayWindow, 2> kCffexIndexWindows = {{{34200, kSec1130, kIntraday}, {kSec1300, kSec1500, kOvernight}}};
constexpr std::array<DayWindow, 2> kCffexBondWindows = {{{34200, kSec1130, kIntraday}, {kSec1300, kSec1515, kOvernight}}};
constexpr std::array<DayWindow, 3> kCommodityWindows = {
    {{32400, kSec1015, kIntraday}, {kSec1030, kSec1130, kIntraday}, {kSec1330, kSec1500, kOvernight}}};

constexpr int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 (a Thursday) to weekday, Monday = 0.
constexpr int weekday_of_day(int64_t day) { return static_cast<int>(((day + 3) % 7 + 7) % 7); }

// Trading day of one time, by day arithmetic on the nanosecond count.
NaiveTime trading_day_of(NaiveTime t) {
    if (t.is_nat()) return t;
    int64_t day = floor_div(t.nanos(), kDay);
    const int64_t hour = (t.nanos() - day * kDay) / kHour;
    if (hour >= kNightOpenHour) ++day;
    if (weekday_of_day(day) == 5) day += 2;
    if (weekday_of_day(day) == 6) day += 1;
    return NaiveTime::from_nanos(day * kDay);
}

bool is_cffex_kind(std::string_view kind) { return kind.starts_with("cffex"); }

NaiveTime at_seconds(NaiveTime day, int seconds) { return day.add_seconds(seconds); }

// A period below one minute counts as one; absurdly long periods are capped so that the nanosecond
// arithmetic cannot overflow (any cap above a day gives the same answers).
int64_t period_nanos(int64_t period_minutes) {
    const int64_t minutes = std::clamp<int64_t>(period_minutes, 1, 10'000'000);
    return minutes * 60 * kSecond;
}

std::optional<SessionEnd> last_bar_session_end(std::string_view symbol, NaiveTime bar_start, int64_t period_minutes) {
    if (bar_start.is_nat()) return std::nullopt;
    const std::optional<SessionEnd> end = current_session_end(symbol, bar_start);
    if (!end) return std::nullopt;
    if (end->end.nanos() - bar_start.nanos() > period_nanos(period_minutes)) return std::nullopt;
    return end;
}

}  // namespace

// ---- bar sequences -------------------------------------------------------------------------------

std::vector<NaiveTime> to_datetime_series(std::span<const std::string> times) {
    std::vector<NaiveTime> out;
    out.reserve(times.size());
    for (const std::string& text : times) out.push_back(NaiveTime::parse(text));
    return out;
}

std::vector<NaiveTime> trading_day_series(std::span<const NaiveTime> times) {
    std::vector<NaiveTime> out(times.size());
    std::transform(times.begin(), times.end(), out.begin(), trading_day_of);
    return out;
}

std::vector<NaiveTime> trading_day_series(std::span<const std::string> times) {
    return trading_day_series(to_datetime_series(times));
}

std::vector<int64_t> trading_day_change_indices(std::span<const NaiveTime> times) {
    std::vector<int64_t> out;
    if (times.size() < 2) return out;
    NaiveTime previous = trading_day_of(times[0]);
    for (std::size_t i = 1; i < times.size(); ++i) {
        const NaiveTime current = trading_day_of(times[i]);
        if (previous.valid() && current.valid() && current != previous) out.push_back(static_cast<int64_t>(i));
        previous = current;
    }
    return out;
}

std::vector<int64_t> trading_day_change_indices(std::span<const std::string> times) {
    return trading_day_change_indices(to_datetime_series(times));
}

std::string_view session_segment(NaiveTime ts) {
    if (ts.is_nat()) return {};
    const int hour = ts.hour();
    return (hour >= kNightOpenHour || hour < kOvernightBoundaryHour) ? "night" : "day";
}

std::vector<int64_t> calendar_session_start_indices(std::span<const NaiveTime> times) {
    std::vector<int64_t> out;
    if (times.size() < 2) return out;
    std::optional<std::pair<NaiveTime, std::string_view>> last;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (times[i].is_nat()) continue;
        const std::pair<NaiveTime, std::string_view> identity{trading_day_of(times[i]), session_segment(times[i])};
        if (last && identity != *last) out.push_back(static_cast<int64_t>(i));
        last = identity;
    }
    return out;
}

std::vector<int64_t> calendar_session_start_indices(std::span<const std::string> times) {
    return calendar_session_start_indices(to_datetime_series(times));
}

NaiveTime next_trading_day(NaiveTime value) {
    if (value.is_nat()) return value;
    int64_t day = floor_div(value.nanos(), kDay) + 1;
    while (weekday_of_day(day) >= 5) ++day;
    return NaiveTime::from_nanos(day * kDay);
}

// ---- session clock -------------------------------------------------------------------------------

std::span<const DayWindow> day_windows(std::string_view kind) {
    if (kind == kCffexIndex) return kCffexIndexWindows;
    if (kind == kCffexBond) return kCffexBondWindows;
    return kCommodityWindows;
}

int day_open_seconds(std::string_view symbol) {
    return is_cffex_kind(symbol_day_session_kind(symbol)) ? 34200 : 32400;
}

std::optional<SessionEnd> current_session_end(std::string_view symbol, NaiveTime value) {
    if (!is_symbol_session_time(symbol, value)) return std::nullopt;
    const int s = value.seconds_of_day();
    const NaiveTime day = value.date();
    for (const DayWindow& window : day_windows(symbol_day_session_kind(symbol))) {
        if (window.start <= s && s < window.end) return SessionEnd{at_seconds(day, window.end), window.boundary};
    }
    const std::optional<int> night_end = symbol_night_end_seconds(symbol);
    if (!night_end) return std::nullopt;
    if (*night_end >= kSec2100) return SessionEnd{at_seconds(day, *night_end), kOvernight};
    if (s >= kSec2100) return SessionEnd{at_seconds(day.add_days(1), *night_end), kOvernight};
    return SessionEnd{at_seconds(day, *night_end), kOvernight};
}

NaiveTime next_session_open(std::string_view symbol, NaiveTime session_end) {
    if (session_end.is_nat()) return session_end;
    const int s = session_end.seconds_of_day();
    const NaiveTime day = session_end.date();
    const int open = day_open_seconds(symbol);
    if (s == kSec1015) return at_seconds(day, kSec1030);
    if (s == kSec1130) return at_seconds(day, is_cffex_kind(symbol_day_session_kind(symbol)) ? kSec1300 : kSec1330);
    if (s == kSec1500 || s == kSec1515) {
        if (!symbol_night_end_seconds(symbol)) return at_seconds(next_trading_day(session_end), open);
        return at_seconds(day, kSec2100);
    }
    if (s >= kSec2100) return at_seconds(next_trading_day(session_end), open);
    const NaiveTime candidate = at_seconds(day, open);
    if (candidate.weekday() >= 5) return at_seconds(next_trading_day(candidate), open);
    return candidate;
}

std::string_view bar_session_end_kind(std::string_view symbol, NaiveTime bar_start, int64_t period_minutes) {
    const std::optional<SessionEnd> end = last_bar_session_end(symbol, bar_start, period_minutes);
    return end ? end->boundary : std::string_view{};
}

std::string_view bar_session_end_kind(std::string_view symbol, std::string_view bar_start, int64_t period_minutes) {
    return bar_session_end_kind(symbol, NaiveTime::parse(bar_start), period_minutes);
}

std::optional<NaiveTime> session_final_order_deadline(std::string_view symbol, NaiveTime bar_start,
                                                      int64_t period_minutes, int64_t grace_seconds) {
    const std::optional<SessionEnd> end = last_bar_session_end(symbol, bar_start, period_minutes);
    if (!end) return std::nullopt;
    // Capped like the period: a grace of more than a few years has no meaning here.
    const int64_t grace = std::clamp<int64_t>(grace_seconds, 0, int64_t{100} * 366 * 86400);
    return next_session_open(symbol, end->end).add_seconds(grace);
}

std::optional<NaiveTime> session_final_order_deadline(std::string_view symbol, std::string_view bar_start,
                                                      int64_t period_minutes, int64_t grace_seconds) {
    return session_final_order_deadline(symbol, NaiveTime::parse(bar_start), period_minutes, grace_seconds);
}

bool is_symbol_order_time(std::string_view symbol, NaiveTime value, bool include_auction) {
    if (is_symbol_session_time(symbol, value)) return true;
    if (!include_auction || value.is_nat()) return false;
    if (value.weekday() >= 5) return false;
    const int s = value.seconds_of_day();
    const int open = day_open_seconds(symbol);
    if (open - kAuctionLeadSeconds <= s && s < open) return true;
    return symbol_night_end_seconds(symbol).has_value() && kSec2055 <= s && s < kSec2100;
}

}  // namespace orrery::market
