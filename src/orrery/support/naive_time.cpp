#include "orrery/support/naive_time.h"

#include <algorithm>
#include <cmath>

namespace orrery::support {

namespace {

// Division and remainder rounding towards minus infinity, so that times before 1970 split into
// the right day and time of day.
constexpr int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

struct Fields {
    int year, month, day, hour, minute, second;
    int64_t nanos;
};

Fields split(int64_t ns) {
    Fields f{};
    const int64_t days = floor_div(ns, NaiveTime::kNanosPerDay);
    int64_t rest = ns - days * NaiveTime::kNanosPerDay;
    civil_from_days(days, f.year, f.month, f.day);
    f.hour = static_cast<int>(rest / NaiveTime::kNanosPerHour);
    rest %= NaiveTime::kNanosPerHour;
    f.minute = static_cast<int>(rest / NaiveTime::kNanosPerMinute);
    rest %= NaiveTime::kNanosPerMinute;
    f.second = static_cast<int>(rest / NaiveTime::kNanosPerSecond);
    f.nanos = rest % NaiveTime::kNanosPerSecond;
    return f;
}

// Writes `value` as exactly `width` decimal digits (zero padded) at `out`.
inline void put_digits(char* out, int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// "YYYY-MM-DD" into out[0..10); the year is written with at least four digits.
void put_date(char* out, const Fields& f) {
    put_digits(out, f.year, 4);
    out[4] = '-';
    put_digits(out + 5, f.month, 2);
    out[7] = '-';
    put_digits(out + 8, f.day, 2);
}

void put_clock(char* out, const Fields& f) {
    put_digits(out, f.hour, 2);
    out[2] = ':';
    put_digits(out + 3, f.minute, 2);
    out[5] = ':';
    put_digits(out + 6, f.second, 2);
}

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Reads exactly `width` digits starting at `p`; -1 when one of them is not a digit.
inline int read_fixed(const char* p, int width) {
    int v = 0;
    for (int i = 0; i < width; ++i) {
        const unsigned d = static_cast<unsigned char>(p[i] - '0');
        if (d > 9) return -1;
        v = v * 10 + static_cast<int>(d);
    }
    return v;
}

bool valid_date(int y, int m, int d) {
    return y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

bool valid_clock(int h, int mi, int s) {
    return h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60;
}


// A small cursor over the text for the lenient parser.
struct Cursor {
    const char* p;
    const char* end;
    bool done() const { return p == end; }
    bool eat(char c) {
        if (p != end && *p == c) { ++p; return true; }
        return false;
    }
    // Reads between min_width and max_width digits; -1 when fewer than min_width are there.
    int64_t number(int min_width, int max_width, int* width = nullptr) {
        int64_t v = 0;
        int n = 0;
        while (p != end && n < max_width && is_digit(*p)) {
            v = v * 10 + (*p - '0');
            ++p;
            ++n;
        }
        if (width) *width = n;
        return n < min_width ? -1 : v;
    }
};

}  // namespace

int64_t days_from_civil(int year, int month, int day) {
    // Howard Hinnant's days_from_civil: years start in March so the leap day is the last one.
    const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;                                      // [0, 399]
    const int64_t mp = (month + 9) % 12;                                     // March = 0
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;                        // [0, 365]
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;               // [0, 146096]
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t days, int& year, int& month, int& day) {
    const int64_t z = days + 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;                                    // [0, 146096]
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);             // [0, 365]
    const int64_t mp = (5 * doy + 2) / 153;                                  // [0, 11]
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

int days_in_month(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    return kDays[month - 1];
}

NaiveTime NaiveTime::from_fields(int year, int month, int day, int hour, int minute, int second,
                                 int64_t nanos) {
    return from_nanos(days_from_civil(year, month, day) * kNanosPerDay + hour * kNanosPerHour +
                      minute * kNanosPerMinute + second * kNanosPerSecond + nanos);
}

std::optional<int64_t> checked_civil_to_nanos(int year, int month, int day, int hour, int minute, int second,
                                              int64_t nanos) {
    if (!valid_date(year, month, day) || !valid_clock(hour, minute, second)) return std::nullopt;
    if (nanos < 0 || nanos >= NaiveTime::kNanosPerSecond) return std::nullopt;
    // The day's midnight may lie outside int64 even when the time itself fits (the first and last
    // day of the range), so the time of day is added to the day count first, in seconds.
    const int64_t day_seconds = int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
    int64_t seconds = 0;
    int64_t whole = 0;
    int64_t total = 0;
    if (__builtin_mul_overflow(days_from_civil(year, month, day), int64_t{86400}, &seconds) ||
        __builtin_add_overflow(seconds, day_seconds, &seconds) ||
        __builtin_mul_overflow(seconds, NaiveTime::kNanosPerSecond, &whole) ||
        __builtin_add_overflow(whole, nanos, &total)) {
        // The first second of the range starts before INT64_MIN: only its later part fits.
        if (seconds == NaiveTime::kNotATime / NaiveTime::kNanosPerSecond - 1 && !__builtin_add_overflow(
                (seconds + 1) * NaiveTime::kNanosPerSecond, nanos - NaiveTime::kNanosPerSecond, &total)) {
            return total == NaiveTime::kNotATime ? std::nullopt : std::optional<int64_t>(total);
        }
        return std::nullopt;
    }
    if (total == NaiveTime::kNotATime) return std::nullopt;
    return total;
}

NaiveTime NaiveTime::from_fields_checked(int year, int month, int day, int hour, int minute, int second,
                                         int64_t nanos) {
    const std::optional<int64_t> ns = checked_civil_to_nanos(year, month, day, hour, minute, second, nanos);
    return ns ? from_nanos(*ns) : not_a_time();
}

NaiveTime NaiveTime::from_seconds(double seconds_since_epoch) {
    // Whole seconds and the fraction are converted apart so that large values keep their
    // nanoseconds; NaN, infinities and values outside the int64 range give not-a-time.
    if (!std::isfinite(seconds_since_epoch) || std::fabs(seconds_since_epoch) > 9.2e9) {
        return not_a_time();
    }
    const double whole = std::floor(seconds_since_epoch);
    const double frac = seconds_since_epoch - whole;
    return from_nanos(static_cast<int64_t>(whole) * kNanosPerSecond +
                      std::llround(frac * static_cast<double>(kNanosPerSecond)));
}

int NaiveTime::year() const { return split(ns_).year; }
int NaiveTime::month() const { return split(ns_).month; }
int NaiveTime::day() const { return split(ns_).day; }
int NaiveTime::hour() const { return static_cast<int>(floor_mod(ns_, kNanosPerDay) / kNanosPerHour); }
int NaiveTime::minute() const {
    return static_cast<int>(floor_mod(ns_, kNanosPerHour) / kNanosPerMinute);
}
int NaiveTime::second() const {
    return static_cast<int>(floor_mod(ns_, kNanosPerMinute) / kNanosPerSecond);
}
int64_t NaiveTime::nanosecond_of_second() const { return floor_mod(ns_, kNanosPerSecond); }

int NaiveTime::weekday() const {
    // 1970-01-01 was a Thursday (3).
    return static_cast<int>(floor_mod(floor_div(ns_, kNanosPerDay) + 3, 7));
}

int NaiveTime::seconds_of_day() const {
    return static_cast<int>(floor_mod(ns_, kNanosPerDay) / kNanosPerSecond);
}

NaiveTime NaiveTime::date() const {
    return is_nat() ? *this : from_nanos(floor_div(ns_, kNanosPerDay) * kNanosPerDay);
}

NaiveTime NaiveTime::floor(int64_t step_nanos) const {
    if (is_nat() || step_nanos <= 0) return *this;
    return from_nanos(floor_div(ns_, step_nanos) * step_nanos);
}

NaiveTime NaiveTime::add_months(int months) const {
    if (is_nat()) return *this;
    const int64_t days = floor_div(ns_, kNanosPerDay);
    const int64_t time_of_day = ns_ - days * kNanosPerDay;
    int y = 0, m = 0, d = 0;
    civil_from_days(days, y, m, d);
    const int64_t total = static_cast<int64_t>(y) * 12 + (m - 1) + months;
    const int ny = static_cast<int>(floor_div(total, 12));
    const int nm = static_cast<int>(floor_mod(total, 12)) + 1;
    const int nd = std::min(d, days_in_month(ny, nm));
    return from_nanos(days_from_civil(ny, nm, nd) * kNanosPerDay + time_of_day);
}

std::string NaiveTime::to_string() const {
    if (is_nat()) return {};
    const Fields f = split(ns_);
    std::string out(19, ' ');
    put_date(out.data(), f);
    put_clock(out.data() + 11, f);
    return out;
}

std::string NaiveTime::date_string() const {
    if (is_nat()) return {};
    std::string out(10, ' ');
    put_date(out.data(), split(ns_));
    return out;
}

std::string NaiveTime::to_python_str() const {
    if (is_nat()) return "NaT";
    const Fields f = split(ns_);
    char buf[32];
    put_date(buf, f);
    buf[10] = ' ';
    put_clock(buf + 11, f);
    size_t n = 19;
    if (f.nanos % 1000 != 0) {  // nanoseconds shown in full, as a pandas Timestamp does
        buf[n++] = '.';
        put_digits(buf + n, f.nanos, 9);
        n += 9;
    } else if (f.nanos != 0) {  // microseconds, as a datetime does
        buf[n++] = '.';
        put_digits(buf + n, f.nanos / 1000, 6);
        n += 6;
    }
    return std::string(buf, n);
}

NaiveTime NaiveTime::parse_datetime(std::string_view text) {
    if (text.size() != 19) return not_a_time();
    const char* p = text.data();
    if (p[4] != '-' || p[7] != '-' || p[10] != ' ' || p[13] != ':' || p[16] != ':') {
        return not_a_time();
    }
    const int y = read_fixed(p, 4), m = read_fixed(p + 5, 2), d = read_fixed(p + 8, 2);
    const int h = read_fixed(p + 11, 2), mi = read_fixed(p + 14, 2), s = read_fixed(p + 17, 2);
    if ((y | m | d | h | mi | s) < 0) return not_a_time();
    return from_fields_checked(y, m, d, h, mi, s, 0);
}

NaiveTime NaiveTime::parse_date(std::string_view text) {
    if (text.size() != 10) return not_a_time();
    const char* p = text.data();
    if (p[4] != '-' || p[7] != '-') return not_a_time();
    const int y = read_fixed(p, 4), m = read_fixed(p + 5, 2), d = read_fixed(p + 8, 2);
    if ((y | m | d) < 0) return not_a_time();
    return from_fields_checked(y, m, d, 0, 0, 0, 0);
}

NaiveTime NaiveTime::parse(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.size() == 19) {
        const NaiveTime fast = parse_datetime(text);
        if (fast.valid()) return fast;
    }

    Cursor c{text.data(), text.data() + text.size()};
    int width = 0;
    const int64_t first = c.number(4, 8, &width);
    int64_t y = 0, m = 0, d = 0;
    if (width == 8) {  // YYYYMMDD
        y = first / 10000;
        m = first / 100 % 100;
        d = first % 100;
    } else if (width == 4) {  // YYYY-MM-DD or YYYY/MM/DD, month and day of one or two digits
        if (c.done() || (*c.p != '-' && *c.p != '/')) return not_a_time();
        const char sep = *c.p++;
        y = first;
        m = c.number(1, 2);
        if (m < 0 || !c.eat(sep)) return not_a_time();
        d = c.number(1, 2);
        if (d < 0) return not_a_time();
    } else {
        return not_a_time();
    }

    int64_t h = 0, mi = 0, s = 0, nanos = 0;
    if (!c.done()) {
        if (*c.p == 'T') {
            ++c.p;
        } else if (blank(*c.p)) {
            while (!c.done() && blank(*c.p)) ++c.p;
        } else {
            return not_a_time();
        }
        h = c.number(1, 2);
        if (h < 0 || !c.eat(':')) return not_a_time();
        mi = c.number(2, 2);
        if (mi < 0) return not_a_time();
        if (c.eat(':')) {
            s = c.number(2, 2);
            if (s < 0) return not_a_time();
            if (c.eat('.')) {
                int digits = 0;
                const int64_t frac = c.number(1, 9, &digits);
                if (frac < 0) return not_a_time();
                nanos = frac;
                for (int i = digits; i < 9; ++i) nanos *= 10;
                while (!c.done() && is_digit(*c.p)) ++c.p;  // finer than nanoseconds: cut
            }
        }
        if (!c.done()) return not_a_time();
    }
    return from_fields_checked(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), static_cast<int>(h),
                               static_cast<int>(mi), static_cast<int>(s), nanos);
}

}  // namespace orrery::support
