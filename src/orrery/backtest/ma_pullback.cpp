#include "orrery/backtest/ma_pullback.h"

#include <cmath>
#include <cstdint>

#include "orrery/backtest/pullback_series.h"
#include "orrery/backtest/window_series.h"

namespace orrery::backtest {

std::vector<Trade> pullback_ma(const frame::BarFrame& df, const ProgressCallback& progress_callback) {
    namespace ps = pullback_series;
    constexpr std::size_t kMinimumRows = 80;
    constexpr std::int64_t kFirstBar = 65;
    constexpr std::int64_t kHoldLimit = 40;

    std::vector<Trade> trades;
    const std::size_t total = df.rows();
    if (total < kMinimumRows) {
        emit_progress(progress_callback, 100);
        return trades;
    }
    ps::TradeBook book(df);
    book.times();
    const std::vector<double>& close = df.numbers(frame::col::kClose);
    const std::vector<double>& high = df.numbers(frame::col::kHigh);
    const std::vector<double>& low = df.numbers(frame::col::kLow);
    const std::vector<double> ma20 = rolling_mean(close, 20);
    const std::vector<double> ma60 = rolling_mean(close, 60);
    std::vector<double> range(total);
    for (std::size_t i = 0; i < total; ++i) range[i] = high[i] - low[i];
    const std::vector<double> atr = rolling_mean(range, 14);

    bool in_position = false;
    std::size_t entry_idx = 0;
    double entry_price = 0.0;
    double stop_price = 0.0;
    double target_price = 0.0;
    const auto last = static_cast<std::int64_t>(total) - 1;
    ps::StrideProgress progress(progress_callback, kFirstBar, last);
    for (std::int64_t index = kFirstBar; index <= last; ++index) {
        progress.at(index);
        const auto i = static_cast<std::size_t>(index);
        const double row_close = close[i];
        if (!in_position) {
            const bool uptrend = ma20[i] > ma60[i] && row_close > ma60[i];
            const bool touched_ma = low[i] <= ma20[i] && ma20[i] <= high[i];
            const bool reclaim = row_close > ma20[i] && close[i - 1] < ma20[i - 1];
            if (uptrend && touched_ma && reclaim) {
                const double risk_unit = ps::larger(atr[i], 0.005 * std::fabs(row_close));
                in_position = true;
                entry_idx = i;
                entry_price = row_close;
                stop_price = row_close - risk_unit;
                target_price = row_close + 2.0 * risk_unit;
            }
            continue;
        }
        double exit_price = 0.0;
        const char* reason = nullptr;
        if (low[i] <= stop_price) {
            exit_price = stop_price;
            reason = "止损";
        } else if (high[i] >= target_price) {
            exit_price = target_price;
            reason = "2R止盈";
        } else if (static_cast<std::int64_t>(i - entry_idx) >= kHoldLimit) {
            exit_price = row_close;
            reason = "超时退出";
        }
        if (reason != nullptr) {
            trades.push_back(book.closed(entry_idx, i, true, entry_price, exit_price, reason, "上升趋势回踩MA20收复开多"));
            in_position = false;
        }
    }
    emit_progress(progress_callback, 100);
    return trades;
}

}  // namespace orrery::backtest
