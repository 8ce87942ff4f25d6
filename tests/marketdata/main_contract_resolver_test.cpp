#include "orrery/marketdata/main_contract_resolver.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "marketdata/tick_store_fixture.h"
#include "fixtures/install_tree.h"

namespace orrery::marketdata {
namespace {

using resolver_detail::load_config;
using resolver_detail::normalize_root_symbol;

class ResolverTest : public testing::Test {
protected:
    void SetUp() override { clear_main_contract_cache(); }
    void TearDown() override { clear_main_contract_cache(); }

    std::filesystem::path write_config(const std::string& text) const {
        return tree.write("config/tqsdk.local.json", text);
    }

    testkit::InstallTree tree;
    testkit::TickStore store;
    testkit::ManualClock clock;
};

TEST(MainContractSnapshot, FieldsDefaultsAndDictOrder) {
    const MainContractSnapshot s("FG9999", "FG609", "config_fallback");
    EXPECT_EQ(s.exchange(), "");
    EXPECT_EQ(s.quote_symbol(), "");
    EXPECT_EQ(s.quote_datetime(), "");
    EXPECT_EQ(s.updated_at(), "");
    std::vector<std::string> keys;
    const Json dict = s.to_dict();
    for (const auto& [key, value] : dict.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"root_symbol", "main_symbol", "source", "exchange", "quote_symbol",
                                              "quote_datetime", "updated_at"}));
    EXPECT_EQ(s, MainContractSnapshot("FG9999", "FG609", "config_fallback"));
    EXPECT_NE(s, s.with_main_symbol("fg609"));
}

TEST(NormalizeRootSymbol, AllFormsOfAProduct) {
    EXPECT_EQ(normalize_root_symbol("fg609"), "FG9999");
    EXPECT_EQ(normalize_root_symbol("FG"), "FG9999");
    EXPECT_EQ(normalize_root_symbol(" fg9999 "), "FG9999");
    EXPECT_EQ(normalize_root_symbol("  "), "");
    EXPECT_EQ(normalize_root_symbol(""), "");
}

TEST_F(ResolverTest, EmptySymbolsGiveTheEmptyAnswer) {
    for (const char* symbol : {"", "   "}) {
        const MainContractSnapshot s = resolve_main_contract_snapshot(symbol);
        EXPECT_EQ(s, MainContractSnapshot("", "", "empty")) << "'" << symbol << "'";
    }
}

TEST_F(ResolverTest, AllFormsOfAProductShareOneCacheEntry) {
    store.create();
    store.put_snapshot("FG9999", "FG609", "tqsdk_main_quote");
    EXPECT_EQ(resolve_main_contract_snapshot("fg609").main_symbol(), "FG609");
    store.unnoticed([&] { store.put_snapshot("FG9999", "FG701", "tqsdk_main_quote"); });
    for (const char* symbol : {"FG", "fg9999", " FG9999 "}) {
        const MainContractSnapshot s = resolve_main_contract_snapshot(symbol);
        EXPECT_EQ(s.root_symbol(), "FG9999");
        EXPECT_EQ(s.main_symbol(), "FG609") << symbol;
    }
}

TEST_F(ResolverTest, StoredSnapshotIsPutIntoCanonicalCase) {
    store.create();
    store.put_snapshot("FG9999", "fg609", "tqsdk_main_quote", "CZCE", "KQ.m@CZCE.FG", "2026-01-05 09:59:59.500000",
                       "2026-01-05 10:00:00.001");
    write_config(R"({"symbols": ["FG609", "ni2609"]})");
    const MainContractSnapshot s = resolve_main_contract_snapshot("FG9999");
    EXPECT_EQ(s, MainContractSnapshot("FG9999", "FG609", "tqsdk_main_quote", "CZCE", "KQ.m@CZCE.FG",
                                      "2026-01-05 09:59:59.500000", "2026-01-05 10:00:00.001"));

    // Without a matching candidate the exchange's case applies: CZCE writes upper case.
    write_config(R"({"symbols": []})");
    clear_main_contract_cache();
    EXPECT_EQ(resolve_main_contract_snapshot("FG9999").main_symbol(), "FG609");
}

TEST_F(ResolverTest, CandidateCaseBeatsTheExchangeCase) {
    store.create();
    store.put_snapshot("NI9999", "NI2609", "tqsdk_main_quote");
    EXPECT_EQ(resolve_main_contract_snapshot("NI9999").main_symbol(), "ni2609");
    write_config(R"({"symbols": ["NI2609"]})");
    clear_main_contract_cache();
    EXPECT_EQ(resolve_main_contract_snapshot("NI9999").main_symbol(), "NI2609");
    // The values of main_contracts are candidates too.
    write_config(R"({"main_contracts": {"NI9999": "Ni2609"}})");
    clear_main_contract_cache();
    EXPECT_EQ(resolve_main_contract_snapshot("NI9999").main_symbol(), "Ni2609");
}

TEST_F(ResolverTest, SnapshotWithoutSourceNamesItsTable) {
    store.create();
    store.put_snapshot("CU9999", " cu2609 ", "");
    const MainContractSnapshot s = resolve_main_contract_snapshot("CU9999");
    EXPECT_EQ(s.main_symbol(), "cu2609");
    EXPECT_EQ(s.source(), "main_contract_snapshots");
}

TEST_F(ResolverTest, SnapshotOfAnotherProductIsIgnored) {
    store.create();
    store.put_snapshot("AU9999", "ag2612", "tqsdk_main_quote");
    store.put_tick("au2612", 50, 1, "2026-01-05 10:00:00.000", "2026-01-05 09:59:59.000000", "SHFE");
    const MainContractSnapshot s = resolve_main_contract_snapshot("AU9999");
    EXPECT_EQ(s.main_symbol(), "au2612");
    EXPECT_EQ(s.source(), "latest_ticks_rank");
}

TEST_F(ResolverTest, TickRankingByOpenInterestThenVolumeThenStamp) {
    store.create();
    // Rows that are never candidates, whatever their open interest: the main code itself and a
    // product whose root only begins with NI.
    store.put_tick("NI9999", 1e9, 1e9);
    store.put_tick("nia2609", 1e9, 1e9);
    store.put_tick("ni2609", 100, 5, "2026-01-05 10:00:01.000");
    store.put_tick("ni2610", 100, 9, "2026-01-05 10:00:00.000", "2026-01-05 09:59:58.500000");
    MainContractSnapshot s = resolve_main_contract_snapshot("NI9999");
    EXPECT_EQ(s, MainContractSnapshot("NI9999", "ni2610", "latest_ticks_rank", "SHFE", "KQ.m@SHFE.ni",
                                      "2026-01-05 09:59:58.500000", "2026-01-05 10:00:00.000"));

    // Equal open interest and volume: the later stamp wins.
    store.put_tick("ni2609", 100, 9, "2026-01-05 10:00:02.000");
    clear_main_contract_cache();
    EXPECT_EQ(resolve_main_contract_snapshot("NI9999").main_symbol(), "ni2609");
}

TEST_F(ResolverTest, NullOpenInterestRanksAsZero) {
    store.create();
    store.put_tick("rb2610", std::nullopt, std::nullopt);
    EXPECT_EQ(resolve_main_contract_snapshot("RB9999").main_symbol(), "rb2610");
    store.put_tick("rb2701", 1, std::nullopt);
    clear_main_contract_cache();
    EXPECT_EQ(resolve_main_contract_snapshot("RB9999").main_symbol(), "rb2701");
}

TEST_F(ResolverTest, ConfiguredMappingMainKeyThenRootKey) {
    write_config(R"({"main_contracts": {"FG9999": "FG609", "FG": "FG701"}})");
    MainContractSnapshot s = resolve_main_contract_snapshot("FG9999");
    EXPECT_EQ(s, MainContractSnapshot("FG9999", "FG609", "config_fallback", "", "KQ.m@CZCE.FG"));

    write_config(R"({"main_contracts": {"FG": "FG701"}})");
    clear_main_contract_cache();
    EXPECT_EQ(resolve_main_contract_snapshot("FG9999").main_symbol(), "FG701");

    // Keys are matched exactly: a lower-case key is not found.
    write_config(R"({"main_contracts": {"fg9999": "FG609", "fg": "FG701"}})");
    clear_main_contract_cache();
    EXPECT_EQ(resolve_main_contract_snapshot("FG9999").source(), "unresolved");
}

TEST_F(ResolverTest, ConfiguredSymbolsListInOrder) {
    write_config(R"({"symbols": ["cu2609", " ", "ni2609", "ni2610"]})");
    const MainContractSnapshot s = resolve_main_contract_snapshot("NI9999");
    EXPECT_EQ(s.main_symbol(), "ni2609");
    EXPECT_EQ(s.source(), "config_fallback");
}

TEST_F(ResolverTest, MisshapenConfigurationValuesReadAsAbsent) {
    write_config(R"({"main_contracts": ["FG609"], "symbols": {"a": "FG609"}})");
    EXPECT_EQ(resolve_main_contract_snapshot("FG9999").source(), "unresolved");
}

TEST_F(ResolverTest, UnresolvedIsCachedForItsTimeToLive) {
    MainContractSnapshot s = resolve_main_contract_snapshot("fg");
    EXPECT_EQ(s, MainContractSnapshot("FG9999", "", "unresolved"));
    // A new mapping alone does not retire the entry...
    write_config(R"({"main_contracts": {"FG9999": "FG609"}})");
    clock.advance(3.0);
    EXPECT_EQ(resolve_main_contract_snapshot("FG9999").source(), "unresolved");
    // ...its age does.
    clock.advance(0.001);
    EXPECT_EQ(resolve_main_contract_snapshot("FG9999").main_symbol(), "FG609");
}

TEST_F(ResolverTest, CacheServesUntilTheFileChangesOrIsCleared) {
    store.create();
    store.put_snapshot("CU9999", "cu2609", "tqsdk_main_quote");
    EXPECT_EQ(resolve_main_contract_snapshot("CU9999").main_symbol(), "cu2609");

    store.unnoticed([&] { store.put_snapshot("CU9999", "cu2610", "tqsdk_main_quote"); });
    clock.advance(1.5);
    EXPECT_EQ(resolve_main_contract_snapshot("CU9999").main_symbol(), "cu2609");

    store.touch();
    EXPECT_EQ(resolve_main_contract_snapshot("CU9999").main_symbol(), "cu2610");

    store.unnoticed([&] { store.put_snapshot("CU9999", "cu2611", "tqsdk_main_quote"); });
    EXPECT_EQ(resolve_main_contract_snapshot("CU9999").main_symbol(), "cu2610");
    clear_main_contract_cache();
    EXPECT_EQ(resolve_main_contract_snapshot("CU9999").main_symbol(), "cu2611");
}

TEST_F(ResolverTest, CreatingTheDatabaseRetiresAnEntryMadeWithoutIt) {
    write_config(R"({"symbols": ["cu2609"]})");
    EXPECT_EQ(resolve_main_contract_snapshot("CU9999").source(), "config_fallback");
    store.create();
    store.put_snapshot("CU9999", "cu2610", "tqsdk_main_quote");
    EXPECT_EQ(resolve_main_contract_snapshot("CU9999").main_symbol(), "cu2610");
}

TEST_F(ResolverTest, DatabaseWithoutTablesOrDamagedFallsThrough) {
    store.write([](support::Database& db) { db.exec("CREATE TABLE unrelated (x)"); });
    write_config(R"({"symbols": ["cu2609"]})");
    EXPECT_EQ(resolve_main_contract_snapshot("CU9999").source(), "config_fallback");

    tree.write(store.path().lexically_relative(tree.root()), "this is not a database file at all, just text");
    clear_main_contract_cache();
    EXPECT_EQ(resolve_main_contract_snapshot("CU9999").source(), "config_fallback");
}

TEST_F(ResolverTest, CurrentMainContractForSymbol) {
    EXPECT_EQ(current_main_contract_for_symbol(" ni2609 "), "ni2609");
    EXPECT_EQ(current_main_contract_for_symbol("NI2609"), "NI2609");
    EXPECT_EQ(current_main_contract_for_symbol("ni9999"), "");
    EXPECT_EQ(current_main_contract_for_symbol(""), "");
    write_config(R"({"symbols": ["ni2609"]})");
    clear_main_contract_cache();
    EXPECT_EQ(current_main_contract_for_symbol("ni9999"), "ni2609");
}

TEST_F(ResolverTest, DamagedConfigurationReadsEmptyUntilItChanges) {
    const auto path = write_config(R"({"symbols": )");
    EXPECT_TRUE(load_config()->empty());
    const auto damaged_time = std::filesystem::last_write_time(path);

    // Rewritten with the same modification time: the cached empty object still serves.
    write_config(R"({"symbols": ["cu2609"]})");
    std::filesystem::last_write_time(path, damaged_time);
    EXPECT_TRUE(load_config()->empty());

    std::filesystem::last_write_time(path, damaged_time + std::chrono::seconds(1));
    EXPECT_EQ(load_config()->at("symbols").size(), 1u);

    // Deleting the file resets the cache, so a file with an earlier time is read afresh.
    std::filesystem::remove(path);
    EXPECT_TRUE(load_config()->empty());
    write_config(R"({"symbols": ["cu2609", "ni2609"]})");
    std::filesystem::last_write_time(path, damaged_time);
    EXPECT_EQ(load_config()->at("symbols").size(), 2u);

    write_config(R"(["not", "an", "object"])");
    std::filesystem::last_write_time(path, damaged_time + std::chrono::seconds(5));
    EXPECT_TRUE(load_config()->empty());
}

}  // namespace
}  // namespace orrery::marketdata
