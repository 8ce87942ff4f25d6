#pragma once
// Naive local exchange time: int64 nanoseconds since 1970-01-01 00:00:00, no time zone anywhere.
// A dedicated not-a-time value stands for a missing time (as pandas' NaT). Weekdays count Monday = 0.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orrery::support {

class NaiveTime {
public:
    static constexpr int64_t kNotATime = INT64_MIN;
    static constexpr int64_t kNanosPerSecond = 1'000'000'000;
    static constexpr int64_t kNanosPerMinute = 60 * kNanosPerSecond;
    static constexpr int64_t kNanosPerHour = 60 * kNanosPerMinute;
    static constexpr int64_t kNanosPerDay = 24 * kNanosPerHour;

    constexpr NaiveTime() = default;  // not-a-time
    static constexpr NaiveTime from_nanos(int64_t ns) { NaiveTime t; t.ns_ = ns; return t; }
    static constexpr NaiveTime not_a_time() { return NaiveTime(); }
    // Calendar fields; out-of-range fields are not normalised (callers pass valid values).
    static NaiveTime from_fields(int year, int month, int day, int hour = 0, int minute = 0,
                                 int second = 0, int64_t nanos = 0);
    // The same for fields read from outside: not-a-time unless checked_civil_to_nanos accepts them.
    static NaiveTime from_fields_checked(int year, int month, int day, int hour = 0, int minute = 0,
                                         int second = 0, int64_t nanos = 0);
    static NaiveTime from_seconds(double seconds_since_epoch);

    constexpr bool is_nat() const { return ns_ == kNotATime; }
    constexpr bool valid() const { return ns_ != kNotATime; }
    constexpr int64_t nanos() const { return ns_; }
    double seconds() const { return static_cast<double>(ns_) / kNanosPerSecond; }

    int year() const;
    int month() const;
    int day() const;
    int hour() const;
    int minute() const;
    int second() const;
    int64_t nanosecond_of_second() const;
    int weekday() const;          // Monday = 0 ... Sunday = 6
    int seconds_of_day() const;   // hour * 3600 + minute * 60 + second, fractions ignored
    NaiveTime date() const;       // midnight of the same day
    NaiveTime floor(int64_t step_nanos) const;  // floor to a multiple of step counted from the epoch

    NaiveTime add_nanos(int64_t ns) const { return is_nat() ? *this : from_nanos(ns_ + ns); }
    NaiveTime add_seconds(int64_t s) const { return add_nanos(s * kNanosPerSecond); }
    NaiveTime add_minutes(int64_t m) const { return add_nanos(m * kNanosPerMinute); }
    NaiveTime add_days(int64_t d) const { return add_nanos(d * kNanosPerDay); }
    // Calendar months; a day missing in the target month becomes its last day.
    NaiveTime add_months(int months) const;

    // "%Y-%m-%d %H:%M:%S" (19 characters) and "%Y-%m-%d" (10); the empty text for not-a-time.
    std::string to_string() const;
    std::string date_string() const;
    // Python's isoformat-like form: "YYYY-MM-DD HH:MM:SS[.ffffff]" (str() of a datetime).
    std::string to_python_str() const;

    // Strict parse of "%Y-%m-%d %H:%M:%S" (fixed width); not-a-time when it does not match.
    static NaiveTime parse_datetime(std::string_view text);
    // Strict parse of "%Y-%m-%d".
    static NaiveTime parse_date(std::string_view text);
    // Lenient parse: the forms above, "YYYY-MM-DDTHH:MM[:SS[.fff...]]", "YYYY/MM/DD ...",
    // "YYYYMMDD", "YYYY-MM-DD HH:MM", surrounding blanks; not-a-time when nothing matches.
    static NaiveTime parse(std::string_view text);

    friend constexpr bool operator==(NaiveTime a, NaiveTime b) { return a.ns_ == b.ns_; }
    friend constexpr auto operator<=>(NaiveTime a, NaiveTime b) { return a.ns_ <=> b.ns_; }

private:
    int64_t ns_ = kNotATime;
};

// Nanoseconds since 1970-01-01 00:00:00 of a civil date and clock time, or nothing when the fields
// are no real date and time (month 1..12, a day the month has, hour 0..23, minute and second 0..59,
// nanos 0..999999999) or the time lies outside what NaiveTime can hold: 1677-09-21 00:12:43.145224193
// to 2262-04-11 23:47:16.854775807, as pandas' Timestamp. Every reader of times from files and
// databases goes through this check, so a time outside that range is unreadable instead of wrapping
// round to another time.
std::optional<int64_t> checked_civil_to_nanos(int year, int month, int day, int hour, int minute, int second,
                                              int64_t nanos = 0);

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
int64_t days_from_civil(int year, int month, int day);
void civil_from_days(int64_t days, int& year, int& month, int& day);
int days_in_month(int year, int month);

}  // namespace orrery::support
