#include "orrery/series/rolling.h"

#include <cmath>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string>

namespace orrery::series {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::size_t min_count(const Window& w) {
    const std::size_t minp = w.min_periods.value_or(w.size);
    if (minp > w.size) {
        throw std::invalid_argument("min_periods " + std::to_string(minp) + " must be <= window " +
                                    std::to_string(w.size));
    }
    return minp;
}

void check_out(std::span<const double> values, std::span<double> out) {
    if (out.size() != values.size()) throw std::invalid_argument("rolling output of another length");
}

// Walks the right-aligned windows of `n` rows: `reset(s, e)` when a window shares no row with the one
// before (the first, and every window of size 0 or 1, as pandas' fixed windows do), otherwise
// `drop(j)` for the rows leaving and `take(j)` for the rows entering; then `emit(i)`.
template <class Reset, class Drop, class Take, class Emit>
void walk_windows(std::size_t n, std::size_t window, Reset reset, Drop drop, Take take, Emit emit) {
    std::size_t prev_s = 0;
    std::size_t prev_e = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t e = i + 1;
        const std::size_t s = e > window ? e - window : 0;
        if (i == 0 || s >= prev_e) {
            reset(s, e);
        } else {
            for (std::size_t j = prev_s; j < s; ++j) drop(j);
            for (std::size_t j = prev_e; j < e; ++j) take(j);
        }
        emit(i);
        prev_s = s;
        prev_e = e;
    }
}

// Compensated running sum of the non-NaN values with their count, the count of negative values and
// the run of equal values last taken (a window made of one repeated value is reported exactly).
struct RunningSum {
    double sum = 0.0;
    double comp_add = 0.0;
    double comp_remove = 0.0;
    std::size_t nobs = 0;
    std::size_t neg = 0;
    std::size_t same_run = 0;
    double prev = kNaN;

    void reset(double first) {
        *this = RunningSum{};
        prev = first;
    }
    void add(double v) {
        if (std::isnan(v)) return;
        ++nobs;
        const double y = v - comp_add;
        const double t = sum + y;
        comp_add = t - sum - y;
        sum = t;
        if (std::signbit(v)) ++neg;
        same_run = v == prev ? same_run + 1 : 1;
        prev = v;
    }
    void remove(double v) {
        if (std::isnan(v)) return;
        --nobs;
        const double y = -v - comp_remove;
        const double t = sum + y;
        comp_remove = t - sum - y;
        sum = t;
        if (std::signbit(v)) --neg;
    }
};

template <class Result>
void running_sum_kernel(std::span<const double> values, std::size_t window, std::span<double> out, Result result) {
    RunningSum acc;
    walk_windows(
        values.size(), window,
        [&](std::size_t s, std::size_t e) {
            acc.reset(s < values.size() ? values[s] : kNaN);
            for (std::size_t j = s; j < e; ++j) acc.add(values[j]);
        },
        [&](std::size_t j) { acc.remove(values[j]); }, [&](std::size_t j) { acc.add(values[j]); },
        [&](std::size_t i) { out[i] = result(acc); });
}

template <bool IsMax>
std::vector<double> rolling_extreme(std::span<const double> values, Window w) {
    const std::size_t minp = std::max<std::size_t>(min_count(w), 1);
    std::vector<double> out(values.size(), kNaN);
    std::deque<std::size_t> best;  // rows of non-NaN values, their values decreasing (max) or increasing (min)
    std::size_t nobs = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        if (!std::isnan(v)) {
            ++nobs;
            while (!best.empty() && (IsMax ? v >= values[best.back()] : v <= values[best.back()])) best.pop_back();
            best.push_back(i);
        }
        if (i >= w.size) {
            const std::size_t gone = i - w.size;
            if (!std::isnan(values[gone])) --nobs;
            while (!best.empty() && best.front() <= gone) best.pop_front();
        }
        if (w.size > 0 && !best.empty() && nobs >= minp) out[i] = values[best.front()];
    }
    return out;
}

}  // namespace

void rolling_sum_into(std::span<const double> values, Window w, std::span<double> out) {
    check_out(values, out);
    const std::size_t minp = min_count(w);
    running_sum_kernel(values, w.size, out, [minp](const RunningSum& a) {
        if (a.nobs == 0 && minp == 0) return 0.0;
        if (a.nobs < minp) return kNaN;
        return a.same_run >= a.nobs ? a.prev * static_cast<double>(a.nobs) : a.sum;
    });
}

std::vector<double> rolling_sum(std::span<const double> values, Window w) {
    std::vector<double> out(values.size());
    rolling_sum_into(values, w, out);
    return out;
}

void rolling_mean_into(std::span<const double> values, Window w, std::span<double> out) {
    check_out(values, out);
    const std::size_t minp = min_count(w);
    running_sum_kernel(values, w.size, out, [minp](const RunningSum& a) {
        if (a.nobs < minp || a.nobs == 0) return kNaN;
        if (a.same_run >= a.nobs) return a.prev;
        const double mean = a.sum / static_cast<double>(a.nobs);
        // A mean of only non-negative (only negative) values never changes sign through rounding.
        if (a.neg == 0 && mean < 0) return 0.0;
        if (a.neg == a.nobs && mean > 0) return 0.0;
        return mean;
    });
}

std::vector<double> rolling_mean(std::span<const double> values, Window w) {
    std::vector<double> out(values.size());
    rolling_mean_into(values, w, out);
    return out;
}

std::vector<double> rolling_max(std::span<const double> values, Window w) { return rolling_extreme<true>(values, w); }
std::vector<double> rolling_min(std::span<const double> values, Window w) { return rolling_extreme<false>(values, w); }

std::vector<double> rolling_std(std::span<const double> values, Window w, int ddof) {
    const std::size_t minp = std::max<std::size_t>(min_count(w), 1);
    std::vector<double> out(values.size(), kNaN);
    // Welford's running mean and sum of squared deviations, with compensation.
    double nobs = 0.0, mean = 0.0, ssqdm = 0.0, comp_add = 0.0, comp_remove = 0.0, prev = kNaN;
    std::size_t same_run = 0;
    auto add = [&](double v) {
        if (std::isnan(v)) return;
        nobs += 1.0;
        same_run = v == prev ? same_run + 1 : 1;
        prev = v;
        const double prev_mean = mean - comp_add;
        const double y = v - comp_add;
        const double t = y - mean;
        comp_add = t + mean - y;
        mean = nobs != 0.0 ? mean + t / nobs : 0.0;
        ssqdm += (v - prev_mean) * (v - mean);
    };
    auto remove = [&](double v) {
        if (std::isnan(v)) return;
        nobs -= 1.0;
        if (nobs != 0.0) {
            const double prev_mean = mean - comp_remove;
            const double y = v - comp_remove;
            const double t = y - mean;
            comp_remove = t + mean - y;
            mean -= t / nobs;
            ssqdm -= (v - prev_mean) * (v - mean);
        } else {
            mean = 0.0;
            ssqdm = 0.0;
        }
    };
    walk_windows(
        values.size(), w.size,
        [&](std::size_t s, std::size_t e) {
            prev = s < values.size() ? values[s] : kNaN;
            same_run = 0;
            nobs = mean = ssqdm = comp_add = comp_remove = 0.0;
            for (std::size_t j = s; j < e; ++j) add(values[j]);
        },
        [&](std::size_t j) { remove(values[j]); }, [&](std::size_t j) { add(values[j]); },
        [&](std::size_t i) {
            if (nobs < static_cast<double>(minp) || nobs <= static_cast<double>(ddof)) return;
            double var = 0.0;
            if (nobs != 1.0 && static_cast<double>(same_run) < nobs) var = ssqdm / (nobs - static_cast<double>(ddof));
            out[i] = var > 0.0 ? std::sqrt(var) : 0.0;
        });
    return out;
}

std::vector<double> shift(std::span<const double> values, std::int64_t periods) {
    const auto n = static_cast<std::int64_t>(values.size());
    std::vector<double> out(values.size(), kNaN);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t from = i - periods;
        if (from >= 0 && from < n) out[static_cast<std::size_t>(i)] = values[static_cast<std::size_t>(from)];
    }
    return out;
}

}  // namespace orrery::series
