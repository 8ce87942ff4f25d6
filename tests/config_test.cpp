#include "orrery/config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/support/install_root.h"

namespace fs = std::filesystem;
using orrery::testkit::InstallTree;
using orrery::testkit::ScopedEnv;
using orrery::testkit::TempDir;
namespace config = orrery::config;

namespace {

// An installation tree whose real runtime folder may hold the two files a new sandbox inherits,
// and a replay sandbox variable set before the configuration is computed.
class SandboxPaths : public ::testing::Test {
protected:
    void seed_real_runtime(bool with_consents) {
        tree.write("runtime/strategy-tree.json", "{\"tree\": 1}");
        fs::last_write_time(tree.runtime_dir() / "strategy-tree.json", kOldTime);
        if (with_consents) {
            tree.write("runtime/consents.json", "{\"v\": \"1\"}");
            fs::last_write_time(tree.runtime_dir() / "consents.json", kOldTime);
        }
    }
    const config::Paths& load_with_sandbox(const std::optional<std::string>& value) {
        sandbox_env.emplace(config::REPLAY_SANDBOX_ENV, value);
        orrery::support::reset_process_state();
        return config::paths();
    }
    void TearDown() override {
        sandbox_env.reset();
        orrery::support::reset_process_state();
    }

    static inline const fs::file_time_type kOldTime =
        fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    InstallTree tree;
    TempDir sandbox_root{"orrery-sandbox"};
    std::optional<ScopedEnv> sandbox_env;
};

void expect_real_world_databases(const config::Paths& p, const fs::path& root) {
    const fs::path db = root / "数据库";
    EXPECT_EQ(p.DATABASE_DIR, db);
    EXPECT_EQ(p.BACKTEST_DB_PATH, db / "backtest_results.sqlite3");
    EXPECT_EQ(p.MARKET_1M_DB_PATH, db / "market_1m.sqlite3");
    EXPECT_EQ(p.MARKET_15M_DB_PATH, db / "market_15m.sqlite3");
    EXPECT_EQ(p.MARKET_1D_DB_PATH, db / "market_1d.sqlite3");
    EXPECT_EQ(p.REALTIME_TICK_DB_PATH, db / "realtime_tick.sqlite3");
    EXPECT_EQ(p.REALTIME_1M_DB_PATH, db / "realtime_1m.sqlite3");
    EXPECT_EQ(p.TRADING_DB_PATH, db / "trading.sqlite3");
}

}  // namespace

TEST(ConfigIdentity, TitleJoinsNameBlankVAndVersion) {
    EXPECT_EQ(config::APP_TITLE, std::string(config::APP_NAME) + " v" + std::string(config::APP_VERSION));
    EXPECT_EQ(config::APP_TITLE, "栖梧量化策略研究中心 v6.2.7");
    EXPECT_EQ(config::APP_PUBLISHER, "栖梧量化");
}

TEST_F(SandboxPaths, UnsetOrEmptyVariableKeepsTheRealWorld) {
    for (const std::optional<std::string>& value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        SCOPED_TRACE(value ? "empty" : "unset");
        const config::Paths& p = load_with_sandbox(value);
        EXPECT_EQ(p.PROJECT_DIR, tree.root());
        EXPECT_EQ(p.RUNTIME_DIR, tree.root() / "runtime");
        EXPECT_EQ(p.FINPLOT_DIR, tree.root() / "finplot");
        EXPECT_EQ(p.DATA_1M_DIR, tree.csv_dir());
        expect_real_world_databases(p, tree.root());
        EXPECT_FALSE(p.box.has_value());
        EXPECT_EQ(p.SANDBOX_BOX, value);
        EXPECT_TRUE(fs::is_empty(tree.runtime_dir()));
    }
}

TEST_F(SandboxPaths, NewSandboxIsCreatedAndSeededWithTreeAndConsents) {
    seed_real_runtime(/*with_consents=*/true);
    const fs::path box = sandbox_root / "deep/world-1";
    const config::Paths& p = load_with_sandbox(box.string());

    EXPECT_EQ(p.RUNTIME_DIR, box / "runtime");
    ASSERT_TRUE(fs::is_directory(box / "runtime"));
    for (const char* name : {"strategy-tree.json", "consents.json"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(box / "runtime" / name));
        EXPECT_EQ(fs::last_write_time(box / "runtime" / name), kOldTime);
        EXPECT_EQ(fs::file_size(box / "runtime" / name), fs::file_size(tree.runtime_dir() / name));
    }
    EXPECT_EQ(p.BACKTEST_DB_PATH, box / "backtest_results.sqlite3");
    EXPECT_EQ(p.TRADING_DB_PATH, box / "trading.sqlite3");
    EXPECT_EQ(p.REALTIME_TICK_DB_PATH, box / "realtime.sqlite3");
    EXPECT_EQ(p.REALTIME_1M_DB_PATH, p.REALTIME_TICK_DB_PATH);
    EXPECT_EQ(p.box, box);
    EXPECT_EQ(p.SANDBOX_BOX, box.string());
}

TEST_F(SandboxPaths, SharedLocationsAreTheSameInsideAndOutside) {
    const config::Paths outside = load_with_sandbox(std::nullopt);
    const config::Paths& inside = load_with_sandbox((sandbox_root / "box").string());
    EXPECT_EQ(inside.PROJECT_DIR, outside.PROJECT_DIR);
    EXPECT_EQ(inside.DATABASE_DIR, outside.DATABASE_DIR);
    EXPECT_EQ(inside.MARKET_1M_DB_PATH, outside.MARKET_1M_DB_PATH);
    EXPECT_EQ(inside.MARKET_15M_DB_PATH, outside.MARKET_15M_DB_PATH);
    EXPECT_EQ(inside.MARKET_1D_DB_PATH, outside.MARKET_1D_DB_PATH);
    EXPECT_EQ(inside.DATA_1M_DIR, outside.DATA_1M_DIR);
    EXPECT_EQ(inside.FINPLOT_DIR, outside.FINPLOT_DIR);
    EXPECT_NE(inside.RUNTIME_DIR, outside.RUNTIME_DIR);
}

TEST_F(SandboxPaths, ExistingSandboxRuntimeGetsNothingCopied) {
    seed_real_runtime(/*with_consents=*/true);
    const fs::path box = sandbox_root / "box";
    fs::create_directories(box / "runtime");
    const config::Paths& p = load_with_sandbox(box.string());
    EXPECT_EQ(p.RUNTIME_DIR, box / "runtime");
    EXPECT_TRUE(fs::is_empty(box / "runtime"));
}

TEST_F(SandboxPaths, MissingConsentsAreSkippedSilently) {
    seed_real_runtime(/*with_consents=*/false);
    const fs::path box = sandbox_root / "box";
    load_with_sandbox(box.string());
    EXPECT_TRUE(fs::exists(box / "runtime" / "strategy-tree.json"));
    EXPECT_FALSE(fs::exists(box / "runtime" / "consents.json"));
}

TEST_F(SandboxPaths, UncreatableSandboxStillLoadsAndNamesTheFolder) {
    seed_real_runtime(/*with_consents=*/true);
    // A plain file where the sandbox folder should be: nothing below it can be created.
    const fs::path blocker = sandbox_root.write("blocker", "x");
    const fs::path box = blocker / "box";
    const config::Paths& p = load_with_sandbox(box.string());
    EXPECT_EQ(p.RUNTIME_DIR, box / "runtime");
    EXPECT_EQ(p.TRADING_DB_PATH, box / "trading.sqlite3");
    EXPECT_FALSE(fs::exists(box));
}

TEST_F(SandboxPaths, SandboxFolderIsTakenAsWrittenNotMadeAbsolute) {
    // A relative sandbox folder stays relative; only its runtime folder is created (here, inside
    // the temporary folder, by running from there).
    const fs::path cwd = fs::current_path();
    fs::current_path(sandbox_root.path());
    const config::Paths& p = load_with_sandbox("rel-box");
    fs::current_path(cwd);
    EXPECT_EQ(p.RUNTIME_DIR, fs::path("rel-box") / "runtime");
    EXPECT_EQ(p.TRADING_DB_PATH, fs::path("rel-box") / "trading.sqlite3");
    EXPECT_TRUE(fs::is_directory(sandbox_root / "rel-box" / "runtime"));
}

TEST_F(SandboxPaths, ValuesStayFixedUntilTheProcessStateMovesOn) {
    const config::Paths& before = load_with_sandbox(std::nullopt);
    const fs::path runtime_before = before.RUNTIME_DIR;
    ScopedEnv late(config::REPLAY_SANDBOX_ENV, (sandbox_root / "late").string());
    EXPECT_EQ(config::paths().RUNTIME_DIR, runtime_before);
    EXPECT_FALSE(fs::exists(sandbox_root / "late"));
    orrery::support::reset_process_state();
    EXPECT_EQ(config::paths().RUNTIME_DIR, sandbox_root / "late" / "runtime");
    // The reference handed out earlier still reads the old values.
    EXPECT_EQ(before.RUNTIME_DIR, runtime_before);
}

TEST(ConfigPaths, Data1mFolderKeepsItsDesignedDefaultWithoutOverride) {
    InstallTree tree;
    ScopedEnv no_override(config::DATA_1M_DIR_ENV, std::nullopt);
    orrery::support::reset_process_state();
    EXPECT_EQ(config::paths().DATA_1M_DIR, fs::path("E:/期货/1m-整理后"));
    EXPECT_EQ(config::project_dir(), tree.root());
    EXPECT_EQ(config::runtime_dir(), tree.runtime_dir());
}

// ---------------------------------------------------------------------------------------------
// Tables

TEST(ConfigTables, PeriodsAndTheirNames) {
    EXPECT_EQ(config::PERIODS.size(), 6u);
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
        EXPECT_EQ(config::period_to_minutes(c.period), c.minutes);
        EXPECT_EQ(config::period_display_name(c.period), c.display);
        EXPECT_EQ(config::period_short_name(c.period), c.short_name);
    }
    EXPECT_EQ(config::period_short_name(15LL), "15m");
}

TEST(ConfigTables, ProductTablesCoverTheLiquidSeriesAndNothingMore) {
    std::set<std::string_view> liquid_roots;
    for (std::string_view main : config::LIQUID_SYMBOLS) {
        const std::string root = config::symbol_root(main);
        SCOPED_TRACE(root);
        EXPECT_TRUE(config::table_lookup(config::SYMBOL_NAMES, root).has_value());
        EXPECT_TRUE(config::table_lookup(config::CONTRACT_MULTIPLIERS, root).has_value());
        EXPECT_TRUE(config::table_lookup(config::CONTRACT_PRICE_TICKS, root).has_value());
    }
    std::vector<std::string_view> tick_only;
    std::vector<std::string_view> name_only;
    for (const auto& [root, tick] : config::CONTRACT_PRICE_TICKS) {
        if (!config::table_lookup(config::CONTRACT_MULTIPLIERS, root)) tick_only.push_back(root);
    }
    for (const auto& [root, name] : config::SYMBOL_NAMES) {
        if (!config::table_lookup(config::CONTRACT_MULTIPLIERS, root) &&
            !config::table_lookup(config::CONTRACT_PRICE_TICKS, root)) {
            name_only.push_back(root);
        }
    }
    EXPECT_EQ(tick_only, (std::vector<std::string_view>{"CJ", "PK", "SP", "T", "TF", "TS"}));
    EXPECT_EQ(name_only, (std::vector<std::string_view>{"B", "BC", "CS", "CY", "LU", "NR", "RR", "ZC"}));
    for (const auto& [root, multiplier] : config::CONTRACT_MULTIPLIERS) {
        EXPECT_TRUE(config::table_lookup(config::CONTRACT_PRICE_TICKS, root).has_value()) << root;
    }
}

// ---------------------------------------------------------------------------------------------
// Symbol functions

TEST(ConfigSymbols, SymbolRoot) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ni2609", "NI"},     {"MA609", "MA"},  {"IF9999", "IF"},          {"NI9999", "NI"},
        {"ni9999", "NI"},     {"A99999", "A9"}, {"2609", "2609"},          {"", ""},
        {"SHFE.ni2609", "SHFE"}, {" ni2609", " NI2609"}, {"T2609", "T"},   {"rb", "RB"},
        {"99990", "99990"},   {"螺纹2610", "螺纹"},
    };
    for (const auto& [symbol, root] : cases) {
        EXPECT_EQ(config::symbol_root(symbol), root) << "symbol '" << symbol << "'";
    }
}

TEST(ConfigSymbols, MainContinuousAndNames) {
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
        EXPECT_EQ(config::is_main_continuous(c.symbol), c.main);
        EXPECT_EQ(config::symbol_display_name(c.symbol), c.display);
        EXPECT_EQ(config::symbol_main_name(c.symbol), c.display);
        EXPECT_EQ(config::symbol_short_name(c.symbol), c.short_name);
    }
}

TEST(ConfigSymbols, MultipliersTicksAndTickValues) {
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
        EXPECT_EQ(config::contract_multiplier(c.symbol), c.multiplier);
        EXPECT_DOUBLE_EQ(config::contract_price_tick(c.symbol), c.tick);
        EXPECT_DOUBLE_EQ(config::contract_tick_value(c.symbol), c.tick_value);
    }
    EXPECT_FALSE(config::table_lookup(config::CONTRACT_MULTIPLIERS, "T").has_value());
}

TEST(ConfigSymbols, NormalizeTradeSide) {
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
        EXPECT_EQ(config::normalize_trade_side(value), side) << "value '" << value << "'";
    }
}

TEST(ConfigSymbols, NormalizeTradeSideOfRecordValues) {
    using Json = nlohmann::ordered_json;
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json(nullptr), ""}, {Json(false), ""}, {Json(0), ""}, {Json(0.0), ""}, {Json(""), ""},
        {Json(true), ""},    {Json(1), ""},     {Json("空"), "short"}, {Json(" long "), "long"},
        {Json::array({"卖"}), "short"}, {Json::array(), ""},
    };
    for (const auto& [value, side] : cases) {
        EXPECT_EQ(config::normalize_trade_side_value(value), side) << value.dump();
    }
}
