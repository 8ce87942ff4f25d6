#pragma once
// The market-data front door: the one way every window, worker and background role obtains bars
// of any period for a symbol, the tail loader of the monitoring panes, the period and trading-day
// readers behind them, and the data bounds of a period's market-history table.
//
// Bars of one request pass three layers in order: the period readers (market-history tables,
// completed from the canonical 1-minute CSV files where the table does not reach back far enough),
// the realtime layer (realtime_bars.h), and the last step: one row per bar time and nothing later
// than the present moment of the source's clock (the sandbox clock in a replay sandbox).
//
// Missing market data is reported with MarketDataNotFoundError and its fixed English messages; a
// market-history file that is there but cannot be read (damaged, no database, locked past the wait)
// with MarketDatabaseError, whose Chinese message names the file.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orrery/frame/bar_frame.h"
#include "orrery/marketdata/csv_loader.h"

namespace orrery::support {
class Database;
}

namespace orrery::marketdata {

using frame::BarFrame;

// A market-history database file that is there but cannot be read: damaged or no database, locked
// by another program past the wait, unreadable. The message is Chinese, names the file and ends in
// SQLite's own words in brackets; the SQLite result codes are kept.
class MarketDatabaseError : public support::SqliteError {
public:
    MarketDatabaseError(const support::SqliteError& cause, const std::filesystem::path& path, bool waited_out);
};

// Reports a MarketDatabaseError (`damage`) met while a load went on with another source (`stand_in`,
// such as "CSV 文件"): raised again when that source gave nothing in its place, else written to the
// log as a warning.
void report_market_damage(const std::exception_ptr& damage, bool nothing_in_its_place, std::string_view stand_in);

// ---- front door -------------------------------------------------------------------------------

// Bars of `period` for `symbol` (any letter case; read upper-cased). A key of PERIOD_TO_MINUTES
// gives minute bars of that length, every other text trading-day bars. `years` limits the history
// to that many years (fractions allowed, at least one month) before the newest stored bar; nothing
// or 0 loads everything. Progress: 5 and 8, the readers' values, then 100 last.
// Errors of the readers reach the caller: a trading-day request without daily bars and a 5- to
// 60-minute request without bars in any source fail; a 1-minute request without bars anywhere
// gives an empty frame. A market-history file that cannot be read raises MarketDatabaseError
// when no canonical CSV file supplies bars in its place.
BarFrame load_market_data(std::string_view symbol, std::string_view period,
                          const ProgressCallback& progress_callback = {},
                          std::optional<double> years = std::nullopt, const MarketDataSource& source = {});
// The same load before the last step.
BarFrame load_market_data_impl(std::string_view symbol, std::string_view period,
                               const ProgressCallback& progress_callback = {},
                               std::optional<double> years = std::nullopt, const MarketDataSource& source = {});

// The last step of every load: one row per bar time (the last in row order), no bar later than
// the source clock's present moment (rows without a readable time go with them when anything is
// cut), and inside a replay sandbox no last bar that has not ended yet by the sandbox clock (bar
// length: the median spacing of the bars, 1 minute when it cannot be formed). Never raises: a
// frame it cannot examine, or a clock it cannot read, leaves the frame as it stood.
BarFrame dedupe_datetime_rows(BarFrame df, const MarketDataSource& source = {});

// ---- tail loading -----------------------------------------------------------------------------

inline constexpr int64_t kDefaultTailRows = 240;
inline constexpr double kSlowLoadSeconds = 3.0;

// The newest max(30, max_rows) bars of a symbol and period, ascending, through the last step. The
// market tables are read by a row limit on their newest rows, topped up with realtime bars and
// resampled where the period needs it; the canonical CSV files are never read. A load slower than
// 3.0 s writes one "[slow-load] ..." line to standard output.
BarFrame load_market_data_tail(std::string_view symbol, std::string_view period, int64_t max_rows = kDefaultTailRows,
                               const MarketDataSource& source = {});
// The tail read before the last step.
BarFrame load_market_data_tail_impl(std::string_view symbol, std::string_view period,
                                    int64_t max_rows = kDefaultTailRows, const MarketDataSource& source = {});
// The tail read with repeated bar times removed (last row kept) and nothing cut by time, for a
// replay driver that builds a sandbox's scenario from the market data.
BarFrame load_market_data_raw(std::string_view symbol, std::string_view period, int64_t max_rows = kDefaultTailRows,
                              const MarketDataSource& source = {});

// Source rows the tail reads from the table serving a period of `minutes` (budget already >= 30),
// and the realtime minutes it reads instead when that table cannot be read.
int64_t tail_source_rows(int minutes, int64_t budget);
int64_t tail_fallback_rows(int minutes, int64_t budget);
// The timing line of a tail load that took `seconds`: "[slow-load] <symbol> <period> rows=<n>
// <seconds, one decimal>s", or nothing when the load took 3.0 s or less.
std::optional<std::string> slow_load_line(std::string_view symbol, std::string_view period, std::size_t rows,
                                          double seconds);

// ---- period and trading-day bars --------------------------------------------------------------

// Bars of `minutes` minutes: the market table serving the period (1-minute below 15 minutes,
// 15-minute from 15 on) from the start, completed CSV-first from the canonical 1-minute file when
// the table does not reach back to the start (the CSV reduced to the table's bar length first),
// then resampled when the period differs from the table's. Progress 76 once the sources are merged,
// 88 after resampling. MarketDataNotFoundError "No <minutes>m market bars for <SYMBOL>" when no
// source has a bar; MarketDatabaseError instead when the table's file cannot be read and the CSV
// gives nothing. `minutes` of 1 or less gives the combined 1-minute history as it comes.
BarFrame load_market_period_bars(std::string_view symbol, int minutes, const StartTime& start_datetime = {},
                                 const ProgressCallback& progress_callback = {});
// The daily table's bars from the start, as stored; progress 88. The table reader's not-found
// errors pass through.
BarFrame load_market_trading_day_bars(std::string_view symbol, const StartTime& start_datetime = {},
                                      const ProgressCallback& progress_callback = {});
// Whether `table_name` is a table (not a view or index) of the open database; the name is bound.
bool market_table_exists(support::Database& conn, std::string_view table_name);

// ---- data bounds ------------------------------------------------------------------------------

inline constexpr double BOUNDS_TTL_SECONDS = 600.0;

// First and last calendar day ("YYYY-MM-DD") held by the market-history table serving `period`,
// over all symbols; nothing when they cannot be found. Never raises. Answers, nothing included,
// are kept per table and served while younger than 600 s.
std::optional<std::pair<std::string, std::string>> market_data_bounds(std::string_view period);

// The monotonic clock the bounds cache measures ages with; an empty function restores steady_clock.
void set_bounds_clock_for_testing(std::function<std::chrono::steady_clock::time_point()> clock);

}  // namespace orrery::marketdata
