#pragma once
// Shared pieces of the bar-by-bar built-in strategies: the bar times of a frame, the fill price of
// a signal decided on a bar's close, and the marker of a position still open when the data ends.
//
// Fill rule: a signal decided on the last bar before a break inside one trading day (10:15-10:30,
// 11:30-13:00/13:30) cannot be executed before the market reopens, so it fills at the next bar's
// open (a deferred fill); every other signal fills at its own bar's close. The rule looks only at
// the start times of the two bars, never at a product's session table, and changes fill prices
// only: strategies take every decision on the close series.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/frame/bar_frame.h"

namespace orrery::backtest {

// Seconds of day of the clock times the fill rule looks at (bars are named by their start time).
inline constexpr int SEC_0900 = 32400;
inline constexpr int SEC_1015 = 36900;
inline constexpr int SEC_1030 = 37800;
inline constexpr int SEC_1130 = 41400;
inline constexpr int SEC_1300 = 46800;
inline constexpr int SEC_2100 = 75600;

// The frame's `datetime` column read as bar times: a time column as it stands (not copied), a text
// column read leniently, an unreadable value becoming the missing time. frame::ColumnError when the
// frame has no `datetime` column or holds numbers there.
class BarTimes {
public:
    explicit BarTimes(const frame::BarFrame& df);
    BarTimes(const BarTimes&) = delete;
    BarTimes& operator=(const BarTimes&) = delete;

    std::span<const NaiveTime> values() const { return {data_, size_}; }
    NaiveTime operator[](std::size_t i) const { return data_[i]; }
    std::size_t size() const { return size_; }

private:
    std::vector<NaiveTime> owned_;
    const NaiveTime* data_ = nullptr;
    std::size_t size_ = 0;
};

// Fill price of an order decided on the close of each row, in row order: the next row's open when
// the row is deferred (same trading day, across the morning break or the lunch break, next open
// present), the row's own close otherwise. `next_open_source` is the `open` column, or the `close`
// column when the table has none. All three spans have one entry per row.
std::vector<double> signal_fill_prices(std::span<const NaiveTime> times, std::span<const double> close,
                                       std::span<const double> next_open_source);
// The same over a frame's `datetime`, `close` and, when present, `open` columns; frame::ColumnError
// when `datetime` or `close` is missing.
std::vector<double> signal_fill_prices(const frame::BarFrame& work);

// Appends the marker of a position still open at the end of the data: entry time
// datetimes[entry_idx], missing exit time, direction "long" or "short", exit price NaN, pnl 0.0,
// bars max(0, total − 1 − entry_idx). Nothing is appended for a position other than "long" or
// "short" (flat) or for total <= 0. std::out_of_range when entry_idx does not index `datetimes`.
void append_open_trade_marker(std::vector<Trade>& trades, std::span<const NaiveTime> datetimes,
                              std::string_view position, std::int64_t entry_idx, double entry_price,
                              std::int64_t total, std::string_view reason = "open-position",
                              std::string_view entry_reason = "");

}  // namespace orrery::backtest
