#include "orrery/ui/report/equity_curve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "orrery/support/pytext.h"

namespace orrery::ui::report {

using support::NaiveTime;

DisplayPoints sample_equity_for_display(const backtest::EquitySeries& curve) {
    DisplayPoints out;
    const std::size_t n = curve.size();
    if (n == 0) return out;
    if (n <= EQUITY_FULL_RES_LIMIT) {
        out.datetimes = curve.index;
        out.values = curve.values;
        return out;
    }
    const std::size_t w = (n + MAX_EQUITY_DISPLAY_POINTS - 1) / MAX_EQUITY_DISPLAY_POINTS;
    std::vector<std::size_t> keep;
    keep.reserve(2 * (n / w + 1) + 1);
    for (std::size_t start = 0; start < n; start += w) {
        const std::size_t end = std::min(n, start + w);
        std::size_t lo = start;
        std::size_t hi = start;
        for (std::size_t i = start; i < end; ++i) {
            const double v = curve.values[i];
            if (std::isnan(v)) {  // a bucket holding a missing value reports it as both extremes
                lo = hi = i;
                break;
            }
            if (v < curve.values[lo]) lo = i;
            if (v > curve.values[hi]) hi = i;
        }
        keep.push_back(std::min(lo, hi));
        if (lo != hi) keep.push_back(std::max(lo, hi));
    }
    if (keep.back() != n - 1) keep.push_back(n - 1);
    out.datetimes.reserve(keep.size());
    out.values.reserve(keep.size());
    for (const std::size_t i : keep) {
        out.datetimes.push_back(curve.index[i]);
        out.values.push_back(curve.values[i]);
    }
    return out;
}

std::optional<std::pair<double, double>> clamp_equity_x_window(double x0, double x1, std::size_t n) {
    if (n < 2) return std::nullopt;
    const double max_x = static_cast<double>(n - 1);
    double width = std::min(x1 - x0, max_x);
    width = std::max(width, std::min(20.0, max_x));
    const double c = (x0 + x1) / 2.0;
    double lo = c - width / 2.0;
    double hi = c + width / 2.0;
    if (lo < 0) {
        lo = 0;
        hi = width;
    }
    if (hi > max_x) {
        lo = std::max(0.0, max_x - width);
        hi = max_x;
    }
    return std::pair(lo, hi);
}

std::optional<std::pair<double, double>> fit_equity_y(const std::vector<double>& values, double x0, double x1) {
    if (values.empty()) return std::nullopt;
    const auto n = static_cast<double>(values.size());
    double left = std::max(0.0, std::trunc(x0));
    double right = std::min(n - 1, std::trunc(x1) + 1);
    if (right < left) {
        left = 0;
        right = n - 1;
    }
    double low = INFINITY;
    double high = -INFINITY;
    for (auto i = static_cast<std::size_t>(left); i <= static_cast<std::size_t>(right) && i < values.size(); ++i) {
        if (std::isnan(values[i])) continue;
        low = std::min(low, values[i]);
        high = std::max(high, values[i]);
    }
    if (!(low <= high) || !std::isfinite(low) || !std::isfinite(high)) return std::nullopt;
    const double margin = low == high ? std::max(std::fabs(low) * 0.01, 1.0) : (high - low) * 0.08;
    return std::pair(low - margin, high + margin);
}

std::array<double, 5> equity_y_label_values(double y0, double y1) {
    std::array<double, 5> out{};
    constexpr std::array<double, 5> shares = {0.12, 0.32, 0.52, 0.72, 0.92};
    for (std::size_t i = 0; i < 5; ++i) out[i] = y0 + (y1 - y0) * shares[i];
    return out;
}

double equity_y_label_x(double x0, double x1) { return x0 + (x1 - x0) * 0.022; }

std::string equity_value_text(double v) { return support::py_format_grouped(v, 0); }

std::optional<std::size_t> equity_index_at(double x, std::size_t n) {
    if (!std::isfinite(x)) return std::nullopt;
    const double r = std::nearbyint(x);  // the default rounding mode sends halves to even
    if (r < 0 || r >= static_cast<double>(n)) return std::nullopt;
    return static_cast<std::size_t>(r);
}

std::string equity_tick_text(const std::vector<NaiveTime>& datetimes, double value, double spacing) {
    const auto index = equity_index_at(value, datetimes.size());
    if (!index) return {};
    const NaiveTime t = datetimes[*index];
    if (!t.valid()) return {};
    const std::string s = t.to_string();  // "%Y-%m-%d %H:%M:%S"
    if (spacing >= 240) return s.substr(0, 4);
    if (spacing >= 20) return s.substr(0, 7);
    if (spacing >= 1) return s.substr(5, 5);
    return s.substr(11, 5);
}

namespace {

// Text of a time in the axis format for a calendar gap between neighbouring ticks.
std::string axis_text(NaiveTime t, int64_t gap_ns) {
    const std::string s = t.to_string();  // "%Y-%m-%d %H:%M:%S"
    constexpr int64_t day = NaiveTime::kNanosPerDay;
    if (gap_ns >= 366 * day) return s.substr(0, 4);  // a gap this long always crosses a new year
    if (gap_ns >= 31 * day) return s.substr(0, 7);   // ... and this one a new month
    if (gap_ns >= day) return s.substr(5, 5);
    return s.substr(11, 5);
}

}  // namespace

std::vector<EquityAxisTick> equity_axis_ticks(const std::vector<NaiveTime>& datetimes, double x0, double x1,
                                              double width_px,
                                              const std::function<double(const std::string&)>& text_width) {
    const double n = static_cast<double>(datetimes.size());
    const double lo = std::max(x0, 0.0);
    const double hi = std::min(x1, n - 1);
    if (datetimes.empty() || !(x1 > x0) || !(width_px > 0) || hi < lo) return {};
    const double px_per_point = width_px / (x1 - x0);
    const auto time_at = [&](double x) { return datetimes[static_cast<std::size_t>(std::llround(x))]; };

    // 1-2-5 ladder of whole-point spacings, starting near 80 pixels per tick.
    const double raw = std::max(1.0, 80.0 / px_per_point);
    double decade = std::pow(10.0, std::floor(std::log10(raw)));
    int step = 0;
    const std::array<double, 3> mantissas{1.0, 2.0, 5.0};
    while (mantissas[step] * decade < raw) {
        if (++step == 3) { step = 0; decade *= 10; }
    }
    std::vector<EquityAxisTick> ticks;
    for (;;) {
        const double spacing = mantissas[step] * decade;
        std::vector<double> xs;
        for (double v = std::ceil(lo / spacing) * spacing; v <= hi + 1e-9; v += spacing)
            if (time_at(v).valid()) xs.push_back(v);
        int64_t gap = std::numeric_limits<int64_t>::max();
        for (std::size_t i = 1; i < xs.size(); ++i)
            gap = std::min(gap, time_at(xs[i]).nanos() - time_at(xs[i - 1]).nanos());
        if (xs.size() < 2) {
            const NaiveTime a = time_at(std::ceil(lo)), b = time_at(std::floor(hi));
            gap = a.valid() && b.valid() ? b.nanos() - a.nanos() : gap;
        }
        ticks.clear();
        std::set<std::string> seen;
        double widest = 0;
        bool distinct = true;
        for (const double v : xs) {
            std::string text = axis_text(time_at(v), gap);
            distinct = distinct && seen.insert(text).second;
            widest = std::max(widest, text_width(text));
            ticks.push_back({v, std::move(text)});
        }
        const bool fits = widest + 12 <= spacing * px_per_point;
        if ((distinct && fits) || xs.size() < 2) return ticks;
        if (++step == 3) { step = 0; decade *= 10; }
    }
}

std::string equity_hover_text(NaiveTime t, double v) { return t.date_string() + "\n" + equity_value_text(v); }

std::string equity_selection_text(NaiveTime t, double v) {
    return (t.valid() ? t.to_string().substr(0, 16) : std::string()) + "\n" + equity_value_text(v);
}

std::string equity_clipboard_text(const backtest::EquitySeries& curve) {
    std::string out;
    for (std::size_t i = 0; i < curve.size(); ++i) {
        if (i) out += '\n';
        out += curve.index[i].to_string().substr(0, 19);
        out += '\t';
        out += support::py_format_fixed(curve.values[i], 2);
    }
    return out;
}

std::string equity_csv(const backtest::EquitySeries& curve) {
    const bool dates_only = std::all_of(curve.index.begin(), curve.index.end(),
                                        [](NaiveTime t) { return t.valid() && t.seconds_of_day() == 0 &&
                                                                 t.nanosecond_of_second() == 0; });
    std::string out = "\xEF\xBB\xBF" "datetime,equity\r\n";
    for (std::size_t i = 0; i < curve.size(); ++i) {
        out += dates_only ? curve.index[i].date_string() : curve.index[i].to_string();
        out += ',';
        out += support::py_repr(curve.values[i]);
        out += "\r\n";
    }
    return out;
}

}  // namespace orrery::ui::report
