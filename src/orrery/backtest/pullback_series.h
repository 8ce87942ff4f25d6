#pragma once
// Column arithmetic shared by the pullback strategies (moving-average pullback, volume-position
// pullback family, pullback-quality family): true range, the price / volume / open-interest trend
// flags, big-candle flags, window counts of flags, loop progress and the booking of a closed trade. Every series has one value per bar; a window value at bar i covers bars i−k+1 to i and
// exists (is not NaN) only when all k values exist. Flags are 0 or 1.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/backtest/signal_fill.h"
#include "orrery/backtest/strategy_progress.h"
#include "orrery/frame/bar_frame.h"

namespace orrery::backtest::pullback_series {

// The larger / smaller of two reals as the strategies compare them: the first value stays unless
// the second compares greater (smaller), so a NaN first value is kept and a NaN second one ignored.
inline double larger(double a, double b) { return b > a ? b : a; }
inline double smaller(double a, double b) { return b < a ? b : a; }

// |high − low| per bar.
std::vector<double> bar_range(std::span<const double> high, std::span<const double> low);
// The largest of |high − low|, |high − previous close|, |low − previous close|, missing terms skipped
// (bar 0 has only the first); NaN only when all three are missing.
std::vector<double> true_range(std::span<const double> high, std::span<const double> low,
                               std::span<const double> close);

// Per bar: +1 when `line` rose and `volume_line` and `position_line` both rose, −1 when `line` fell
// while both rose, 0 otherwise. Rising and falling compare with the previous bar strictly; a missing
// value on either bar compares false; bar 0 is 0.
std::vector<signed char> trend_direction(std::span<const double> line, std::span<const double> volume_line,
                                         std::span<const double> position_line);

// Up / down flags: 1 where both horizons agree (fast and slow trend directions both +1, or both −1).
struct TrendFlags {
    std::vector<std::uint8_t> up;
    std::vector<std::uint8_t> down;
};
TrendFlags combined_trend(std::span<const signed char> fast, std::span<const signed char> slow);

// Big candles measured against `multiple` × `range50` (strict; a missing value fails): with `body`
// the candle body (close − open up, open − close down), otherwise from the open to the bar's extreme
// in the candle's direction (high − open up, open − low down). An up candle also needs close > open,
// a down candle close < open.
struct BigCandles {
    std::vector<std::uint8_t> up;
    std::vector<std::uint8_t> down;
};
BigCandles big_candles(std::span<const double> open, std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<const double> range50, double multiple, bool body);

// Running count of the flags: entry i + 1 is the number of set flags among bars 0..i (entry 0 is 0).
// The count over the k bars ending at i is counts[i + 1] − counts[i + 1 − k], for i + 1 ≥ k.
std::vector<std::uint32_t> flag_prefix_counts(std::span<const std::uint8_t> flags);

// Progress of a bar loop over start..last: on every index divisible by 1000 and on the last one, the
// loop_progress percentage, reported through emit_progress when it changed.
class StrideProgress {
public:
    StrideProgress(const ProgressCallback& callback, std::int64_t start, std::int64_t last)
        : callback_(callback), start_(start), last_(last) {}
    void at(std::int64_t index) {
        if (index % 1000 != 0 && index != last_) return;
        const int percent = loop_progress(index, start_, last_, last_percent_);
        if (percent == last_percent_) return;
        emit_progress(callback_, percent);
        last_percent_ = percent;
    }

private:
    const ProgressCallback& callback_;
    std::int64_t start_;
    std::int64_t last_;
    int last_percent_ = -1;
};

// Books the closed trades of one strategy run: bar times and the frame's true multiplier are looked
// up when the first trade is booked (their errors then end the run) and kept for the run.
class TradeBook {
public:
    explicit TradeBook(const frame::BarFrame& df) : df_(df) {}
    TradeBook(const TradeBook&) = delete;
    TradeBook& operator=(const TradeBook&) = delete;

    // The frame's bar times (frame::ColumnError without a `datetime` column).
    const BarTimes& times();

    // Direction 多 for a long, 空 for a short; pnl the price move in the position's favour times the
    // multiplier; bars exit_idx − entry_idx.
    Trade closed(std::size_t entry_idx, std::size_t exit_idx, bool long_side, double entry_price, double exit_price,
                 std::string reason, std::string entry_reason = {});

private:
    const frame::BarFrame& df_;
    std::optional<BarTimes> times_;
    std::optional<double> multiplier_;
};

}  // namespace orrery::backtest::pullback_series
