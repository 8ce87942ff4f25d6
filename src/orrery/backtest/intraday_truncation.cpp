#include "orrery/backtest/intraday_truncation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "orrery/backtest/costs.h"
#include "orrery/backtest/signal_fill.h"
#include "orrery/market/products.h"
#include "orrery/entry_style.h"
#include "orrery/market/trading_calendar.h"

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
    const bool is_short = market::normalize_trade_side(trade.direction) == "short";
    const double difference = is_short ? trade.entry_price - exit_price : exit_price - trade.entry_price;
    cut.pnl = difference * multiplier;
    cut.bars = bars;
    cut.reason = "日内收盘强平";
    cut.entry_reason = trade.entry_reason;
    return cut;
}

// The truncation rule prepared for one run: the frame's bar times, its session-end bars with their
// forced-exit bars, the closes and the multiplier. applies() is false when the rule leaves every
// trade as it is.
class Truncation {
public:
    Truncation(const std::vector<Trade>& trades, const frame::BarFrame& df, std::string_view instance_id) {
        if (trades.empty()) return;
        if (!entry_style::is_intraday(entry_style::get_hold_period(instance_id))) return;
        if (df.rows() < 3 || !df.has_column(frame::col::kDatetime)) return;

        const BarTimes& bar_times = bar_times_.emplace(df);
        times_ = bar_times.values();
        const std::optional<std::int64_t> bar_length = bar_length_minutes(times_);
        if (!bar_length || *bar_length <= 0 || *bar_length > 60) return;

        // Session-end bars of overnight boundaries and their forced-exit bars.
        const std::string symbol = df_symbol(df);
        const std::int64_t lead = entry_style::get_hold_close_minutes(instance_id);
        // The calendar has no holiday table: whether a bar ends an overnight session depends only on
        // its weekday and clock time, so each distinct pair is asked once.
        std::unordered_map<std::int64_t, bool> overnight_end;
        for (std::size_t i = 0; i < times_.size(); ++i) {
            const NaiveTime ts = times_[i];
            if (!ts.valid()) continue;
            const std::int64_t day = floor_div(ts.nanos(), NaiveTime::kNanosPerDay);
            const std::int64_t weekday = ((day + 3) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
            const std::int64_t key = weekday * NaiveTime::kNanosPerDay + (ts.nanos() - day * NaiveTime::kNanosPerDay);
            auto [found, inserted] = overnight_end.try_emplace(key, false);
            if (inserted) found->second = market::bar_session_end_kind(symbol, ts, *bar_length) == market::kOvernight;
            if (!found->second) continue;
            const NaiveTime deadline = ts.add_minutes(*bar_length - lead);
            std::size_t j = i;
            while (j > 0 && earlier(deadline, times_[j])) --j;
            deadline_bars_.push_back({ts, j});
        }
        if (deadline_bars_.empty()) return;

        closes_ = &df.numbers(frame::col::kClose);
        try {
            multiplier_ = 真实乘数(df);
        } catch (const std::exception&) {
            multiplier_ = 1.0;  // an unregistered product: the cut pnl is the bare price difference
        }
        // Row of a bar time, the last row holding it: found by bisection in a frame in time order
        // (every time readable), otherwise through a map built once.
        times_ordered_ = std::all_of(times_.begin(), times_.end(), [](NaiveTime t) { return t.valid(); }) &&
                         std::is_sorted(times_.begin(), times_.end());
        if (!times_ordered_) {
            bar_index_.reserve(times_.size());
            for (std::size_t i = 0; i < times_.size(); ++i) {
                if (times_[i].valid()) bar_index_[times_[i].nanos()] = i;
            }
        }
        deadlines_ordered_ = std::is_sorted(deadline_bars_.begin(), deadline_bars_.end(),
                                            [](const DeadlineBar& a, const DeadlineBar& b) {
                                                return a.session_end_bar.nanos() < b.session_end_bar.nanos();
                                            });
    }
    Truncation(const Truncation&) = delete;
    Truncation& operator=(const Truncation&) = delete;

    bool applies() const { return !deadline_bars_.empty(); }

    // The forced close of a trade that crosses an overnight boundary; nothing for any other trade.
    std::optional<Trade> cut(const Trade& trade) const {
        const NaiveTime entry = trade.entry_time;
        const DeadlineBar* deadline = entry.valid() ? first_deadline_from(entry) : nullptr;
        if (deadline == nullptr) return std::nullopt;
        std::size_t clamp_idx = deadline->forced_exit;
        NaiveTime clamp_ts = times_[clamp_idx];
        if (earlier(clamp_ts, entry)) {
            // Entered within the close lead before the boundary: closed on its own entry bar.
            clamp_idx = position_of(entry).value_or(clamp_idx);
            clamp_ts = entry;
        }
        if (at_or_before(trade.exit_time, clamp_ts)) return std::nullopt;
        const std::size_t entry_pos = position_of(entry).value_or(clamp_idx);
        const std::int64_t bars =
            std::max<std::int64_t>(0, static_cast<std::int64_t>(clamp_idx) - static_cast<std::int64_t>(entry_pos));
        return forced_close(trade, clamp_ts, (*closes_)[clamp_idx], multiplier_, bars);
    }

private:
    std::optional<std::size_t> position_of(NaiveTime t) const {
        if (times_ordered_) {
            const auto after = std::upper_bound(times_.begin(), times_.end(), t);
            if (after == times_.begin() || *(after - 1) != t) return std::nullopt;
            return static_cast<std::size_t>(after - times_.begin()) - 1;
        }
        const auto found = bar_index_.find(t.nanos());
        if (found == bar_index_.end()) return std::nullopt;
        return found->second;
    }

    // In a frame in time order the first session end at or after a time is found by bisection;
    // otherwise by a scan from the start.
    const DeadlineBar* first_deadline_from(NaiveTime entry) const {
        if (deadlines_ordered_) {
            const auto it = std::lower_bound(deadline_bars_.begin(), deadline_bars_.end(), entry,
                                             [](const DeadlineBar& d, NaiveTime t) {
                                                 return d.session_end_bar.nanos() < t.nanos();
                                             });
            return it == deadline_bars_.end() ? nullptr : &*it;
        }
        for (const DeadlineBar& d : deadline_bars_) {
            if (at_or_before(entry, d.session_end_bar)) return &d;
        }
        return nullptr;
    }

    std::optional<BarTimes> bar_times_;
    std::span<const NaiveTime> times_;
    std::vector<DeadlineBar> deadline_bars_;
    const std::vector<double>* closes_ = nullptr;
    double multiplier_ = 1.0;
    bool times_ordered_ = false;
    std::unordered_map<std::int64_t, std::size_t> bar_index_;
    bool deadlines_ordered_ = false;
};

}  // namespace

std::optional<std::vector<Trade>> intraday_close_cut(const std::vector<Trade>& trades, const frame::BarFrame& df,
                                                     std::string_view instance_id) {
    const Truncation truncation(trades, df, instance_id);
    if (!truncation.applies()) return std::nullopt;
    std::vector<Trade> out;
    out.reserve(trades.size());
    for (const Trade& trade : trades) {
        std::optional<Trade> cut = truncation.cut(trade);
        out.push_back(cut ? std::move(*cut) : trade);
    }
    return out;
}

std::vector<Trade> 日内收盘截断(const std::vector<Trade>& trades, const frame::BarFrame& df,
                                std::string_view instance_id) {
    std::optional<std::vector<Trade>> cut = intraday_close_cut(trades, df, instance_id);
    return cut ? std::move(*cut) : trades;
}

void apply_intraday_close(std::vector<Trade>& trades, const frame::BarFrame& df, std::string_view instance_id) {
    try {
        const Truncation truncation(trades, df, instance_id);
        if (!truncation.applies()) return;
        for (Trade& trade : trades) {
            if (std::optional<Trade> cut = truncation.cut(trade)) trade = std::move(*cut);
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw IntradayTruncationError("日内收盘截断失败（" + std::string(instance_id) + "）：" + user_error_text(e) +
                                      "——日内策略不许带着隔夜仓出结果，本次回测作废");
    }
}

}  // namespace orrery::backtest
