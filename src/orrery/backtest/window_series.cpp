#include "orrery/backtest/window_series.h"

#include <bit>
#include <cmath>
#include <limits>

namespace orrery::backtest {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Whole numbers up to 2^40 keep every partial sum of a window of up to 2^12 values exact.
constexpr double kExactLimit = 1099511627776.0;

// Sliding extreme with a monotonic queue of positions, kept in a ring of at least `window` slots; `better(a,
// b)` tells that a beats b. The value of the window ending at bar i goes to out[i + shift].
template <class Better>
std::vector<double> rolling_extreme(std::span<const double> values, std::size_t window, std::size_t shift,
                                    Better better) {
    const std::size_t n = values.size();
    std::vector<double> out(n, kNaN);
    if (window == 0 || n == 0) return out;
    const std::size_t mask = std::bit_ceil(window) - 1;
    std::vector<std::size_t> ring(mask + 1);
    std::size_t head = 0;  // count of positions taken from the front
    std::size_t tail = 0;  // count of positions pushed at the back
    std::size_t run = 0;   // values present in a row, ending at the current bar
    for (std::size_t i = 0; i + shift < n; ++i) {
        const double v = values[i];
        if (std::isnan(v)) {
            run = 0;
            head = tail = 0;
            continue;
        }
        ++run;
        if (tail > head && ring[head & mask] + window <= i) ++head;  // left the window
        while (tail > head && !better(values[ring[(tail - 1) & mask]], v)) --tail;
        ring[tail & mask] = i;
        ++tail;
        if (run >= window) out[i + shift] = values[ring[head & mask]];
    }
    return out;
}

constexpr auto kHigher = [](double a, double b) { return a > b; };
constexpr auto kLower = [](double a, double b) { return a < b; };

}  // namespace

std::vector<double> rolling_max(std::span<const double> values, std::size_t window) {
    return rolling_extreme(values, window, 0, kHigher);
}

std::vector<double> rolling_min(std::span<const double> values, std::size_t window) {
    return rolling_extreme(values, window, 0, kLower);
}

std::vector<double> prior_max(std::span<const double> values, std::size_t window) {
    return rolling_extreme(values, window, 1, kHigher);
}

std::vector<double> prior_min(std::span<const double> values, std::size_t window) {
    return rolling_extreme(values, window, 1, kLower);
}

std::vector<double> rolling_mean(std::span<const double> values, std::size_t window) {
    const std::size_t n = values.size();
    std::vector<double> out(n, kNaN);
    if (window == 0) return out;
    const double k = static_cast<double>(window);
    // Whole numbers well inside double precision (volumes, open interest) sum exactly in any order,
    // so a running sum gives the same means as summing every window afresh.
    bool exact = window <= 4096;
    for (double v : values) {
        if (!exact) break;
        if (!std::isnan(v) && !(std::fabs(v) <= kExactLimit && v == std::trunc(v))) {
            exact = false;
            break;
        }
    }
    std::size_t run = 0;
    double running = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(values[i])) {
            run = 0;
            running = 0.0;
            continue;
        }
        ++run;
        if (exact) {
            running += values[i];
            if (run > window) running -= values[i - window];
            if (run >= window) out[i] = running / k;
            continue;
        }
        if (run < window) continue;
        double sum = 0.0;
        for (std::size_t j = i + 1 - window; j <= i; ++j) sum += values[j];
        out[i] = sum / k;
    }
    return out;
}

}  // namespace orrery::backtest
