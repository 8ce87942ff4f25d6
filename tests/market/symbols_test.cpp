#include "orrery/market/symbols.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/market/products.h"

namespace market = orrery::market;
using market::Exchange;

TEST(Symbols, ExchangeMembersAreTheirCodes) {
    const std::vector<std::string_view> codes = {"CFFEX", "SHFE", "CZCE", "DCE", "INE", "GFEX"};
    for (std::size_t i = 0; i < market::ALL_EXCHANGES.size(); ++i) {
        EXPECT_EQ(market::exchange_value(market::ALL_EXCHANGES[i]), codes[i]);
    }
}

TEST(Symbols, SymbolExchange) {
    const std::vector<std::pair<std::string, Exchange>> cases = {
        {"IF2609", Exchange::CFFEX}, {"T2609", Exchange::CFFEX},  {"IF9999", Exchange::CFFEX},
        {"ni2609", Exchange::SHFE},  {"rb2610", Exchange::SHFE},  {"sc2609", Exchange::INE},
        {"MA609", Exchange::CZCE},   {"SA609", Exchange::CZCE},   {"m2609", Exchange::DCE},
        {"LH2609", Exchange::DCE},   {"XX2609", Exchange::DCE},   {"", Exchange::DCE},
        {"SHFE.ni2609", Exchange::DCE},
        // Roots whose real exchange is not DCE.
        {"CJ2609", Exchange::CZCE},  {"AP2610", Exchange::CZCE},  {"sp2609", Exchange::SHFE},
        {"si2609", Exchange::GFEX},  {"lc2609", Exchange::GFEX},
    };
    for (const auto& [symbol, exchange] : cases) {
        EXPECT_EQ(market::symbol_exchange(symbol), exchange) << symbol;
    }
}

TEST(Symbols, EveryTableRootMapsToItsListingExchange) {
    const std::vector<std::pair<std::string_view, Exchange>> expected = {
        {"A", Exchange::DCE},    {"AG", Exchange::SHFE}, {"AL", Exchange::SHFE},  {"AO", Exchange::SHFE},
        {"AU", Exchange::SHFE},  {"B", Exchange::DCE},   {"BC", Exchange::INE},   {"BU", Exchange::SHFE},
        {"C", Exchange::DCE},    {"CF", Exchange::CZCE}, {"CJ", Exchange::CZCE},  {"CS", Exchange::DCE},
        {"CU", Exchange::SHFE},  {"CY", Exchange::CZCE}, {"EB", Exchange::DCE},   {"EG", Exchange::DCE},
        {"FG", Exchange::CZCE},  {"FU", Exchange::SHFE}, {"HC", Exchange::SHFE},  {"I", Exchange::DCE},
        {"IC", Exchange::CFFEX}, {"IF", Exchange::CFFEX}, {"IH", Exchange::CFFEX}, {"IM", Exchange::CFFEX},
        {"J", Exchange::DCE},    {"JD", Exchange::DCE},  {"JM", Exchange::DCE},   {"L", Exchange::DCE},
        {"LH", Exchange::DCE},   {"LU", Exchange::INE},  {"M", Exchange::DCE},    {"MA", Exchange::CZCE},
        {"NI", Exchange::SHFE},  {"NR", Exchange::INE},  {"OI", Exchange::CZCE},  {"P", Exchange::DCE},
        {"PB", Exchange::SHFE},  {"PF", Exchange::CZCE}, {"PG", Exchange::DCE},   {"PK", Exchange::CZCE},
        {"PP", Exchange::DCE},   {"RB", Exchange::SHFE}, {"RM", Exchange::CZCE},  {"RR", Exchange::DCE},
        {"RU", Exchange::SHFE},  {"SA", Exchange::CZCE}, {"SC", Exchange::INE},   {"SF", Exchange::CZCE},
        {"SM", Exchange::CZCE},  {"SN", Exchange::SHFE}, {"SP", Exchange::SHFE},  {"SR", Exchange::CZCE},
        {"SS", Exchange::SHFE},  {"T", Exchange::CFFEX}, {"TA", Exchange::CZCE},  {"TF", Exchange::CFFEX},
        {"TS", Exchange::CFFEX}, {"V", Exchange::DCE},   {"Y", Exchange::DCE},    {"ZC", Exchange::CZCE},
        {"ZN", Exchange::SHFE},
    };
    // Every root of the product tables is covered above.
    std::set<std::string_view> covered;
    for (const auto& [root, exchange] : expected) covered.insert(root);
    for (const auto& [root, name] : orrery::market::SYMBOL_NAMES) EXPECT_TRUE(covered.count(root)) << root;
    for (const auto& [root, tick] : orrery::market::CONTRACT_PRICE_TICKS) EXPECT_TRUE(covered.count(root)) << root;
    for (const auto& [root, exchange] : expected) {
        EXPECT_EQ(market::symbol_exchange(std::string(root) + "2609"), exchange) << root;
    }
}

TEST(Symbols, SymbolRootIsTheConfigurationsFunction) {
    EXPECT_EQ(market::symbol_root("ni2609"), "NI");
    EXPECT_EQ(market::symbol_root("A99999"), "A9");
}

TEST(Symbols, NormalizeTradeText) {
    EXPECT_EQ(market::normalize_trade_text(Exchange::SHFE), "SHFE");
    EXPECT_EQ(market::normalize_provider_text(Exchange::GFEX), "GFEX");
    EXPECT_EQ(market::normalize_trade_text("  BUY \t"), "BUY");
    EXPECT_EQ(market::normalize_trade_text("\u3000平今\u3000"), "平今");
    EXPECT_EQ(market::normalize_trade_text("   "), "");
    EXPECT_EQ(market::normalize_provider_text(" OPEN "), "OPEN");

    using Json = nlohmann::ordered_json;
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json(nullptr), ""}, {Json(0), ""},     {Json(0.0), ""},    {Json(false), ""},     {Json(""), ""},
        {Json(5), "5"},      {Json(2.5), "2.5"}, {Json(3.0), "3.0"}, {Json(true), "True"}, {Json(" SHFE "), "SHFE"},
        {Json(-1), "-1"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(market::normalize_trade_text_value(value), text) << value.dump();
        EXPECT_EQ(market::normalize_provider_text_value(value), text) << value.dump();
    }
}
