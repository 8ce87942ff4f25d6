#include "orrery/support/utf8.h"

#include <gtest/gtest.h>

#include <QString>

#include <array>
#include <optional>
#include <string>
#include <vector>

// Expected values below were produced with python3.
namespace orrery::support {
namespace {

using Strings = std::vector<std::string>;
constexpr std::nullopt_t None = std::nullopt;

TEST(Utf8, LengthAndValidity) {
    const struct {
        std::string text;
        size_t length;  // len(text.decode("utf-8", "replace"))
        bool valid;
    } cases[] = {
        {"", 0, true},
        {"rb2410", 6, true},
        {"螺纹钢rb", 5, true},
        {"\xF0\x9F\x98\x80", 1, true},          // outside the basic plane
        {"\xE4\xB8", 1, false},                 // cut short: one unit
        {"a\xE4\xB8" "b", 3, false},
        {"\xC0\xAF", 2, false},                 // overlong
        {"\xE0\x80\x80", 3, false},             // overlong
        {"\xED\xA0\x80", 3, false},             // surrogate
        {"\xF4\x90\x80\x80", 4, false},         // above U+10FFFF
        {"\xF0\x9F\x98", 1, false},
        {"\xFF\xFE", 2, false},
        {std::string("a\0b", 3), 3, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_length(c.text), c.length) << c.text;
        EXPECT_EQ(utf8_valid(c.text), c.valid) << c.text;
    }
}

TEST(Utf8, SliceLikePython) {
    const std::string s = "螺纹钢rb2410";
    const struct {
        std::optional<int64_t> start, stop;
        const char* expected;
    } cases[] = {
        {None, None, "螺纹钢rb2410"}, {0, 3, "螺纹钢"},  {-4, None, "2410"}, {None, -4, "螺纹钢rb"},
        {2, 2, ""},                   {5, 2, ""},        {-100, 2, "螺纹"},  {3, 100, "rb2410"},
        {-3, -1, "41"},               {100, None, ""},   {-2, -5, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_slice(s, c.start, c.stop), c.expected)
            << c.start.value_or(999) << ":" << c.stop.value_or(999);
    }
    // Invalid bytes are units of their own and are copied through.
    EXPECT_EQ(utf8_slice("a\xE4\xB8" "b", 1, 2), "\xE4\xB8");
}

TEST(Utf8, TruncateNeverCutsACodePoint) {
    EXPECT_EQ(utf8_truncate("螺纹钢rb", 2), "螺纹");
    EXPECT_EQ(utf8_truncate("螺纹钢rb", 0), "");
    EXPECT_EQ(utf8_truncate("螺纹钢rb", 5), "螺纹钢rb");
    EXPECT_EQ(utf8_truncate("螺纹钢rb", 50), "螺纹钢rb");
    EXPECT_EQ(utf8_truncate("a\xF0\x9F\x98\x80z", 2), "a\xF0\x9F\x98\x80");
}

TEST(Utf8, DecodeEncodeRoundTrip) {
    const std::string text = "aé中\xF0\x9F\x98\x80";
    EXPECT_EQ(utf8_decode(text), (std::u32string{U'a', U'é', U'中', U'\U0001F600'}));
    EXPECT_EQ(utf8_encode(utf8_decode(text)), text);
    EXPECT_EQ(utf8_decode("\xE4\xB8"), std::u32string{U'\uFFFD'});
    const Utf8Unit cut = utf8_decode_at("a\xE4\xB8" "b", 1);  // cut short before "b"
    EXPECT_FALSE(cut.valid);
    EXPECT_EQ(cut.length, 2u);
    const Utf8Unit han = utf8_decode_at("a中", 1);
    EXPECT_TRUE(han.valid);
    EXPECT_EQ(han.code_point, U'中');
    EXPECT_EQ(han.length, 3u);
    std::string out;
    utf8_append(out, 0xD800);  // a lone surrogate cannot be encoded
    EXPECT_EQ(out, "\xEF\xBF\xBD");
}

TEST(Utf8, AsciiCaseOnlyTouchesAsciiLetters) {
    EXPECT_EQ(ascii_upper("rb2410.shfe 螺纹é"), "RB2410.SHFE 螺纹é");
    EXPECT_EQ(ascii_lower("RB2410.SHFE 螺纹É"), "rb2410.shfe 螺纹É");
}

TEST(Utf8, StripLikePython) {
    const struct {
        const char* text;
        const char* both;
        const char* left;
        const char* right;
    } cases[] = {
        {"  a b  ", "a b", "a b  ", "  a b"},
        {"\u3000全角\u3000", "全角", "全角\u3000", "\u3000全角"},
        {"\u00a0x\u200b", "x\u200b", "x\u200b", "\u00a0x\u200b"},  // U+200B is not whitespace
        {"\u200b x", "\u200b x", "\u200b x", "\u200b x"},
        {"\x1c\x1dq\u0085", "q", "q\u0085", "\x1c\x1dq"},
        {"", "", "", ""},
        {" \t\r\n\v\f", "", "", ""},
        {"\ufeffa ", "\ufeffa", "\ufeffa ", "\ufeffa"},  // nor is the byte-order mark
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip(c.text), c.both) << c.text;
        EXPECT_EQ(lstrip(c.text), c.left) << c.text;
        EXPECT_EQ(rstrip(c.text), c.right) << c.text;
    }
    EXPECT_EQ(strip("xx螺纹yx", "xy"), "螺纹");
    EXPECT_EQ(strip("——标题——", "—"), "标题");
    EXPECT_EQ(lstrip("——标题——", "—"), "标题——");
    EXPECT_EQ(rstrip("0.500", "0"), "0.5");
    EXPECT_EQ(strip("ab", ""), "ab");
    // A character set must not match part of a multi-byte character.
    EXPECT_EQ(strip("纹", "\xE7"), "纹");
}

TEST(Utf8, SplitLikePython) {
    const struct {
        const char* text;
        const char* sep;
        int max_split;
        Strings expected;
    } cases[] = {
        {"a,,b", ",", -1, {"a", "", "b"}},
        {"", ",", -1, {""}},
        {",a,", ",", -1, {"", "a", ""}},
        {"a,b,c", ",", 1, {"a", "b,c"}},
        {"a::b::c", "::", -1, {"a", "b", "c"}},
        {"a,b", ",", 0, {"a,b"}},
        {"中文，英文", "，", -1, {"中文", "英文"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.text, c.sep, c.max_split), c.expected) << c.text;
    EXPECT_THROW(split("abc", ""), std::invalid_argument);
}

TEST(Utf8, SplitWhitespaceLikePython) {
    const struct {
        const char* text;
        int max_split;
        Strings expected;
    } cases[] = {
        {"  a  b\tc \n", -1, {"a", "b", "c"}},
        {"", -1, {}},
        {"   ", -1, {}},
        {"  a b c  ", 1, {"a", "b c  "}},
        {"a\u3000b\u00a0c", -1, {"a", "b", "c"}},
        {"  a b c  ", 0, {"a b c  "}},
        {"a b ", 2, {"a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_whitespace(c.text, c.max_split), c.expected) << c.text;
}

TEST(Utf8, SplitlinesLikePython) {
    const struct {
        const char* text;
        Strings lines;
        Strings with_ends;
    } cases[] = {
        {"a\nb\r\nc\rd", {"a", "b", "c", "d"}, {"a\n", "b\r\n", "c\r", "d"}},
        {"a\n", {"a"}, {"a\n"}},
        {"", {}, {}},
        {"\n", {""}, {"\n"}},
        {"a\n\nb", {"a", "", "b"}, {"a\n", "\n", "b"}},
        {"x\vy\fz\x1c\u0085w\u2028v\u2029",
         {"x", "y", "z", "", "w", "v"},
         {"x\v", "y\f", "z\x1c", "\u0085", "w\u2028", "v\u2029"}},
        {"a\r\n\r\n", {"a", ""}, {"a\r\n", "\r\n"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitlines(c.text), c.lines) << c.text;
        EXPECT_EQ(splitlines(c.text, true), c.with_ends) << c.text;
    }
}

TEST(Utf8, Join) {
    EXPECT_EQ(join(Strings{"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(join(Strings{}, ","), "");
    EXPECT_EQ(join(Strings{""}, ","), "");
    EXPECT_EQ(join(std::array<std::string_view, 2>{"螺纹", "热卷"}, "、"), "螺纹、热卷");
}

TEST(Utf8, QStringConversion) {
    const std::string text = "栖梧 rb2410 \xF0\x9F\x98\x80";
    const QString q = to_qstring(text);
    EXPECT_EQ(q.size(), 12);  // UTF-16 units: the emoji takes two
    EXPECT_EQ(q, QString::fromUtf8("栖梧 rb2410 \xF0\x9F\x98\x80"));
    EXPECT_EQ(from_qstring(q), text);
    EXPECT_EQ(from_qstring(to_qstring(std::string("a\0b", 3))), std::string("a\0b", 3));
    EXPECT_EQ(from_qstring(QString()), "");
}

}  // namespace
}  // namespace orrery::support
