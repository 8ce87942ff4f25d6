#pragma once
// Exchanges of the Chinese futures market and the rule that assigns a product to its exchange. The
// trading back end sends an order for exchange + "." + instrument code, so the exchange a root maps
// to must be the one that really lists it. Also the one normaliser for order, trade and position
// fields that arrive either as enumeration members or as plain values.
#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orrery/market/products.h"

namespace orrery::market {

enum class Exchange { CFFEX, SHFE, CZCE, DCE, INE, GFEX };

inline constexpr std::array<Exchange, 6> ALL_EXCHANGES = {
    Exchange::CFFEX, Exchange::SHFE, Exchange::CZCE, Exchange::DCE, Exchange::INE, Exchange::GFEX};

// The member's value, which is the exchange code text ("SHFE").
constexpr std::string_view exchange_value(Exchange exchange) {
    switch (exchange) {
        case Exchange::CFFEX: return "CFFEX";
        case Exchange::SHFE: return "SHFE";
        case Exchange::CZCE: return "CZCE";
        case Exchange::DCE: return "DCE";
        case Exchange::INE: return "INE";
        case Exchange::GFEX: return "GFEX";
    }
    return "";
}

// Product roots of each exchange; any other root is DCE's.
inline constexpr std::array<std::string_view, 8> CFFEX_ROOTS = {"IC", "IF", "IH", "IM", "T", "TF", "TL", "TS"};
inline constexpr std::array<std::string_view, 17> SHFE_ROOTS = {
    "AG", "AL", "AO", "AU", "BU", "CU", "FU", "HC", "NI", "PB", "RB", "RU", "SN", "SP", "SS", "WR", "ZN"};
inline constexpr std::array<std::string_view, 4> INE_ROOTS = {"BC", "LU", "NR", "SC"};
inline constexpr std::array<std::string_view, 23> CZCE_ROOTS = {
    "AP", "CF", "CJ", "CY", "FG", "JR", "LR", "MA", "OI", "PF", "PK", "PM",
    "RI", "RM", "RS", "SA", "SF", "SM", "SR", "TA", "UR", "WH", "ZC"};
inline constexpr std::array<std::string_view, 2> GFEX_ROOTS = {"LC", "SI"};

// The exchange of the symbol's product root (sets tested CFFEX, SHFE, INE, CZCE, GFEX); DCE for
// every other root, the empty symbol included. Never fails.
Exchange symbol_exchange(std::string_view symbol);

// A field value as trimmed text; an enumeration member is passed as its value. The empty text for
// "" and blanks.
std::string normalize_trade_text(std::string_view value);
std::string normalize_trade_text(Exchange value);
// A field held in an open record: null, false, 0, 0.0 and "" give ""; a number gives its Python
// text form ("5", "2.5"), true gives "True".
std::string normalize_trade_text_value(const nlohmann::ordered_json& value);

// The same function under the name the trading workbench uses.
inline std::string normalize_provider_text(std::string_view value) { return normalize_trade_text(value); }
inline std::string normalize_provider_text(Exchange value) { return normalize_trade_text(value); }
inline std::string normalize_provider_text_value(const nlohmann::ordered_json& value) {
    return normalize_trade_text_value(value);
}

}  // namespace orrery::market
