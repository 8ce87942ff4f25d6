// Period bars from the market-history tables, completed from the canonical 1-minute CSV files,
// and trading-day bars as stored.
#include <exception>

#include <fmt/format.h>

#include "orrery/marketdata/market_data.h"
#include "orrery/frame/resample.h"
#include "orrery/support/paths.h"
#include "orrery/support/sqlite.h"
#include "orrery/support/utf8.h"

namespace orrery::marketdata {

using frame::BarFrame;
using frame::resample_minutes;

BarFrame load_market_period_bars(std::string_view symbol, int minutes, const StartTime& start_datetime,
                                 const ProgressCallback& progress_callback) {
    const std::string sym = support::ascii_upper(symbol);
    if (minutes <= 1) return load_combined_1m_bars(sym, start_datetime, progress_callback);

    const MarketSource source = source_for_minutes(minutes);
    BarFrame bars;
    std::exception_ptr damage;
    try {
        bars = load_market_table_bars(sym, source.db_path, source.table, std::nullopt, start_datetime,
                                      progress_callback);
    } catch (const MarketDatabaseError&) {
        // A file that cannot be read: the CSV may stand in; without it the damage is the answer.
        damage = std::current_exception();
    } catch (const std::exception&) {
        // A missing file, table or symbol, or a failing progress callback: the period is then
        // built from the canonical CSV alone.
        bars = BarFrame();
    }

    bool csv_rows = false;
    if (should_include_csv_history(sym, start_datetime, bars)) {
        BarFrame csv = load_csv_1m_bars(sym, start_datetime, progress_callback);
        if (!csv.empty()) {
            csv_rows = true;
            if (source.minutes != 1) csv = resample_minutes(csv, source.minutes);
            bars = combine_csv_primary(csv, bars);
        }
    }
    if (damage) report_market_damage(damage, !csv_rows, "CSV 文件");
    emit_progress(progress_callback, 76);

    const auto not_found = [&] {
        return MarketDataNotFoundError(fmt::format("No {}m market bars for {}", minutes, sym));
    };
    if (bars.empty()) throw not_found();
    if (minutes == source.minutes) return bars;

    BarFrame resampled = resample_minutes(bars, minutes);
    emit_progress(progress_callback, 88);
    if (resampled.empty()) throw not_found();
    return normalize_market_dataframe(std::move(resampled));
}

BarFrame load_market_trading_day_bars(std::string_view symbol, const StartTime& start_datetime,
                                      const ProgressCallback& progress_callback) {
    const std::string sym = support::ascii_upper(symbol);
    BarFrame bars = load_market_table_bars(sym, support::paths().MARKET_1D_DB_PATH, MarketTable::Bars1d, std::nullopt,
                                           start_datetime, progress_callback);
    emit_progress(progress_callback, 88);
    return bars;
}

bool market_table_exists(support::Database& conn, std::string_view table_name) {
    support::Statement stmt(conn, "SELECT 1 FROM sqlite_master WHERE type='table' AND name = ?");
    stmt.bind(1, table_name);
    return stmt.step();
}

}  // namespace orrery::marketdata
