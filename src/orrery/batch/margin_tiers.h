#pragma once
// Margin tiers of the products a batch can run: the money one contract ties up (latest price ×
// multiplier × margin rate) sorted into "小" (below 5,000 yuan), "中" (5,000 up to 20,000) and "大"
// (20,000 and above); a product whose margin cannot be had is "中". Computing the table loads one
// short bar tail per product, so callers run it off the user-interface thread.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrery::batch {

inline constexpr std::string_view TIER_SMALL = "小";
inline constexpr std::string_view TIER_MIDDLE = "中";
inline constexpr std::string_view TIER_LARGE = "大";
inline constexpr double SMALL_TIER_BELOW = 5000.0;
inline constexpr double LARGE_TIER_FROM = 20000.0;

std::string_view margin_tier(std::optional<double> margin);

// The latest close of a symbol (none when it has no numeric close among its last bars).
using LatestPrice = std::function<std::optional<double>(const std::string& symbol)>;
// Latest of the last three 30-minute closes, read with load_market_data_tail.
std::optional<double> latest_close_30m(const std::string& symbol);

// Margin of one contract: price × contract_multiplier × 保证金率; none without a price or when a
// lookup fails.
std::optional<double> contract_margin(const std::string& symbol, const LatestPrice& price = latest_close_30m);

// Product root -> tier for the symbols, the first symbol of a root standing for it (later symbols of
// that root load nothing). Every root gets a tier; a failure for one product makes it "中".
std::map<std::string, std::string> margin_tier_table(const std::vector<std::string>& symbols,
                                                     const LatestPrice& price = latest_close_30m);

}  // namespace orrery::batch
