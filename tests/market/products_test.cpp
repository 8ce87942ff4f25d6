#include "orrery/market/products.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace market = orrery::market;

TEST(ProductTables, PeriodsAndTheirNames) {
    EXPECT_EQ(market::PERIODS.size(), 6u);
    struct Case {
        std::string_view period;
        std::optional<int> minutes;
        std::string display;
        std::string short_name;
    };
    const std::vector<Case> cases = {
        {"1", 1, "1分钟", "1m"},     {"5", 5, "5", "5m"},       {"15", 15, "15", "15m"},
        {"30", 30, "30", "30m"},    {"1小时", 60, "1小时", "1H"}, {"1交易日", std::nullopt, "1交易日", "1D"},
        {"7", std::nullopt, "7", "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.period));
        EXPECT_EQ(market::period_to_minutes(c.period), c.minutes);
        EXPECT_EQ(market::period_display_name(c.period), c.display);
        EXPECT_EQ(market::period_short_name(c.period), c.short_name);
    }
    EXPECT_EQ(market::period_short_name(15LL), "15m");
}

TEST(ProductTables, ProductTablesCoverTheLiquidSeriesAndNothingMore) {
    std::set<std::string_view> liquid_roots;
    for (std::string_view main : market::LIQUID_SYMBOLS) {
        const std::string root = market::symbol_root(main);
        SCOPED_TRACE(root);
        EXPECT_TRUE(market::table_lookup(market::SYMBOL_NAMES, root).has_value());
        EXPECT_TRUE(market::table_lookup(market::CONTRACT_MULTIPLIERS, root).has_value());
        EXPECT_TRUE(market::table_lookup(market::CONTRACT_PRICE_TICKS, root).has_value());
    }
    std::vector<std::string_view> tick_only;
    std::vector<std::string_view> name_only;
    for (const auto& [root, tick] : market::CONTRACT_PRICE_TICKS) {
        if (!market::table_lookup(market::CONTRACT_MULTIPLIERS, root)) tick_only.push_back(root);
    }
    for (const auto& [root, name] : market::SYMBOL_NAMES) {
        if (!market::table_lookup(market::CONTRACT_MULTIPLIERS, root) &&
            !market::table_lookup(market::CONTRACT_PRICE_TICKS, root)) {
            name_only.push_back(root);
        }
    }
    EXPECT_EQ(tick_only, (std::vector<std::string_view>{"CJ", "PK", "SP", "T", "TF", "TS"}));
    EXPECT_EQ(name_only, (std::vector<std::string_view>{"B", "BC", "CS", "CY", "LU", "NR", "RR", "ZC"}));
    for (const auto& [root, multiplier] : market::CONTRACT_MULTIPLIERS) {
        EXPECT_TRUE(market::table_lookup(market::CONTRACT_PRICE_TICKS, root).has_value()) << root;
    }
}

// ---------------------------------------------------------------------------------------------
// Symbol functions

TEST(ProductSymbols, SymbolRoot) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ni2609", "NI"},     {"MA609", "MA"},  {"IF9999", "IF"},          {"NI9999", "NI"},
        {"ni9999", "NI"},     {"A99999", "A9"}, {"2609", "2609"},          {"", ""},
        {"SHFE.ni2609", "SHFE"}, {" ni2609", " NI2609"}, {"T2609", "T"},   {"rb", "RB"},
        {"99990", "99990"},   {"螺纹2610", "螺纹"},
    };
    for (const auto& [symbol, root] : cases) {
        EXPECT_EQ(market::symbol_root(symbol), root) << "symbol '" << symbol << "'";
    }
}

TEST(ProductSymbols, MainContinuousAndNames) {
    struct Case {
        std::string symbol;
        bool main;
        std::string display;
        std::string short_name;
    };
    const std::vector<Case> cases = {
        {"NI9999", true, "沪镍主连", "沪镍"},
        {"NI2609", false, "沪镍 NI2609", "沪镍"},
        {"ni2609", false, "沪镍 NI2609", "沪镍"},
        {"ni9999 ", true, "沪镍主连", "沪镍"},
        {"SP2609", false, "SP SP2609", "SP"},
        {"SP9999", true, "SP主连", "SP"},
        {"I9999", true, "铁矿石主连", "铁矿石"},
        {"XX2609", false, "XX XX2609", "XX"},
        {"", false, " ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("symbol '" + c.symbol + "'");
        EXPECT_EQ(market::is_main_continuous(c.symbol), c.main);
        EXPECT_EQ(market::symbol_display_name(c.symbol), c.display);
        EXPECT_EQ(market::symbol_main_name(c.symbol), c.display);
        EXPECT_EQ(market::symbol_short_name(c.symbol), c.short_name);
    }
}

TEST(ProductSymbols, MultipliersTicksAndTickValues) {
    struct Case {
        std::string symbol;
        int multiplier;
        double tick;
        double tick_value;
    };
    const std::vector<Case> cases = {
        {"rb2610", 10, 1.0, 10.0},   {"AU9999", 1000, 0.02, 20.0}, {"AU2612", 1000, 0.02, 20.0},
        {"NI2609", 1, 10.0, 10.0},   {"T2609", 1, 0.005, 0.005},   {"XX2609", 1, 1.0, 1.0},
        {"IF2609", 300, 0.2, 60.0},  {"B2609", 1, 1.0, 1.0},       {"", 1, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(market::contract_multiplier(c.symbol), c.multiplier);
        EXPECT_DOUBLE_EQ(market::contract_price_tick(c.symbol), c.tick);
        EXPECT_DOUBLE_EQ(market::contract_tick_value(c.symbol), c.tick_value);
    }
    EXPECT_FALSE(market::table_lookup(market::CONTRACT_MULTIPLIERS, "T").has_value());
}

TEST(ProductSymbols, NormalizeTradeSide) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"多", "long"},   {"买", "long"},   {"long", "long"},   {"LONG", "long"}, {"Long", "long"},
        {"duo", "long"},  {"DUO", "long"},  {" 多 ", "long"},   {"平多", "long"}, {"买多", "long"},
        {"longish", "long"}, {"\u3000多\t", "long"},
        {"空", "short"},  {"卖", "short"},  {"short", "short"}, {"kong", "short"}, {"KONG", "short"},
        {"卖空", "short"}, {"平空", "short"}, {"SHORT_SELL", "short"},
        {"多空", "long"}, {"空多", "long"},
        {"", ""},         {"flat", ""},     {"duo1", ""},       {"kong2", ""},    {"   ", ""},
        {"0", ""},
    };
    for (const auto& [value, side] : cases) {
        EXPECT_EQ(market::normalize_trade_side(value), side) << "value '" << value << "'";
    }
}

TEST(ProductSymbols, NormalizeTradeSideOfRecordValues) {
    using Json = nlohmann::ordered_json;
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json(nullptr), ""}, {Json(false), ""}, {Json(0), ""}, {Json(0.0), ""}, {Json(""), ""},
        {Json(true), ""},    {Json(1), ""},     {Json("空"), "short"}, {Json(" long "), "long"},
        {Json::array({"卖"}), "short"}, {Json::array(), ""},
    };
    for (const auto& [value, side] : cases) {
        EXPECT_EQ(market::normalize_trade_side_value(value), side) << value.dump();
    }
}
