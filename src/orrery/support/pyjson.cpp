#include "orrery/support/pyjson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/support/atomic_file.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::support {

JsonError::JsonError(std::string msg, std::size_t pos, std::size_t lineno, std::size_t colno)
    : Error(fmt::format("{}: line {} column {} (char {})", msg, lineno, colno, pos)),
      msg_(std::move(msg)),
      pos_(pos),
      lineno_(lineno),
      colno_(colno) {}

namespace {

using Byte = unsigned char;

// ---------------------------------------------------------------------------------------------
// UTF-8

// The first place where the bytes are not UTF-8, with the message Python's decoder gives for it:
// "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte".
std::optional<std::string> utf8_fault(std::string_view text) {
    const Byte* s = reinterpret_cast<const Byte*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII runs eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const Utf8Unit unit = utf8_decode_at(text, i);
        if (unit.valid) {
            i += unit.length;
            continue;
        }
        // The unit is Python's error range: the bad byte alone, or the valid start of a sequence
        // that a wrong byte or the end of the text cuts short.
        const Byte c = s[i];
        const std::size_t end = i + unit.length;
        const bool start_byte = c >= 0xC2 && c <= 0xF4;
        const char* reason = !start_byte ? "invalid start byte"
                             : end == n  ? "unexpected end of data"
                                         : "invalid continuation byte";
        if (end - i == 1) {
            return fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}: {}", c, i,
                               reason);
        }
        return fmt::format("'utf-8' codec can't decode bytes in position {}-{}: {}", i, end - 1,
                           reason);
    }
    return std::nullopt;
}

constexpr char32_t kReplacement = 0xFFFD;

// ---------------------------------------------------------------------------------------------
// Writer

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, char32_t unit) {
    const char esc[6] = {'\\',
                         'u',
                         kHex[(unit >> 12) & 0xF],
                         kHex[(unit >> 8) & 0xF],
                         kHex[(unit >> 4) & 0xF],
                         kHex[unit & 0xF]};
    out.append(esc, 6);
}

// Escape of an ASCII character that json.dumps never writes as itself, or nullptr.
const char* short_escape(Byte c) {
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        case '\b': return "\\b";
        case '\f': return "\\f";
        default: return nullptr;
    }
}

class Writer {
public:
    explicit Writer(const DumpOptions& options) : opt_(options) {
        if (opt_.tight) {
            item_sep_ = ",";
            key_sep_ = ":";
        } else {
            item_sep_ = opt_.indent ? "," : ", ";
            key_sep_ = ": ";
        }
    }

    std::string run(const Json& value) {
        // One allocation of about the right size: growing a multi-megabyte text step by step costs
        // several times the formatting itself in fresh pages.
        out_.reserve(estimate(value, 0));
        write(value, 0);
        return std::move(out_);
    }

private:
    // Near (mostly above) the length of the text: untouched reserved pages cost nothing.
    std::size_t estimate(const Json& v, std::size_t level) const {
        const std::size_t ascii_factor = opt_.ensure_ascii ? 2 : 1;  // "中" is 3 bytes, "\u4e2d" 6
        const std::size_t line = opt_.indent ? 1 + indent_width() * (level + 1) : 0;
        switch (v.type()) {
            case Json::value_t::string:
                return v.get_ref<const std::string&>().size() * ascii_factor + 2;
            case Json::value_t::array: {
                std::size_t n = 2 + line;
                for (const auto& item : v) n += estimate(item, level + 1) + 2 + line;
                return n;
            }
            case Json::value_t::object: {
                std::size_t n = 2 + line;
                for (const auto& m : v.get_ref<const Json::object_t&>()) {
                    n += m.first.size() * ascii_factor + 6 + line + estimate(m.second, level + 1);
                }
                return n;
            }
            default: return 24;
        }
    }

    void write(const Json& v, int level) {
        switch (v.type()) {
            case Json::value_t::null: out_ += "null"; break;
            case Json::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; break;
            case Json::value_t::number_integer: append_int(v.get<std::int64_t>()); break;
            case Json::value_t::number_unsigned: append_int(v.get<std::uint64_t>()); break;
            case Json::value_t::number_float: append_float(v.get<double>()); break;
            case Json::value_t::string: append_string(v.get_ref<const std::string&>()); break;
            case Json::value_t::array: write_array(v, level); break;
            case Json::value_t::object: write_object(v, level); break;
            case Json::value_t::binary:
                throw JsonError("Object of type bytes is not JSON serializable");
            case Json::value_t::discarded:
                throw JsonError("Object of type discarded is not JSON serializable");
        }
    }

    template <class Int>
    void append_int(Int i) {
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, i);
        out_.append(buf, res.ptr);
    }

    void append_float(double d) {
        if (!std::isfinite(d)) {
            if (!opt_.allow_nan) {
                throw JsonError("Out of range float values are not JSON compliant");
            }
            out_ += std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
            return;
        }
        out_ += py_repr(d);
    }

    void append_string(const std::string& str) {
        const Byte* s = reinterpret_cast<const Byte*>(str.data());
        const std::size_t n = str.size();
        out_.push_back('"');
        std::size_t run = 0;  // start of the pending run of bytes copied as they are
        std::size_t i = 0;
        while (i < n) {
            const Byte c = s[i];
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
                ++i;
                continue;
            }
            if (c == 0x7F && !opt_.ensure_ascii) {
                ++i;
                continue;
            }
            if (c < 0x80) {
                out_.append(str, run, i - run);
                if (const char* esc = short_escape(c)) {
                    out_ += esc;
                } else {
                    append_u_escape(out_, c);
                }
                run = ++i;
                continue;
            }
            const Utf8Unit unit = utf8_decode_at(str, i);
            if (unit.valid && !opt_.ensure_ascii) {
                i += unit.length;
                continue;
            }
            out_.append(str, run, i - run);
            const char32_t cp = unit.code_point;  // U+FFFD for a bad sequence
            if (opt_.ensure_ascii) {
                if (cp >= 0x10000) {
                    const char32_t v = cp - 0x10000;
                    append_u_escape(out_, 0xD800 | (v >> 10));
                    append_u_escape(out_, 0xDC00 | (v & 0x3FF));
                } else {
                    append_u_escape(out_, cp);
                }
            } else {
                utf8_append(out_, cp);
            }
            i += unit.length;
            run = i;
        }
        out_.append(str, run, n - run);
        out_.push_back('"');
    }

    std::size_t indent_width() const {
        return static_cast<std::size_t>(std::max(0, opt_.indent.value_or(0)));
    }

    void newline(int level) {
        out_.push_back('\n');
        out_.append(indent_width() * static_cast<std::size_t>(level), ' ');
    }

    void write_array(const Json& v, int level) {
        if (v.empty()) {
            out_ += "[]";
            return;
        }
        out_.push_back('[');
        const int inner = level + 1;
        if (opt_.indent) newline(inner);
        bool first = true;
        for (const auto& item : v) {
            if (!first) {
                out_ += item_sep_;
                if (opt_.indent) newline(inner);
            }
            first = false;
            write(item, inner);
        }
        if (opt_.indent) newline(level);
        out_.push_back(']');
    }

    void write_object(const Json& v, int level) {
        if (v.empty()) {
            out_ += "{}";
            return;
        }
        const auto& members = v.get_ref<const Json::object_t&>();
        std::vector<const Json::object_t::value_type*> order;
        order.reserve(members.size());
        for (const auto& m : members) order.push_back(&m);
        if (opt_.sort_keys) {
            std::sort(order.begin(), order.end(),
                      [](const auto* a, const auto* b) { return a->first < b->first; });
        }
        out_.push_back('{');
        const int inner = level + 1;
        if (opt_.indent) newline(inner);
        bool first = true;
        for (const auto* m : order) {
            if (!first) {
                out_ += item_sep_;
                if (opt_.indent) newline(inner);
            }
            first = false;
            append_string(m->first);
            out_ += key_sep_;
            write(m->second, inner);
        }
        if (opt_.indent) newline(level);
        out_.push_back('}');
    }

    const DumpOptions& opt_;
    std::string item_sep_;
    std::string key_sep_;
    std::string out_;
};

// ---------------------------------------------------------------------------------------------
// Reader

// Python's C scanner works through Py_EnterRecursiveCall, so very deep nesting ends with a
// RecursionError near the interpreter's default limit of 1000 frames.
constexpr int kMaxDepth = 1000;

bool is_ws(Byte c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(Byte c) { return c >= '0' && c <= '9'; }

int hex_value(Byte c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Reader {
public:
    explicit Reader(std::string_view text)
        : text_(text), s_(reinterpret_cast<const Byte*>(text.data())), n_(text.size()) {}

    Json document() {
        std::size_t i = skip_ws(0);
        Json v = value(i, 0);
        i = skip_ws(i);
        if (i != n_) fail("Extra data", i);
        return v;
    }

    // Raises Python's JSONDecodeError for the byte offset `at`, counting lines and columns in
    // characters as Python does.
    [[noreturn]] void fail(const char* msg, std::size_t at) const {
        std::size_t pos = 0;
        std::size_t newlines = 0;
        std::size_t last_newline_pos = 0;
        bool seen_newline = false;
        for (std::size_t k = 0; k < at && k < n_; ++k) {
            const Byte c = s_[k];
            if ((c & 0xC0) == 0x80) continue;
            if (c == '\n') {
                ++newlines;
                seen_newline = true;
                last_newline_pos = pos;
            }
            ++pos;
        }
        const std::size_t colno = seen_newline ? pos - last_newline_pos : pos + 1;
        throw JsonError(msg, pos, newlines + 1, colno);
    }

private:
    std::size_t skip_ws(std::size_t i) const {
        while (i < n_ && is_ws(s_[i])) ++i;
        return i;
    }

    bool literal_at(std::size_t i, std::string_view word) const {
        return text_.substr(i, word.size()) == word;
    }

    Json value(std::size_t& i, int depth) {
        if (i >= n_) fail("Expecting value", i);
        switch (s_[i]) {
            case '"': return Json(string_at(i));
            case '{':
                if (depth >= kMaxDepth) {
                    throw JsonError(
                        "maximum recursion depth exceeded while decoding a JSON object from a "
                        "unicode string");
                }
                return object_at(i, depth + 1);
            case '[':
                if (depth >= kMaxDepth) {
                    throw JsonError(
                        "maximum recursion depth exceeded while decoding a JSON array from a "
                        "unicode string");
                }
                return array_at(i, depth + 1);
            case 'n':
                if (literal_at(i, "null")) {
                    i += 4;
                    return Json(nullptr);
                }
                break;
            case 't':
                if (literal_at(i, "true")) {
                    i += 4;
                    return Json(true);
                }
                break;
            case 'f':
                if (literal_at(i, "false")) {
                    i += 5;
                    return Json(false);
                }
                break;
            case 'N':
                if (literal_at(i, "NaN")) {
                    i += 3;
                    return Json(std::numeric_limits<double>::quiet_NaN());
                }
                break;
            case 'I':
                if (literal_at(i, "Infinity")) {
                    i += 8;
                    return Json(std::numeric_limits<double>::infinity());
                }
                break;
            case '-':
                if (literal_at(i, "-Infinity")) {
                    i += 9;
                    return Json(-std::numeric_limits<double>::infinity());
                }
                break;
            default: break;
        }
        Json number;
        if (!number_at(i, number)) fail("Expecting value", i);
        return number;
    }

    // i points at the opening quote; on return it points just past the closing one.
    std::string string_at(std::size_t& i) {
        const std::size_t begin = i;
        std::size_t p = i + 1;
        std::string out;
        for (;;) {
            std::size_t q = p;
            while (q < n_) {
                const Byte c = s_[q];
                if (c == '"' || c == '\\') break;
                if (c < 0x20) fail("Invalid control character at", q);
                ++q;
            }
            if (q >= n_) fail("Unterminated string starting at", begin);
            out.append(text_.data() + p, q - p);
            if (s_[q] == '"') {
                i = q + 1;
                return out;
            }
            const std::size_t next = q + 1;  // the character after the backslash
            if (next >= n_) fail("Unterminated string starting at", begin);
            const Byte e = s_[next];
            if (e != 'u') {
                char c;
                switch (e) {
                    case '"': c = '"'; break;
                    case '\\': c = '\\'; break;
                    case '/': c = '/'; break;
                    case 'b': c = '\b'; break;
                    case 'f': c = '\f'; break;
                    case 'n': c = '\n'; break;
                    case 'r': c = '\r'; break;
                    case 't': c = '\t'; break;
                    default: fail("Invalid \\escape", q);
                }
                out.push_back(c);
                p = next + 1;
                continue;
            }
            std::size_t end = next + 5;  // past the four hex digits
            if (end >= n_) fail("Invalid \\uXXXX escape", next);
            char32_t cp = hex4(next + 1, next);
            if (cp >= 0xD800 && cp <= 0xDBFF && end + 6 < n_ && s_[end] == '\\' &&
                s_[end + 1] == 'u') {
                const char32_t low = hex4(end + 2, end + 1);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    end += 6;
                }
            }
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;
            utf8_append(out, cp);
            p = end;
        }
    }

    // Four hex digits at `at`; a bad one fails at `u_pos`, the escape's "u".
    char32_t hex4(std::size_t at, std::size_t u_pos) const {
        char32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int h = hex_value(s_[at + k]);
            if (h < 0) fail("Invalid \\uXXXX escape", u_pos);
            v = (v << 4) | static_cast<char32_t>(h);
        }
        return v;
    }

    Json object_at(std::size_t& i, int depth) {
        Json obj = Json::object();
        auto& members = obj.get_ref<Json::object_t&>();
        // ordered_map looks keys up one by one; large objects get an index for the duplicate check.
        std::unordered_map<std::string, std::size_t> index;
        std::size_t p = skip_ws(i + 1);
        if (p >= n_ || s_[p] != '}') {
            for (;;) {
                if (p >= n_ || s_[p] != '"') {
                    fail("Expecting property name enclosed in double quotes", p);
                }
                std::string key = string_at(p);
                p = skip_ws(p);
                if (p >= n_ || s_[p] != ':') fail("Expecting ':' delimiter", p);
                p = skip_ws(p + 1);
                Json v = value(p, depth);
                insert_member(members, index, std::move(key), std::move(v));
                p = skip_ws(p);
                if (p < n_ && s_[p] == '}') break;
                if (p >= n_ || s_[p] != ',') fail("Expecting ',' delimiter", p);
                p = skip_ws(p + 1);
            }
        }
        i = p + 1;
        return obj;
    }

    // A repeated key keeps its first position and takes the new value, as a Python dict does.
    static void insert_member(Json::object_t& members,
                              std::unordered_map<std::string, std::size_t>& index, std::string key,
                              Json v) {
        constexpr std::size_t kLinear = 16;
        auto& vec = static_cast<std::vector<Json::object_t::value_type>&>(members);
        if (vec.size() < kLinear) {
            for (auto& m : vec) {
                if (m.first == key) {
                    m.second = std::move(v);
                    return;
                }
            }
        } else {
            if (index.empty()) {
                for (std::size_t k = 0; k < vec.size(); ++k) index.emplace(vec[k].first, k);
            }
            const auto [it, inserted] = index.emplace(key, vec.size());
            if (!inserted) {
                vec[it->second].second = std::move(v);
                return;
            }
        }
        vec.emplace_back(std::move(key), std::move(v));
    }

    Json array_at(std::size_t& i, int depth) {
        Json arr = Json::array();
        auto& items = arr.get_ref<Json::array_t&>();
        std::size_t p = skip_ws(i + 1);
        if (p >= n_ || s_[p] != ']') {
            for (;;) {
                items.push_back(value(p, depth));
                p = skip_ws(p);
                if (p < n_ && s_[p] == ']') break;
                if (p >= n_ || s_[p] != ',') fail("Expecting ',' delimiter", p);
                p = skip_ws(p + 1);
            }
        }
        i = p + 1;
        return arr;
    }

    // The number grammar of Python's scanner: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?, taking
    // the longest prefix that fits (so "01" reads 0 and "1." reads 1, leaving the rest).
    bool number_at(std::size_t& i, Json& out) const {
        const std::size_t start = i;
        std::size_t p = i;
        const bool negative = s_[p] == '-';
        if (negative && ++p >= n_) return false;
        if (s_[p] >= '1' && s_[p] <= '9') {
            ++p;
            while (p < n_ && is_digit(s_[p])) ++p;
        } else if (s_[p] == '0') {
            ++p;
        } else {
            return false;
        }
        const std::size_t int_end = p;
        bool is_float = false;
        std::size_t frac_end = p;
        if (p + 1 < n_ && s_[p] == '.' && is_digit(s_[p + 1])) {
            is_float = true;
            p += 2;
            while (p < n_ && is_digit(s_[p])) ++p;
            frac_end = p;
        }
        if (p + 1 < n_ && (s_[p] == 'e' || s_[p] == 'E')) {
            const std::size_t e = p++;
            if (p + 1 < n_ && (s_[p] == '-' || s_[p] == '+')) ++p;
            while (p < n_ && is_digit(s_[p])) ++p;
            if (is_digit(s_[p - 1])) {
                is_float = true;
            } else {
                p = e;
            }
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + p;
        i = p;
        if (!is_float) {
            if (negative) {
                std::int64_t v;
                if (std::from_chars(first, last, v).ec == std::errc()) {
                    out = v;
                    return true;
                }
            } else {
                std::uint64_t v;
                if (std::from_chars(first, last, v).ec == std::errc()) {
                    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                        out = static_cast<std::int64_t>(v);
                    } else {
                        out = v;
                    }
                    return true;
                }
            }
            // Beyond 64 bits: the nearest double.
        }
        double d = 0;
        const auto res = std::from_chars(first, last, d);
        if (res.ec == std::errc::result_out_of_range) {
            d = out_of_range_value(start + (negative ? 1 : 0), int_end, frac_end, p);
            if (negative) d = -d;
        }
        out = d;
        return true;
    }

    // Python's float() of a literal too large or too small for a double: infinity or zero, told
    // apart by the decimal magnitude of the first significant digit.
    double out_of_range_value(std::size_t digits_begin, std::size_t int_end, std::size_t frac_end,
                              std::size_t end) const {
        long long first_nonzero = -1;  // index in the digit string (integer digits, then fraction)
        long long k = 0;
        for (std::size_t q = digits_begin; q < frac_end; ++q) {
            if (q == int_end) continue;  // the decimal point
            if (s_[q] != '0') {
                first_nonzero = k;
                break;
            }
            ++k;
        }
        if (first_nonzero < 0) return 0.0;
        long long exponent = 0;
        if (frac_end < end) {
            std::size_t q = frac_end + 1;
            const bool neg = s_[q] == '-';
            if (s_[q] == '-' || s_[q] == '+') ++q;
            for (; q < end; ++q) {
                exponent = std::min<long long>(exponent * 10 + (s_[q] - '0'), 1'000'000'000LL);
            }
            if (neg) exponent = -exponent;
        }
        const long long int_digits = static_cast<long long>(int_end - digits_begin);
        const long long magnitude = int_digits - first_nonzero + exponent;
        return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }

    std::string_view text_;
    const Byte* s_;
    std::size_t n_;
};

}  // namespace

std::string json_dumps(const Json& value, const DumpOptions& options) {
    return Writer(options).run(value);
}

Json json_loads(std::string_view text) {
    if (auto fault = utf8_fault(text)) throw JsonError(*fault);
    Reader reader(text);
    if (text.starts_with("\xEF\xBB\xBF")) {
        reader.fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
    }
    return reader.document();
}

Json load_json_file(const std::filesystem::path& path, Bom bom) {
    const std::string bytes = read_file(path);
    std::string_view text(bytes);
    if (bom == Bom::skip && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return json_loads(text);
}

}  // namespace orrery::support
