#pragma once
// UTF-8 text helpers. Lengths, cuts and slices that users see count code points, as Python's str
// does, never bytes. Bytes that are not valid UTF-8 are never dropped: each maximal invalid
// sequence counts as one code point (where Python's "replace" error handler would put one U+FFFD)
// and is copied through unchanged by slices and cuts.
//
// Whitespace is Python's str.isspace(): "\t\n\v\f\r", U+001C..U+001F, the blank, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000 (not U+200B, not U+FEFF).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QString;

namespace orrery::support {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool utf8_valid(std::string_view text);
// Number of code points.
size_t utf8_length(std::string_view text);
// Python's text[start:stop] counted in code points: negative positions count from the end,
// out-of-range positions are clamped, a missing position means the start or the end.
std::string utf8_slice(std::string_view text, std::optional<int64_t> start, std::optional<int64_t> stop = std::nullopt);
// The first `max_code_points` code points (the whole text when it is shorter).
std::string utf8_truncate(std::string_view text, size_t max_code_points);

// One decoding step at byte `pos` (< text.size()): a valid code point and its byte length, or an
// invalid unit (code point U+FFFD) taking the maximal prefix of a valid sequence, at least 1 byte.
struct Utf8Unit {
    char32_t code_point;
    size_t length;
    bool valid;
};
Utf8Unit utf8_decode_at(std::string_view text, size_t pos);

// Decodes to code points (an invalid sequence becomes U+FFFD) and encodes back.
std::u32string utf8_decode(std::string_view text);
void utf8_append(std::string& out, char32_t code_point);
std::string utf8_encode(std::u32string_view code_points);

bool is_python_space(char32_t code_point);

// ASCII letters only; every other byte is kept.
std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);

// Python's str.strip(), lstrip(), rstrip() without arguments (whitespace as above)...
std::string strip(std::string_view text);
std::string lstrip(std::string_view text);
std::string rstrip(std::string_view text);
// ...and with an argument: remove any of the code points in `chars` from the ends.
std::string strip(std::string_view text, std::string_view chars);
std::string lstrip(std::string_view text, std::string_view chars);
std::string rstrip(std::string_view text, std::string_view chars);

// Python's str.split(sep, maxsplit): every occurrence of `sep` separates, so empty parts are kept
// and "" gives [""]; at most `max_split` splits when it is not negative. An empty `sep` raises
// std::invalid_argument ("empty separator").
std::vector<std::string> split(std::string_view text, std::string_view sep, int max_split = -1);
// Python's str.split() without a separator: runs of whitespace separate, whitespace at the ends
// gives no empty parts, "" gives []; after `max_split` splits the rest (leading whitespace
// removed) is the last part.
std::vector<std::string> split_whitespace(std::string_view text, int max_split = -1);
// Python's str.splitlines(keepends): breaks at "\n", "\r", "\r\n", "\v", "\f", U+001C..U+001E,
// U+0085, U+2028 and U+2029; no empty last line for a final line break.
std::vector<std::string> splitlines(std::string_view text, bool keep_ends = false);

// Python's sep.join(parts), for any range of things convertible to std::string_view.
template <class Range>
std::string join(const Range& parts, std::string_view sep) {
    std::string out;
    bool first = true;
    for (const auto& part : parts) {
        if (!first) out += sep;
        first = false;
        out += std::string_view(part);
    }
    return out;
}

// UTF-8 std::string <-> QString.
QString to_qstring(std::string_view text);
std::string from_qstring(const QString& text);

}  // namespace orrery::support
