#include "orrery/support/pytext.h"

#include "orrery/support/pyjson.h"
#include "orrery/support/utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace orrery::support {

namespace {

// Longest shortest-form scientific text of a double: "-1.2345678901234567e-308".
constexpr size_t kShortestMax = 32;
// Digits before the point of the largest double in fixed notation, plus sign and point.
constexpr size_t kFixedHead = 312;
// Python's limits for round(): beyond them the result is x itself or a signed zero.
constexpr int kRoundDigitsMax = 323;
constexpr int kRoundDigitsMin = -308;

// The text Python prints for NaN and the infinities, sign included ("nan" never has a sign).
std::string_view special_text(double x) {
    if (std::isnan(x)) return "nan";
    return x < 0 ? "-inf" : "inf";
}

// x in fixed notation with `decimals` digits after the point (correctly rounded, half-even on
// exact ties as Python's dtoa does); x must be finite.
std::string fixed_text(double x, int decimals) {
    decimals = std::max(decimals, 0);
    constexpr int kStackDecimals = 64;
    if (decimals <= kStackDecimals) {
        std::array<char, kFixedHead + kStackDecimals> buf;
        const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed,
                                     decimals);
        return std::string(buf.data(), r.ptr);
    }
    std::string out(kFixedHead + static_cast<size_t>(decimals), '\0');
    const auto r = std::to_chars(out.data(), out.data() + out.size(), x, std::chars_format::fixed,
                                 decimals);
    out.resize(static_cast<size_t>(r.ptr - out.data()));
    return out;
}

// Adds the "+" that Python's "+" flag writes before a number without a minus sign.
std::string with_sign(std::string text, bool force_sign) {
    if (force_sign && (text.empty() || text[0] != '-')) text.insert(text.begin(), '+');
    return text;
}

// Inserts a comma between every three digits of the leading integer part of `text`
// (after an optional sign).
std::string group_thousands(std::string text) {
    const size_t begin = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    size_t end = begin;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const size_t digits = end - begin;
    if (digits <= 3) return text;
    std::string out;
    out.reserve(text.size() + digits / 3);
    out.append(text, 0, begin);
    for (size_t i = 0; i < digits; ++i) {
        if (i > 0 && (digits - i) % 3 == 0) out.push_back(',');
        out.push_back(text[begin + i]);
    }
    out.append(text, end, std::string::npos);
    return out;
}

double parse_plain_double(const std::string& text) {
    double value = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
    return value;
}

// round(x, ndigits) for ndigits < 0: the integer part of |x| is exact in fixed notation and the
// fraction only matters to tell a true tie from a value just above it.
double round_to_tens(double x, int ndigits) {
    const double magnitude = std::fabs(x);
    const double whole = std::trunc(magnitude);
    const bool has_fraction = whole != magnitude;
    const std::string digits = fixed_text(whole, 0);
    const size_t cut = static_cast<size_t>(-ndigits);

    std::string kept = digits.size() > cut ? digits.substr(0, digits.size() - cut) : "0";
    const std::string dropped = digits.size() > cut ? digits.substr(digits.size() - cut)
                                                    : std::string(cut - digits.size(), '0') + digits;
    bool up = false;
    if (dropped[0] > '5') {
        up = true;
    } else if (dropped[0] == '5') {
        const bool tie = !has_fraction && dropped.find_first_not_of('0', 1) == std::string::npos;
        up = !tie || (kept.back() - '0') % 2 == 1;
    }
    if (up) {  // add one to the kept decimal digits
        size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
        if (i == 0) kept.insert(kept.begin(), '1');
        else ++kept[i - 1];
    }
    const double rounded = parse_plain_double(kept + "e" + std::to_string(cut));
    return std::copysign(rounded, x);
}

// ---- int() and float() parsing ----------------------------------------------------------------

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Python converts Unicode whitespace to spaces and Unicode decimal digits to ASCII before it
// parses a number. This does the same for UTF-8 text, for the whitespace characters and the
// full-width digits; any other non-ASCII character becomes '?', which no number accepts.
std::string ascii_number_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {  // ASCII stays as it is: "\x1c" is whitespace to str but not to int()
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const Utf8Unit unit = utf8_decode_at(text, i);
        i += unit.length;
        const char32_t cp = unit.valid ? unit.code_point : 0;
        if (is_python_space(cp)) out.push_back(' ');
        else if (cp >= 0xFF10 && cp <= 0xFF19) out.push_back(static_cast<char>('0' + (cp - 0xFF10)));
        else out.push_back('?');
    }
    return out;
}

// Applies fn to the text with ASCII digits and blanks only (converted when needed) and without
// its surrounding whitespace.
template <typename Fn>
auto with_number_text(std::string_view text, Fn fn) {
    std::string converted;
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        converted = ascii_number_text(text);
        text = converted;
    }
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return fn(text);
}

// Copies a run of digits with single underscores between them from `text` at `pos` into `out`;
// false when the run is empty or an underscore is not between two digits.
bool take_digits(std::string_view text, size_t& pos, std::string& out) {
    const size_t start = pos;
    while (pos < text.size()) {
        if (is_digit(text[pos])) {
            out.push_back(text[pos++]);
        } else if (text[pos] == '_' && pos > start && pos + 1 < text.size() && is_digit(text[pos + 1])) {
            ++pos;
        } else {
            break;
        }
    }
    return pos > start;
}

bool equals_lower(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

std::optional<int64_t> parse_int(std::string_view text) {
    size_t pos = 0;
    std::string digits;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        if (text[pos] == '-') digits.push_back('-');
        ++pos;
    }
    if (!take_digits(text, pos, digits) || pos != text.size()) return std::nullopt;
    int64_t value = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_float(std::string_view text) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const std::string_view word = text.substr(pos);
    if (equals_lower(word, "inf") || equals_lower(word, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (equals_lower(word, "nan")) return std::numeric_limits<double>::quiet_NaN();

    std::string literal;
    const bool has_int = take_digits(text, pos, literal);
    bool has_frac = false;
    if (pos < text.size() && text[pos] == '.') {
        literal.push_back('.');
        ++pos;
        has_frac = take_digits(text, pos, literal);
    }
    if (!has_int && !has_frac) return std::nullopt;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        literal.push_back('e');
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) literal.push_back(text[pos++]);
        if (!take_digits(text, pos, literal)) return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;

    double value = 0.0;
    const auto r = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone; Python gives inf on overflow and 0.0 on underflow.
        // The first significant digit lies near 10**(exponent + digits before the point).
        const size_t first = literal.find_first_of("123456789");
        const size_t point = std::min(literal.find('.'), literal.find('e'));
        const size_t e = literal.find('e');
        const long long exponent =
            e == std::string::npos ? 0 : std::clamp(std::strtoll(literal.c_str() + e + 1, nullptr, 10), -100000LL, 100000LL);
        const long long lead = static_cast<long long>(point) - static_cast<long long>(first) + (first > point ? 1 : 0);
        value = exponent + lead > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc() || r.ptr != literal.data() + literal.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace

std::string py_repr(double x) {
    if (!std::isfinite(x)) return std::string(special_text(x));
    std::array<char, kShortestMax> sci{};
    char* const sci_end =
        std::to_chars(sci.data(), sci.data() + sci.size(), x, std::chars_format::scientific).ptr;
    // sci is "[-]d[.ddd]e[+-]XX", which is already Python's text when the exponent is used.
    const char* const e_pos = std::find(sci.data(), sci_end, 'e');
    int exponent = 0;
    std::from_chars(e_pos + (e_pos[1] == '+' ? 2 : 1), sci_end, exponent);
    if (exponent < -4 || exponent >= 16) return std::string(sci.data(), sci_end);

    // Otherwise the significant digits are laid out around the decimal point.
    const bool negative = sci[0] == '-';
    std::array<char, 20> digits{};  // at most 17 significant digits
    int n = 0;
    for (const char* p = sci.data() + (negative ? 1 : 0); p != e_pos; ++p) {
        if (*p != '.') digits[static_cast<size_t>(n++)] = *p;
    }
    std::array<char, 32> out{};  // "-0.0000" + 17 digits at most, or 17 digits + ".0"
    char* o = out.data();
    if (negative) *o++ = '-';
    const int decpt = exponent + 1;  // digits before the decimal point
    if (decpt <= 0) {
        *o++ = '0';
        *o++ = '.';
        o = std::fill_n(o, -decpt, '0');
        o = std::copy_n(digits.data(), n, o);
    } else if (decpt >= n) {
        o = std::copy_n(digits.data(), n, o);
        o = std::fill_n(o, decpt - n, '0');
        *o++ = '.';
        *o++ = '0';
    } else {
        o = std::copy_n(digits.data(), decpt, o);
        *o++ = '.';
        o = std::copy_n(digits.data() + decpt, n - decpt, o);
    }
    return std::string(out.data(), o);
}

std::string py_str(double x) { return py_repr(x); }

std::string py_format_fixed(double x, int decimals, bool force_sign) {
    if (!std::isfinite(x)) return with_sign(std::string(special_text(x)), force_sign);
    return with_sign(fixed_text(x, decimals), force_sign);
}

std::string py_format_general(double x, int precision) {
    if (!std::isfinite(x)) return std::string(special_text(x));
    precision = std::max(precision, 1);
    std::string out(static_cast<size_t>(precision) + 16, '\0');  // sign, point, "e-308"
    const auto r = std::to_chars(out.data(), out.data() + out.size(), x, std::chars_format::general,
                                 precision);
    out.resize(static_cast<size_t>(r.ptr - out.data()));
    return out;
}

std::string py_format_grouped(double x, int decimals, bool force_sign) {
    return group_thousands(py_format_fixed(x, decimals, force_sign));
}

std::string py_format_grouped_int(int64_t n, bool force_sign) {
    return group_thousands(with_sign(std::to_string(n), force_sign));
}

std::string py_format_percent(double x, int decimals, bool force_sign) {
    return py_format_fixed(x * 100.0, decimals, force_sign) + "%";
}

double py_round(double x, int ndigits) {
    if (!std::isfinite(x)) return x;
    if (ndigits > kRoundDigitsMax) return x;
    if (ndigits < kRoundDigitsMin) return 0.0 * x;
    if (x == 0.0) return x;
    if (ndigits < 0) return round_to_tens(x, ndigits);
    // The fixed text is the correctly rounded decimal; reading it back gives the nearest double.
    const std::string text = fixed_text(x, ndigits);
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::optional<int64_t> py_int(std::string_view text) { return with_number_text(text, parse_int); }

std::optional<double> py_float(std::string_view text) { return with_number_text(text, parse_float); }

bool py_truthy_json(const nlohmann::ordered_json& value) {
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::null: return false;
        case nlohmann::ordered_json::value_t::boolean: return value.get<bool>();
        case nlohmann::ordered_json::value_t::number_integer: return value.get<int64_t>() != 0;
        case nlohmann::ordered_json::value_t::number_unsigned: return value.get<uint64_t>() != 0;
        case nlohmann::ordered_json::value_t::number_float: return py_truthy(value.get<double>());
        case nlohmann::ordered_json::value_t::string: return !value.get_ref<const std::string&>().empty();
        case nlohmann::ordered_json::value_t::array:
        case nlohmann::ordered_json::value_t::object: return !value.empty();
        case nlohmann::ordered_json::value_t::binary: return !value.get_binary().empty();
        case nlohmann::ordered_json::value_t::discarded: return false;
    }
    return false;
}

std::string py_str_json(const nlohmann::ordered_json& value) {
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case Type::string: return value.get<std::string>();
        case Type::null: return "None";
        case Type::boolean: return value.get<bool>() ? "True" : "False";
        case Type::number_integer: return std::to_string(value.get<int64_t>());
        case Type::number_unsigned: return std::to_string(value.get<uint64_t>());
        case Type::number_float: return py_str(value.get<double>());
        default: break;
    }
    return json_dumps(value, {.ensure_ascii = false});
}

}  // namespace orrery::support
