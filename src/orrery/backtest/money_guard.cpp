#include "orrery/backtest/money_guard.h"

#include <fmt/format.h>

#include "orrery/market/products.h"

namespace orrery::backtest {

std::string quoted_literal(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out;
    out.reserve(text.size() + 2);
    out += quote;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == quote || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += ch;
        }
    }
    out += quote;
    return out;
}

double direction_factor(std::string_view direction) {
    // The texts the strategies write, read without building the normalised text.
    if (direction == "多" || direction == "long") return 1.0;
    if (direction == "空" || direction == "short") return -1.0;
    const std::string side = market::normalize_trade_side(direction);
    if (side == "long") return 1.0;
    if (side == "short") return -1.0;
    throw MoneyValueError("方向不识别：" + quoted_literal(direction) + "（钱的事不猜）");
}

}  // namespace orrery::backtest
