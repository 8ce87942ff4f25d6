#include "orrery/combat/store.h"

#include <sqlite3.h>

#include <QtGlobal>

#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/combat/trade_ownership.h"
#include "orrery/strategies_catalog.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/log.h"
#include "orrery/support/paths.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"
#include "orrery/support/sqlite.h"
#include "orrery/support/utf8.h"

namespace orrery::combat {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr std::string_view kDatabaseLabel = "交易数据库";

// A trade id that marks a bookkeeping correction; a NULL id counts as an empty one.
constexpr std::string_view kNotReconcile = "lower(COALESCE(trade_id, '')) NOT LIKE 'reconcile%'";

// Runs one store operation, turning SQLite's failures into a Chinese CombatStoreError.
template <class Fn>
auto with_database(const StorePaths& paths, Fn&& fn) {
    try {
        support::Database conn = connect(paths);
        ensure_attribution(conn);
        return fn(conn);
    } catch (const support::SqliteError& error) {
        const std::string cause = error.what();
        if (cause.find("no such table: sim_trades") != std::string::npos) {
            throw CombatStoreError(fmt::format("{}里还没有成交表 sim_trades（还没有记录过仿真成交）：{}（{}）",
                                               kDatabaseLabel, paths.trading_db.string(), cause));
        }
        const std::optional<int> waited = error.is_busy() ? std::optional<int>(kBusyTimeoutMs / 1000) : std::nullopt;
        throw CombatStoreError(support::sqlite_failure_text(error, kDatabaseLabel, paths.trading_db, waited));
    }
}

std::string cut19(std::string text) {
    if (text.size() > 19) text.resize(19);
    return text;
}

// A REAL column read as Python's float() reads the stored value.
double number_column(support::Statement& row, int column, std::string_view name, const std::string& when) {
    sqlite3_stmt* stmt = row.handle();
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            return sqlite3_column_double(stmt, column);
        case SQLITE_TEXT:
            if (const std::optional<double> value = support::py_float(row.column_text(column))) return *value;
            break;
        default:
            break;
    }
    throw CombatStoreError(fmt::format("交易数据库里 {} 那笔成交的{}不是数字：'{}'", when, name, row.column_text(column)));
}

}  // namespace

StorePaths default_store_paths() {
    const support::Paths& cfg = support::paths();
    return {cfg.TRADING_DB_PATH, cfg.RUNTIME_DIR / WORKBENCH_STATE_FILE_NAME};
}

support::Database connect(const StorePaths& paths) { return support::Database::open(paths.trading_db, kBusyTimeoutMs); }

void ensure_attribution(support::Database& conn) { ensure_sim_trades_task_key(conn); }

std::map<std::string, std::string> builtin_strategy_names() {
    std::map<std::string, std::string> names;
    for (const auto& group : strategies_catalog::STRATEGY_GROUPS) {
        for (const auto& child : group.children) {
            if (child.id.empty() || child.name.empty()) continue;
            names[std::string(child.id)] = std::string(child.name);
        }
    }
    return names;
}

std::map<std::string, WorkbenchTask> load_workbench_tasks(const std::filesystem::path& state_file) {
    std::map<std::string, WorkbenchTask> tasks;
    Json document;
    try {
        document = support::load_json_file(state_file, support::Bom::skip);
    } catch (const std::exception& error) {
        // Missing, unreadable, not UTF-8 or not JSON: no tasks.
        if (std::filesystem::exists(state_file)) {
            qCWarning(support::lcCombat, "工作台状态文件读不出来，按没有任务处理：%s（%s）", state_file.string().c_str(), error.what());
        }
        return tasks;
    }
    const auto shape_error = [&](std::string_view what) {
        return CombatStoreError(fmt::format("工作台状态文件格式不对：{}（{}）", what, state_file.string()));
    };
    if (!document.is_object()) throw shape_error("最外层应是一个对象");
    const auto list = document.find("tasks");
    if (list == document.end() || !support::py_truthy_json(*list)) return tasks;
    if (!list->is_array()) throw shape_error("tasks 应是任务列表");
    for (const Json& task : *list) {
        if (!task.is_object()) throw shape_error("tasks 里的每一项应是一个任务对象");
        const std::string strategy_id = member_text(task, "strategy_id");
        const std::string symbol = upper(member_text(task, "symbol"));
        const std::string period = member_text(task, "period");
        if (strategy_id.empty() || symbol.empty() || period.empty()) continue;
        tasks[strategy_id + "|" + symbol + "|" + period] =
            WorkbenchTask{member_text(task, "state"), member_text(task, "strategy_name")};
    }
    return tasks;
}

std::vector<CombatSegment> list_segments(const StorePaths& paths) {
    struct Row {
        std::string task_key;
        int n = 0;
        std::string first_fill;
        std::string last_fill;
    };
    const std::vector<Row> rows = with_database(paths, [](support::Database& conn) {
        std::vector<Row> out;
        support::Statement query(conn, fmt::format(
                                           "SELECT task_key, COUNT(*) AS n,"
                                           " MIN(created_at) AS first_fill, MAX(created_at) AS last_fill"
                                           " FROM sim_trades"
                                           " WHERE task_key != ''"
                                           " AND {}"
                                           " GROUP BY task_key"
                                           " ORDER BY last_fill DESC",
                                           kNotReconcile));
        while (query.step()) {
            out.push_back({query.column_text(0), query.column_int(1), query.column_text(2), query.column_text(3)});
        }
        return out;
    });
    const std::map<std::string, WorkbenchTask> tasks = load_workbench_tasks(paths.workbench_state);
    const std::map<std::string, std::string> builtin = builtin_strategy_names();

    std::vector<CombatSegment> segments;
    for (const Row& row : rows) {
        const std::vector<std::string> parts = support::split(row.task_key, "|");
        if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || parts[2].empty()) continue;
        CombatSegment segment;
        segment.task_key = row.task_key;
        segment.strategy_id = parts[0];
        segment.symbol = upper(parts[1]);
        segment.period = parts[2];
        segment.first_fill = cut19(row.first_fill);
        segment.last_fill = cut19(row.last_fill);
        segment.n_fills = row.n;
        const auto task = tasks.find(row.task_key);
        segment.running = task != tasks.end() && task->second.state != "暂停";
        if (task != tasks.end() && !task->second.strategy_name.empty()) {
            segment.strategy_name = task->second.strategy_name;
        } else if (const auto name = builtin.find(segment.strategy_id); name != builtin.end()) {
            segment.strategy_name = name->second;
        } else {
            segment.strategy_name = segment.strategy_id;
        }
        segments.push_back(std::move(segment));
    }
    return segments;
}

int count_fresh_tasks(const StorePaths& paths) {
    const std::set<std::string> with_fills = with_database(paths, [](support::Database& conn) {
        std::set<std::string> keys;
        support::Statement query(conn, "SELECT DISTINCT task_key FROM sim_trades WHERE task_key != ''");
        while (query.step()) keys.insert(query.column_text(0));
        return keys;
    });
    int fresh = 0;
    for (const auto& [key, task] : load_workbench_tasks(paths.workbench_state)) {
        if (!with_fills.contains(key) && task.state != "暂停") ++fresh;
    }
    return fresh;
}

std::vector<CombatFill> load_fills(std::string_view task_key, const StorePaths& paths) {
    return with_database(paths, [&](support::Database& conn) {
        std::vector<CombatFill> fills;
        support::Statement query(conn, fmt::format(
                                           "SELECT created_at, symbol, direction, offset, price, volume, order_ref, trade_id"
                                           " FROM sim_trades"
                                           " WHERE task_key = ?"
                                           " AND {}"
                                           " ORDER BY created_at ASC, id ASC",
                                           kNotReconcile));
        query.bind(1, task_key);
        while (query.step()) {
            CombatFill fill;
            fill.time = cut19(query.column_text(0));
            fill.symbol = query.column_text(1);
            fill.direction = upper(query.column_text(2));
            fill.offset = upper(query.column_text(3));
            fill.price = number_column(query, 4, "价格", fill.time);
            fill.volume = number_column(query, 5, "手数", fill.time);
            fill.order_ref = query.column_text(6);
            fill.trade_id = query.column_text(7);
            fills.push_back(std::move(fill));
        }
        return fills;
    });
}

}  // namespace orrery::combat
