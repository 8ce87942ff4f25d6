#pragma once
// The guards every money computation of the backtest core goes through: an error kind for values
// that must not be guessed (an unregistered multiplier, an unreadable direction, an unusable tick),
// the one reading of a trade direction as a sign, and the quoted literal used in their messages.
#include <string>
#include <string_view>

#include "orrery/support/error.h"

namespace orrery::backtest {

// An invalid value met where money is computed; the message names the value.
class MoneyValueError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// The text as Python writes a string literal: in single quotes (double quotes when the text holds a
// single quote and no double quote), with backslashes, the quote character and control characters
// escaped. Non-ASCII characters stay as they are.
std::string quoted_literal(std::string_view text);

// +1.0 for a direction that reads as long, -1.0 for short (market::normalize_trade_side);
// MoneyValueError "方向不识别：'<direction>'（钱的事不猜）" otherwise.
double direction_factor(std::string_view direction);

}  // namespace orrery::backtest
