#pragma once
// Exponentially weighted mean, giving the values of pandas' `Series.ewm(...).mean()`.
//
// adjust = false: y0 = x0, y_i = (1 - a) y_{i-1} + a x_i. adjust = true: the weights of all earlier
// values, (1 - a)^k, are kept and the mean is divided by their sum. A missing value (NaN) repeats the
// last mean; with `ignore_na` false the weights keep decaying over it, so the next value weighs
// against (1 - a)^gap of the old mean; with `ignore_na` true the gap does not count. Rows before the
// first value, and rows while fewer than `min_periods` values were seen, are NaN.
#include <cstddef>
#include <span>
#include <vector>

namespace orrery::series {

struct Ewm {
    double alpha = 0.5;  // smoothing factor a, in (0, 1]
    bool adjust = true;
    bool ignore_na = false;
    std::size_t min_periods = 0;

    // a = 2 / (span + 1); a span below 1 is refused with std::invalid_argument, as pandas does.
    static Ewm from_span(double span, bool adjust = true);
};

std::vector<double> ewm_mean(std::span<const double> values, const Ewm& settings);
void ewm_mean_into(std::span<const double> values, const Ewm& settings, std::span<double> out);

}  // namespace orrery::series
