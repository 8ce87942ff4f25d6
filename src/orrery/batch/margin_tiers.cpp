#include "orrery/batch/margin_tiers.h"

#include <cmath>

#include "orrery/backtest/contract_terms.h"
#include "orrery/market/products.h"
#include "orrery/marketdata/market_data.h"

namespace orrery::batch {

std::string_view margin_tier(std::optional<double> margin) {
    if (!margin || std::isnan(*margin)) return TIER_MIDDLE;
    if (*margin < SMALL_TIER_BELOW) return TIER_SMALL;
    if (*margin < LARGE_TIER_FROM) return TIER_MIDDLE;
    return TIER_LARGE;
}

std::optional<double> latest_close_30m(const std::string& symbol) {
    const frame::BarFrame tail = marketdata::load_market_data_tail(symbol, "30", 3);
    if (tail.empty() || tail.column_kind(frame::col::kClose) != frame::ColumnKind::Number) return std::nullopt;
    const auto& closes = tail.numbers(frame::col::kClose);
    for (auto it = closes.rbegin(); it != closes.rend(); ++it)
        if (std::isfinite(*it)) return *it;
    return std::nullopt;
}

std::optional<double> contract_margin(const std::string& symbol, const LatestPrice& price) {
    try {
        const auto close = price(symbol);
        if (!close) return std::nullopt;
        return *close * market::contract_multiplier(symbol) * backtest::规格(symbol).保证金率;
    } catch (...) {
        return std::nullopt;
    }
}

std::map<std::string, std::string> margin_tier_table(const std::vector<std::string>& symbols,
                                                     const LatestPrice& price) {
    std::map<std::string, std::string> table;
    for (const std::string& symbol : symbols) {
        const std::string root = market::symbol_root(symbol);
        if (table.count(root)) continue;
        table.emplace(root, std::string(margin_tier(contract_margin(symbol, price))));
    }
    return table;
}

}  // namespace orrery::batch
