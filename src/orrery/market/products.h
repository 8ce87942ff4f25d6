#pragma once
// The fixed vocabulary of bar periods and futures products (roots, Chinese names, multipliers,
// price ticks) with the small pure functions that read it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace orrery::market {

// ---------------------------------------------------------------------------------------------
// Periods
inline constexpr std::array<std::string_view, 6> PERIODS = {"1", "5", "15", "30", "1小时", "1交易日"};
// The trading-day period "1交易日" has no entry.
inline constexpr std::array<std::pair<std::string_view, int>, 5> PERIOD_TO_MINUTES = {{
    {"1", 1}, {"5", 5}, {"15", 15}, {"30", 30}, {"1小时", 60}}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> PERIOD_SHORT_NAMES = {{
    {"1", "1m"}, {"5", "5m"}, {"15", "15m"}, {"30", "30m"}, {"1小时", "1H"}, {"1交易日", "1D"}}};

// Days for which the trading workbench keeps showing a main-contract switch notice on a task.
inline constexpr int MAIN_SWITCH_NOTICE_TRADING_DAYS = 7;

// The main continuous series the symbol listing offers (when they have data), ascending by root.
inline constexpr std::array<std::string_view, 46> LIQUID_SYMBOLS = {
    "A9999",  "AG9999", "AL9999", "AU9999", "BU9999", "C9999",  "CF9999", "CU9999", "EB9999",
    "EG9999", "FG9999", "FU9999", "HC9999", "I9999",  "IC9999", "IF9999", "IH9999", "IM9999",
    "J9999",  "JD9999", "JM9999", "L9999",  "LH9999", "M9999",  "MA9999", "NI9999", "OI9999",
    "P9999",  "PB9999", "PF9999", "PG9999", "PP9999", "RB9999", "RM9999", "RU9999", "SA9999",
    "SC9999", "SF9999", "SM9999", "SN9999", "SR9999", "SS9999", "TA9999", "V9999",  "Y9999",
    "ZN9999"};

// ---------------------------------------------------------------------------------------------
// Product tables, keyed by the upper-case product root.
extern const std::array<std::pair<std::string_view, std::string_view>, 57> SYMBOL_NAMES;
extern const std::array<std::pair<std::string_view, int>, 47> CONTRACT_MULTIPLIERS;
extern const std::array<std::pair<std::string_view, double>, 53> CONTRACT_PRICE_TICKS;

// The value of `key` in one of the tables above (exact, upper-case key); absent when it has none.
// A money computation that must not assume a multiplier looks the root up in CONTRACT_MULTIPLIERS
// this way and refuses a root that is missing.
template <class Table>
auto table_lookup(const Table& table, std::string_view key)
    -> std::optional<typename Table::value_type::second_type> {
    for (const auto& [k, v] : table) {
        if (k == key) return v;
    }
    return std::nullopt;
}

// Minutes of a period ("1小时" gives 60); absent for the trading-day period and unknown texts.
std::optional<int> period_to_minutes(std::string_view period);

// ---------------------------------------------------------------------------------------------
// Symbol functions: pure, never failing on text, letter case of the input irrelevant.

// Upper-case product root: "NI" for ni2609 and NI9999; "A9" for A99999 (every "9999" removed from a
// main code); the leading letters otherwise, or the whole upper-cased text when there are none.
std::string symbol_root(std::string_view symbol);
// Whether the symbol, blanks removed, ends with "9999".
bool is_main_continuous(std::string_view symbol);
// "沪镍主连" for NI9999; "沪镍 NI2609" for ni2609; the root stands in for a missing name.
std::string symbol_display_name(std::string_view symbol);
inline std::string symbol_main_name(std::string_view symbol) { return symbol_display_name(symbol); }
// The Chinese product name alone ("铁矿石" for I9999), or the root.
std::string symbol_short_name(std::string_view symbol);

// Multiplier (1 for an unregistered root), price tick (1.0 when unregistered) and their product.
int contract_multiplier(std::string_view symbol);
double contract_price_tick(std::string_view symbol);
double contract_tick_value(std::string_view symbol);

// "1" becomes "1分钟"; every other period is returned unchanged.
std::string period_display_name(std::string_view period);
// "1m", "5m", ..., "1H", "1D"; an unlisted period comes back unchanged. An integer period is
// looked up by its decimal text (15 gives "15m").
std::string period_short_name(std::string_view period);
std::string period_short_name(long long period);

// The one reading of a trade direction: "long", "short" or "". The long tests come first: "long" or
// "duo" (any case), containing LONG (any case), 多 or 买; then "short" or "kong", containing SHORT,
// 空 or 卖. An enumeration member is passed as its value text.
std::string normalize_trade_side(std::string_view direction);
// A direction held in an open record: null, false, 0 and "" give ""; other non-texts are judged
// by their Python text form.
std::string normalize_trade_side_value(const nlohmann::ordered_json& direction);

}  // namespace orrery::market
