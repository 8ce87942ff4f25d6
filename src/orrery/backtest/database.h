#pragma once
// The backtest results database: one SQLite file ("backtest_results.sqlite3" at
// support::paths().BACKTEST_DB_PATH) holding the runs the user saved, with their one-lot trades,
// their stored equity points and one composite research score per run.
//
// Every public operation first runs ensure_backtest_database() (creating the folder and file,
// creating missing tables and indexes, adding missing columns, filling in missing run identities),
// then works on one plain connection of its own: SQLite's defaults (rollback journal), a 5-second
// wait for a lock, nothing retried. An operation's writes are one transaction, rolled back whole
// when anything fails. Nothing is kept between calls, so any thread may call any operation.
//
// Database failures (a file locked by another program for more than 5 seconds, a damaged file, a
// folder that cannot be created) end the operation with ResultsDatabaseError, whose message is a
// Chinese sentence that names the cause and keeps SQLite's own words in brackets.
//
// Times are stored as text, the first 19 characters of "%Y-%m-%d %H:%M:%S"; a position still open
// at the end of the data has the exit time "NaT".
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/backtest/engine.h"
#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"
#include "orrery/support/sqlite.h"

namespace orrery::backtest {

// ---- errors ------------------------------------------------------------------------------------------

// A value that cannot be stored or read back: a NaN figure refused before saving, a stored number
// that does not convert.
class ResultValueError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// "回测结果不存在: <run id>" from the single-run loaders.
class UnknownRunError : public ResultValueError {
public:
    explicit UnknownRunError(std::string_view run_id);
};

// A stored time text or a window bound that does not read as a date and time.
class TimeTextError : public ResultValueError {
public:
    using ResultValueError::ResultValueError;
};

// A failure of the database file itself, with a Chinese message; the SQLite result codes are kept.
class ResultsDatabaseError : public support::SqliteError {
public:
    using support::SqliteError::SqliteError;
};

// ---- rows --------------------------------------------------------------------------------------------

// One row read by column name: column name -> value as stored (text, integer, real or null), in the
// query's column order. Run records, run headers, run list rows and the run mappings of the curve
// loaders are all of this kind.
using RunRow = Json;

// ---- run identity ------------------------------------------------------------------------------------

// The identity of a run as 40 lower-case hexadecimal digits: SHA-1 of
// "SYMBOL|period|strategy_id|canonical parameters|window width in months". The symbol is trimmed
// and upper-cased, period and strategy id trimmed; the parameters are read as JSON, their top-level
// 备注/note/remark members dropped, and written back with sorted keys (unreadable text is used as it
// stands); the width is the whole days between the first 19 characters of data_start and data_end,
// divided by 30 and rounded half to even, or empty when either time is missing or unreadable.
// Pure, never fails. An empty text stands for a missing value.
std::string run_identity_fingerprint(std::string_view symbol, std::string_view period, std::string_view strategy_id,
                                     std::string_view parameters_json, std::string_view data_start,
                                     std::string_view data_end);

// ---- schema ------------------------------------------------------------------------------------------

// The creation script: the three run tables with their base columns, their four indexes, the score
// table and its index; every statement only creates what is missing.
extern const std::string_view SCHEMA;

// Creates the folder and the file when missing, runs SCHEMA, appends the columns that older files
// lack (entry_reason, the four signal columns, identity), creates the identity index and gives every
// run without an identity its fingerprint (one transaction). Running it again changes nothing.
void ensure_backtest_database();

// ---- composite research score ------------------------------------------------------------------------

// A run's research score (0 to 100, 4 decimals) and four of its ingredients.
struct ScoreRecord {
    double score = 0.0;
    double profit_drawdown = 0.0;        // total profit / largest drawdown (floored at 1.0)
    double ulcer_index = 0.0;            // root mean square of the drawdown, money
    double positive_year_ratio = 0.0;    // share of equity points above the initial cash
    int64_t longest_underwater_bars = 0; // longest run of points below the running peak

    friend bool operator==(const ScoreRecord&, const ScoreRecord&) = default;
};

// The composite score of a result: 65 x stability (gated on a positive total profit: drawdown,
// smoothness, share of points above the initial cash, recovery) + 35 x auxiliary (return, trade
// count, win rate, profit/loss ratio). Every value 0 for an empty equity curve. Pure.
ScoreRecord score_backtest_result(const BacktestResult& result);

// Gives every stored run without a score row one, rebuilt from its saved row and equity points and
// marked as back-filled; one transaction. A run that cannot be read or scored is skipped with a log
// line and keeps no score; failures of the database itself end the pass.
void ensure_missing_scores();

// ---- listing and deleting ----------------------------------------------------------------------------

// Every run, the most recently saved first, after the score back-fill: the columns id, saved_at,
// symbol, symbol_name, period, strategy_id, strategy_name, data_start, data_end, bars, trades,
// initial_cash, total_pnl, return_rate, max_drawdown, win_rate, profit_loss_ratio,
// research_batch_id and research_score (the last two null for a run without a score row).
std::vector<RunRow> list_backtest_runs();

// What a deletion did: the runs removed, and whether the file was compacted afterwards.
struct DeletionOutcome {
    int64_t deleted = 0;
    bool compacted = false;
};

// Deletes the runs (empty ids dropped, duplicates harmless) with their score rows, equity points and
// trades in one transaction, then compacts the file on a connection of its own. A failed compaction
// leaves the deletion in place and reports compacted = false. With no id left nothing is opened and
// nothing compacted. The count is the number of run rows removed.
DeletionOutcome delete_backtest_runs(const std::vector<std::string>& run_ids);

// The text that reports a finished deletion: "已删除 N 条回测结果，磁盘空间已回收。" ("已删除全部 N
// 条…" when the whole database was emptied); the space is said to be reclaimed only when the
// compaction succeeded.
std::string deletion_report_text(const DeletionOutcome& outcome, bool whole_database);

// ---- loading one run ---------------------------------------------------------------------------------

// The run record (id, saved_at, symbol, symbol_name, period, strategy_id, strategy_name, data_start,
// data_end, bars, trades, initial_cash, total_pnl, return_rate, max_drawdown, win_rate,
// profit_loss_ratio) and the result rebuilt from the stored trades (trade_no order) and equity points
// (bar_no order). The costs are not part of a stored run: 滑点跳数 and 手续费合计 stay 0.
struct LoadedRun {
    RunRow run;
    BacktestResult result;
};

// The run header (id, saved_at, symbol, symbol_name, period, strategy_id, strategy_name,
// initial_cash, total_pnl, max_drawdown, win_rate, profit_loss_ratio) and the stored equity points.
struct RunEquity {
    RunRow header;
    EquitySeries equity;
};

// UnknownRunError for an id no run has; TimeTextError for a stored trade or point time that does
// not read; ResultValueError for a stored number that does not convert.
LoadedRun load_backtest_result(const std::string& run_id);
RunEquity load_backtest_equity(const std::string& run_id);
// The largest entry price among the run's trades; 0.0 for a run without trades or an unknown id.
double load_backtest_max_entry_price(const std::string& run_id);

// ---- saving ------------------------------------------------------------------------------------------

// The arguments of a save, to be given by name:
//   save_backtest_result({.symbol = ..., ..., .df = bars, .result = result});
struct SaveRunRequest {
    std::string symbol;
    std::string symbol_name;
    std::string period;
    std::string strategy_id;
    std::string strategy_name;
    Json parameters;                           // stored as JSON text in its own key order
    const frame::BarFrame& df;                  // the bars the backtest ran on
    const BacktestResult& result;
    std::optional<EquitySeries> equity_points; // thinned points to store instead of result.equity
};

// Stores the result as a new run (new random id) and, in the same transaction, removes every
// earlier run of the same identity; returns the new run id (32 hexadecimal digits). The run figures,
// trades and score always come from the full result. ResultValueError, before anything is written,
// for a NaN run figure, equity value or entry price, which the file's columns cannot hold. A failed
// save leaves the file as it was.
std::string save_backtest_result(const SaveRunRequest& request);

// Keeps the newest run of every identity and deletes the others (one transaction), compacting the
// file when it removed anything; returns the number of runs removed.
int64_t dedupe_backtest_runs();

// ---- realised-profit curves --------------------------------------------------------------------------

// A window bound: a time, or a text that reads as one ("%Y-%m-%d %H:%M:%S", a date alone meaning
// its midnight); TimeTextError for a text that does not read or a not-a-time value.
using TimeBound = std::variant<NaiveTime, std::string>;

// Cumulative realised pnl in money, stepping at each counted trade's exit time, from 0.0 at the
// curve's start; strictly ascending times. trade_pnls are the counted trades' pnl in trade order.
struct PnlCurve {
    std::vector<NaiveTime> times;
    std::vector<double> values;
    int64_t trade_count = 0;
    std::vector<double> trade_pnls;

    bool empty() const { return times.empty(); }
    friend bool operator==(const PnlCurve&, const PnlCurve&) = default;
};

// The run mapping (id, saved_at, symbol, symbol_name, period, strategy_id, strategy_name,
// data_start, data_end, initial_cash, total_pnl, max_drawdown, win_rate, profit_loss_ratio) and
// the run's realised-profit curve over the window.
struct RunPnlCurve {
    RunRow run;
    PnlCurve curve;
};

// One run; UnknownRunError for an id no run has. A trade counts when it entered at or after the
// start bound, exited at or before the end bound and exited inside the curve's span (the bounds,
// else the run's data window, else its first entry and last exit). Trades without an exit time
// (positions still open) are never counted.
RunPnlCurve load_backtest_pnl_curve(const std::string& run_id, const std::optional<TimeBound>& start = std::nullopt,
                                    const std::optional<TimeBound>& end = std::nullopt);
// What one window-figures job reads of a run, all on one connection: the run mapping and window
// curve of load_backtest_pnl_curve, and the largest entry price of load_backtest_max_entry_price
// (with the error of that read, when it failed, instead of a price).
struct RunWindowRead {
    RunRow run;
    PnlCurve curve;
    double max_entry_price = 0.0;
    std::optional<std::string> max_entry_error;
};
// Given the newest stored equity time of a run, the window to load (none: no bounds).
using WindowFromLastEquity = std::function<std::optional<std::pair<NaiveTime, NaiveTime>>(NaiveTime)>;
// The reads of one job without ensure_backtest_database() (the caller runs it once for many jobs).
// Without an end bound the window comes from `window_from_last_equity` applied to the run's newest
// stored equity point; a run without stored equity is loaded without bounds. UnknownRunError for an
// id no run has; ResultsDatabaseError for a failure of the file.
RunWindowRead load_backtest_run_window(const std::string& run_id, std::optional<NaiveTime> start,
                                       std::optional<NaiveTime> end, const WindowFromLastEquity& window_from_last_equity);
// Several runs in one pass, in the order of each id's first occurrence; unknown ids left out. The
// bounds are applied to the stored time texts.
std::vector<std::pair<std::string, RunPnlCurve>> load_backtest_pnl_curves(
    const std::vector<std::string>& run_ids, const std::optional<TimeBound>& start = std::nullopt,
    const std::optional<TimeBound>& end = std::nullopt);

// ---- cost basis --------------------------------------------------------------------------------------

// One stored trade as the re-costing needs it: times as stored texts, prices and pnl as stored.
struct CostBasisTrade {
    std::string entry_time;
    std::string exit_time;      // "NaT" for a position still held at the end of the run
    std::string direction;
    double entry_price = 0.0;
    double exit_price = 0.0;    // NaN when none is stored
    double pnl = 0.0;
};

// The cost settings a run was saved with (parameters 滑点跳数 and 手续费倍数; 0 ticks and multiple 1.0
// when missing, empty or unreadable) and its trades in trade order.
struct CostBasis {
    std::string symbol;
    int64_t 跳 = 0;
    double 倍 = 1.0;
    std::vector<CostBasisTrade> trades;
};

// Run id -> cost basis for every requested id that has a stored run.
std::map<std::string, CostBasis> load_backtest_cost_basis(const std::vector<std::string>& run_ids);

}  // namespace orrery::backtest
