#include "orrery/marketdata/realtime_bars.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/market/products.h"
#include "orrery/marketdata/csv_loader_internal.h"
#include "orrery/frame/resample.h"
#include "orrery/marketdata/steady_clock_hook.h"
#include "orrery/support/sqlite.h"
#include "orrery/support/utf8.h"
#include "orrery/market/main_contracts.h"

namespace orrery::marketdata {

using frame::BarFrame;
using frame::ColumnError;
using frame::ColumnKind;
using frame::resample_minutes;
namespace col = frame::col;
using support::NaiveTime;

namespace fs = std::filesystem;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr std::array<std::string_view, 7> kNumberColumns = {col::kOpen,   col::kHigh,     col::kLow,   col::kClose,
                                                            col::kVolume, col::kPosition, col::kAmount};

// ---- reading -------------------------------------------------------------------------------------

struct RealtimeRows {
    std::vector<std::string> symbols;
    std::vector<std::string> exchanges;
    std::vector<NaiveTime> times;
    std::array<std::vector<double>, kNumberColumns.size()> values;

    void append(support::Statement& stmt) {
        symbols.push_back(stmt.column_text(0));
        exchanges.push_back(stmt.column_text(1));
        times.push_back(parse_datetime_text(stmt.column_text(2)));
        for (std::size_t i = 0; i < values.size(); ++i) values[i].push_back(internal::column_number(stmt, static_cast<int>(i) + 3));
    }

    void reverse() {
        std::reverse(symbols.begin(), symbols.end());
        std::reverse(exchanges.begin(), exchanges.end());
        std::reverse(times.begin(), times.end());
        for (auto& v : values) std::reverse(v.begin(), v.end());
    }

    BarFrame to_frame() && {
        BarFrame frame;
        frame.set_texts(col::kSymbol, std::move(symbols));
        frame.set_texts(col::kExchange, std::move(exchanges));
        frame.set_times(std::move(times));
        for (std::size_t i = 0; i < values.size(); ++i) frame.set_numbers(kNumberColumns[i], std::move(values[i]));
        return frame;
    }
};

bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

// The subscription list of the market-data account settings, as texts.
std::vector<std::string> configured_symbols() {
    std::vector<std::string> out;
    const std::shared_ptr<const Json> config = load_live_config_cached();
    if (!config || !config->is_object()) return out;
    const auto it = config->find("symbols");
    if (it == config->end() || !it->is_array()) return out;
    for (const Json& entry : *it) {
        if (entry.is_string()) out.push_back(entry.get<std::string>());
    }
    return out;
}

// One bar per minute when the store holds a minute under several written forms of the code: the
// canonical form's row is kept, else the row of the form listed first. `frame` is sorted by time.
BarFrame one_row_per_minute(BarFrame frame, std::string_view symbol, const std::vector<std::string>& variants) {
    if (variants.size() < 2 || !frame.has_duplicate_times()) return frame;
    const std::string preferred = market::canonical_contract_text(symbol, configured_symbols());
    auto rank = [&](const std::string& stored) -> std::size_t {
        if (stored == preferred) return 0;
        const auto it = std::find(variants.begin(), variants.end(), stored);
        return 1 + static_cast<std::size_t>(it - variants.begin());
    };
    const std::vector<NaiveTime>& times = frame.times();
    const std::vector<std::string>& stored = frame.texts(col::kSymbol);
    std::vector<std::size_t> keep;
    keep.reserve(frame.rows());
    for (std::size_t begin = 0; begin < frame.rows();) {
        std::size_t end = begin + 1;
        while (end < frame.rows() && times[end] == times[begin]) ++end;
        std::size_t best = begin;
        for (std::size_t i = begin + 1; i < end; ++i) {
            if (rank(stored[i]) < rank(stored[best])) best = i;
        }
        keep.push_back(best);
        begin = end;
    }
    return frame.take(keep);
}

// A frame's bar times as times: a time column as it is, a text column read as times, anything
// else missing. ColumnError when the frame has rows but no datetime column.
std::vector<NaiveTime> bar_times(const BarFrame& df) {
    const std::optional<ColumnKind> kind = df.column_kind(col::kDatetime);
    if (!kind) throw ColumnError(fmt::format("行情数据缺少 {} 列", col::kDatetime));
    if (*kind == ColumnKind::Time) return df.times();
    if (*kind == ColumnKind::Text) return parse_datetime(df.texts(col::kDatetime));
    return std::vector<NaiveTime>(df.rows(), NaiveTime::not_a_time());
}

// A copy of `df` whose datetime column holds times.
BarFrame with_parsed_times(const BarFrame& df) {
    BarFrame out = df;
    if (out.column_kind(col::kDatetime) != ColumnKind::Time) out.set_times(bar_times(df));
    return out;
}

std::unordered_set<int64_t> time_set(const std::vector<NaiveTime>& times) {
    std::unordered_set<int64_t> out;
    out.reserve(times.size());
    for (NaiveTime t : times) {
        if (t.valid()) out.insert(t.nanos());
    }
    return out;
}

// The rows of `current` whose time is not in `replace`, then `additions`.
BarFrame replace_and_add(const BarFrame& current, const std::unordered_set<int64_t>& replace, const BarFrame& additions) {
    if (replace.empty()) return BarFrame::concat(current, additions);
    const std::vector<NaiveTime>& times = current.times();
    std::vector<bool> keep(current.rows());
    for (std::size_t i = 0; i < times.size(); ++i) keep[i] = times[i].is_nat() || !replace.contains(times[i].nanos());
    return BarFrame::concat(current.filter(keep), additions);
}

// Splits the realtime bars (or buckets) at B: those after B (`live`) and those at or before B
// whose time `current` lacks (`fill`); without B every bar whose time `current` lacks is a fill.
// Returns fill rows followed by live rows, and the times of the live rows.
std::pair<BarFrame, std::unordered_set<int64_t>> rows_to_merge(const BarFrame& realtime,
                                                               const std::unordered_set<int64_t>& current_times,
                                                               std::optional<NaiveTime> bucket) {
    const std::vector<NaiveTime>& times = realtime.times();
    std::vector<std::size_t> fill;
    std::vector<std::size_t> live;
    std::unordered_set<int64_t> replace;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const NaiveTime t = times[i];
        if (bucket && t > *bucket) {
            live.push_back(i);
            replace.insert(t.nanos());
        } else if (!current_times.contains(t.nanos())) {
            fill.push_back(i);
        }
    }
    fill.insert(fill.end(), live.begin(), live.end());
    return {realtime.take(fill), std::move(replace)};
}

// ---- latest-bar cache ----------------------------------------------------------------------------

using SteadyClock = std::chrono::steady_clock;

struct LatestBarEntry {
    SteadyClock::time_point stored_at;
    std::optional<LatestBar> bar;
};

struct LatestBarCache {
    internal::EpochMap<std::pair<std::string, std::string>, LatestBarEntry> entries;
    internal::SteadyClockHook clock;
};

LatestBarCache& latest_bar_cache() {
    static LatestBarCache cache;
    static std::once_flag registered;
    std::call_once(registered, [] { register_latest_bar_cache_clearer([] { latest_bar_cache().entries.clear(); }); });
    return cache;
}

double number_at(const BarFrame& frame, std::string_view name, std::size_t row) {
    if (frame.column_kind(name) != ColumnKind::Number) return kNaN;
    return frame.numbers(name)[row];
}

std::string text_at(const BarFrame& frame, std::string_view name, std::size_t row) {
    if (frame.column_kind(name) != ColumnKind::Text) return {};
    return frame.texts(name)[row];
}

LatestBar bar_at(const BarFrame& frame, std::size_t row) {
    LatestBar bar;
    bar.datetime = frame.times()[row];
    bar.open = number_at(frame, col::kOpen, row);
    bar.high = number_at(frame, col::kHigh, row);
    bar.low = number_at(frame, col::kLow, row);
    bar.close = number_at(frame, col::kClose, row);
    bar.volume = number_at(frame, col::kVolume, row);
    bar.position = number_at(frame, col::kPosition, row);
    bar.amount = number_at(frame, col::kAmount, row);
    bar.symbol = text_at(frame, col::kSymbol, row);
    bar.exchange = text_at(frame, col::kExchange, row);
    return bar;
}

}  // namespace

// ---- readers -------------------------------------------------------------------------------------

BarFrame load_realtime_1m_bars(std::string_view symbol, std::optional<int64_t> limit, const StartTime& start_datetime,
                               const MarketDataSource& source) {
    const std::vector<std::string> variants = live_symbols_for_main(symbol, source);
    if (variants.empty()) return {};
    const fs::path db_path = realtime_db_for_read(source);
    if (!file_exists(db_path)) return {};

    std::string start_text;
    if (start_datetime.given()) {
        const std::optional<NaiveTime> start = start_datetime.parsed();
        if (!start) throw orrery::Error(fmt::format("无法识别的开始时间：{}", start_datetime.text()));
        start_text = start->to_string();
    }

    // Only "?" placeholders enter the statement text; every value is bound.
    std::string placeholders;
    for (std::size_t i = 0; i < variants.size(); ++i) placeholders += i == 0 ? "?" : ",?";
    std::string sql = "SELECT symbol, exchange, datetime, open, high, low, close, volume, position, amount "
                      "FROM realtime_bars_1m WHERE symbol IN (" + placeholders + ")";
    if (!start_text.empty()) sql += " AND datetime >= ?";
    sql += limit ? " ORDER BY datetime DESC LIMIT ?" : " ORDER BY datetime";

    RealtimeRows rows;
    {
        support::Database db = open_realtime_read_connection(source);
        support::Statement stmt(db, sql);
        int index = 0;
        for (const std::string& variant : variants) stmt.bind(++index, variant);
        if (!start_text.empty()) stmt.bind(++index, start_text);
        // A minute may be stored once per written form: ask for enough rows to fill the limit
        // with distinct minutes.
        if (limit) stmt.bind(++index, *limit * static_cast<int64_t>(variants.size()));
        while (stmt.step()) rows.append(stmt);
    }
    if (limit) rows.reverse();

    BarFrame frame = std::move(rows).to_frame();
    if (frame.empty()) return frame;
    frame = normalize_market_dataframe(std::move(frame));
    frame = one_row_per_minute(std::move(frame), support::strip(symbol), variants);
    if (limit && *limit >= 0 && frame.rows() > static_cast<std::size_t>(*limit)) {
        frame = frame.tail(static_cast<std::size_t>(*limit));
    }
    return frame;
}

BarFrame latest_realtime_1m_bars(std::string_view symbol, int64_t limit, const MarketDataSource& source) {
    return load_realtime_1m_bars(symbol, limit, {}, source);
}

std::optional<LatestBar> latest_realtime_market_bar(std::string_view symbol, std::string_view period,
                                                   const MarketDataSource& source) {
    const std::optional<int> minutes = market::period_to_minutes(period);
    if (!minutes) return std::nullopt;
    const std::string symbol_key = support::ascii_upper(symbol);

    LatestBarCache& cache = latest_bar_cache();
    const SteadyClock::time_point now = cache.clock.now();
    const auto ttl = std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(LATEST_BAR_CACHE_TTL_SECONDS));
    const std::pair<std::string, std::string> key{symbol_key, std::string(period)};
    if (const std::optional<LatestBarEntry> entry = cache.entries.get(key); entry && now - entry->stored_at <= ttl) {
        return entry->bar;
    }

    const int64_t lookback = std::max<int64_t>(8, *minutes + 4);
    const BarFrame frame = latest_realtime_1m_bars(symbol_key, lookback, source);
    std::optional<LatestBar> bar;
    if (!frame.empty()) {
        if (*minutes == 1) {
            bar = bar_at(frame, frame.rows() - 1);
        } else {
            const BarFrame buckets = resample_minutes(frame, *minutes);
            if (!buckets.empty()) bar = bar_at(buckets, buckets.rows() - 1);
        }
    }
    cache.entries.put(key, LatestBarEntry{now, bar});
    return bar;
}

void clear_latest_bar_cache() { latest_bar_cache().entries.clear(); }

void set_latest_bar_clock_for_testing(std::function<std::chrono::steady_clock::time_point()> clock) {
    latest_bar_cache().clock.set(std::move(clock));
}

// ---- joining realtime bars to history ------------------------------------------------------------

BarFrame append_realtime_bars(const BarFrame& df, std::string_view symbol, std::optional<int64_t> realtime_limit,
                              const MarketDataSource& source) {
    const BarFrame realtime = load_realtime_1m_bars(symbol, realtime_limit, {}, source);
    if (realtime.empty()) return df;
    if (df.empty() || !df.has_column(col::kDatetime)) return realtime.sorted_by_time();

    const BarFrame historical = with_parsed_times(df);
    const std::unordered_set<int64_t> historical_times = time_set(historical.times());
    const std::vector<NaiveTime>& realtime_times = realtime.times();
    std::vector<bool> keep(realtime.rows());
    bool any = false;
    for (std::size_t i = 0; i < keep.size(); ++i) {
        keep[i] = !historical_times.contains(realtime_times[i].nanos());
        any = any || keep[i];
    }
    if (!any) return historical.sorted_by_time();
    return normalize_market_dataframe(BarFrame::concat(historical, realtime.filter(keep)));
}

BarFrame merge_realtime_market_data(const BarFrame& df, std::string_view symbol, std::string_view period,
                                   const MarketDataSource& source) {
    if (df.empty()) return df;
    const std::optional<int> minutes = market::period_to_minutes(period);
    if (!minutes) return df;

    const std::optional<NaiveTime> bucket = latest_market_bucket_time(symbol, period, source);
    const BarFrame realtime = bucket ? load_realtime_1m_bars(symbol, std::nullopt, *bucket, source)
                                     : load_realtime_1m_bars(symbol, std::max<int64_t>(300, int64_t{*minutes} * 24), {}, source);
    if (realtime.empty()) return df;

    const BarFrame current = with_parsed_times(df);
    const std::unordered_set<int64_t> current_times = time_set(current.times());

    if (*minutes == 1) {
        const auto [to_merge, replace] = rows_to_merge(realtime, current_times, bucket);
        return replace_and_add(current, replace, to_merge).sorted_by_time();
    }

    const BarFrame buckets = resample_minutes(realtime, *minutes);
    if (buckets.empty()) return current.sorted_by_time();
    const auto [to_merge, replace] = rows_to_merge(buckets, current_times, bucket);
    return normalize_market_dataframe(replace_and_add(current, replace, to_merge));
}

}  // namespace orrery::marketdata
