#include "orrery/chart/engine/y_fit.h"

#include "orrery/chart/engine/bar_axis.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orrery::chart::engine {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fills `out` with the column as numbers, reusing its buffer; empty when the frame lacks the column.
void assign_numeric_column(std::vector<double>& out, const frame::BarFrame& frame, std::string_view name) {
    out.clear();
    const auto kind = frame.column_kind(name);
    if (!kind) return;
    if (*kind == frame::ColumnKind::Number) {
        const auto& numbers = frame.numbers(name);
        out.assign(numbers.begin(), numbers.end());
        return;
    }
    out.assign(frame.rows(), kNaN);
    if (*kind == frame::ColumnKind::Text) {
        const auto& texts = frame.texts(name);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (auto v = support::py_float(texts[i])) out[i] = *v;
        }
    }
}

// Views the frame's number column `name` where it lies, or parses a text column into `parsed`.
std::span<const double> refer_numeric_column(std::vector<double>& parsed, const frame::BarFrame& frame,
                                             std::string_view name) {
    if (frame.column_kind(name) == frame::ColumnKind::Number) {
        parsed.clear();
        return frame.numbers(name);
    }
    assign_numeric_column(parsed, frame, name);
    return parsed;
}

double headroom_of(const FitInputs& in, std::string_view key) {
    auto it = in.headroom.find(key);
    return it == in.headroom.end() ? 0.0 : it->second;
}

// [min - pad, max + pad] with pad = max(k_span * span, k_abs * |max|, floor), the top optionally
// lifted for the row's info text.
YRange padded(double min, double max, double k_span, double k_abs, double floor, double headroom_frac = 0.0) {
    const double pad = std::max({(max - min) * k_span, std::fabs(max) * k_abs, floor});
    const double bottom = min - pad;
    return YRange{bottom, lift_top(bottom, max + pad, headroom_frac)};
}

}  // namespace

RangeCache build_range_cache(const frame::BarFrame& frame) {
    RangeCache c;
    refill_range_cache(c, frame);
    return c;
}

void refill_range_cache(RangeCache& cache, const frame::BarFrame& frame) {
    assign_numeric_column(cache.high, frame, frame::col::kHigh);
    assign_numeric_column(cache.low, frame, frame::col::kLow);
    assign_numeric_column(cache.volume, frame, frame::col::kVolume);
    assign_numeric_column(cache.position, frame, frame::col::kPosition);
}

void refer_range_columns(RangeColumns& view, RangeCache& parsed, const frame::BarFrame& frame) {
    view.high = refer_numeric_column(parsed.high, frame, frame::col::kHigh);
    view.low = refer_numeric_column(parsed.low, frame, frame::col::kLow);
    view.volume = refer_numeric_column(parsed.volume, frame, frame::col::kVolume);
    view.position = refer_numeric_column(parsed.position, frame, frame::col::kPosition);
}

std::optional<MinMax> finite_min_max(std::initializer_list<std::span<const double>> arrays,
                                     double left, double right) {
    const int64_t first = std::max<int64_t>(0, trunc_to_int(left));
    const int64_t end = std::max<int64_t>(first, trunc_to_int(right) + 1);
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    bool any = false;
    for (const auto& a : arrays) {
        const auto stop = std::min<int64_t>(static_cast<int64_t>(a.size()), end);
        for (int64_t i = first; i < stop; ++i) {
            const double v = a[static_cast<std::size_t>(i)];
            if (!std::isfinite(v)) continue;
            any = true;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    if (!any) return std::nullopt;
    return MinMax{lo, hi};
}

double lift_top(double low, double high, double headroom_frac) {
    if (!(headroom_frac > 0.0) || !(high > low)) return high;
    return low + (high - low) / (1.0 - headroom_frac);
}

double axis_info_headroom_frac(std::string_view text, double text_height_px, double row_height_px) {
    if (support::strip(text).empty()) return 0.0;
    if (!(row_height_px > 0.0)) return 0.0;
    const double text_px = text_height_px + 4.0;
    return std::max(0.0, std::min(0.45, text_px / row_height_px));
}

HiLo data_hilo(std::span<const std::span<const double>> columns, double x0, double x1) {
    const BarWindow rows = source_rows(x0, x1);
    const int64_t a = std::max<int64_t>(rows.left, 0);
    const int64_t b = rows.right;
    HiLo out{kNaN, kNaN, 0};
    double hi = -std::numeric_limits<double>::infinity();
    double lo = std::numeric_limits<double>::infinity();
    bool any = false;
    for (const auto& c : columns) {
        const int64_t stop = std::min<int64_t>(b, static_cast<int64_t>(c.size()) - 1);
        out.count = std::max<int64_t>(out.count, stop - a + 1);
        for (int64_t i = a; i <= stop; ++i) {
            const double v = c[static_cast<std::size_t>(i)];
            if (!std::isfinite(v)) continue;
            any = true;
            hi = std::max(hi, v);
            lo = std::min(lo, v);
        }
    }
    if (any) {
        out.hi = hi;
        out.lo = lo;
    }
    return out;
}

std::optional<YRange> price_y_window(const RangeColumns& cache, double left, double right, double headroom_frac) {
    const auto mm = finite_min_max({cache.low, cache.high}, left, right);
    if (!mm) return std::nullopt;
    return padded(mm->min, mm->max, 0.1, 0.0008, 1e-06, headroom_frac);
}

std::optional<YRange> equity_y_window(const RangeColumns& cache, double left, double right) {
    const auto mm = finite_min_max({cache.equity}, left, right);
    if (!mm) return std::nullopt;
    return padded(mm->min, mm->max, 0.25, 0.002, 1.0);
}

std::optional<YRange> volume_y_window(const RangeColumns& cache, double left, double right, double headroom_frac) {
    const auto mm = finite_min_max({cache.volume}, left, right);
    if (!mm) return std::nullopt;
    const double pad = std::max(mm->max * 0.06, 1.0);
    return YRange{0.0, lift_top(0.0, mm->max + pad, headroom_frac)};
}

std::optional<YRange> position_y_window(const RangeColumns& cache, double left, double right) {
    const auto mm = finite_min_max({cache.position}, left, right);
    if (!mm) return std::nullopt;
    return padded(mm->min, mm->max, 0.6, 0.002, 1.0);
}

std::optional<YRange> generic_y_window(const HiLo& hilo, double headroom_frac) {
    if (hilo.count <= 0 || !std::isfinite(hilo.hi) || !std::isfinite(hilo.lo)) return std::nullopt;
    return padded(hilo.lo, hilo.hi, 0.08, 0.0005, 1e-06, headroom_frac);
}

double vertical_zoom_scale_after(double current, double delta, double wheel_scale_factor) {
    return current / std::pow(kZoomBase, delta * wheel_scale_factor);
}

std::optional<YRange> vertical_zoom_y_window(const HiLo& hilo, double scale) {
    if (hilo.count <= 0 || !std::isfinite(hilo.hi) || !std::isfinite(hilo.lo) || !(scale > 0.0)) return std::nullopt;
    const double range = std::max((hilo.hi - hilo.lo) / scale, 2e-7);
    const double mid = (hilo.hi + hilo.lo) * 0.5;
    return YRange{mid - range * 0.5, mid + range * 0.5};
}

bool set_axis_window(ChartView& view, std::string_view row_key, double left, double right,
                     bool keep_x, const FitInputs& in) {
    RowState* row = view.row(row_key);
    if (row == nullptr) return false;
    auto pin_x = [&] {
        if (!keep_x) view.x = XRange{left, right};
    };
    const double headroom = headroom_of(in, row_key);
    if (in.cache != nullptr && row_key == kRowPrice) {
        if (auto y = price_y_window(*in.cache, left, right, headroom)) {
            pin_x();
            row->y = *y;
            if (OverlayAxis* eq = row->overlay("equity")) {
                if (auto ey = equity_y_window(*in.cache, left, right)) eq->y = *ey;
            }
            return true;
        }
    }
    if (in.cache != nullptr && row_key == kRowVolume) {
        const auto y = volume_y_window(*in.cache, left, right, headroom);
        if (y) {
            pin_x();
            row->y = *y;
        }
        if (OverlayAxis* pos = row->overlay("position")) {
            if (auto py = position_y_window(*in.cache, left, right)) {
                pin_x();
                pos->y = *py;
            }
        }
        if (y) return true;
    }
    auto cols = in.row_columns.find(row_key);
    if (cols != in.row_columns.end()) {
        const HiLo h = data_hilo(cols->second, left, right);
        if (auto y = generic_y_window(h, headroom)) {
            pin_x();
            row->y = *y;
            return true;
        }
    }
    pin_x();
    return false;
}

void set_all_axis_windows(ChartView& view, double left, double right, bool keep_x, const FitInputs& in) {
    std::vector<std::string> keys;
    keys.reserve(view.rows.size());
    for (const auto& r : view.rows) keys.push_back(r.key);
    for (const auto& k : keys) set_axis_window(view, k, left, right, keep_x, in);
}

}  // namespace orrery::chart::engine
