#pragma once
// The chart's base indicators over a close series: moving averages (rolling means over a full
// window) and MACD (unadjusted exponential means of the close by span).
#include <cstddef>
#include <span>
#include <vector>

namespace orrery::series {

// Mean of the last `window` closes; NaN before the window is full and wherever it holds a NaN.
std::vector<double> moving_average(std::span<const double> close, std::size_t window);
void moving_average_into(std::span<const double> close, std::size_t window, std::span<double> out);

// diff = EMA(close, fast) - EMA(close, slow), dea = EMA(diff, mid), macd = 2 (diff - dea), with
// EMA(x, n) the unadjusted exponential mean of span n (missing closes not ignored).
struct Macd {
    std::vector<double> diff;
    std::vector<double> dea;
    std::vector<double> macd;
    std::size_t rows() const { return macd.size(); }
};
// Periods below 1 are refused with std::invalid_argument.
Macd macd(std::span<const double> close, int fast = 12, int slow = 26, int mid = 9);
// The same into `out`, whose buffers are reused.
void macd_into(Macd& out, std::span<const double> close, int fast = 12, int slow = 26, int mid = 9);

}  // namespace orrery::series
