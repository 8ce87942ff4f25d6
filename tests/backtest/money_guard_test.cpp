#include "orrery/backtest/money_guard.h"

#include <gtest/gtest.h>

#include <string>

#include "backtest/backtest_testing.h"

namespace bt = orrery::backtest;
using orrery::backtest::testing::expect_error;

namespace {

TEST(QuotedLiteral, WritesTextAsPythonRepr) {
    struct Case {
        std::string text;
        const char* literal;
    };
    const Case cases[] = {
        {"", "''"},
        {"平", "'平'"},
        {"T2609", "'T2609'"},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"both ' and \"", "'both \\' and \"'"},
        {"a\\b", "'a\\\\b'"},
        {"line\nnext\ttab\r", "'line\\nnext\\ttab\\r'"},
        {std::string("nul\0x", 5), "'nul\\x00x'"},
        {"\x7f", "'\\x7f'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.literal);
        EXPECT_EQ(bt::quoted_literal(c.text), c.literal);
    }
}

TEST(DirectionFactor, ReadsLongAndShortAndRefusesTheRest) {
    for (const char* text : {"多", "long", "LONG", "买入", "买多", " duo "}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(bt::direction_factor(text), 1.0);
    }
    for (const char* text : {"空", "short", "Short", "卖出", "做空", "kong"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(bt::direction_factor(text), -1.0);
    }
    struct Refused {
        const char* text;
        const char* message;
    };
    const Refused refused[] = {
        {"", "方向不识别：''（钱的事不猜）"},
        {"平", "方向不识别：'平'（钱的事不猜）"},
        {"flat", "方向不识别：'flat'（钱的事不猜）"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.text);
        expect_error<bt::MoneyValueError>([&] { bt::direction_factor(r.text); }, r.message);
    }
}

}  // namespace
