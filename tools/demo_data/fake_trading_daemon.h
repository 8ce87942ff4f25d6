#pragma once
// A small stand-in for the trading daemon, for tests and review screenshots: it creates a trading
// database with the program's own trading schema and writes fill rows, order intents and fill
// events the way the trading side does, and writes a workbench state file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/support/sqlite.h"

namespace orrery::demo {

// One row of `sim_trades`. A trade id or order reference left absent is stored as NULL.
struct DemoFill {
    std::string created_at;  // "%Y-%m-%d %H:%M:%S"
    std::string symbol;
    std::string direction = "BUY";
    std::string offset = "OPEN";
    double price = 0.0;
    double volume = 1.0;
    std::string task_key;
    std::optional<std::string> trade_id;
    std::optional<std::string> order_ref;
    std::string strategy_id;
    std::optional<std::string> raw_json;
};

class FakeTradingDaemon {
public:
    // Creates the database (folders included) with the trading schema, as the daemon's set-up does.
    explicit FakeTradingDaemon(const std::filesystem::path& db_path);

    // Inserts a fill and returns its row id.
    int64_t add_fill(const DemoFill& fill);
    // Inserts a fill whose price is stored as the given text (a value the trading side should never
    // have written).
    int64_t add_fill_with_price_text(const DemoFill& fill, std::string_view price_text);
    // An order intent claimed by a task (the table is created on first use).
    void add_order_intent(std::string_view order_ref, std::string_view task_key);
    // A "TRADE_FILLED" event of a workbench window.
    void add_fill_event(std::string_view trade_id, std::string_view window_key);
    // The task key stored on a row.
    std::string task_key_of(int64_t id);

    support::Database& db() { return db_; }

private:
    support::Database db_;
};

// One task of the workbench state file.
struct DemoTask {
    std::string strategy_id;
    std::string symbol;
    std::string period;
    std::string state = "监控中";
    std::string strategy_name;
};

// Writes the workbench state file with the given tasks (in order), optionally behind a byte-order
// mark, as the workbench writes it.
void write_workbench_state(const std::filesystem::path& path, const std::vector<DemoTask>& tasks, bool bom = false);

}  // namespace orrery::demo
