#pragma once
// The trading calendar: which trading day a bar belongs to, where trading days and sessions begin
// in a bar sequence, when the current session ends and the next one opens, whether a bar is the
// last of its session, and whether an order may be sent at a moment.
//
// The rules are absolute: a bar's trading day and session depend only on its own time stamp. There
// is no holiday table: Monday to Friday are trading days, Saturday and Sunday are not. A bar at or
// after 21:00 belongs to the next day's trading day; a date falling on a weekend moves to Monday.
// All functions are pure: no clock, no files; the current time always comes from the caller.
// Missing (not-a-time) and unreadable time values never raise: they give missing trading days, are
// never marked as boundaries, and are outside every session.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/support/naive_time.h"
#include "orrery/market/session_clocks.h"

namespace orrery::market {

using support::NaiveTime;

inline constexpr int kNightOpenHour = 21;         // night bars belong to the next trading day
inline constexpr int kOvernightBoundaryHour = 8;  // bars before 08:00 are the after-midnight night

// ---- trading days and session boundaries over bar sequences ------------------------------------

// Texts read leniently as times (NaiveTime::parse); what cannot be read is a missing time.
std::vector<NaiveTime> to_datetime_series(std::span<const std::string> times);

// The trading day (midnight of its date) of every time, same length and order; missing stays missing.
std::vector<NaiveTime> trading_day_series(std::span<const NaiveTime> times);
std::vector<NaiveTime> trading_day_series(std::span<const std::string> times);

// Positions i >= 1 whose trading day differs from the one at i-1, both present.
std::vector<std::int64_t> trading_day_change_indices(std::span<const NaiveTime> times);
std::vector<std::int64_t> trading_day_change_indices(std::span<const std::string> times);

// "night" for hours >= 21 or < 8, "day" otherwise; the empty text for a missing time.
std::string_view session_segment(NaiveTime ts);

// Positions of the bars that open a new session (trading day, segment), compared with the last bar
// that had a time; the first bar with a time is never included.
std::vector<std::int64_t> calendar_session_start_indices(std::span<const NaiveTime> times);
std::vector<std::int64_t> calendar_session_start_indices(std::span<const std::string> times);

// The next weekday after the value's calendar date, at 00:00 (not-a-time for not-a-time).
NaiveTime next_trading_day(NaiveTime value);

// ---- session clock -------------------------------------------------------------------------------

inline constexpr std::string_view kIntraday = "intraday";    // a break follows on the same day
inline constexpr std::string_view kOvernight = "overnight";  // closed until the night or next day

struct DayWindow {
    int start;  // seconds of day, inside
    int end;    // seconds of day, outside
    std::string_view boundary;
};
// The day windows of a day-session kind (kCffexIndex, kCffexBond, kCommodity), in order.
std::span<const DayWindow> day_windows(std::string_view kind);

struct SessionEnd {
    NaiveTime end;              // outside the session
    std::string_view boundary;  // kIntraday or kOvernight
    friend bool operator==(const SessionEnd&, const SessionEnd&) = default;
};

// The formal session test (is_symbol_realtime_tick_expected_time) under the calendar's name.
inline bool is_symbol_session_time(std::string_view symbol, NaiveTime value) {
    return is_symbol_realtime_tick_expected_time(symbol, value);
}

// 34200 (09:30) for the CFFEX kinds, 32400 (09:00) otherwise.
int day_open_seconds(std::string_view symbol);

// End of the session `value` lies in; absent outside every session.
std::optional<SessionEnd> current_session_end(std::string_view symbol, NaiveTime value);

// Open of the session after `session_end` (10:15 -> 10:30, 11:30 -> 13:00/13:30, the afternoon close
// -> 21:00 or the next trading day's open, a night end -> the next open). Any other time gives the
// day open of its own date, moved to Monday on a weekend.
NaiveTime next_session_open(std::string_view symbol, NaiveTime session_end);

// kIntraday or kOvernight when the bar starts inside a session and at most one period
// (max(1, period_minutes) minutes) is left until its end; the empty text otherwise.
std::string_view bar_session_end_kind(std::string_view symbol, NaiveTime bar_start, std::int64_t period_minutes);
std::string_view bar_session_end_kind(std::string_view symbol, std::string_view bar_start, std::int64_t period_minutes);

// For a session's last bar: the next session's open plus max(0, grace_seconds); absent otherwise.
std::optional<NaiveTime> session_final_order_deadline(std::string_view symbol, NaiveTime bar_start,
                                                      std::int64_t period_minutes,
                                                      std::int64_t grace_seconds = 300);
std::optional<NaiveTime> session_final_order_deadline(std::string_view symbol, std::string_view bar_start,
                                                      std::int64_t period_minutes,
                                                      std::int64_t grace_seconds = 300);

// May an order be sent at `value`: inside a session; with include_auction also in the five minutes
// before the day open and, for a product with a night session, 20:55-20:59:59, Monday to Friday.
bool is_symbol_order_time(std::string_view symbol, NaiveTime value, bool include_auction = false);

}  // namespace orrery::market
