// Loading one saved run: the whole result, its header with the equity points, its largest entry price.
#include <array>

#include <fmt/format.h>

#include "orrery/backtest/database.h"
#include "orrery/backtest/database_internal.h"

namespace orrery::backtest {
namespace {

using namespace results_db;

constexpr std::string_view kRunRecordColumns =
    "id, saved_at, symbol, symbol_name, period, strategy_id, strategy_name, data_start, data_end, bars, "
    "trades, initial_cash, total_pnl, return_rate, max_drawdown, win_rate, profit_loss_ratio";
constexpr std::string_view kRunHeaderColumns =
    "id, saved_at, symbol, symbol_name, period, strategy_id, strategy_name, initial_cash, total_pnl, "
    "max_drawdown, win_rate, profit_loss_ratio";

RunRow read_run(support::Database& db, std::string_view columns, const std::string& run_id) {
    support::Statement stmt(db, fmt::format("SELECT {} FROM backtest_runs WHERE id = ?", columns));
    stmt.bind(1, run_id);
    if (!stmt.step()) throw UnknownRunError(run_id);
    return read_row(stmt);
}

EquitySeries read_equity(support::Database& db, const std::string& run_id) {
    support::Statement stmt(db, "SELECT datetime, equity FROM backtest_equity WHERE run_id = ? ORDER BY bar_no");
    stmt.bind(1, run_id);
    EquitySeries equity;
    while (stmt.step()) {
        const RunRow row = read_row(stmt);
        equity.index.push_back(parse_stored_time(text_of(row["datetime"])));
        equity.values.push_back(required_double(row, "equity"));
    }
    return equity;
}

// A stored signal time is a trimmed text; one that does not read as a time is no signal time.
std::optional<NaiveTime> signal_time(const RunRow& row, std::string_view column) {
    const auto text = saved_text(row, column);
    if (!text) return std::nullopt;
    const NaiveTime time = NaiveTime::parse(*text);
    if (time.is_nat()) return std::nullopt;
    return time;
}

Trade trade_from_row(const RunRow& row) {
    Trade trade;
    trade.entry_time = parse_stored_time(text_of(row["entry_time"]));
    trade.exit_time = parse_stored_time(text_of(row["exit_time"]));
    trade.direction = text_of(row["direction"]);
    trade.entry_price = required_double(row, "entry_price");
    trade.exit_price = required_double(row, "exit_price");
    trade.pnl = required_double(row, "pnl");
    trade.bars = required_int(row, "bars");
    trade.reason = text_of(row["reason"]);
    trade.entry_reason = text_of(row["entry_reason"]);
    trade.signal_time = signal_time(row, "signal_time");
    trade.signal_price = saved_number(row, "signal_price");
    trade.exit_signal_time = signal_time(row, "exit_signal_time");
    trade.exit_signal_price = saved_number(row, "exit_signal_price");
    return trade;
}

}  // namespace

LoadedRun load_backtest_result(const std::string& run_id) {
    ensure_backtest_database();
    return guarded([&] {
        support::Database db = open_connection();
        LoadedRun loaded;
        loaded.run = read_run(db, kRunRecordColumns, run_id);

        support::Statement trades(db,
                                  "SELECT entry_time, exit_time, direction, entry_price, exit_price, pnl, bars, "
                                  "reason, entry_reason, signal_time, signal_price, exit_signal_time, "
                                  "exit_signal_price FROM backtest_trades WHERE run_id = ? ORDER BY trade_no");
        trades.bind(1, run_id);
        const std::vector<RunRow> trade_rows = read_rows(trades);
        loaded.result.equity = read_equity(db, run_id);

        loaded.result.strategy_name = text_of(loaded.run["strategy_name"]);
        loaded.result.trades.reserve(trade_rows.size());
        for (const RunRow& row : trade_rows) loaded.result.trades.push_back(trade_from_row(row));
        loaded.result.initial_cash = required_double(loaded.run, "initial_cash");
        return loaded;
    });
}

RunEquity load_backtest_equity(const std::string& run_id) {
    ensure_backtest_database();
    return guarded([&] {
        support::Database db = open_connection();
        RunEquity loaded;
        loaded.header = read_run(db, kRunHeaderColumns, run_id);
        loaded.equity = read_equity(db, run_id);
        return loaded;
    });
}

double load_backtest_max_entry_price(const std::string& run_id) {
    ensure_backtest_database();
    return guarded([&] {
        support::Database db = open_connection();
        support::Statement stmt(db, "SELECT MAX(entry_price) AS max_entry_price FROM backtest_trades WHERE run_id = ?");
        stmt.bind(1, run_id);
        if (!stmt.step()) return 0.0;
        const auto price = opt_float(read_row(stmt)["max_entry_price"]);
        return price && *price != 0.0 ? *price : 0.0;
    });
}

}  // namespace orrery::backtest
