#pragma once
// Realtime 1-minute bars: the rows the background collector keeps in `realtime_bars_1m`, read
// under every written form of a symbol's code, and their joining to bar frames built from the
// slower history sources.
//
// Nothing here removes repeated bar times or cuts bars later than the present moment: the
// market-data front door does both for what it returns. Every call opens and closes its own
// read-only connection; database errors reach the caller after the connection is closed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orrery/frame/bar_frame.h"
#include "orrery/marketdata/csv_loader.h"

namespace orrery::marketdata {

using frame::BarFrame;
using frame::ColumnError;
using support::NaiveTime;

// Newest `limit` rows (oldest first), the rows at or after the start, or all rows of the symbol.
// A main continuous series reads the dated contract it follows now; any other code reads each
// written form under which the store may hold it (see live_symbols_for_main).
//
// Columns symbol, exchange, datetime, open, high, low, close, volume, position, amount; values that
// are not times or numbers are missing, rows without a time or one of the four prices are
// dropped, ascending by time. A minute stored under two letter cases of one code is one bar: the
// row of the canonical form (the configured subscription's form, else the exchange's case) is
// kept, and a limit counts minutes, not stored rows.
//
// No symbol to look for, or no realtime database file: the empty frame without columns. A start
// text that cannot be read as a time raises orrery::Error.
BarFrame load_realtime_1m_bars(std::string_view symbol, std::optional<int64_t> limit = std::nullopt,
                               const StartTime& start_datetime = {}, const MarketDataSource& source = {});
// The newest `limit` rows, oldest first.
BarFrame latest_realtime_1m_bars(std::string_view symbol, int64_t limit = 240, const MarketDataSource& source = {});

// The newest bar of a symbol at a chart period. At "1" it is the newest stored minute; at a longer
// period the newest bucket of resample_minutes over the newest max(8, minutes + 4) minutes, which
// may still be forming. Missing numbers are NaN, missing texts empty.
struct LatestBar {
    NaiveTime datetime;
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    double volume = 0.0;
    double position = 0.0;
    double amount = 0.0;
    std::string symbol;
    std::string exchange;

    friend bool operator==(const LatestBar&, const LatestBar&) = default;
};

// Nothing for a period that has no minutes (the trading-day period among them; nothing is cached
// then), for a symbol without realtime bars, or without a realtime database. Answers, none
// included, are kept per (upper-case symbol, period) and served while at most
// LATEST_BAR_CACHE_TTL_SECONDS old, counted from the clock reading taken before the read.
std::optional<LatestBar> latest_realtime_market_bar(std::string_view symbol, std::string_view period,
                                                   const MarketDataSource& source = {});

// Realtime minutes added to a 1-minute history wherever it has no bar with the same start time;
// a realtime minute whose time the history has is discarded, even with other values; no history
// bar is replaced. `realtime_limit` reads only the newest rows of the store. `df` itself when the
// store has nothing for the symbol; the realtime rows alone when `df` has no rows or no datetime.
BarFrame append_realtime_bars(const BarFrame& df, std::string_view symbol,
                              std::optional<int64_t> realtime_limit = std::nullopt, const MarketDataSource& source = {});

// Refreshes a loaded frame of a minute period with the realtime bars, resampled to the period.
// With B, the start of the period bucket of the symbol's newest market-history bar: realtime bars
// after B replace the frame's bars at their times or are added; those at or before B only fill
// times the frame lacks. Without B: realtime bars only fill missing times. `df` itself when it has
// no rows, the period has no minutes, or the store has nothing. ColumnError when a frame with rows
// has no datetime column.
BarFrame merge_realtime_market_data(const BarFrame& df, std::string_view symbol, std::string_view period,
                                   const MarketDataSource& source = {});

// Empties the latest-bar cache (also done by clear_realtime_market_caches).
void clear_latest_bar_cache();

// The monotonic clock the latest-bar cache measures ages with; tests install their own and pass an
// empty function to restore steady_clock.
void set_latest_bar_clock_for_testing(std::function<std::chrono::steady_clock::time_point()> clock);

}  // namespace orrery::marketdata
