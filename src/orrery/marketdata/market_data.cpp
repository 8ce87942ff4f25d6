// The front door of market-data loading and the tail loader of the monitoring panes.
#include "orrery/marketdata/market_data.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "orrery/market/products.h"
#include "orrery/marketdata/realtime_bars.h"
#include "orrery/frame/resample.h"
#include "orrery/support/paths.h"
#include "orrery/support/utf8.h"

namespace orrery::marketdata {

using frame::BarFrame;
using frame::ColumnKind;
using frame::resample_minutes;
namespace col = frame::col;
using support::NaiveTime;

namespace {

// The bar times of a frame as times: a time column as it is, a text column read as times, any
// other column as missing times.
std::vector<NaiveTime> readable_times(const BarFrame& df) {
    switch (*df.column_kind(col::kDatetime)) {
        case ColumnKind::Time: return df.times();
        case ColumnKind::Text: return parse_datetime(df.texts(col::kDatetime));
        case ColumnKind::Number: break;
    }
    return std::vector<NaiveTime>(df.rows(), NaiveTime::not_a_time());
}

// Positions of the last row of every distinct value, in row order.
template <class Key, class Hash>
std::vector<std::size_t> keep_last_positions(const std::vector<Key>& keys, Hash hash) {
    std::unordered_set<Key, Hash> seen(keys.size(), hash);
    std::vector<std::size_t> keep;
    keep.reserve(keys.size());
    for (std::size_t i = keys.size(); i-- > 0;) {
        if (seen.insert(keys[i]).second) keep.push_back(i);
    }
    std::reverse(keep.begin(), keep.end());
    return keep;
}

// One row per datetime value, the last in row order; nothing when no value repeats. The frame
// itself is left as it is, so that a failure leaves the caller's frame whole.
std::optional<BarFrame> keep_last_per_time(const BarFrame& df) {
    switch (*df.column_kind(col::kDatetime)) {
        case ColumnKind::Time:
            if (!df.has_duplicate_times()) return std::nullopt;
            return df.deduplicated_keep_last();
        case ColumnKind::Text: {
            const std::vector<std::string>& texts = df.texts(col::kDatetime);
            const std::vector<std::size_t> keep = keep_last_positions(texts, std::hash<std::string>());
            if (keep.size() == texts.size()) return std::nullopt;
            return df.take(keep);
        }
        case ColumnKind::Number: {
            // Every NaN counts as one value, as repeated missing values do; -0.0 equals 0.0.
            const std::vector<double>& keys = df.numbers(col::kDatetime);
            std::vector<uint64_t> bits(keys.size());
            for (std::size_t i = 0; i < keys.size(); ++i) {
                bits[i] = std::isnan(keys[i]) ? ~uint64_t{0} : std::bit_cast<uint64_t>(keys[i] + 0.0);
            }
            const std::vector<std::size_t> keep = keep_last_positions(bits, std::hash<uint64_t>());
            if (keep.size() == bits.size()) return std::nullopt;
            return df.take(keep);
        }
    }
    return std::nullopt;
}

bool in_replay_sandbox() { return sandbox_box().has_value(); }

// Median of the spacings between consecutive bar times that both exist; nothing when none exists.
std::optional<int64_t> median_spacing(const std::vector<NaiveTime>& times) {
    std::vector<int64_t> spacings;
    spacings.reserve(times.size());
    for (std::size_t i = 1; i < times.size(); ++i) {
        if (times[i].valid() && times[i - 1].valid()) spacings.push_back(times[i].nanos() - times[i - 1].nanos());
    }
    if (spacings.empty()) return std::nullopt;
    const std::size_t mid = spacings.size() / 2;
    std::nth_element(spacings.begin(), spacings.begin() + static_cast<std::ptrdiff_t>(mid), spacings.end());
    const int64_t upper = spacings[mid];
    if (spacings.size() % 2 == 1) return upper;
    const int64_t lower = *std::max_element(spacings.begin(), spacings.begin() + static_cast<std::ptrdiff_t>(mid));
    return lower + (upper - lower) / 2;
}

}  // namespace

// ---- front door ---------------------------------------------------------------------------------

BarFrame load_market_data_impl(std::string_view symbol, std::string_view period,
                               const ProgressCallback& progress_callback, std::optional<double> years,
                               const MarketDataSource& source) {
    const std::string sym = support::ascii_upper(symbol);
    emit_progress(progress_callback, 5);
    const std::optional<NaiveTime> start = cutoff_for_years(sym, period, years);
    emit_progress(progress_callback, 8);

    const std::optional<int> minutes = market::period_to_minutes(period);
    if (!minutes) {
        BarFrame bars = load_market_trading_day_bars(sym, start, progress_callback);
        emit_progress(progress_callback, 100);
        return bars;
    }
    if (*minutes == 1) {
        BarFrame history = load_combined_1m_bars(sym, start, progress_callback);
        emit_progress(progress_callback, 88);
        BarFrame bars = append_realtime_bars(history, sym, std::nullopt, source);
        emit_progress(progress_callback, 100);
        return bars;
    }
    BarFrame bars = load_market_period_bars(sym, *minutes, start, progress_callback);
    emit_progress(progress_callback, 97);
    BarFrame merged = merge_realtime_market_data(bars, sym, period, source);
    emit_progress(progress_callback, 100);
    return merged;
}

BarFrame load_market_data(std::string_view symbol, std::string_view period, const ProgressCallback& progress_callback,
                          std::optional<double> years, const MarketDataSource& source) {
    return dedupe_datetime_rows(load_market_data_impl(symbol, period, progress_callback, years, source), source);
}

BarFrame dedupe_datetime_rows(BarFrame df, const MarketDataSource& source) {
    if (df.empty() || !df.has_column(col::kDatetime)) return df;
    try {
        if (std::optional<BarFrame> unique = keep_last_per_time(df)) df = std::move(*unique);

        const NaiveTime now = source.now();
        if (now.is_nat()) return df;

        std::vector<NaiveTime> times = readable_times(df);
        const bool any_future =
            std::any_of(times.begin(), times.end(), [&](NaiveTime t) { return t.valid() && t > now; });
        if (any_future) {
            std::vector<bool> keep(times.size());
            for (std::size_t i = 0; i < times.size(); ++i) keep[i] = times[i].valid() && times[i] <= now;
            BarFrame kept = df.filter(keep);
            df = std::move(kept);
            times = readable_times(df);
        }

        if (in_replay_sandbox() && df.rows() > 1) {
            const int64_t bar_length = median_spacing(times).value_or(NaiveTime::kNanosPerMinute);
            const NaiveTime last = times.back();
            if (bar_length > 0 && last.valid() && last.add_nanos(bar_length) > now) {
                BarFrame kept = df.head(df.rows() - 1);
                df = std::move(kept);
            }
        }
    } catch (...) {
        // The frame as it stood when the step failed.
    }
    return df;
}

// ---- tail loading -------------------------------------------------------------------------------

int64_t tail_source_rows(int minutes, int64_t budget) {
    // The bar length of the table source_for_minutes picks for the period.
    const int source_minutes = minutes < 15 ? 1 : 15;
    if (minutes == source_minutes) return budget;
    return std::max(budget, budget * (minutes / source_minutes + 1));
}

int64_t tail_fallback_rows(int minutes, int64_t budget) {
    return std::max(tail_source_rows(minutes, budget), static_cast<int64_t>(minutes) * budget);
}

std::optional<std::string> slow_load_line(std::string_view symbol, std::string_view period, std::size_t rows,
                                          double seconds) {
    if (!(seconds > kSlowLoadSeconds)) return std::nullopt;
    return fmt::format("[slow-load] {} {} rows={} {:.1f}s", symbol, period, rows, seconds);
}

BarFrame load_market_data_tail_impl(std::string_view symbol, std::string_view period, int64_t max_rows,
                                    const MarketDataSource& data_source) {
    const std::string sym = support::ascii_upper(symbol);
    const int64_t budget = std::max<int64_t>(30, max_rows);
    const auto last_rows = [budget](const BarFrame& frame) { return frame.tail(static_cast<std::size_t>(budget)); };

    const std::optional<int> minutes = market::period_to_minutes(period);
    if (!minutes) {
        return last_rows(
            load_market_table_bars(sym, support::paths().MARKET_1D_DB_PATH, MarketTable::Bars1d, budget, {}, {},
                                   data_source));
    }
    if (*minutes == 1) {
        BarFrame history;
        std::exception_ptr damage;
        try {
            history = load_market_1m_bars(sym, budget, {}, {}, data_source);
        } catch (const MarketDatabaseError&) {
            damage = std::current_exception();
        } catch (const std::exception&) {
            history = BarFrame();
        }
        BarFrame bars = append_realtime_bars(history, sym, budget, data_source);
        if (damage) report_market_damage(damage, bars.empty(), "实时行情");
        return last_rows(bars);
    }

    const MarketSource source = source_for_minutes(*minutes);
    const int64_t source_rows = tail_source_rows(*minutes, budget);
    BarFrame bars;
    try {
        bars = load_market_table_bars(sym, source.db_path, source.table, source_rows, {}, {}, data_source);
    } catch (const std::exception& error) {
        const std::exception_ptr table_error = std::current_exception();
        const BarFrame realtime = load_realtime_1m_bars(sym, tail_fallback_rows(*minutes, budget), {}, data_source);
        if (dynamic_cast<const MarketDatabaseError*>(&error) != nullptr) {
            report_market_damage(table_error, realtime.empty(), "实时行情");
        }
        if (realtime.empty()) std::rethrow_exception(table_error);
        return last_rows(resample_minutes(realtime, *minutes));
    }
    if (*minutes != source.minutes) bars = resample_minutes(bars, *minutes);
    return last_rows(merge_realtime_market_data(bars, sym, period, data_source));
}

BarFrame load_market_data_tail(std::string_view symbol, std::string_view period, int64_t max_rows,
                               const MarketDataSource& source) {
    const auto started = std::chrono::steady_clock::now();
    BarFrame bars = dedupe_datetime_rows(load_market_data_tail_impl(symbol, period, max_rows, source), source);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (const std::optional<std::string> line = slow_load_line(symbol, period, bars.rows(), elapsed)) {
        std::fputs((*line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    return bars;
}

BarFrame load_market_data_raw(std::string_view symbol, std::string_view period, int64_t max_rows,
                              const MarketDataSource& source) {
    BarFrame bars = load_market_data_tail_impl(symbol, period, max_rows, source);
    if (bars.empty() || !bars.has_column(col::kDatetime)) return bars;
    try {
        if (std::optional<BarFrame> unique = keep_last_per_time(bars)) return std::move(*unique);
    } catch (...) {
        // The frame as read.
    }
    return bars;
}

}  // namespace orrery::marketdata
