#include "orrery/market/main_contracts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orrery/market/products.h"
#include "orrery/market/symbols.h"

namespace orrery::market {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

TEST(MainQuoteSymbol, TableKeysAreTheLiquidSymbolsInOrder) {
    ASSERT_EQ(MAIN_QUOTE_SYMBOLS.size(), market::LIQUID_SYMBOLS.size());
    for (std::size_t i = 0; i < MAIN_QUOTE_SYMBOLS.size(); ++i) {
        EXPECT_EQ(MAIN_QUOTE_SYMBOLS[i].first, market::LIQUID_SYMBOLS[i]);
    }
}

TEST(MainQuoteSymbol, EveryEntryNamesTheRootsExchangeInItsCase) {
    for (const auto& [code, quote] : MAIN_QUOTE_SYMBOLS) {
        const std::string root = market::symbol_root(code);
        const std::string exchange = std::string(exchange_value(symbol_exchange(root)));
        std::string written = root;
        if (exchange != "CZCE" && exchange != "CFFEX") {
            std::transform(written.begin(), written.end(), written.begin(), [](unsigned char c) { return std::tolower(c); });
        }
        EXPECT_EQ(quote, "KQ.m@" + exchange + "." + written) << code;
    }
}

TEST(MainQuoteSymbol, FormsOfOneProductReachOneEntry) {
    for (const Case& c : std::vector<Case>{
             {"RB9999", "KQ.m@SHFE.rb"},
             {"rb9999", "KQ.m@SHFE.rb"},
             {" RB9999 ", "KQ.m@SHFE.rb"},
             {"RB", "KQ.m@SHFE.rb"},
             {"rb", "KQ.m@SHFE.rb"},
             {"rb2609", "KQ.m@SHFE.rb"},
             {"FG9999", "KQ.m@CZCE.FG"},
             {"IF9999", "KQ.m@CFFEX.IF"},
             {"SC9999", "KQ.m@INE.sc"},
             {"A9999", "KQ.m@DCE.a"},
             // Products outside the table and texts whose leading letters name no product.
             {"WR9999", ""},
             {"SI9999", ""},
             {"KQ.m@SHFE.rb", ""},
             {"SHFE.rb2609", ""},
             {"", ""},
             {"   ", ""},
         }) {
        EXPECT_EQ(main_quote_symbol(c.input), c.expected) << c.input;
    }
}

TEST(NormalizeContractSymbol, FindsTheDatedContract) {
    for (const Case& c : std::vector<Case>{
             {"KQ.m@SHFE.rb", ""},
             {"SHFE.rb2609", "rb2609"},
             {"rb2609", "rb2609"},
             {"RB2609", "rb2609"},
             {" RB2609 ", "rb2609"},
             {"CF609", "cf609"},
             {"user@CZCE.FG609", "fg609"},
             {"rb26091", "rb2609"},
             {"rb26", ""},
             {"RB9999", "rb9999"},
             {"IF2609-C-4000", "if2609"},
             {"2609", ""},
             {"nan", ""},
             {"", ""},
             {"x1 ni2609", "ni2609"},
         }) {
        EXPECT_EQ(normalize_contract_symbol(c.input), c.expected) << c.input;
    }
}

TEST(NormalizeContractSymbol, ExpectedRootMustMatch) {
    EXPECT_EQ(normalize_contract_symbol("NI2609", "ni"), "ni2609");
    EXPECT_EQ(normalize_contract_symbol("NI2609", "NI"), "ni2609");
    EXPECT_EQ(normalize_contract_symbol("rb2609", "HC"), "");
    // A longer root that only begins with the expected one is another product.
    EXPECT_EQ(normalize_contract_symbol("nr2609", "N"), "");
    EXPECT_EQ(normalize_contract_symbol("AL2609", "CU"), "");
}

TEST(CanonicalContractText, CandidateCaseWinsElseExchangeCase) {
    const std::vector<std::string> fg = {"FG609"};
    EXPECT_EQ(canonical_contract_text("fg609", fg), "FG609");
    EXPECT_EQ(canonical_contract_text("fg609"), "FG609");
    EXPECT_EQ(canonical_contract_text("RB2609"), "rb2609");
    EXPECT_EQ(canonical_contract_text(" ni2609 "), "ni2609");
    const std::vector<std::string> two = {"", "  ", " Ni2609 ", "NI2609"};
    EXPECT_EQ(canonical_contract_text("ni2609", two), "Ni2609");
    EXPECT_EQ(canonical_contract_text("", fg), "");
    EXPECT_EQ(canonical_contract_text("   ", fg), "");
    // Candidates are compared as whole texts.
    const std::vector<std::string> prefixed = {"CZCE.FG609"};
    EXPECT_EQ(canonical_contract_text("fg609", prefixed), "FG609");
}

TEST(ExchangeCaseContract, FollowsTheProductsExchange) {
    for (const Case& c : std::vector<Case>{
             {"SF611", "SF611"},
             {"ic2609", "IC2609"},
             {"CU2609", "cu2609"},
             {"I2609", "i2609"},
             {"SC2609", "sc2609"},
             {"SI2609", "si2609"},
             {"CZCE.SF611", "czce.sf611"},
             {"KQ.m@CZCE.FG", "kq.m@czce.fg"},
             {"", ""},
         }) {
        EXPECT_EQ(exchange_case_contract(c.input), c.expected) << c.input;
    }
}

}  // namespace
}  // namespace orrery::market
