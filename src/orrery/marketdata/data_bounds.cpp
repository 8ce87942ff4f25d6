// First and last stored day of the market-history table serving a chart period.
#include "orrery/market/products.h"
#include "orrery/marketdata/csv_loader_internal.h"
#include "orrery/marketdata/market_data.h"
#include "orrery/marketdata/steady_clock_hook.h"
#include "orrery/support/paths.h"
#include "orrery/support/sqlite.h"

namespace orrery::marketdata {

namespace {

using SteadyClock = std::chrono::steady_clock;
using Bounds = std::optional<std::pair<std::string, std::string>>;

struct BoundsEntry {
    SteadyClock::time_point stamp;
    Bounds bounds;
};

struct BoundsCache {
    internal::EpochMap<std::string, BoundsEntry> entries;
    internal::SteadyClockHook clock;
};

BoundsCache& bounds_cache() {
    static BoundsCache cache;
    return cache;
}

// The datetime text at one end of the table's time order; nothing for no row or a null or empty
// value. Texts that read as no time (such as "9999-12-31 23:59:59", outside the range of times) are
// passed over: they are no bar times.
std::optional<std::string> end_value(support::Database& db, MarketTable table, bool newest) {
    const std::string sql = fmt::format("SELECT datetime FROM {} ORDER BY datetime{}", table_name(table),
                                        newest ? " DESC" : "");
    support::Statement stmt(db, sql);
    while (stmt.step()) {
        if (stmt.is_null(0)) return std::nullopt;
        std::string text = stmt.column_text(0);
        if (text.empty()) return std::nullopt;
        if (parse_datetime_text(text).valid()) return text;
    }
    return std::nullopt;
}

Bounds query_bounds(const std::filesystem::path& db_path, MarketTable table) {
    try {
        // Read-only URI without "immutable" and without pragmas; the driver's usual 5 s wait.
        support::ReadOnlyOptions options;
        options.immutable = false;
        options.busy_timeout_ms = 5000;
        options.query_only = false;
        options.temp_store_memory = false;
        options.large_cache = false;
        support::Database db = support::open_read_only(db_path, options);
        const std::optional<std::string> first = end_value(db, table, false);
        const std::optional<std::string> last = end_value(db, table, true);
        db.close();
        if (!first || !last) return std::nullopt;
        return std::make_pair(first->substr(0, 10), last->substr(0, 10));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::pair<std::string, std::string>> market_data_bounds(std::string_view period) {
    MarketSource source{support::paths().MARKET_1D_DB_PATH, MarketTable::Bars1d, 0};
    if (const std::optional<int> minutes = market::period_to_minutes(period)) source = source_for_minutes(*minutes);
    const std::string key(table_name(source.table));

    BoundsCache& cache = bounds_cache();
    const SteadyClock::time_point now = cache.clock.now();
    const auto ttl = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(BOUNDS_TTL_SECONDS));
    if (const std::optional<BoundsEntry> entry = cache.entries.get(key); entry && now - entry->stamp < ttl) {
        return entry->bounds;
    }
    Bounds bounds = query_bounds(source.db_path, source.table);
    cache.entries.put(key, BoundsEntry{now, bounds});
    return bounds;
}

void set_bounds_clock_for_testing(std::function<std::chrono::steady_clock::time_point()> clock) {
    bounds_cache().clock.set(std::move(clock));
}

}  // namespace orrery::marketdata
