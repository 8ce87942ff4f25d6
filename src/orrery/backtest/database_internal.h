#pragma once
// Building blocks shared by the files of the backtest results database (and its tests): the
// connection, error translation, reading rows by column name, stored times and values, the score
// parts and the in-transaction deletion. Not for other modules.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/backtest/database.h"
#include "orrery/support/sqlite.h"

namespace orrery::backtest::results_db {

// How long a connection waits for a lock held by another connection.
inline constexpr int kBusyTimeoutMs = 5000;
// Writer label and configuration of the scores this module writes.
inline constexpr std::string_view kScoreBatchId = "auto_composite";
inline constexpr std::string_view kScoreVersion = "stable_profit_v1";

// ---- connection and errors ---------------------------------------------------------------------------

enum class ForeignKeys { off, on };

// A plain connection to BACKTEST_DB_PATH (created when missing; its folder must exist) waiting up to
// 5 seconds for locks; foreign-key enforcement switched on before any transaction when asked.
support::Database open_connection(ForeignKeys foreign_keys = ForeignKeys::off);

// Runs `work` and turns a failure of the database file (support::SqliteError) or of its folder
// (std::filesystem::filesystem_error) into ResultsDatabaseError with a Chinese message. Errors of
// this module's own kinds pass unchanged.
// A lock error names the 5-second wait only when the operation ran that long.
template <class Work>
auto guarded(Work&& work) -> decltype(work());
[[noreturn]] void rethrow_translated(std::chrono::steady_clock::duration elapsed);

// ---- rows --------------------------------------------------------------------------------------------

// The current row of `stmt` as a mapping from column name to stored value.
RunRow read_row(const support::Statement& stmt);
// Every row of `stmt`.
std::vector<RunRow> read_rows(support::Statement& stmt);

// "?,?,...,?" with `count` placeholders.
std::string placeholders(std::size_t count);
// The ids with empty texts dropped, order and duplicates kept.
std::vector<std::string> clean_ids(const std::vector<std::string>& ids);
// Largest number of ids bound in one statement on `db`, leaving room for `reserved` more parameters.
std::size_t ids_per_statement(support::Database& db, std::size_t reserved);

// ---- stored values -----------------------------------------------------------------------------------

// Python's float(value) for a stored or in-memory value: numbers, booleans (1.0, 0.0) and texts
// holding a decimal number; nothing for null and anything else.
std::optional<double> opt_float(const Json& value);
// Python's int(value): integers, booleans, reals cut toward zero (finite ones within int64) and
// texts holding a whole number; nothing otherwise.
std::optional<int64_t> opt_int(const Json& value);
// The cell `column` of `row` as trimmed text: absent for a missing column, null, empty text, numeric
// zero or a text of white space only.
std::optional<std::string> saved_text(const RunRow& row, std::string_view column);
// The cell `column` of `row` through opt_float; absent for a missing column.
std::optional<double> saved_number(const RunRow& row, std::string_view column);

// str() of a stored value: the text itself, numbers as Python writes them, "" for null.
std::string text_of(const Json& value);
// float() / int() of a stored cell that must convert; ResultValueError naming the column otherwise.
double required_double(const RunRow& row, std::string_view column);
int64_t required_int(const RunRow& row, std::string_view column);

// A stored time text: "%Y-%m-%d %H:%M:%S" and the other forms NaiveTime::parse reads (a date alone
// is its midnight); empty text and "NaT" give not-a-time; TimeTextError otherwise.
NaiveTime parse_stored_time(std::string_view text);
// The stored form of a time: "%Y-%m-%d %H:%M:%S", "NaT" for not-a-time.
std::string stored_time_text(NaiveTime time);

// ---- identity ----------------------------------------------------------------------------------------

// The text whose SHA-1 is the run identity.
std::string run_identity_text(std::string_view symbol, std::string_view period, std::string_view strategy_id,
                              std::string_view parameters_json, std::string_view data_start,
                              std::string_view data_end);

// ---- score -------------------------------------------------------------------------------------------

// The inputs the composite score reads from a result, the curve already in time order.
struct ScoreInputs {
    std::span<const double> equity;
    int64_t trades = 0;
    double total_pnl = 0.0;
    double initial_cash = 0.0;
    double win_rate = 0.0;
    double profit_loss_ratio = 0.0;
};
ScoreRecord composite_score(const ScoreInputs& inputs);

// One stored equity point as the back-fill reads it.
struct SavedEquityRow {
    std::string datetime;
    Json equity;
};
// The score of a saved run rebuilt from its row (total_pnl, strategy_name, initial_cash, win_rate,
// trades) and equity rows, re-weighted with the saved win rate and trade count.
ScoreRecord score_from_saved_rows(const RunRow& run, const std::vector<SavedEquityRow>& equity_rows);

// Inserts or replaces the score row of `run_id` on `db` without committing. `config` is written as
// the score configuration when given and not empty, else {"version": "stable_profit_v1"}.
// ResultValueError when a value of the record is NaN.
void save_score(support::Database& db, std::string_view run_id, const ScoreRecord& metrics,
                const Json* config = nullptr);

// ---- deletion ----------------------------------------------------------------------------------------

// Deletes the runs' score rows, equity points, trades and run rows, in that order, on `db` inside the
// caller's transaction; returns the number of run rows removed (0 at once for no ids).
int64_t delete_runs_in_conn(support::Database& db, const std::vector<std::string>& ids);

// VACUUM on a connection of its own in autocommit mode; true when it succeeded. Never throws.
bool vacuum_backtest_db();

// ---- template ----------------------------------------------------------------------------------------

template <class Work>
auto guarded(Work&& work) -> decltype(work()) {
    const auto started = std::chrono::steady_clock::now();
    try {
        return work();
    } catch (...) {
        rethrow_translated(std::chrono::steady_clock::now() - started);
    }
}

}  // namespace orrery::backtest::results_db
