#include "orrery/chart/engine/ticks.h"

#include "orrery/chart/engine/bar_axis.h"
#include "orrery/support/pytext.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace orrery::chart::engine {

namespace {

constexpr int64_t kSec = NaiveTime::kNanosPerSecond;
constexpr int64_t kMin = NaiveTime::kNanosPerMinute;
constexpr int64_t kHour = NaiveTime::kNanosPerHour;
constexpr int64_t kDay = NaiveTime::kNanosPerDay;

enum class Freq { Year, Month, WeekMonday, Day, Fixed };

struct Split {
    double min_seconds;  // the mode applies when the span in view is longer than this
    Freq freq;
    int64_t fixed_nanos;  // the step of a fixed frequency
    int label_length;
    bool years;
};

// From the longest mode to the shortest; the first whose threshold the span exceeds wins.
constexpr Split kSplits[] = {
    {2.0 * 365 * 24 * 3600, Freq::Year, 0, 4, true},
    {3.0 * 30 * 24 * 3600, Freq::Month, 0, 10, false},
    {3.0 * 7 * 24 * 3600, Freq::WeekMonday, 0, 10, false},
    {3.0 * 24 * 3600, Freq::Day, 0, 10, false},
    {9.0 * 3600, Freq::Fixed, 3 * kHour, 16, false},
    {3.0 * 3600, Freq::Fixed, kHour, 16, false},
    {45.0 * 60, Freq::Fixed, 15 * kMin, 16, false},
    {15.0 * 60, Freq::Fixed, 5 * kMin, 16, false},
    {3.0 * 60, Freq::Fixed, kMin, 16, false},
    {45.0, Freq::Fixed, 15 * kSec, 19, false},
    {15.0, Freq::Fixed, 5 * kSec, 19, false},
    {3.0, Freq::Fixed, kSec, 19, false},
    {0.0, Freq::Fixed, kSec / 1000, 23, false},
};

// Nearest multiple of `step` counted from the epoch, ties to the even multiple.
int64_t round_to_multiple(int64_t t, int64_t step) {
    int64_t q = t / step;
    int64_t r = t % step;
    if (r < 0) {
        r += step;
        --q;
    }
    const int64_t twice = 2 * r;
    if (twice > step || (twice == step && (q % 2 != 0))) ++q;
    return q * step;
}

std::vector<int64_t> boundaries(const Split& split, NaiveTime t0, NaiveTime t1) {
    std::vector<int64_t> out;
    const int64_t end = t1.nanos();
    if (split.freq == Freq::Fixed) {
        for (int64_t t = t0.nanos(); t <= end; t += split.fixed_nanos) {
            out.push_back(round_to_multiple(t, split.fixed_nanos));
        }
        return out;
    }
    const NaiveTime start = t0.date();
    switch (split.freq) {
        case Freq::Year: {
            int year = start.year();
            if (!(start.month() == 1 && start.day() == 1)) ++year;
            for (;; ++year) {
                const NaiveTime t = NaiveTime::from_fields(year, 1, 1);
                if (t.nanos() > end) break;
                out.push_back(t.nanos());
            }
            break;
        }
        case Freq::Month: {
            int year = start.year();
            int month = start.month();
            if (start.day() != 1) {
                if (++month > 12) {
                    month = 1;
                    ++year;
                }
            }
            for (;;) {
                const NaiveTime t = NaiveTime::from_fields(year, month, 1);
                if (t.nanos() > end) break;
                out.push_back(t.nanos());
                if (++month > 12) {
                    month = 1;
                    ++year;
                }
            }
            break;
        }
        case Freq::WeekMonday: {
            const int wd = start.weekday();
            for (int64_t t = start.add_days(wd == 0 ? 0 : 7 - wd).nanos(); t <= end; t += 7 * kDay) {
                out.push_back(t);
            }
            break;
        }
        case Freq::Day:
            for (int64_t t = start.nanos(); t <= end; t += kDay) out.push_back(t);
            break;
        case Freq::Fixed:
            break;
    }
    return out;
}

// The bar a boundary time falls on: linear interpolation between the bars around it, rounded up,
// so a boundary between two bars goes to the later one; nullopt beyond the last bar.
std::optional<double> boundary_index(std::span<const NaiveTime> times, int64_t t) {
    const std::size_t n = times.size();
    auto it = std::upper_bound(times.begin(), times.end(), t, [](int64_t v, NaiveTime bt) {
        return bt.is_nat() || v < bt.nanos();
    });
    if (it == times.end()) {
        if (n > 0 && times.back().valid() && times.back().nanos() == t) return static_cast<double>(n - 1);
        return std::nullopt;
    }
    std::size_t i1 = static_cast<std::size_t>(it - times.begin());
    std::size_t i0 = i1 == 0 ? 0 : i1 - 1;
    if (i1 == 0) {
        if (n < 2) return std::nullopt;
        i1 = 1;
    }
    const NaiveTime a = times[i0];
    const NaiveTime b = times[i1];
    if (a.is_nat() || b.is_nat()) return static_cast<double>(i1);
    if (a == b) return static_cast<double>(i0);
    const double dt = static_cast<double>(t - a.nanos()) / static_cast<double>(b.nanos() - a.nanos());
    return std::ceil(static_cast<double>(i0) + dt * static_cast<double>(i1 - i0));
}

bool is_smooth(std::span<const NaiveTime> times, double period_seconds) {
    const auto period_ns = static_cast<int64_t>(std::llround(period_seconds * 1e9));
    const int64_t unit = period_ns / 1000;
    if (unit <= 0) return false;
    const std::size_t stop = std::min<std::size_t>(times.size(), 100);
    for (std::size_t i = 3; i < stop; ++i) {
        if (times[i].is_nat() || times[i - 1].is_nat()) return false;
        const int64_t d = times[i].nanos() - times[i - 1].nanos();
        const int64_t q = d >= 0 ? d / unit : -((-d + unit - 1) / unit);
        if (std::llabs(q - 1000) >= 10) return false;
    }
    return true;
}

bool ends_at_midnight(const std::string& s) {
    auto ends_with = [&](std::string_view tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    return ends_with(" 00:00") || ends_with(" 00:00:00");
}

}  // namespace

double value_tick_step(YRange range, double length_px, double min_spacing_px) {
    const double span = range.y1 - range.y0;
    if (!std::isfinite(span) || !(span > 0.0) || !(length_px > 0.0) || !(min_spacing_px > 0.0)) return 0.0;
    const double raw = span * min_spacing_px / length_px;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * p >= raw * (1.0 - 1e-12)) return m * p;
    }
    return 10.0 * p;
}

int value_tick_decimals(double step) {
    if (!(step > 0.0) || !std::isfinite(step)) return 0;
    const int d = -static_cast<int>(std::floor(std::log10(step) + 1e-9));
    return std::clamp(d, 0, 10);
}

std::vector<ValueTick> value_ticks(YRange range, double length_px, double min_spacing_px) {
    std::vector<ValueTick> out;
    const double step = value_tick_step(range, length_px, min_spacing_px);
    if (step <= 0.0) return out;
    const int decimals = value_tick_decimals(step);
    const double lo = std::min(range.y0, range.y1);
    const double hi = std::max(range.y0, range.y1);
    const double k0 = std::ceil(lo / step - 1e-9);
    const double k1 = std::floor(hi / step + 1e-9);
    if (k1 - k0 > 10000.0) return out;
    for (double k = k0; k <= k1; k += 1.0) {
        double v = k * step;
        if (v == 0.0) v = 0.0;  // no "-0"
        out.push_back(ValueTick{v, support::py_format_fixed(k == 0.0 ? 0.0 : v, decimals)});
    }
    return out;
}

double series_period_seconds(std::span<const NaiveTime> times) {
    if (times.size() <= 1) return 1e-9;
    std::vector<int64_t> diffs;
    const std::size_t stop = std::min<std::size_t>(times.size(), 100);
    for (std::size_t i = 1; i < stop; ++i) {
        if (times[i].is_nat() || times[i - 1].is_nat()) continue;
        const int64_t d = times[i].nanos() - times[i - 1].nanos();
        if (d != 0) diffs.push_back(d);
    }
    if (diffs.empty()) return 1e-9;
    std::sort(diffs.begin(), diffs.end());
    const std::size_t m = diffs.size() / 2;
    const double median = diffs.size() % 2 == 1
        ? static_cast<double>(diffs[m])
        : (static_cast<double>(diffs[m - 1]) + static_cast<double>(diffs[m])) / 2.0;
    return median / 1e9;
}

std::string bar_time_label(NaiveTime t, double period_seconds) {
    if (t.is_nat()) return {};
    if (period_seconds >= 23.0 * 3600) return t.date_string();
    const std::string full = t.to_string();  // "%Y-%m-%d %H:%M:%S"
    if (period_seconds >= 59.0) return full.substr(0, 16);
    if (period_seconds >= 1.0) return full;
    const int64_t micros = t.nanosecond_of_second() / 1000;
    const std::string with_micros = fmt::format("{}.{:06d}", full, micros);
    if (period_seconds >= 0.001) return with_micros.substr(0, with_micros.size() - 3);
    return with_micros;
}

std::vector<TimeTick> time_ticks(std::span<const NaiveTime> times, XRange view, double width_px) {
    std::vector<TimeTick> out;
    const std::size_t n = times.size();
    if (n == 0 || !(width_px > 0.0) || !std::isfinite(view.x0) || !std::isfinite(view.x1)) return out;
    const BarWindow rows = source_rows(view.x0, view.x1);
    int64_t a = std::max<int64_t>(rows.left, 0);
    int64_t b = std::min<int64_t>(rows.right, static_cast<int64_t>(n) - 1);
    while (a <= b && times[static_cast<std::size_t>(a)].is_nat()) ++a;
    while (b >= a && times[static_cast<std::size_t>(b)].is_nat()) --b;
    if (a > b) return out;
    const NaiveTime t0 = times[static_cast<std::size_t>(a)];
    const NaiveTime t1 = times[static_cast<std::size_t>(b)];
    const double span_seconds = static_cast<double>(t1.nanos() - t0.nanos()) / 1e9;
    const Split* split = nullptr;
    for (const Split& s : kSplits) {
        if (span_seconds > s.min_seconds) {
            split = &s;
            break;
        }
    }
    if (split == nullptr) return out;

    const double period = series_period_seconds(times);
    double desired = width_px / ((split->label_length + 2) * 10.0) - 1.0;
    if (!is_smooth(times, period)) desired -= 1.0;
    desired = std::max(desired, 4.0);

    const std::vector<int64_t> all = boundaries(*split, t0, t1);
    const std::size_t steps = all.size() % 2 == 0 ? all.size() : all.size() + 1;
    std::size_t step = static_cast<std::size_t>(static_cast<double>(steps) / desired);
    if (step == 0) step = 1;

    int64_t last_bar = -1;
    for (std::size_t i = 0; i < all.size(); i += step) {
        const auto idx = boundary_index(times, all[i]);
        if (!idx || *idx < view.x0 || *idx > view.x1 || *idx < 0.0 || *idx > static_cast<double>(n - 1)) continue;
        const auto bar = static_cast<int64_t>(*idx);
        if (bar == last_bar) continue;
        last_bar = bar;
        const NaiveTime bt = times[static_cast<std::size_t>(bar)];
        std::string label = split->years ? (bt.valid() ? fmt::format("{:04d}", bt.year()) : std::string())
                                         : bar_time_label(bt, period);
        out.push_back(TimeTick{bar, std::move(label)});
    }
    bool all_midnight = true;
    for (const auto& t : out) {
        if (!t.label.empty() && !ends_at_midnight(t.label)) all_midnight = false;
    }
    if (all_midnight) {
        for (auto& t : out) t.label = t.label.substr(0, t.label.find(' '));
    }
    return out;
}

std::vector<std::size_t> visible_label_indices(std::span<const LabelBox> boxes, double strip_width) {
    std::vector<std::size_t> keep;
    for (std::size_t i = 0; i < boxes.size(); ++i) keep.push_back(i);
    if (keep.size() >= 4) {
        if (boxes[keep.front()].left < 0.0) keep.erase(keep.begin());
        if (boxes[keep.back()].right > strip_width) keep.pop_back();
    }
    std::vector<std::size_t> out;
    double x = 1e300;
    for (auto it = keep.rbegin(); it != keep.rend(); ++it) {
        const LabelBox& box = boxes[*it];
        if (box.right >= x) continue;
        x = box.left;
        out.push_back(*it);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace orrery::chart::engine
