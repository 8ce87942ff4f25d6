#include "orrery/support/pytext.h"

#include "golden_table.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace orrery::support {
namespace {

using golden::read_table;
using golden::unescape;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reads a repr() text back into the double it stands for ("nan", "inf" and "-0.0" included).
double from_repr(const std::string& text) {
    double x = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), x);
    EXPECT_TRUE(r.ec == std::errc() && r.ptr == text.data() + text.size()) << text;
    return x;
}

// Same double, bit for bit (NaNs are all alike here).
bool same_double(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

TEST(PyTextGolden, ReprAndStrOfFloats) {
    for (const auto& row : read_table("float_repr.tsv", 2)) {
        const double x = std::bit_cast<double>(std::stoull(row[0], nullptr, 16));
        EXPECT_EQ(py_repr(x), row[1]) << "bits " << row[0];
        EXPECT_EQ(py_str(x), row[1]) << "bits " << row[0];
    }
}

TEST(PyTextGolden, NumberFormats) {
    struct Column { const char* name; std::string (*format)(double); };
    const Column columns[] = {
        {"%.0f", [](double x) { return py_format_fixed(x, 0); }},
        {"%.2f", [](double x) { return py_format_fixed(x, 2); }},
        {"%.5f", [](double x) { return py_format_fixed(x, 5); }},
        {"%+.1f", [](double x) { return py_format_fixed(x, 1, true); }},
        {"%g", [](double x) { return py_format_general(x); }},
        {"%.10g", [](double x) { return py_format_general(x, 10); }},
        {"{:,.2f}", [](double x) { return py_format_grouped(x, 2); }},
        {"{:+,.0f}", [](double x) { return py_format_grouped(x, 0, true); }},
        {"{:.2%}", [](double x) { return py_format_percent(x, 2); }},
        {"{:+.1%}", [](double x) { return py_format_percent(x, 1, true); }},
        {"str", [](double x) { return py_str(x); }},
    };
    constexpr size_t n = std::size(columns);
    for (const auto& row : read_table("float_format.tsv", n + 1)) {
        const double x = from_repr(row[0]);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(columns[i].format(x), row[i + 1]) << columns[i].name << " of " << row[0];
        }
    }
}

TEST(PyTextGolden, RoundHalfEvenOnTheExactValue) {
    for (const auto& row : read_table("float_round.tsv", 3)) {
        const double x = from_repr(row[0]);
        const int ndigits = std::stoi(row[1]);
        const double got = py_round(x, ndigits);
        EXPECT_TRUE(same_double(got, from_repr(row[2])))
            << "round(" << row[0] << ", " << ndigits << ") = " << py_repr(got) << ", want " << row[2];
    }
}

TEST(PyTextGolden, IntOfText) {
    for (const auto& row : read_table("int_parse.tsv", 2)) {
        const std::optional<int64_t> got = py_int(unescape(row[0]));
        if (row[1] == "ValueError") {
            EXPECT_FALSE(got.has_value()) << "int(\"" << row[0] << "\") = " << *got;
        } else {
            ASSERT_TRUE(got.has_value()) << "int(\"" << row[0] << "\")";
            EXPECT_EQ(std::to_string(*got), row[1]) << "int(\"" << row[0] << "\")";
        }
    }
}

TEST(PyTextGolden, FloatOfText) {
    for (const auto& row : read_table("float_parse.tsv", 2)) {
        const std::optional<double> got = py_float(unescape(row[0]));
        if (row[1] == "ValueError") {
            EXPECT_FALSE(got.has_value()) << "float(\"" << row[0] << "\") = " << py_repr(*got);
        } else {
            ASSERT_TRUE(got.has_value()) << "float(\"" << row[0] << "\")";
            EXPECT_TRUE(same_double(*got, from_repr(row[1])))
                << "float(\"" << row[0] << "\") = " << py_repr(*got) << ", want " << row[1];
        }
    }
}

TEST(PyText, ReprExamples) {
    struct Case { double x; const char* want; };
    const Case cases[] = {
        {1.0, "1.0"}, {0.1, "0.1"}, {1e-05, "1e-05"}, {0.0001, "0.0001"}, {1e16, "1e+16"},
        {1e15, "1000000000000000.0"}, {kInf, "inf"}, {-kInf, "-inf"}, {kNaN, "nan"},
        {-kNaN, "nan"}, {-0.0, "-0.0"}, {123456789012345.0, "123456789012345.0"},
        {1.2345678901234568e+16, "1.2345678901234568e+16"}, {1.5e300, "1.5e+300"},
        {5e-324, "5e-324"}, {0.1 + 0.2, "0.30000000000000004"}, {-2.5e-7, "-2.5e-07"},
    };
    for (const Case& c : cases) EXPECT_EQ(py_repr(c.x), c.want);
}

TEST(PyText, FixedAndGroupedFormats) {
    EXPECT_EQ(py_format_fixed(2.675, 2), "2.67");   // binary value lies below the half
    EXPECT_EQ(py_format_fixed(0.125, 2), "0.12");   // exact tie goes to even
    EXPECT_EQ(py_format_fixed(0.375, 2), "0.38");
    EXPECT_EQ(py_format_fixed(-0.001, 2), "-0.00");
    EXPECT_EQ(py_format_fixed(-kNaN, 2), "nan");
    EXPECT_EQ(py_format_fixed(-kInf, 2, true), "-inf");
    EXPECT_EQ(py_format_fixed(3.0, 2, true), "+3.00");
    EXPECT_EQ(py_format_fixed(1.0 / 3, 20), "0.33333333333333331483");
    EXPECT_EQ(py_format_grouped(1234567.891, 2), "1,234,567.89");
    EXPECT_EQ(py_format_grouped(-1234.5, 0), "-1,234");
    EXPECT_EQ(py_format_grouped(999.999, 2), "1,000.00");
    EXPECT_EQ(py_format_grouped(999999.5, 0, true), "+1,000,000");
    EXPECT_EQ(py_format_grouped(12.0, 2, true), "+12.00");
    EXPECT_EQ(py_format_grouped(kInf, 2, true), "+inf");
    EXPECT_EQ(py_format_grouped_int(0), "0");
    EXPECT_EQ(py_format_grouped_int(999), "999");
    EXPECT_EQ(py_format_grouped_int(1000), "1,000");
    EXPECT_EQ(py_format_grouped_int(-1234567), "-1,234,567");
    EXPECT_EQ(py_format_grouped_int(1234, true), "+1,234");
    EXPECT_EQ(py_format_grouped_int(std::numeric_limits<int64_t>::min()), "-9,223,372,036,854,775,808");
    EXPECT_EQ(py_format_percent(0.123456, 2), "12.35%");
    EXPECT_EQ(py_format_percent(-0.05, 1, true), "-5.0%");
    EXPECT_EQ(py_format_percent(0.0, 0, true), "+0%");
    EXPECT_EQ(py_format_general(1.0), "1");
    EXPECT_EQ(py_format_general(1.5), "1.5");
    EXPECT_EQ(py_format_general(2.0), "2");
    EXPECT_EQ(py_format_general(1234567.0), "1.23457e+06");
    EXPECT_EQ(py_format_general(0.0001), "0.0001");
    EXPECT_EQ(py_format_general(0.00001), "1e-05");
    EXPECT_EQ(py_format_general(123.456, 0), "1e+02");
}

TEST(PyText, RoundExamples) {
    struct Case { double x; int ndigits; double want; };
    const Case cases[] = {
        {2.675, 2, 2.67}, {0.5, 0, 0.0}, {1.5, 0, 2.0}, {2.5, 0, 2.0}, {-2.5, 0, -2.0},
        {-0.4, 0, -0.0}, {0.125, 2, 0.12}, {0.375, 2, 0.38}, {25.0, -1, 20.0}, {35.0, -1, 40.0},
        {-25.0, -1, -20.0}, {-4.0, -1, -0.0}, {5000.0, -4, 0.0}, {5000.5, -4, 10000.0},
        {15000.0, -4, 20000.0}, {999.0, -3, 1000.0}, {1.5, 400, 1.5}, {-1.5, -400, -0.0},
        {kInf, -2, kInf}, {-kInf, 3, -kInf},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(same_double(py_round(c.x, c.ndigits), c.want))
            << "round(" << c.x << ", " << c.ndigits << ") = " << py_repr(py_round(c.x, c.ndigits));
    }
    EXPECT_TRUE(std::isnan(py_round(kNaN, 2)));
    // Python raises OverflowError here; the result saturates instead.
    EXPECT_EQ(py_round(1.7976931348623157e308, -308), kInf);
    EXPECT_EQ(py_round(-1.7976931348623157e308, -308), -kInf);
}

TEST(PyText, IntOfTextBeyondTheTables) {
    EXPECT_EQ(py_int("9223372036854775807"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(py_int("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    // Python gives a big integer; these do not fit int64.
    EXPECT_EQ(py_int("9223372036854775808"), std::nullopt);
    EXPECT_EQ(py_int("-9_223_372_036_854_775_809"), std::nullopt);
    EXPECT_EQ(py_int(std::string_view("12\0", 3)), std::nullopt);
    EXPECT_EQ(py_int("\xff" "12"), std::nullopt);       // broken UTF-8
    EXPECT_EQ(py_int("12\xe3\x80"), std::nullopt);       // cut UTF-8 sequence
    EXPECT_EQ(py_int("\xe3\x80\x80\xef\xbc\x97"), 7);   // ideographic space, full-width 7
}

TEST(PyText, FloatOfTextBeyondTheTables) {
    EXPECT_EQ(py_float("1e309"), kInf);
    EXPECT_EQ(py_float("-0.000e400"), -0.0);
    EXPECT_TRUE(std::signbit(*py_float("-1e-999")));
    EXPECT_EQ(py_float("1_0e1_0"), 1e11);
    EXPECT_EQ(py_float(std::string_view("1.5\0", 4)), std::nullopt);
    EXPECT_EQ(py_float("\xef\xbc\x91\xef\xbc\x8e\xef\xbc\x95"), std::nullopt);  // full-width point
}

TEST(PyText, Truthiness) {
    EXPECT_FALSE(py_truthy(0.0));
    EXPECT_FALSE(py_truthy(-0.0));
    EXPECT_TRUE(py_truthy(kNaN));
    EXPECT_TRUE(py_truthy(-1e-300));
    EXPECT_TRUE(py_truthy(3));
    EXPECT_FALSE(py_truthy_text(""));
    EXPECT_TRUE(py_truthy_text(" "));
    EXPECT_TRUE(py_truthy_text("0"));

    using nlohmann::ordered_json;
    const ordered_json falsy[] = {ordered_json(), false, 0, 0u, 0.0, -0.0, "", ordered_json::array(),
                                  ordered_json::object()};
    for (const ordered_json& v : falsy) EXPECT_FALSE(py_truthy_json(v)) << v.dump();
    const ordered_json truthy[] = {true,  1, -1, 7u, 0.5, kNaN, "0", " ", ordered_json::array({0}),
                                   ordered_json::object({{"a", nullptr}})};
    for (const ordered_json& v : truthy) EXPECT_TRUE(py_truthy_json(v)) << v.dump();
}

TEST(PyText, StrOfJsonValues) {
    using nlohmann::ordered_json;
    const std::pair<ordered_json, const char*> cases[] = {
        {"经典 海龟", "经典 海龟"}, {ordered_json(), "None"}, {true, "True"},      {false, "False"},
        {-20, "-20"},              {18446744073709551615u, "18446744073709551615"}, {2.0, "2.0"},
        {1e-05, "1e-05"},          {ordered_json::array({1, "甲"}), "[1, \"甲\"]"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(py_str_json(value), text) << value.dump();
}

}  // namespace
}  // namespace orrery::support
