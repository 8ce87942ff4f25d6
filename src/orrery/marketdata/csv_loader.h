#pragma once
// Market-data loading, first half: the read-only SQLite sources and their routing, the stored
// market-history bar tables, the user's canonical 1-minute CSV files with their slice cache, the
// combination of both into one 1-minute history, bar-table cleaning, and the contract a main
// series follows now.
//
// Sources:
// - market history: "market_1m.sqlite3", "market_15m.sqlite3", "market_1d.sqlite3" in the
//   database folder, written only by the data-pack import (which may run while loads read);
// - realtime 1-minute bars and latest ticks: written continuously by the background collector;
// - canonical CSV files: one "<SYMBOL>.csv" per symbol in DATA_1M_DIR, never written here.
// Every connection opened here is read-only, belongs to its caller and is closed after the call.
//
// Failure paths of the loaders return an empty BarFrame (no rows, no columns); callers test
// emptiness by row count. The market-history reader raises MarketDataNotFoundError for a missing
// file, table or symbol, so that callers can tell missing data from a broken database.
//
// The process-wide caches here (live configuration, main contract, latest bucket, CSV first bar)
// take one short lock per lookup or store and never hold it across file or database access; two
// threads computing the same entry at once is harmless (the later store wins). They start afresh
// when the process state is reset (support::reset_process_state).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery/frame/bar_frame.h"
#include "orrery/marketdata/market_data_source.h"
#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"
#include "orrery/support/naive_time.h"
#include "orrery/support/sqlite.h"

namespace orrery::marketdata {

using frame::BarFrame;
using frame::ColumnError;
using support::NaiveTime;

// Progress in whole percent, 0..100.
using ProgressCallback = std::function<void(int)>;

// Missing market-history data: a database file, a bar table, or bars of a symbol. The messages are
// the fixed English texts "Market database not found: <path>", "<table> table is missing" and
// "No market bars for <SYMBOL>".
class MarketDataNotFoundError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// A canonical CSV file that cannot be read as a whole (unreadable, empty, missing a column, not
// UTF-8, a row with more fields than the header, an unterminated quote). The message names the
// file and, where there is one, the line.
class CsvFormatError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// A start time handed to the loaders: a time, a text, or nothing.
class StartTime {
public:
    StartTime() = default;
    StartTime(std::nullopt_t) {}
    StartTime(NaiveTime time);  // not-a-time counts as nothing
    StartTime(std::optional<NaiveTime> time);
    StartTime(std::string text) : text_(std::move(text)), has_text_(true) {}
    StartTime(const char* text) : StartTime(std::string(text)) {}

    bool given() const { return time_.has_value() || has_text_; }
    // The time: the given time, or the text read by `parse_datetime_text`; nothing when none was
    // given or the text cannot be read.
    std::optional<NaiveTime> parsed() const;
    // The text as given (only for a text start).
    const std::string& text() const { return text_; }
    bool is_text() const { return has_text_; }

private:
    std::optional<NaiveTime> time_;
    std::string text_;
    bool has_text_ = false;
};

// ================================================================================================
// Sources and read-only connections

// PROJECT_DIR/数据库/realtime_market.sqlite3, the former single realtime database.
std::filesystem::path legacy_realtime_db_path();

// `path` when that file exists; else `fallback` when given and existing; else `path`.
std::filesystem::path readable_path(const std::filesystem::path& path,
                                    const std::optional<std::filesystem::path>& fallback = std::nullopt);
// Read-only connection: a percent-encoded "file:" URI with "mode=ro" (never "immutable": the
// market-history files may be written by a data-pack import while loads read, and the realtime
// files by the collector), busy timeout 2000 ms, then "PRAGMA query_only=ON",
// "PRAGMA temp_store=MEMORY", "PRAGMA cache_size=-131072", "PRAGMA mmap_size=536870912".
// A file that cannot be opened raises support::SqliteError; nothing is ever created.
support::Database open_read_connection(const std::filesystem::path& path);
// OR_REPLAY_SANDBOX_DIR when set and not empty, read at each call.
std::optional<std::filesystem::path> sandbox_box();
// The realtime 1-minute bars file: outside a sandbox REALTIME_1M_DB_PATH, else the legacy file when
// that one exists; inside a sandbox the source's realtime_db_path when it exists, else
// "realtime.sqlite3" in the sandbox folder (never a real realtime file).
std::filesystem::path realtime_db_for_read(const MarketDataSource& source = {});
// The latest-ticks file: the sandbox's realtime file inside a sandbox, else REALTIME_TICK_DB_PATH.
std::filesystem::path tick_db_for_read(const MarketDataSource& source = {});
support::Database open_realtime_read_connection(const MarketDataSource& source = {});
support::Database open_market_history_connection(const std::filesystem::path& path);

// The source clock's current time inside a replay sandbox; nothing outside a sandbox or when the
// clock fails.
std::optional<NaiveTime> sandbox_time_cut(const MarketDataSource& source = {});

// ================================================================================================
// Symbol listing

// The codes of LIQUID_SYMBOLS, in that order, that have rows in `market_bars_1m`.
std::vector<std::string> list_symbols();
// The same codes as a set; empty when the database is missing, lacks the table or fails.
std::set<std::string> symbols_in_market_database();

// ================================================================================================
// Time parsing, merging bars that share a time, progress, product root

// One time text: blanks trimmed, then the strict "%Y-%m-%d %H:%M:%S", then the lenient forms of
// NaiveTime::parse; not-a-time for empty or unreadable text.
NaiveTime parse_datetime_text(std::string_view text);
// A column of time texts (an absent value is missing), element by element as above.
std::vector<NaiveTime> parse_datetime(std::span<const std::optional<std::string>> texts);
std::vector<NaiveTime> parse_datetime(std::span<const std::string> texts);

// Unique times: the frame itself when its times are unique; else rows repeating an earlier row in
// every column are dropped (order kept) and, when times still repeat, rows sharing a time are
// merged (open first, high max, low min, close last, volume sum, position last, amount sum, symbol
// and exchange last; other columns dropped; rows without a time dropped), ascending by time.
BarFrame deduplicate_datetime(BarFrame df);

// Hands `value`, truncated toward zero and clamped to 0..100, to `callback` when there is one.
void emit_progress(const ProgressCallback& callback, double value);

// Leading letters of the upper-cased symbol after every "9999" is removed ("NI" for ni2609 and
// NI9999, "SHFE" for SHFE.ni2609, "" for 9999). Not the configuration's market::symbol_root.
std::string symbol_root(std::string_view symbol);

// ================================================================================================
// Bar-table normalisation and the CSV-primary merge

// A cleaned copy: `datetime` as times (text read as a time, unreadable = missing), the price,
// volume, position and amount columns that exist as numbers (unreadable = missing), rows without
// time, open, high, low or close dropped, stable-sorted oldest first. ColumnError naming the
// column when `datetime`, `open`, `high`, `low` or `close` is missing.
BarFrame normalize_market_dataframe(const BarFrame& df);
// The same on a frame handed over, cleaned in place without a copy.
BarFrame normalize_market_dataframe(BarFrame&& df);

// CSV rows win at every time they hold; database rows fill every other time. An empty side gives
// the other side unchanged.
BarFrame combine_csv_primary(const BarFrame& csv_df, const BarFrame& db_df);

// ================================================================================================
// Market-history table bars

enum class MarketTable { Bars1m, Bars15m, Bars1d };
// "market_bars_1m", "market_bars_15m", "market_bars_1d": the only names put into SQL text.
std::string_view table_name(MarketTable table);

struct MarketSource {
    std::filesystem::path db_path;
    MarketTable table = MarketTable::Bars1m;
    int minutes = 1;  // bar length of the table
};
// Below 15 minutes the 1-minute table, from 15 minutes on the 15-minute table.
MarketSource source_for_minutes(int minutes);

// Largest modification time (seconds) of the three market-history files; a missing file counts 0.
double market_table_mtime();

// Start of the period bucket holding the newest stored bar of the symbol; nothing for a period
// without minutes, a missing file or no readable bars. Cached against market_table_mtime().
std::optional<NaiveTime> latest_market_bucket_time(std::string_view symbol, std::string_view period,
                                                   const MarketDataSource& source = {});

// One symbol's bars from one table: the newest `limit` bars (cut at the sandbox clock inside a
// sandbox), or everything from `start_datetime` on, or everything; ascending and normalised.
// An empty symbol gives the empty frame without touching any file. MarketDataNotFoundError for a
// missing file, table or symbol; other database errors pass through. With a progress callback and
// no limit the rows are read in chunks of 80000, reporting min(72, 18 + 9 * chunk), then 72.
BarFrame load_market_table_bars(std::string_view symbol, const std::filesystem::path& db_path,
                                MarketTable table, std::optional<int64_t> limit = std::nullopt,
                                const StartTime& start_datetime = {},
                                const ProgressCallback& progress_callback = {}, const MarketDataSource& source = {});
BarFrame load_market_1m_bars(std::string_view symbol, std::optional<int64_t> limit = std::nullopt,
                             const StartTime& start_datetime = {},
                             const ProgressCallback& progress_callback = {}, const MarketDataSource& source = {});

// ================================================================================================
// Year cut-off and combined 1-minute bars

// Newest stored bar of the symbol in the database serving `period` (periods with minutes by
// source_for_minutes, every other period or none the daily table); nothing when the symbol is empty,
// the file is missing or no row is found. A failing query (a missing table) raises.
std::optional<NaiveTime> latest_market_datetime(std::string_view symbol,
                                                std::optional<std::string_view> period = std::nullopt);
// Newest stored bar moved back by max(1, round-half-even(years * 12)) calendar months; nothing for
// no or zero years, or without a newest bar.
std::optional<NaiveTime> cutoff_for_years(std::string_view symbol, std::optional<std::string_view> period,
                                          std::optional<double> years);
// The 1-minute market history from `start_datetime` on, completed from the canonical CSV file
// whenever the database holds no bar exactly at the start; the CSV row wins at every time it has.
BarFrame load_combined_1m_bars(std::string_view symbol, const StartTime& start_datetime = {},
                               const ProgressCallback& progress_callback = {});

// ================================================================================================
// Canonical 1-minute CSV files and slice cache

inline constexpr std::size_t CSV_READ_CHUNK_ROWS = 220000;
inline constexpr std::size_t CSV_PROBE_CHUNK_ROWS = 80000;

// DATA_1M_DIR/<SYMBOL>.csv (the file need not exist).
std::filesystem::path csv_1m_path(std::string_view symbol);
// RUNTIME_DIR/cache/csv-1m-slices.
std::filesystem::path csv_1m_slice_cache_dir();
// "<SYMBOL>_<YYYYMMDD>.bin" for a cut-off, "<SYMBOL>_all.bin" without, in the slice folder.
std::filesystem::path csv_slice_cache_path(std::string_view symbol, std::optional<NaiveTime> cutoff);
// "<modification time: seconds>.<nanoseconds, 9 digits>-<size in bytes>-<SHA-1 of the file's first
// and last 64 KiB, hex>"; empty when the file's status or blocks cannot be read.
std::string csv_file_fingerprint(const std::filesystem::path& path);

// Time of the first valid row (time and four prices readable) in file order; nothing for a missing
// or unusable file. Memoised per symbol for the whole process.
std::optional<NaiveTime> csv_first_bar_time(std::string_view symbol);
// Whether a 1-minute load from `start_datetime` needs the CSV file, given the database rows
// `db_df` loaded for the same start.
bool should_include_csv_history(std::string_view symbol, const StartTime& start_datetime,
                                const BarFrame& db_df);
// The CSV rows at or after the start, merged per time and normalised, or the empty frame. A
// file that cannot be read as a whole, or not in the memory there is, gives the empty frame (the
// reason is logged); a slice file that covers the start and matches the CSV's fingerprint is
// served instead of parsing, from the start on. A parsed file's slice is written in the
// background after the rows are returned (csv_slice_cache.h).
BarFrame load_csv_1m_bars(std::string_view symbol, const StartTime& start_datetime = {},
                          const ProgressCallback& progress_callback = {});

// What `read_canonical_csv` reads.
struct CsvReadOptions {
    std::optional<NaiveTime> cutoff;            // keep rows at or after it
    std::size_t chunk_rows = CSV_READ_CHUNK_ROWS;
    ProgressCallback progress_callback;         // min(68, 12 + 4 * chunk) per chunk with rows
    // Pieces parsed at once: 0 chooses by the file's size and the processors this process may
    // use (one piece per MiB, at most one per processor); tests give a number.
    std::size_t threads = 0;
};
// Reads the nine columns of a canonical CSV file in chunks: rows before the cut-off and rows
// without a readable time or price are skipped (a time outside the range of the time type counts
// as unreadable); volume, position and amount may be missing. The rows come in file order,
// neither merged nor sorted; columns datetime, symbol, open, high, low, close, volume, position,
// amount. CsvFormatError when the file cannot be read as a whole. The file is parsed in pieces
// on several threads; rows, errors, line numbers and progress are those of the record-by-record
// reader below, which also reads files holding quoted fields.
BarFrame read_canonical_csv(const std::filesystem::path& path, const CsvReadOptions& options = {});
// The same, one record after the other on the calling thread with a 4 MiB buffer.
BarFrame read_canonical_csv_streaming(const std::filesystem::path& path, const CsvReadOptions& options = {});
// The first valid row's time (datetime, open, high, low, close readable), reading the five columns
// in chunks of `chunk_rows` and stopping there; nothing when no row is valid. CsvFormatError as above.
std::optional<NaiveTime> probe_canonical_csv(const std::filesystem::path& path,
                                             std::size_t chunk_rows = CSV_PROBE_CHUNK_ROWS);

// ================================================================================================
// Current main contract and realtime caches
//
// The main-contract resolver (main_contract_resolver.h) owns orrery::marketdata::
// current_main_contract_for_symbol, TQSDK_CONFIG_PATH and MAIN_CONTRACT_CACHE_TTL_SECONDS; this
// module asks that resolver first and adds a fallback of its own, so its function of the same name
// lives in the nested namespace csv_loader.

// The parsed account configuration (config/tqsdk.local.json), read again only when its
// modification time changes; an empty object when the file is missing or unusable (a byte-order
// mark included). Shared and read-only. A reload or a vanished file empties the live-symbol cache.
std::shared_ptr<const Json> load_live_config_cached();

namespace csv_loader {
// For a main symbol ("NI9999", any case, blanks trimmed) the dated contract it follows now: the
// resolver's answer, else the latest tick of the product with the largest open interest (then
// volume, then stamp), else the configured mapping or symbol list; the empty text when nothing is
// known (remembered for up to 3.0 s while the tick database is unchanged). Any other symbol comes
// back trimmed. A misshapen `main_contracts` or `symbols` entry of the configuration raises.
std::string current_main_contract_for_symbol(std::string_view symbol, const MarketDataSource& source = {});
}  // namespace csv_loader

// The written forms under which the realtime 1-minute store may hold the symbol's bars: for a main
// symbol its current contract alone; else the configured `symbols` entries equal to it in upper
// case, or the trimmed text and its lower-case form.
std::vector<std::string> live_symbols_for_main(std::string_view symbol, const MarketDataSource& source = {});

// How long the realtime merge's latest-bar cache serves an entry.
inline constexpr double LATEST_BAR_CACHE_TTL_SECONDS = 0.65;

// Empties the live-symbol, latest-bar, latest-bucket and main-contract caches of this module, then
// the resolver's and the main chain's caches. The configuration and CSV first-bar caches stay.
void clear_realtime_market_caches();

// Registers the emptying of the realtime merge's latest-bar cache, which lives with that merge,
// so that `clear_realtime_market_caches` empties it too (right after the live-symbol cache).
void register_latest_bar_cache_clearer(std::function<void()> clear);

}  // namespace orrery::marketdata
