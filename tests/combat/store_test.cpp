#include "orrery/combat/store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "demo_data/fake_trading_daemon.h"
#include "fixtures/install_tree.h"
#include "orrery/combat/trade_ownership.h"
#include "orrery/support/sqlite.h"

namespace orrery::combat {
namespace {

using demo::DemoFill;
using demo::DemoTask;

// A trading database written by the fake daemon and a workbench state file in a temporary
// installation, as the store finds them through the configuration.
class StoreTest : public ::testing::Test {
protected:
    StoreTest() : paths_(default_store_paths()), daemon_(paths_.trading_db) {}

    int64_t add(const std::string& key, const std::string& at, std::optional<std::string> trade_id = std::string("t"),
                const std::string& direction = "BUY", const std::string& offset = "OPEN", double price = 100) {
        DemoFill f;
        f.created_at = at;
        f.symbol = "rb2605";
        f.direction = direction;
        f.offset = offset;
        f.price = price;
        f.task_key = key;
        f.trade_id = std::move(trade_id);
        return daemon_.add_fill(f);
    }

    void state(const std::vector<DemoTask>& tasks, bool bom = false) {
        demo::write_workbench_state(paths_.workbench_state, tasks, bom);
    }

    testkit::InstallTree tree_;
    StorePaths paths_;
    demo::FakeTradingDaemon daemon_;
};

TEST_F(StoreTest, PathsFollowTheConfiguration) {
    EXPECT_EQ(paths_.trading_db, tree_.database_dir() / "trading.sqlite3");
    EXPECT_EQ(paths_.workbench_state, tree_.runtime_dir() / "sim-trading-workbench-state.json");
}

TEST_F(StoreTest, AttributionFillsOnlyEmptyKeysAndIsIdempotent) {
    daemon_.add_order_intent("ref-1", "");               // an intent of no task is passed over
    daemon_.add_order_intent("ref-1", "pullback_ma|RB9999|15");
    daemon_.add_fill_event("tid-2", "a|b");              // one "|": not a task key
    daemon_.add_fill_event("tid-2", "a||b");             // an empty part: not a task key
    daemon_.add_fill_event("tid-2", "turtle_breakout|NI9999|5");
    daemon_.add_fill_event("tid-3", "turtle_breakout|NI9999|5");
    const auto row = [&](std::string strategy, std::string symbol, std::optional<std::string> order_ref,
                         std::optional<std::string> trade_id, std::optional<std::string> raw, std::string key = "") {
        DemoFill f;
        f.created_at = "2026-07-01 09:00:00";
        f.strategy_id = std::move(strategy);
        f.symbol = std::move(symbol);
        f.order_ref = std::move(order_ref);
        f.trade_id = std::move(trade_id);
        f.raw_json = std::move(raw);
        f.task_key = std::move(key);
        return daemon_.add_fill(f);
    };
    const struct {
        const char* what;
        int64_t id;
        const char* key;
    } cases[] = {
        {"order intent", row("x", "rb2605", "ref-1", "tid-3", std::nullopt), "pullback_ma|RB9999|15"},
        {"fill event", row("x", "ni2609", "ref-9", "tid-2", std::nullopt), "turtle_breakout|NI9999|5"},
        {"already owned", row("x", "ni2609", "ref-1", std::nullopt, std::nullopt, "own|NI9999|1"), "own|NI9999|1"},
        {"own record", row("vp", "rb2605", std::nullopt, "", R"({"analysis_symbol": "rb9999", "period": "15"})"),
         "vp|RB9999|15"},
        {"main symbol of the row", row("vp", "rb9999", "", std::nullopt, R"({"period": "1小时"})"), "vp|RB9999|1小时"},
        {"no period", row("vp", "RB9999", std::nullopt, std::nullopt, R"({"analysis_symbol": "RB9999"})"), ""},
        {"reference present", row("vp", "rb9999", "ref-7", std::nullopt, R"({"period": "5"})"), ""},
        {"unreadable record", row("vp", "rb9999", std::nullopt, std::nullopt, "{not json"), ""},
        {"manual", row("manual", "rb9999", std::nullopt, std::nullopt, R"({"period": "5"})"), ""},
        {"account", row("zuri", "rb9999", std::nullopt, std::nullopt, R"({"period": "5"})"), ""},
        {"account, older id", row("tqkq", "rb9999", std::nullopt, std::nullopt, R"({"period": "5"})"), ""},
        {"probe", row("simnow_probe", "rb9999", std::nullopt, std::nullopt, R"({"period": "5"})"), ""},
    };
    support::Database conn = connect(paths_);
    ensure_attribution(conn);
    for (const auto& c : cases) EXPECT_EQ(daemon_.task_key_of(c.id), c.key) << c.what;

    const auto dump = [&] {
        std::vector<std::string> rows;
        support::Statement all(daemon_.db(), "SELECT id, task_key FROM sim_trades ORDER BY id");
        while (all.step()) rows.push_back(all.column_text(0) + "=" + all.column_text(1));
        return rows;
    };
    const std::vector<std::string> before = dump();
    ensure_attribution(conn);
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(conn.changes(), 0);
}

TEST_F(StoreTest, AMissingKeyColumnIsAddedAndBackFilled) {
    const std::filesystem::path old_db = tree_.database_dir() / "old.sqlite3";
    {
        support::Database db = support::Database::open(old_db);
        db.exec("CREATE TABLE sim_trades (id INTEGER PRIMARY KEY AUTOINCREMENT, created_at TEXT NOT NULL,"
                " strategy_id TEXT, symbol TEXT NOT NULL, direction TEXT NOT NULL, offset TEXT NOT NULL,"
                " price REAL NOT NULL, volume REAL NOT NULL, trade_id TEXT, order_ref TEXT, raw_json TEXT)");
        db.exec("INSERT INTO sim_trades (created_at, strategy_id, symbol, direction, offset, price, volume, raw_json)"
                " VALUES ('2026-07-01 09:00:00', 'vp', 'RB9999', 'BUY', 'OPEN', 1, 1, '{\"period\": \"5\"}')");
    }
    const StorePaths old{old_db, paths_.workbench_state};
    const std::vector<CombatSegment> segments = list_segments(old);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].task_key, "vp|RB9999|5");
}

TEST_F(StoreTest, SegmentsOnePerKeyNewestFirst) {
    add("turtle_breakout|RB9999|5", "2026-07-01 09:00:00.250", std::nullopt);  // a NULL trade id counts
    add("turtle_breakout|RB9999|5", "2026-07-03 14:00:00", "");
    add("turtle_breakout|RB9999|5", "2026-07-09 10:00:00", "reconcile-77");  // bookkeeping, not a trade
    add("turtle_breakout|RB9999|5", "2026-07-09 11:00:00", "RECONCILE_x");
    add("pullback_ma|ni9999|15", "2026-07-05 21:00:00.5");
    add("custom_code@a1|IF9999|1小时", "2026-07-02 10:00:00");
    add("only|reconcile|rows", "2026-07-10 10:00:00", "Reconcile");
    add("", "2026-07-11 10:00:00");  // a manual order of no task
    for (const char* bad : {"two|parts", "a|b|c|d", "|RB9999|5", "x||5", "x|RB9999|"}) add(bad, "2026-07-12 10:00:00");
    state({{"turtle_breakout", "rb9999", "5", "暂停", "海龟（暂停中）"},
           {"custom_code@a1", "IF9999", "1小时", "监控中", ""},
           {"custom_code@a1", "IF9999", "1小时", " 暂停 ", "我的策略"},  // the later duplicate wins
           {"pullback_ma", "NI9999", "15", "监控中", "回踩"}},
          true);

    const std::vector<CombatSegment> segments = list_segments(paths_);
    const std::vector<CombatSegment> expected = {
        {"pullback_ma|ni9999|15", "pullback_ma", "NI9999", "15", "2026-07-05 21:00:00", "2026-07-05 21:00:00", 1, false,
         "回踩确认策略"},
        {"turtle_breakout|RB9999|5", "turtle_breakout", "RB9999", "5", "2026-07-01 09:00:00", "2026-07-03 14:00:00", 2,
         false, "海龟（暂停中）"},
        {"custom_code@a1|IF9999|1小时", "custom_code@a1", "IF9999", "1小时", "2026-07-02 10:00:00",
         "2026-07-02 10:00:00", 1, true, "我的策略"},
    };
    EXPECT_EQ(segments, expected);
}

TEST_F(StoreTest, FreshTasksAreRunningTasksWithoutAnyFill) {
    add("turtle_breakout|RB9999|5", "2026-07-01 09:00:00");
    add("reconciled|RB9999|5", "2026-07-01 09:00:00", "reconcile-1");  // has fills for the count
    add("two|parts", "2026-07-01 09:00:00");
    EXPECT_EQ(count_fresh_tasks(paths_), 0);  // no state file: no tasks
    state({{"turtle_breakout", "RB9999", "5"},
           {"reconciled", "RB9999", "5"},
           {"new", "RB9999", "15"},
           {"paused", "RB9999", "15", "暂停"},
           {"blank_state", "RB9999", "30", ""},
           {"lower", "rb9999", "1"}});
    EXPECT_EQ(count_fresh_tasks(paths_), 3);
}

TEST_F(StoreTest, FillsOfOneKeyInTimeThenRowOrder) {
    const std::string key = "turtle_breakout|RB9999|5";
    DemoFill f;
    f.created_at = "2026-07-01 09:05:00";
    f.symbol = "rb2605";
    f.direction = "sell";
    f.offset = "closetoday";
    f.price = 3521.5;
    f.volume = 2;
    f.task_key = key;
    daemon_.add_fill(f);
    add(key, "2026-07-01 09:00:00.900", std::nullopt, "BUY", "OPEN", 3500);
    add(key, "2026-07-01 09:05:00", "tid", "buy", "open", 3522);
    add(key, "2026-07-01 09:06:00", "reconcile-fix", "BUY", "OPEN", 1);
    const std::vector<CombatFill> fills = load_fills(key, paths_);
    const std::vector<CombatFill> expected = {
        {"2026-07-01 09:00:00", "rb2605", "BUY", "OPEN", 3500, 1, "", ""},
        {"2026-07-01 09:05:00", "rb2605", "SELL", "CLOSETODAY", 3521.5, 2, "", ""},
        {"2026-07-01 09:05:00", "rb2605", "BUY", "OPEN", 3522, 1, "", "tid"},
    };
    EXPECT_EQ(fills, expected);
    EXPECT_TRUE(load_fills("turtle_breakout|rb9999|5", paths_).empty());
    EXPECT_TRUE(load_fills("nothing|here|1", paths_).empty());
}

TEST_F(StoreTest, BadInputsGiveChineseErrorsAndLoseNothing) {
    const std::string key = "turtle_breakout|RB9999|5";
    DemoFill f;
    f.created_at = "2026-07-01 09:05:00";
    f.symbol = "rb2605";
    f.task_key = key;
    daemon_.add_fill_with_price_text(f, "3521.5");  // a number stored as text still reads
    EXPECT_DOUBLE_EQ(load_fills(key, paths_).at(0).price, 3521.5);
    daemon_.add_fill_with_price_text(f, "abc");
    try {
        load_fills(key, paths_);
        ADD_FAILURE() << "a price that is no number must fail";
    } catch (const CombatStoreError& e) {
        EXPECT_EQ(std::string(e.what()), "交易数据库里 2026-07-01 09:05:00 那笔成交的价格不是数字：'abc'");
    }

    // A missing database is created empty and then has no fills table.
    const StorePaths missing{tree_.database_dir() / "none.sqlite3", paths_.workbench_state};
    EXPECT_THROW(
        {
            try {
                list_segments(missing);
            } catch (const CombatStoreError& e) {
                EXPECT_TRUE(std::string(e.what()).starts_with("交易数据库里还没有成交表 sim_trades")) << e.what();
                throw;
            }
        },
        CombatStoreError);
    EXPECT_TRUE(std::filesystem::exists(missing.trading_db));
    EXPECT_THROW(count_fresh_tasks(missing), CombatStoreError);
    EXPECT_THROW(load_fills(key, missing), CombatStoreError);
    // A folder that does not exist cannot be opened.
    const StorePaths nowhere{tree_.root() / "no-folder" / "trading.sqlite3", paths_.workbench_state};
    EXPECT_THROW(list_segments(nowhere), CombatStoreError);
    // A file that is no database.
    const StorePaths garbage{tree_.write("数据库/garbage.sqlite3", std::string(4096, 'x')), paths_.workbench_state};
    EXPECT_THROW(list_segments(garbage), CombatStoreError);
}

TEST_F(StoreTest, StateFileShapes) {
    const std::filesystem::path file = paths_.workbench_state;
    const struct {
        const char* what;
        const char* text;
        int tasks;   // -1: the shape is refused
    } cases[] = {
        {"object with tasks", R"({"tasks": [{"strategy_id": "a", "symbol": "rb9999", "period": 5}]})", 1},
        {"empty fields are skipped", R"({"tasks": [{"strategy_id": "a", "symbol": "", "period": "5"}, {}]})", 0},
        {"no tasks", R"({"other": 1})", 0},
        {"null tasks", R"({"tasks": null})", 0},
        {"not JSON", "{tasks", 0},
        {"top-level list", R"([{"strategy_id": "a"}])", -1},
        {"tasks as text", R"({"tasks": "abc"})", -1},
        {"tasks as object", R"({"tasks": {"a": 1}})", -1},
        {"a task that is a number", R"({"tasks": [1]})", -1},
    };
    for (const auto& c : cases) {
        tree_.write("runtime/sim-trading-workbench-state.json", c.text);
        if (c.tasks < 0) {
            EXPECT_THROW(load_workbench_tasks(file), CombatStoreError) << c.what;
            EXPECT_THROW(list_segments(paths_), CombatStoreError) << c.what;
            EXPECT_THROW(count_fresh_tasks(paths_), CombatStoreError) << c.what;
        } else {
            EXPECT_EQ(static_cast<int>(load_workbench_tasks(file).size()), c.tasks) << c.what;
        }
    }
    tree_.write("runtime/sim-trading-workbench-state.json", R"({"tasks": [{"strategy_id": "a", "symbol": "rb9999", "period": 5}]})");
    EXPECT_EQ(load_workbench_tasks(file).begin()->first, "a|RB9999|5");
    std::filesystem::remove(file);
    EXPECT_TRUE(load_workbench_tasks(file).empty());
}

TEST(BuiltinNamesTest, ElevenCatalogueStrategies) {
    const std::map<std::string, std::string> names = builtin_strategy_names();
    EXPECT_EQ(names.size(), 11u);
    EXPECT_EQ(names.at("deep_pullback_reconfirm"), "深回踩反确认策略");
    EXPECT_EQ(names.at("pullback_ma"), "回踩确认策略");
}

}  // namespace
}  // namespace orrery::combat
