#pragma once
// Whole-column window values of the built-in strategies. A k-bar window value at bar i covers bars
// i−k+1 to i and exists only when all k values exist; otherwise, and before bar k−1, it is NaN.
// The "prior" forms end on the bar before: their value at bar i covers bars i−k to i−1. One pass
// per series, no allocation beyond the result.
#include <cstddef>
#include <span>
#include <vector>

namespace orrery::backtest {

std::vector<double> rolling_max(std::span<const double> values, std::size_t window);
std::vector<double> rolling_min(std::span<const double> values, std::size_t window);
// The mean of the window, its sum exact for whole numbers and taken afresh in bar order for every
// bar otherwise, so equal windows always give equal means.
std::vector<double> rolling_mean(std::span<const double> values, std::size_t window);

// Highest and lowest of the `window` bars before each bar (the bar itself excluded).
std::vector<double> prior_max(std::span<const double> values, std::size_t window);
std::vector<double> prior_min(std::span<const double> values, std::size_t window);

}  // namespace orrery::backtest
