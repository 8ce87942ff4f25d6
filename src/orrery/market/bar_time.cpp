#include "orrery/market/bar_time.h"

#include <string>

#include "orrery/support/utf8.h"

namespace orrery::market {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `width` digits at `p`; -1 when one of them is not a digit.
int fixed_digits(const char* p, int width) {
    int value = 0;
    for (int i = 0; i < width; ++i) {
        if (!is_digit(p[i])) return -1;
        value = value * 10 + (p[i] - '0');
    }
    return value;
}

// The format of _FMT_BY_LEN for the text's length, applied at fixed positions: a date, then
// optionally " HH:MM", ":SS" and ".f" with 3 or 6 fraction digits.
NaiveTime parse_by_length(std::string_view t) {
    const std::size_t n = t.size();
    if (n != 10 && n != 16 && n != 19 && n != 23 && n != 26) return NaiveTime::not_a_time();
    const char* p = t.data();
    if (p[4] != '-' || p[7] != '-') return NaiveTime::not_a_time();
    const int y = fixed_digits(p, 4), m = fixed_digits(p + 5, 2), d = fixed_digits(p + 8, 2);
    if (y < 0 || m < 0 || d < 0) return NaiveTime::not_a_time();
    int h = 0, mi = 0, s = 0;
    int64_t nanos = 0;
    if (n >= 16) {
        if (p[10] != ' ' || p[13] != ':') return NaiveTime::not_a_time();
        h = fixed_digits(p + 11, 2);
        mi = fixed_digits(p + 14, 2);
        if (h < 0 || mi < 0) return NaiveTime::not_a_time();
    }
    if (n >= 19) {
        if (p[16] != ':') return NaiveTime::not_a_time();
        s = fixed_digits(p + 17, 2);
        if (s < 0) return NaiveTime::not_a_time();
    }
    if (n >= 23) {
        if (p[19] != '.') return NaiveTime::not_a_time();
        const int digits = static_cast<int>(n) - 20;
        int64_t frac = 0;
        for (int i = 0; i < digits; ++i) {
            if (!is_digit(p[20 + i])) return NaiveTime::not_a_time();
            frac = frac * 10 + (p[20 + i] - '0');
        }
        for (int i = digits; i < 9; ++i) frac *= 10;
        nanos = frac;
    }
    return NaiveTime::from_fields_checked(y, m, d, h, mi, s, nanos);
}

// A trailing ISO 8601 zone designator ("Z", "+08:00", "+0800", "-05"), found after a clock time.
std::string_view without_zone(std::string_view t) {
    if (!t.empty() && (t.back() == 'Z' || t.back() == 'z')) return t.substr(0, t.size() - 1);
    const std::size_t clock = t.find(':');
    if (clock == std::string_view::npos) return t;
    const std::size_t sign = t.find_last_of("+-");
    if (sign == std::string_view::npos || sign < clock) return t;
    const std::string_view zone = t.substr(sign + 1);
    std::size_t digits = 0;
    for (char c : zone) {
        if (is_digit(c)) ++digits;
        else if (c != ':') return t;
    }
    if (digits != 2 && digits != 4) return t;
    return t.substr(0, sign);
}

}  // namespace

NaiveTime lenient_ts(std::string_view value) {
    const std::string stripped = support::strip(value);
    const std::string_view t = stripped;
    if (t.empty()) return NaiveTime::not_a_time();
    const NaiveTime direct = NaiveTime::parse(t);
    if (direct.valid()) return direct;
    const std::string_view local = without_zone(t);
    if (local.size() != t.size() && !local.empty()) return NaiveTime::parse(support::strip(local));
    return NaiveTime::not_a_time();
}

NaiveTime fast_scalar_ts(NaiveTime value) { return value; }

NaiveTime fast_scalar_ts(std::string_view value) {
    const std::string stripped = support::strip(value);
    const std::string_view t = stripped;
    const NaiveTime first = parse_by_length(t);
    if (first.valid()) return first;
    const std::size_t tee = t.find('T');
    if (tee != std::string_view::npos) {
        std::string spaced = stripped;
        spaced[tee] = ' ';
        const NaiveTime second = parse_by_length(spaced);
        if (second.valid()) return second;
    }
    return lenient_ts(value);
}

}  // namespace orrery::market
