#include "demo_data/fake_trading_daemon.h"

#include <nlohmann/json.hpp>

#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"
#include "orrery/marketdata/realtime_schema.h"

namespace orrery::demo {
namespace {

void bind_fill(support::Statement& insert, const DemoFill& fill) {
    insert.bind(1, fill.created_at);
    insert.bind(2, fill.strategy_id);
    insert.bind(3, fill.symbol);
    insert.bind(4, fill.direction);
    insert.bind(5, fill.offset);
    insert.bind(7, fill.volume);
    insert.bind(8, fill.trade_id);
    insert.bind(9, fill.order_ref);
    insert.bind(10, fill.raw_json);
    insert.bind(11, fill.task_key);
}

constexpr std::string_view kInsertFill =
    "INSERT INTO sim_trades (created_at, strategy_id, symbol, direction, offset, price, volume, trade_id,"
    " order_ref, raw_json, task_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

}  // namespace

FakeTradingDaemon::FakeTradingDaemon(const std::filesystem::path& db_path)
    : db_(marketdata::init_sqlite_database(db_path, marketdata::TRADING_SCHEMA)) {}

int64_t FakeTradingDaemon::add_fill(const DemoFill& fill) {
    support::Statement insert(db_, kInsertFill);
    bind_fill(insert, fill);
    insert.bind(6, fill.price);
    insert.run();
    return db_.last_insert_rowid();
}

int64_t FakeTradingDaemon::add_fill_with_price_text(const DemoFill& fill, std::string_view price_text) {
    support::Statement insert(db_, kInsertFill);
    bind_fill(insert, fill);
    insert.bind(6, price_text);
    insert.run();
    return db_.last_insert_rowid();
}

void FakeTradingDaemon::add_order_intent(std::string_view order_ref, std::string_view task_key) {
    db_.exec(
        "CREATE TABLE IF NOT EXISTS order_intents (id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " order_ref TEXT NOT NULL DEFAULT '', task_key TEXT NOT NULL DEFAULT '')");
    support::Statement insert(db_, "INSERT INTO order_intents (order_ref, task_key) VALUES (?, ?)");
    insert.bind_all(order_ref, task_key);
    insert.run();
}

void FakeTradingDaemon::add_fill_event(std::string_view trade_id, std::string_view window_key) {
    support::Statement insert(db_,
                              "INSERT INTO sim_events (created_at, event_type, window_key, trade_id)"
                              " VALUES ('2026-01-01 00:00:00', 'TRADE_FILLED', ?, ?)");
    insert.bind_all(window_key, trade_id);
    insert.run();
}

std::string FakeTradingDaemon::task_key_of(int64_t id) {
    return db_.query_text("SELECT task_key FROM sim_trades WHERE id = ?", id).value_or("");
}

void write_workbench_state(const std::filesystem::path& path, const std::vector<DemoTask>& tasks, bool bom) {
    Json document = Json::object();
    Json list = Json::array();
    for (const DemoTask& task : tasks) {
        list.push_back({{"strategy_id", task.strategy_id},
                        {"symbol", task.symbol},
                        {"period", task.period},
                        {"state", task.state},
                        {"strategy_name", task.strategy_name}});
    }
    document["tasks"] = std::move(list);
    std::string text = bom ? "\xEF\xBB\xBF" : "";
    text += support::json_dumps(document, support::DumpOptions{.indent = 2, .ensure_ascii = false});
    support::write_text_atomic(path, text);
}

}  // namespace orrery::demo
