// The SQLite side of market-data loading: which file serves each source, the read-only
// connections, the symbol listing, the market-history bar tables, the newest stored bar with the
// year cut-off, and the combined 1-minute history.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <system_error>

#include <QtGlobal>

#include "orrery/market/products.h"
#include "orrery/marketdata/csv_loader.h"
#include "orrery/marketdata/csv_loader_internal.h"
#include "orrery/marketdata/market_data.h"
#include "orrery/support/log.h"
#include "orrery/support/paths.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::marketdata {

using frame::BarFrame;
namespace col = frame::col;
using support::NaiveTime;

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMarketReadChunkRows = 80000;

bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

std::string upper_symbol(std::string_view symbol) { return support::ascii_upper(symbol); }

bool has_table(support::Database& db, std::string_view table) {
    support::Statement stmt(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
    stmt.bind(1, table);
    return stmt.step();
}

// Columns read from a market-history table, in this order.
constexpr std::array<std::string_view, 7> kPriceColumns = {col::kOpen,   col::kHigh,   col::kLow,   col::kClose,
                                                           col::kVolume, col::kPosition, col::kAmount};

struct BarRows {
    std::vector<std::string> symbols;
    std::vector<NaiveTime> times;
    std::array<std::vector<double>, kPriceColumns.size()> values;

    std::size_t size() const { return times.size(); }

    void append(support::Statement& stmt) {
        symbols.push_back(stmt.column_text(0));
        times.push_back(parse_datetime_text(stmt.column_text(1)));
        for (std::size_t i = 0; i < values.size(); ++i) values[i].push_back(internal::column_number(stmt, static_cast<int>(i) + 2));
    }

    BarFrame to_frame() && {
        BarFrame frame;
        frame.set_texts(col::kSymbol, std::move(symbols));
        frame.set_times(std::move(times));
        for (std::size_t i = 0; i < values.size(); ++i) frame.set_numbers(kPriceColumns[i], std::move(values[i]));
        return frame;
    }
};

// Runs a read of the market-history file `path`; an SQLite failure becomes MarketDatabaseError,
// naming the file, and the read connections' 2-second wait only when it was waited out.
template <class Work>
auto reading_market_file(const fs::path& path, Work&& work) -> decltype(work()) {
    const auto started = std::chrono::steady_clock::now();
    try {
        return work();
    } catch (const MarketDatabaseError&) {
        throw;
    } catch (const support::SqliteError& error) {
        throw MarketDatabaseError(error, path, std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(1900));
    }
}

std::string select_bars_sql(MarketTable table, std::string_view where_and_order) {
    return fmt::format("SELECT symbol, datetime, open, high, low, close, volume, position, amount FROM {} {}",
                       table_name(table), where_and_order);
}

}  // namespace

MarketDatabaseError::MarketDatabaseError(const support::SqliteError& cause, const fs::path& path, bool waited_out)
    : support::SqliteError(cause.extended_code(),
                           support::sqlite_failure_text(cause, "行情数据库", path,
                                                        waited_out ? std::optional<int>(2) : std::nullopt)) {}

// ---- sources and connections -------------------------------------------------------------------------

fs::path legacy_realtime_db_path() { return support::paths().PROJECT_DIR / "数据库" / "realtime_market.sqlite3"; }

fs::path readable_path(const fs::path& path, const std::optional<fs::path>& fallback) {
    if (file_exists(path)) return path;
    if (fallback && file_exists(*fallback)) return *fallback;
    return path;
}

support::Database open_read_connection(const fs::path& path) {
    support::ReadOnlyOptions options;
    options.immutable = false;
    options.busy_timeout_ms = 2000;
    options.query_only = true;
    options.temp_store_memory = true;
    options.large_cache = true;
    return support::open_read_only(path, options);
}

std::optional<fs::path> sandbox_box() {
    const char* value = std::getenv(support::REPLAY_SANDBOX_ENV);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return fs::path(value);
}

fs::path realtime_db_for_read(const MarketDataSource& source) {
    const std::optional<fs::path> box = sandbox_box();
    if (!box) return readable_path(support::paths().REALTIME_1M_DB_PATH, legacy_realtime_db_path());
    try {
        const fs::path configured = source.realtime_db();
        if (!configured.empty() && file_exists(configured)) return configured;
    } catch (...) {
        // An unreadable runtime record means no usable path: the sandbox's own file serves.
    }
    return *box / "realtime.sqlite3";
}

fs::path tick_db_for_read(const MarketDataSource& source) {
    if (sandbox_box()) return realtime_db_for_read(source);
    return support::paths().REALTIME_TICK_DB_PATH;
}

support::Database open_realtime_read_connection(const MarketDataSource& source) {
    return open_read_connection(realtime_db_for_read(source));
}

support::Database open_market_history_connection(const fs::path& path) { return open_read_connection(path); }

std::optional<NaiveTime> sandbox_time_cut(const MarketDataSource& source) {
    if (!sandbox_box()) return std::nullopt;
    try {
        const NaiveTime now = source.now();
        if (now.is_nat()) return std::nullopt;
        return now;
    } catch (...) {
        return std::nullopt;
    }
}

// ---- symbol listing ----------------------------------------------------------------------------------

std::set<std::string> symbols_in_market_database() {
    const fs::path path = support::paths().MARKET_1M_DB_PATH;
    if (!fs::exists(path)) return {};
    std::set<std::string> found;
    try {
        support::Database db = open_market_history_connection(path);
        if (!has_table(db, table_name(MarketTable::Bars1m))) return {};
        support::Statement probe(db, "SELECT 1 FROM market_bars_1m WHERE symbol = ? LIMIT 1");
        for (std::string_view code : market::LIQUID_SYMBOLS) {
            probe.reset();
            probe.bind(1, code);
            if (probe.step()) found.emplace(code);
        }
    } catch (const support::SqliteError&) {
        return {};
    }
    return found;
}

std::vector<std::string> list_symbols() {
    const std::set<std::string> present = symbols_in_market_database();
    std::vector<std::string> out;
    for (std::string_view code : market::LIQUID_SYMBOLS) {
        if (present.contains(std::string(code))) out.emplace_back(code);
    }
    return out;
}

// ---- market-history table bars -----------------------------------------------------------------------

std::string_view table_name(MarketTable table) {
    switch (table) {
        case MarketTable::Bars1m: return "market_bars_1m";
        case MarketTable::Bars15m: return "market_bars_15m";
        case MarketTable::Bars1d: return "market_bars_1d";
    }
    throw orrery::Error("未知的行情表");
}

MarketSource source_for_minutes(int minutes) {
    const support::Paths& paths = support::paths();
    if (minutes < 15) return {paths.MARKET_1M_DB_PATH, MarketTable::Bars1m, 1};
    return {paths.MARKET_15M_DB_PATH, MarketTable::Bars15m, 15};
}

double market_table_mtime() {
    const support::Paths& paths = support::paths();
    double latest = 0.0;
    for (const fs::path* path : {&paths.MARKET_1M_DB_PATH, &paths.MARKET_15M_DB_PATH, &paths.MARKET_1D_DB_PATH}) {
        std::error_code ec;
        const bool exists = fs::exists(*path, ec);
        if (ec) return 0.0;
        if (!exists) continue;
        const std::optional<double> mtime = internal::file_mtime_seconds(*path);
        if (!mtime) return 0.0;
        latest = std::max(latest, *mtime);
    }
    return latest;
}

BarFrame load_market_table_bars(std::string_view symbol, const fs::path& db_path, MarketTable table,
                                std::optional<int64_t> limit, const StartTime& start_datetime,
                                const ProgressCallback& progress_callback, const MarketDataSource& source) {
    const std::string sym = upper_symbol(symbol);
    if (sym.empty()) return {};
    if (!file_exists(db_path)) {
        throw MarketDataNotFoundError("Market database not found: " + db_path.string());
    }

    BarRows rows = reading_market_file(db_path, [&] {
        support::Database db = open_market_history_connection(db_path);
        if (!has_table(db, table_name(table))) {
            throw MarketDataNotFoundError(std::string(table_name(table)) + " table is missing");
        }

        support::Statement stmt;
        if (limit) {
            if (const std::optional<NaiveTime> cut = sandbox_time_cut(source)) {
                stmt = db.prepare(select_bars_sql(table, "WHERE symbol = ? AND datetime <= ? ORDER BY datetime DESC LIMIT ?"));
                stmt.bind_all(sym, cut->to_string().substr(0, 19), *limit);
            } else {
                stmt = db.prepare(select_bars_sql(table, "WHERE symbol = ? ORDER BY datetime DESC LIMIT ?"));
                stmt.bind_all(sym, *limit);
            }
        } else if (start_datetime.given()) {
            const std::optional<NaiveTime> start = start_datetime.parsed();
            const std::string bound = start ? start->to_string() : start_datetime.text();
            stmt = db.prepare(select_bars_sql(table, "WHERE symbol = ? AND datetime >= ? ORDER BY datetime"));
            stmt.bind_all(sym, bound);
        } else {
            stmt = db.prepare(select_bars_sql(table, "WHERE symbol = ? ORDER BY datetime"));
            stmt.bind_all(sym);
        }

        BarRows rows;
        if (progress_callback && !limit) {
            int chunk = 0;
            bool more = true;
            while (more) {
                std::size_t in_chunk = 0;
                while (in_chunk < kMarketReadChunkRows && (more = stmt.step())) {
                    rows.append(stmt);
                    ++in_chunk;
                }
                if (in_chunk == 0) break;
                ++chunk;
                emit_progress(progress_callback, std::min(72, 18 + 9 * chunk));
            }
            emit_progress(progress_callback, 72);
        } else {
            while (stmt.step()) rows.append(stmt);
        }
        stmt = support::Statement();
        db.close();
        return rows;
    });

    if (rows.size() == 0) throw MarketDataNotFoundError("No market bars for " + sym);
    return normalize_market_dataframe(std::move(rows).to_frame());
}

BarFrame load_market_1m_bars(std::string_view symbol, std::optional<int64_t> limit, const StartTime& start_datetime,
                             const ProgressCallback& progress_callback, const MarketDataSource& source) {
    const std::string sym = upper_symbol(symbol);
    if (sym.empty()) return {};
    return load_market_table_bars(sym, support::paths().MARKET_1M_DB_PATH, MarketTable::Bars1m, limit, start_datetime,
                                  progress_callback, source);
}

namespace {

struct BucketEntry {
    double stamp = 0.0;
    std::optional<NaiveTime> bucket;
};

internal::EpochMap<std::pair<std::string, std::string>, BucketEntry>& bucket_cache() {
    static internal::EpochMap<std::pair<std::string, std::string>, BucketEntry> cache;
    return cache;
}

}  // namespace

namespace internal {
void clear_market_latest_bucket_cache() { bucket_cache().clear(); }
}  // namespace internal

std::optional<NaiveTime> latest_market_bucket_time(std::string_view symbol, std::string_view period,
                                                   const MarketDataSource& data_source) {
    const std::string sym = upper_symbol(symbol);
    const std::optional<int> period_minutes = market::period_to_minutes(period);
    if (!period_minutes) return std::nullopt;
    const int minutes = std::max(1, *period_minutes);
    const MarketSource source = source_for_minutes(minutes);
    if (!file_exists(source.db_path)) return std::nullopt;

    const double stamp = market_table_mtime();
    const std::pair<std::string, std::string> key{sym, std::string(period)};
    if (const std::optional<BucketEntry> cached = bucket_cache().get(key); cached && cached->stamp == stamp) {
        return cached->bucket;
    }

    std::optional<NaiveTime> bucket;
    try {
        const BarFrame bars = source.minutes == 1
                                  ? load_market_1m_bars(sym, 8, {}, {}, data_source)
                                  : load_market_table_bars(sym, source.db_path, source.table, 8, {}, {}, data_source);
        std::optional<NaiveTime> latest;
        if (bars.has_column(col::kDatetime)) {
            for (NaiveTime t : bars.times()) {
                if (t.valid() && (!latest || t > *latest)) latest = t;
            }
        }
        if (latest) bucket = latest->floor(static_cast<int64_t>(minutes) * NaiveTime::kNanosPerMinute);
    } catch (const std::exception&) {
        bucket.reset();
    }
    bucket_cache().put(key, BucketEntry{stamp, bucket});
    return bucket;
}

// ---- newest stored bar and year cut-off --------------------------------------------------------------

std::optional<NaiveTime> latest_market_datetime(std::string_view symbol, std::optional<std::string_view> period) {
    const std::string sym = upper_symbol(symbol);
    MarketSource source{support::paths().MARKET_1D_DB_PATH, MarketTable::Bars1d, 0};
    if (period) {
        if (const std::optional<int> minutes = market::period_to_minutes(*period)) source = source_for_minutes(*minutes);
    }
    if (sym.empty() || !file_exists(source.db_path)) return std::nullopt;
    return reading_market_file(source.db_path, [&]() -> std::optional<NaiveTime> {
        support::Database db = open_market_history_connection(source.db_path);
        // The newest row whose time can be read: a time outside the range of times (such as
        // "9999-12-31 23:59:59") sorts last as text but is no bar time.
        support::Statement stmt(db, fmt::format("SELECT datetime FROM {} WHERE symbol = ? ORDER BY datetime DESC",
                                                table_name(source.table)));
        stmt.bind(1, sym);
        while (stmt.step()) {
            if (stmt.is_null(0)) continue;
            const NaiveTime latest = parse_datetime_text(stmt.column_text(0));
            if (latest.valid()) return latest;
        }
        return std::nullopt;
    });
}

std::optional<NaiveTime> cutoff_for_years(std::string_view symbol, std::optional<std::string_view> period,
                                          std::optional<double> years) {
    if (!years || *years == 0.0) return std::nullopt;
    const std::optional<NaiveTime> latest = latest_market_datetime(symbol, period);
    if (!latest) return std::nullopt;
    if (!std::isfinite(*years)) throw orrery::Error(fmt::format("数据年数无效：{}", support::py_str(*years)));
    const double months = std::max(1.0, support::py_round(*years * 12.0));
    return latest->add_months(-static_cast<int>(std::min(months, 1.0e6)));
}

// ---- combined 1-minute history -----------------------------------------------------------------------

BarFrame load_combined_1m_bars(std::string_view symbol, const StartTime& start_datetime,
                               const ProgressCallback& progress_callback) {
    BarFrame db;
    std::exception_ptr damage;
    try {
        db = load_market_1m_bars(symbol, std::nullopt, start_datetime, progress_callback);
    } catch (const MarketDatabaseError&) {
        damage = std::current_exception();
    } catch (const std::exception&) {
        db = BarFrame();
    }
    if (!should_include_csv_history(symbol, start_datetime, db)) {
        if (damage) std::rethrow_exception(damage);
        return db;
    }
    const BarFrame csv = load_csv_1m_bars(symbol, start_datetime, progress_callback);
    if (damage) report_market_damage(damage, csv.empty(), "CSV 文件");
    return combine_csv_primary(csv, db);
}

void report_market_damage(const std::exception_ptr& damage, bool nothing_in_its_place, std::string_view stand_in) {
    if (nothing_in_its_place) std::rethrow_exception(damage);
    try {
        std::rethrow_exception(damage);
    } catch (const std::exception& error) {
        qCWarning(support::lcMarketData, "%s；这次只用了%s里的K线", error.what(), std::string(stand_in).c_str());
    }
}

}  // namespace orrery::marketdata
