#include "orrery/backtest/signal_fill.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "orrery/market/bar_time.h"

namespace orrery::backtest {
namespace {

constexpr std::int64_t kNoDay = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kNanosPerDay = NaiveTime::kNanosPerDay;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Trading day of a bar start as days since the epoch: its date, one day later from 21:00 on, then
// Saturday moved to Monday and Sunday moved to Monday, in that order.
struct DayAndSecond {
    std::int64_t day = kNoDay;
    int second = -1;
};

DayAndSecond trading_day_and_second(NaiveTime t) {
    if (t.is_nat()) return {};
    const std::int64_t ns = t.nanos();
    std::int64_t day = floor_div(ns, kNanosPerDay);
    const int second = static_cast<int>((ns - day * kNanosPerDay) / NaiveTime::kNanosPerSecond);
    if (second >= 21 * 3600) ++day;
    // 1970-01-01 was a Thursday (weekday 3, Monday = 0).
    const std::int64_t weekday = ((day + 3) % 7 + 7) % 7;
    if (weekday == 5) {
        day += 2;
    } else if (weekday == 6) {
        day += 1;
    }
    return {day, second};
}

}  // namespace

BarTimes::BarTimes(const frame::BarFrame& df) {
    if (df.column_kind(frame::col::kDatetime) == frame::ColumnKind::Text) {
        const std::vector<std::string>& texts = df.texts(frame::col::kDatetime);
        owned_.reserve(texts.size());
        for (const std::string& text : texts) owned_.push_back(market::fast_scalar_ts(text));
        data_ = owned_.data();
        size_ = owned_.size();
        return;
    }
    const std::vector<NaiveTime>& times = df.times();  // ColumnError when missing or of numbers
    data_ = times.data();
    size_ = times.size();
}

std::vector<double> signal_fill_prices(std::span<const NaiveTime> times, std::span<const double> close,
                                       std::span<const double> next_open_source) {
    const std::size_t n = close.size();
    if (times.size() != n || next_open_source.size() != n) {
        throw std::invalid_argument("signal_fill_prices: columns of different lengths");
    }
    std::vector<double> fill(close.begin(), close.end());
    if (n < 2) return fill;
    DayAndSecond next = trading_day_and_second(times[0]);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const DayAndSecond current = next;
        next = trading_day_and_second(times[i + 1]);
        if (current.day == kNoDay || current.day != next.day) continue;
        const int s = current.second;
        const int ns = next.second;
        const bool across_morning_break = SEC_0900 <= s && s < SEC_1015 && ns >= SEC_1030;
        const bool across_lunch = SEC_0900 <= s && s < SEC_1130 && SEC_1300 <= ns && ns < SEC_2100;
        if ((across_morning_break || across_lunch) && !std::isnan(next_open_source[i + 1])) {
            fill[i] = next_open_source[i + 1];
        }
    }
    return fill;
}

std::vector<double> signal_fill_prices(const frame::BarFrame& work) {
    const BarTimes times(work);
    const std::vector<double>& close = work.numbers(frame::col::kClose);
    const bool has_open = work.has_column(frame::col::kOpen);
    const std::vector<double>& next_open_source = has_open ? work.numbers(frame::col::kOpen) : close;
    return signal_fill_prices(times.values(), close, next_open_source);
}

void append_open_trade_marker(std::vector<Trade>& trades, std::span<const NaiveTime> datetimes,
                              std::string_view position, std::int64_t entry_idx, double entry_price,
                              std::int64_t total, std::string_view reason, std::string_view entry_reason) {
    if ((position != "long" && position != "short") || total <= 0) return;
    if (entry_idx < 0 || static_cast<std::size_t>(entry_idx) >= datetimes.size()) {
        throw std::out_of_range("append_open_trade_marker: entry index outside the bar times");
    }
    Trade marker;
    marker.entry_time = datetimes[static_cast<std::size_t>(entry_idx)];
    marker.exit_time = NaiveTime::not_a_time();
    marker.direction = position == "long" ? "long" : "short";
    marker.entry_price = entry_price;
    marker.exit_price = std::numeric_limits<double>::quiet_NaN();
    marker.pnl = 0.0;
    marker.bars = std::max<std::int64_t>(0, total - 1 - entry_idx);
    marker.reason = std::string(reason);
    marker.entry_reason = std::string(entry_reason);
    trades.push_back(std::move(marker));
}

}  // namespace orrery::backtest
