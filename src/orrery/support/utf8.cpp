#include "orrery/support/utf8.h"

#include <QString>

#include <algorithm>
#include <stdexcept>

namespace orrery::support {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

using Decoded = Utf8Unit;

// Decodes the code point starting at byte `i`. An invalid sequence takes its maximal valid prefix
// (at least one byte), the unit where Python's "replace" handler puts one U+FFFD.
Decoded decode_at(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return {b0, 1, true};

    size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;   // no overlong forms
        if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;   // no overlong forms
        if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {kReplacement, 1, false};
    }
    size_t taken = 1;
    for (size_t k = 0; k < need; ++k, ++taken) {
        if (i + taken >= text.size()) return {kReplacement, taken, false};
        const unsigned char b = byte(i + taken);
        const unsigned char lo = k == 0 ? low : 0x80;
        const unsigned char hi = k == 0 ? high : 0xBF;
        if (b < lo || b > hi) return {kReplacement, taken, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, taken, true};
}

// Byte offset just after the first `count` code points (the text's size when it is shorter).
size_t offset_after(std::string_view text, size_t count) {
    size_t i = 0;
    for (size_t n = 0; n < count && i < text.size(); ++n) i += decode_at(text, i).length;
    return i;
}

bool in_set(char32_t cp, const std::u32string& set) { return set.find(cp) != std::u32string::npos; }

// Byte range [begin, end) left after removing code points that `drop` accepts from the chosen ends.
template <class Drop>
std::string strip_impl(std::string_view text, bool left, bool right, Drop drop) {
    size_t begin = 0;
    if (left) {
        while (begin < text.size()) {
            const Decoded d = decode_at(text, begin);
            if (!d.valid || !drop(d.code_point)) break;
            begin += d.length;
        }
    }
    size_t end = text.size();
    if (right) {
        end = begin;
        for (size_t i = begin; i < text.size();) {
            const Decoded d = decode_at(text, i);
            i += d.length;
            if (!d.valid || !drop(d.code_point)) end = i;
        }
    }
    return std::string(text.substr(begin, end - begin));
}

// Length in bytes of a line break starting at `i`, or 0.
size_t line_break_at(std::string_view text, size_t i) {
    const Decoded d = decode_at(text, i);
    if (!d.valid) return 0;
    switch (d.code_point) {
        case '\r':
            return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        case '\n': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E:
        case 0x85: case 0x2028: case 0x2029:
            return d.length;
        default:
            return 0;
    }
}

}  // namespace

Utf8Unit utf8_decode_at(std::string_view text, size_t pos) { return decode_at(text, pos); }

bool utf8_valid(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const Decoded d = decode_at(text, i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

size_t utf8_length(std::string_view text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++n) i += decode_at(text, i).length;
    return n;
}

std::string utf8_slice(std::string_view text, std::optional<int64_t> start, std::optional<int64_t> stop) {
    const bool needs_length = (start && *start < 0) || (stop && *stop < 0);
    const int64_t length = needs_length ? static_cast<int64_t>(utf8_length(text)) : INT64_MAX;
    const auto resolve = [&](std::optional<int64_t> position, int64_t missing) {
        if (!position) return missing;
        int64_t p = *position;
        if (p < 0) p = std::max<int64_t>(p + length, 0);
        return p;
    };
    const int64_t from = resolve(start, 0);
    const int64_t to = resolve(stop, INT64_MAX);
    if (from >= to) return {};
    const size_t begin = offset_after(text, static_cast<size_t>(from));
    const std::string_view rest = text.substr(begin);
    const size_t end = to == INT64_MAX ? rest.size() : offset_after(rest, static_cast<size_t>(to - from));
    return std::string(rest.substr(0, end));
}

std::string utf8_truncate(std::string_view text, size_t max_code_points) {
    return std::string(text.substr(0, offset_after(text, max_code_points)));
}

std::u32string utf8_decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Decoded d = decode_at(text, i);
        out += d.code_point;
        i += d.length;
    }
    return out;
}

void utf8_append(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf8_encode(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (const char32_t cp : code_points) utf8_append(out, cp);
    return out;
}

bool is_python_space(char32_t cp) {
    if (cp <= 0x20) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
    if (cp < 0x85) return false;
    return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string strip(std::string_view text) { return strip_impl(text, true, true, is_python_space); }
std::string lstrip(std::string_view text) { return strip_impl(text, true, false, is_python_space); }
std::string rstrip(std::string_view text) { return strip_impl(text, false, true, is_python_space); }

std::string strip(std::string_view text, std::string_view chars) {
    const std::u32string set = utf8_decode(chars);
    return strip_impl(text, true, true, [&](char32_t cp) { return in_set(cp, set); });
}

std::string lstrip(std::string_view text, std::string_view chars) {
    const std::u32string set = utf8_decode(chars);
    return strip_impl(text, true, false, [&](char32_t cp) { return in_set(cp, set); });
}

std::string rstrip(std::string_view text, std::string_view chars) {
    const std::u32string set = utf8_decode(chars);
    return strip_impl(text, false, true, [&](char32_t cp) { return in_set(cp, set); });
}

std::vector<std::string> split(std::string_view text, std::string_view sep, int max_split) {
    if (sep.empty()) throw std::invalid_argument("empty separator");
    std::vector<std::string> parts;
    size_t begin = 0;
    for (int splits = 0; max_split < 0 || splits < max_split; ++splits) {
        const size_t found = text.find(sep, begin);
        if (found == std::string_view::npos) break;
        parts.emplace_back(text.substr(begin, found - begin));
        begin = found + sep.size();
    }
    parts.emplace_back(text.substr(begin));
    return parts;
}

std::vector<std::string> split_whitespace(std::string_view text, int max_split) {
    std::vector<std::string> parts;
    const auto space_at = [&](size_t i, size_t& length) {
        const Decoded d = decode_at(text, i);
        length = d.length;
        return d.valid && is_python_space(d.code_point);
    };
    size_t i = 0;
    size_t length = 0;
    while (i < text.size()) {
        while (i < text.size() && space_at(i, length)) i += length;  // skip a run of whitespace
        if (i >= text.size()) break;
        if (max_split >= 0 && static_cast<int>(parts.size()) >= max_split) {
            parts.emplace_back(text.substr(i));  // the rest keeps its trailing whitespace
            break;
        }
        const size_t begin = i;
        while (i < text.size() && !space_at(i, length)) i += length;
        parts.emplace_back(text.substr(begin, i - begin));
    }
    return parts;
}

std::vector<std::string> splitlines(std::string_view text, bool keep_ends) {
    std::vector<std::string> lines;
    size_t begin = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t brk = line_break_at(text, i);
        if (brk == 0) {
            i += decode_at(text, i).length;
            continue;
        }
        lines.emplace_back(text.substr(begin, (keep_ends ? i + brk : i) - begin));
        i += brk;
        begin = i;
    }
    if (begin < text.size()) lines.emplace_back(text.substr(begin));
    return lines;
}

QString to_qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string from_qstring(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace orrery::support
