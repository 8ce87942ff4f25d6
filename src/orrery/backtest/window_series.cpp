#include "orrery/backtest/window_series.h"

#include <cmath>
#include <limits>

namespace orrery::backtest {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sliding extreme with a monotonic queue of positions; `better(a, b)` tells that a beats b.
template <class Better>
std::vector<double> rolling_extreme(std::span<const double> values, std::size_t window, Better better) {
    const std::size_t n = values.size();
    std::vector<double> out(n, kNaN);
    if (window == 0 || n == 0) return out;
    std::vector<std::size_t> queue(n);  // storage of the queue: positions with decreasing merit
    std::size_t head = 0;
    std::size_t tail = 0;
    std::size_t run = 0;  // values present in a row, ending at the current bar
    for (std::size_t i = 0; i < n; ++i) {
        const double v = values[i];
        if (std::isnan(v)) {
            run = 0;
            head = tail = 0;
            continue;
        }
        ++run;
        while (tail > head && !better(values[queue[tail - 1]], v)) --tail;
        queue[tail++] = i;
        if (queue[head] + window <= i) ++head;
        if (run >= window) out[i] = values[queue[head]];
    }
    return out;
}

}  // namespace

std::vector<double> rolling_max(std::span<const double> values, std::size_t window) {
    return rolling_extreme(values, window, [](double a, double b) { return a > b; });
}

std::vector<double> rolling_min(std::span<const double> values, std::size_t window) {
    return rolling_extreme(values, window, [](double a, double b) { return a < b; });
}

std::vector<double> rolling_mean(std::span<const double> values, std::size_t window) {
    const std::size_t n = values.size();
    std::vector<double> out(n, kNaN);
    if (window == 0) return out;
    std::size_t run = 0;
    const double k = static_cast<double>(window);
    for (std::size_t i = 0; i < n; ++i) {
        run = std::isnan(values[i]) ? 0 : run + 1;
        if (run < window) continue;
        double sum = 0.0;
        for (std::size_t j = i + 1 - window; j <= i; ++j) sum += values[j];
        out[i] = sum / k;
    }
    return out;
}

std::vector<double> shifted_one(std::vector<double> values) {
    if (values.empty()) return values;
    for (std::size_t i = values.size() - 1; i > 0; --i) values[i] = values[i - 1];
    values[0] = kNaN;
    return values;
}

}  // namespace orrery::backtest
