#include "orrery/backtest/intraday_truncation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "orrery/backtest/costs.h"
#include "orrery/backtest/signal_fill.h"
#include "orrery/config.h"
#include "orrery/entry_style.h"
#include "orrery/trading/trading_calendar.h"

namespace orrery::backtest {
namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Ordered comparisons in which a missing time is never earlier, later or equal.
bool earlier(NaiveTime a, NaiveTime b) { return a.valid() && b.valid() && a.nanos() < b.nanos(); }
bool at_or_before(NaiveTime a, NaiveTime b) { return a.valid() && b.valid() && a.nanos() <= b.nanos(); }

// Median spacing of consecutive readable bar times in minutes, rounded half-even; nothing when no
// spacing exists.
std::optional<std::int64_t> bar_length_minutes(std::span<const NaiveTime> times) {
    std::vector<double> minutes;
    minutes.reserve(times.size());
    for (std::size_t i = 1; i < times.size(); ++i) {
        if (times[i].valid() && times[i - 1].valid()) {
            minutes.push_back(static_cast<double>(times[i].nanos() - times[i - 1].nanos()) /
                              static_cast<double>(NaiveTime::kNanosPerSecond) / 60.0);
        }
    }
    if (minutes.empty()) return std::nullopt;
    const std::size_t mid = minutes.size() / 2;
    std::nth_element(minutes.begin(), minutes.begin() + static_cast<std::ptrdiff_t>(mid), minutes.end());
    double median = minutes[mid];
    if (minutes.size() % 2 == 0) {
        const double lower = *std::max_element(minutes.begin(), minutes.begin() + static_cast<std::ptrdiff_t>(mid));
        median = (lower + median) / 2.0;
    }
    return static_cast<std::int64_t>(std::nearbyint(median));  // ties to even
}

// A session-end bar's time and the position of the bar a position open then is closed on.
struct DeadlineBar {
    NaiveTime session_end_bar;
    std::size_t forced_exit;
};

Trade forced_close(const Trade& trade, NaiveTime clamp_ts, double exit_price,
                   double multiplier, std::int64_t bars) {
    Trade cut;
    cut.entry_time = trade.entry_time;
    cut.exit_time = clamp_ts;
    cut.direction = trade.direction;
    cut.entry_price = trade.entry_price;
    cut.exit_price = exit_price;
    const bool is_short = config::normalize_trade_side(trade.direction) == "short";
    const double difference = is_short ? trade.entry_price - exit_price : exit_price - trade.entry_price;
    cut.pnl = difference * multiplier;
    cut.bars = bars;
    cut.reason = "日内收盘强平";
    cut.entry_reason = trade.entry_reason;
    return cut;
}

}  // namespace

std::optional<std::vector<Trade>> intraday_close_cut(const std::vector<Trade>& trades, const data::BarFrame& df,
                                                     std::string_view instance_id) {
    if (trades.empty()) return std::nullopt;
    if (!entry_style::is_intraday(entry_style::get_hold_period(instance_id))) return std::nullopt;
    if (df.rows() < 3 || !df.has_column(data::col::kDatetime)) return std::nullopt;

    const BarTimes bar_times(df);
    const std::span<const NaiveTime> times = bar_times.values();
    const std::optional<std::int64_t> bar_length = bar_length_minutes(times);
    if (!bar_length || *bar_length <= 0 || *bar_length > 60) return std::nullopt;

    // Session-end bars of overnight boundaries and their forced-exit bars.
    const std::string symbol = df_symbol(df);
    const std::int64_t lead = entry_style::get_hold_close_minutes(instance_id);
    std::vector<DeadlineBar> deadline_bars;
    // The calendar has no holiday table: whether a bar ends an overnight session depends only on its
    // weekday and clock time, so each distinct pair is asked once.
    std::unordered_map<std::int64_t, bool> overnight_end;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const NaiveTime ts = times[i];
        if (!ts.valid()) continue;
        const std::int64_t day = floor_div(ts.nanos(), NaiveTime::kNanosPerDay);
        const std::int64_t weekday = ((day + 3) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
        const std::int64_t key = weekday * NaiveTime::kNanosPerDay + (ts.nanos() - day * NaiveTime::kNanosPerDay);
        auto [found, inserted] = overnight_end.try_emplace(key, false);
        if (inserted) found->second = trading::bar_session_end_kind(symbol, ts, *bar_length) == trading::kOvernight;
        if (!found->second) continue;
        const NaiveTime deadline = ts.add_minutes(*bar_length - lead);
        std::size_t j = i;
        while (j > 0 && earlier(deadline, times[j])) --j;
        deadline_bars.push_back({ts, j});
    }
    if (deadline_bars.empty()) return std::nullopt;

    const std::vector<double>& closes = df.numbers(data::col::kClose);
    double multiplier = 1.0;
    try {
        multiplier = 真实乘数(df);
    } catch (const std::exception&) {
        multiplier = 1.0;  // an unregistered product: the cut pnl is the bare price difference
    }
    // Row of a bar time, the last row holding it: found by bisection in a frame in time order (every
    // time readable), otherwise through a map built once.
    const bool times_ordered =
        std::all_of(times.begin(), times.end(), [](NaiveTime t) { return t.valid(); }) &&
        std::is_sorted(times.begin(), times.end());
    std::unordered_map<std::int64_t, std::size_t> bar_index;
    if (!times_ordered) {
        bar_index.reserve(times.size());
        for (std::size_t i = 0; i < times.size(); ++i) {
            if (times[i].valid()) bar_index[times[i].nanos()] = i;
        }
    }
    const auto position_of = [&](NaiveTime t) -> std::optional<std::size_t> {
        if (times_ordered) {
            const auto after = std::upper_bound(times.begin(), times.end(), t);
            if (after == times.begin() || *(after - 1) != t) return std::nullopt;
            return static_cast<std::size_t>(after - times.begin()) - 1;
        }
        const auto found = bar_index.find(t.nanos());
        if (found == bar_index.end()) return std::nullopt;
        return found->second;
    };
    // In a frame in time order the first session end at or after a time is found by bisection;
    // otherwise by a scan from the start.
    const bool ordered = std::is_sorted(deadline_bars.begin(), deadline_bars.end(),
                                        [](const DeadlineBar& a, const DeadlineBar& b) {
                                            return a.session_end_bar.nanos() < b.session_end_bar.nanos();
                                        });
    const auto first_deadline_from = [&](NaiveTime entry) -> const DeadlineBar* {
        if (ordered) {
            const auto it = std::lower_bound(deadline_bars.begin(), deadline_bars.end(), entry,
                                             [](const DeadlineBar& d, NaiveTime t) {
                                                 return d.session_end_bar.nanos() < t.nanos();
                                             });
            return it == deadline_bars.end() ? nullptr : &*it;
        }
        for (const DeadlineBar& d : deadline_bars) {
            if (at_or_before(entry, d.session_end_bar)) return &d;
        }
        return nullptr;
    };

    std::vector<Trade> out;
    out.reserve(trades.size());
    for (const Trade& trade : trades) {
        const NaiveTime entry = trade.entry_time;
        const DeadlineBar* deadline = entry.valid() ? first_deadline_from(entry) : nullptr;
        if (deadline == nullptr) {
            out.push_back(trade);
            continue;
        }
        std::size_t clamp_idx = deadline->forced_exit;
        NaiveTime clamp_ts = times[clamp_idx];
        if (earlier(clamp_ts, entry)) {
            // Entered within the close lead before the boundary: closed on its own entry bar.
            clamp_idx = position_of(entry).value_or(clamp_idx);
            clamp_ts = entry;
        }
        if (at_or_before(trade.exit_time, clamp_ts)) {
            out.push_back(trade);
            continue;
        }
        const std::size_t entry_pos = position_of(entry).value_or(clamp_idx);
        const std::int64_t bars =
            std::max<std::int64_t>(0, static_cast<std::int64_t>(clamp_idx) - static_cast<std::int64_t>(entry_pos));
        out.push_back(forced_close(trade, clamp_ts, closes[clamp_idx], multiplier, bars));
    }
    return out;
}

std::vector<Trade> 日内收盘截断(const std::vector<Trade>& trades, const data::BarFrame& df,
                                std::string_view instance_id) {
    std::optional<std::vector<Trade>> cut = intraday_close_cut(trades, df, instance_id);
    return cut ? std::move(*cut) : trades;
}

void apply_intraday_close(std::vector<Trade>& trades, const data::BarFrame& df, std::string_view instance_id) {
    try {
        if (auto cut = intraday_close_cut(trades, df, instance_id)) trades = std::move(*cut);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw IntradayTruncationError("日内收盘截断失败（" + std::string(instance_id) + "）：" + e.what() +
                                      "——日内策略不许带着隔夜仓出结果，本次回测作废");
    }
}

}  // namespace orrery::backtest
