// The market-data module's own answer for the contract a main series follows now, the written forms
// of a symbol in the realtime store, the account configuration cache and the cache reset.
#include <gtest/gtest.h>

#include <atomic>

#include "fixtures/install_tree.h"
#include "orrery/marketdata/csv_loader.h"
#include "orrery/marketdata/csv_loader_internal.h"
#include "tick_store_fixture.h"

namespace orrery::marketdata {
namespace {

namespace fs = std::filesystem;
using testkit::InstallTree;
using testkit::ManualClock;
using testkit::TickStore;
using Strings = std::vector<std::string>;

// Installs a stand-in for the main-contract resolver, so that the fallback of this module is seen.
class FakeResolver {
public:
    FakeResolver() {
        internal::set_main_contract_resolver_for_testing([this](std::string_view key) {
            asked.push_back(std::string(key));
            if (fail) throw std::runtime_error("resolver down");
            return answer;
        });
    }
    ~FakeResolver() { internal::set_main_contract_resolver_for_testing({}); }
    FakeResolver(const FakeResolver&) = delete;
    FakeResolver& operator=(const FakeResolver&) = delete;

    std::string answer;
    bool fail = false;
    Strings asked;
};

class LiveContractTest : public ::testing::Test {
protected:
    void SetUp() override { store.create(); }

    void config(const std::string& text) { tree.write("config/tqsdk.local.json", text); }
    std::string current(std::string_view symbol) { return csv_loader::current_main_contract_for_symbol(symbol); }

    InstallTree tree;
    TickStore store;
    FakeResolver resolver;
    ManualClock clock;
};

TEST_F(LiveContractTest, NonMainSymbolsComeBackTrimmedAndMainKeysAreUpperCase) {
    EXPECT_EQ(current(""), "");
    EXPECT_EQ(current("   "), "");
    EXPECT_EQ(current("  rb2611 "), "rb2611");
    EXPECT_EQ(current("9999"), "");
    EXPECT_TRUE(resolver.asked.empty());
    resolver.answer = "ni2609";
    EXPECT_EQ(current(" ni9999 "), "ni2609");
    EXPECT_EQ(resolver.asked, Strings{"NI9999"});
}

TEST_F(LiveContractTest, ResolverAnswerIsNotCachedHere) {
    resolver.answer = "NI2609";
    EXPECT_EQ(current("NI9999"), "NI2609");
    resolver.answer.clear();
    EXPECT_EQ(current("NI9999"), "");  // the earlier answer was not stored
    resolver.fail = true;
    store.put_tick("ni2610", 1.0, 1.0);
    clock.advance(5);
    EXPECT_EQ(current("NI9999"), "ni2610");  // a failing resolver counts as empty
}

TEST_F(LiveContractTest, LatestTicksRankByOpenInterestVolumeThenStamp) {
    store.put_tick("al2609", 120000, 5000);
    store.put_tick("al2610", 120000, 8000);
    store.put_tick("AL9999", 999999, 999999);
    store.put_tick("ag2612", 999999, 999999);
    EXPECT_EQ(current("AL9999"), "al2610");

    store.put_tick("cu2609", 100, 10, "2026-01-05 10:00:01.000");
    store.put_tick("cu2610", 100, 10, "2026-01-05 10:00:00.000");
    store.put_tick("CU2611", 100, 10, "", "2026-01-05 10:00:02.000000");
    store.put_tick("cu2612", std::nullopt, 10);  // no open interest counts as 0
    EXPECT_EQ(current("CU9999"), "CU2611");  // stored case kept
}

TEST_F(LiveContractTest, ConfiguredMappingThenConfiguredSymbols) {
    config(R"({"main_contracts": {"AL9999": "", "AL": "al2609"}, "symbols": [" cu2609", " zn2610 "]})");
    EXPECT_EQ(current("AL9999"), "al2609");
    EXPECT_EQ(current("ZN9999"), "zn2610");
    EXPECT_EQ(current("PB9999"), "");
}

TEST_F(LiveContractTest, MisshapenConfigurationRaises) {
    config(R"({"main_contracts": ["al2609"]})");
    EXPECT_THROW(current("AL9999"), orrery::Error);
    config(R"({"symbols": 5})");
    EXPECT_THROW(current("AL9999"), orrery::Error);
    EXPECT_THROW(live_symbols_for_main("al2609"), orrery::Error);
}

TEST_F(LiveContractTest, FallbackIsRememberedWhileTheTickFileIsUnchangedForThreeSeconds) {
    store.put_tick("al2609", 10, 1);
    EXPECT_EQ(current("AL9999"), "al2609");
    store.unnoticed([&] { store.put_tick("al2610", 20, 1); });
    EXPECT_EQ(current("AL9999"), "al2609");
    store.touch();
    EXPECT_EQ(current("AL9999"), "al2610");
    store.unnoticed([&] { store.put_tick("al2611", 30, 1); });
    clock.advance(3.0);
    EXPECT_EQ(current("AL9999"), "al2610");  // an age of exactly 3.0 s still serves
    clock.advance(0.01);
    EXPECT_EQ(current("AL9999"), "al2611");

    // An empty answer is remembered as well.
    EXPECT_EQ(current("PB9999"), "");
    config(R"({"main_contracts": {"PB": "pb2609"}})");
    EXPECT_EQ(current("PB9999"), "");
    clear_realtime_market_caches();
    EXPECT_EQ(current("PB9999"), "pb2609");
}

TEST_F(LiveContractTest, BrokenTickDatabaseLeavesTheConfiguredAnswer) {
    fs::remove(store.path());
    tree.write("数据库/realtime_tick.sqlite3", std::string(4096, 'x'));
    config(R"({"main_contracts": {"AL": "al2609"}})");
    EXPECT_EQ(current("AL9999"), "al2609");
}

// ---- live symbols ----------------------------------------------------------------------------------

TEST_F(LiveContractTest, LiveSymbolsOfContractsAndMainSeries) {
    EXPECT_EQ(live_symbols_for_main("ni2609"), Strings{"ni2609"});
    // One cache entry per upper-case key: the first form asked for decides it.
    EXPECT_EQ(live_symbols_for_main("NI2609"), Strings{"ni2609"});
    clear_realtime_market_caches();
    EXPECT_EQ(live_symbols_for_main("NI2609"), (Strings{"NI2609", "ni2609"}));
    EXPECT_EQ(live_symbols_for_main(" ni2609"), Strings{});  // the root is taken from the untrimmed text
    EXPECT_EQ(live_symbols_for_main("NI9999"), Strings{});
    store.put_tick("ni2609", 1, 1);
    EXPECT_EQ(live_symbols_for_main("ni9999"), Strings{"ni2609"});
}

TEST_F(LiveContractTest, ConfiguredFormsWinAndStayCachedUntilTheConfigurationIsRead) {
    config(R"({"symbols": ["NI2609", "cu2609", "ni2609"]})");
    EXPECT_EQ(live_symbols_for_main("ni2609"), (Strings{"NI2609", "ni2609"}));
    EXPECT_EQ(live_symbols_for_main("NI2609"), (Strings{"NI2609", "ni2609"}));

    config(R"({"symbols": ["ni2609"]})");
    EXPECT_EQ(live_symbols_for_main("NI2609"), (Strings{"NI2609", "ni2609"}));  // cached, file not looked at
    load_live_config_cached();
    EXPECT_EQ(live_symbols_for_main("NI2609"), Strings{"ni2609"});
}

// ---- configuration cache ---------------------------------------------------------------------------

TEST_F(LiveContractTest, ConfigurationWithByteOrderMarkReadsAsEmptyUntilItChanges) {
    config("\xEF\xBB\xBF{\"symbols\": [\"ni2609\"]}");
    EXPECT_TRUE(load_live_config_cached()->empty());
    const auto first = load_live_config_cached();
    EXPECT_EQ(load_live_config_cached(), first);  // parsed once per modification time
    config("{\"symbols\": [\"ni2609\"]}");
    EXPECT_EQ((*load_live_config_cached())["symbols"][0], "ni2609");
    fs::remove(tree.config_dir() / "tqsdk.local.json");
    EXPECT_TRUE(load_live_config_cached()->empty());
    config("not json");
    EXPECT_TRUE(load_live_config_cached()->empty());
}

// ---- reset -----------------------------------------------------------------------------------------

TEST_F(LiveContractTest, ResetRunsTheRegisteredLatestBarClearers) {
    static std::atomic<int> cleared{0};
    register_latest_bar_cache_clearer([] { ++cleared; });
    const int before = cleared.load();
    clear_realtime_market_caches();
    EXPECT_EQ(cleared.load(), before + 1);
}

}  // namespace
}  // namespace orrery::marketdata

namespace orrery::marketdata {
namespace {

TEST(LiveContractReset, AlsoEmptiesTheResolversCache) {
    testkit::InstallTree tree;
    testkit::TickStore store;
    testkit::ManualClock clock;
    store.create();
    store.put_snapshot("AL9999", "al2609", "tqsdk_main_quote");
    EXPECT_EQ(csv_loader::current_main_contract_for_symbol("AL9999"), "al2609");
    store.unnoticed([&] { store.put_snapshot("AL9999", "al2610", "tqsdk_main_quote"); });
    EXPECT_EQ(csv_loader::current_main_contract_for_symbol("AL9999"), "al2609");
    clear_realtime_market_caches();
    EXPECT_EQ(csv_loader::current_main_contract_for_symbol("AL9999"), "al2610");
}

}  // namespace
}  // namespace orrery::marketdata
