#pragma once
// Whole-column window values of the built-in strategies. A k-bar window value at bar i covers bars
// i−k+1 to i and exists only when all k values exist; otherwise, and before bar k−1, it is NaN.
// One pass per series, no allocation beyond the result.
#include <cstddef>
#include <span>
#include <vector>

namespace orrery::backtest {

std::vector<double> rolling_max(std::span<const double> values, std::size_t window);
std::vector<double> rolling_min(std::span<const double> values, std::size_t window);
// The mean of the window, its sum taken afresh in bar order for every bar, so equal windows give
// equal means.
std::vector<double> rolling_mean(std::span<const double> values, std::size_t window);

// The series moved one bar later: value i is values[i − 1], NaN at bar 0. A window that "ends on
// the bar before" is the shifted window value.
std::vector<double> shifted_one(std::vector<double> values);

}  // namespace orrery::backtest
