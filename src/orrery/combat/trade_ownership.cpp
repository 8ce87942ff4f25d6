#include "orrery/combat/trade_ownership.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "orrery/combat/records.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"
#include "orrery/support/sqlite.h"

#include <nlohmann/json.hpp>

namespace orrery::combat {
namespace {

bool table_exists(support::Database& conn, std::string_view name) {
    return conn.query_int("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", name).has_value();
}

bool has_column(support::Database& conn, std::string_view table_sql, std::string_view column) {
    support::Statement info(conn, table_sql);
    while (info.step()) {
        if (info.column_text(1) == column) return true;
    }
    return false;
}

Json decode_record(const std::string& raw) {
    if (raw.empty()) return Json::object();
    try {
        Json value = support::json_loads(raw);
        if (value.is_object()) return value;
    } catch (const std::exception&) {
        // An unreadable record counts as an empty one.
    }
    return Json::object();
}

}  // namespace

void ensure_sim_trades_task_key(support::Database& conn) {
    if (!has_column(conn, "PRAGMA table_info(sim_trades)", "task_key")) {
        conn.exec("ALTER TABLE sim_trades ADD COLUMN task_key TEXT NOT NULL DEFAULT ''");
    }
    support::Transaction passes(conn);
    if (table_exists(conn, "order_intents")) {
        conn.exec(
            "UPDATE sim_trades SET task_key = COALESCE(("
            "SELECT oi.task_key FROM order_intents oi"
            " WHERE oi.order_ref = sim_trades.order_ref AND oi.task_key != '' LIMIT 1), '')"
            " WHERE task_key = '' AND order_ref IS NOT NULL AND order_ref != ''");
    }
    if (table_exists(conn, "sim_events")) {
        conn.exec(
            "UPDATE sim_trades SET task_key = COALESCE(("
            "SELECT ev.window_key FROM sim_events ev"
            " WHERE ev.event_type = 'TRADE_FILLED' AND ev.trade_id = sim_trades.trade_id"
            " AND ev.window_key LIKE '%|%|%' AND ev.window_key NOT LIKE '%||%' LIMIT 1), '')"
            " WHERE task_key = '' AND trade_id IS NOT NULL AND trade_id != ''");
    }
    // Fills without order reference and trade id, such as those the workbench wrote for paper
    // signals, name their task in their own record.
    std::vector<std::pair<int64_t, std::string>> keys;
    {
        support::Statement rows(conn,
                                "SELECT id, strategy_id, symbol, raw_json FROM sim_trades"
                                " WHERE task_key = ''"
                                " AND (order_ref IS NULL OR order_ref = '')"
                                " AND (trade_id IS NULL OR trade_id = '')"
                                " AND strategy_id IS NOT NULL"
                                " AND strategy_id NOT IN ('zuri', 'tqkq', 'manual', 'simnow_probe')");
        while (rows.step()) {
            const std::string strategy_id = rows.column_text(1);
            const Json record = decode_record(rows.column_text(3));
            std::string analysis_symbol = upper(member_text(record, "analysis_symbol"));
            if (analysis_symbol.empty()) {
                const std::string symbol = upper(rows.column_text(2));
                if (symbol.ends_with("9999")) analysis_symbol = symbol;
            }
            const std::string period = member_text(record, "period");
            if (strategy_id.empty() || analysis_symbol.empty() || period.empty()) continue;
            keys.emplace_back(rows.column_int64(0), strategy_id + "|" + analysis_symbol + "|" + period);
        }
    }
    support::Statement update(conn, "UPDATE sim_trades SET task_key = ? WHERE id = ?");
    for (const auto& [id, key] : keys) {
        update.reset();
        update.bind_all(key, id);
        update.run();
    }
    passes.commit();
}

}  // namespace orrery::combat
