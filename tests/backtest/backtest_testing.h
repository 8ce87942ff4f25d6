#pragma once
// Test helpers of the backtest core: trade comparisons (Trade's own equality, with a readable
// description of the first differing trade) and a check that a call fails with an error of a given
// kind and message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orrery/backtest/engine.h"

namespace orrery::backtest::testing {

inline std::string describe(const Trade& t) {
    return "{" + t.entry_time.to_string() + " -> " + t.exit_time.to_string() + " " + t.direction + " " +
           std::to_string(t.entry_price) + " -> " + std::to_string(t.exit_price) + " pnl " + std::to_string(t.pnl) +
           " bars " + std::to_string(t.bars) + " " + t.reason + "}";
}

inline ::testing::AssertionResult same_trade(const Trade& a, const Trade& b) {
    if (a == b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << describe(a) << " differs from " << describe(b);
}

inline ::testing::AssertionResult same_trades(const std::vector<Trade>& a, const std::vector<Trade>& b) {
    if (a.size() != b.size()) {
        return ::testing::AssertionFailure() << a.size() << " trades differ from " << b.size() << " trades";
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (auto same = same_trade(a[i], b[i]); !same) return ::testing::AssertionFailure() << "trade " << i << ": " << same.message();
    }
    return ::testing::AssertionSuccess();
}

template <class Error, class Call>
void expect_error(Call call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "expected the error " << message;
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

}  // namespace orrery::backtest::testing
