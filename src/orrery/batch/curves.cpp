#include "orrery/batch/curves.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "orrery/batch/recost.h"
#include "orrery/research/result_window.h"
#include "orrery/support/pytext.h"

namespace orrery::batch {

namespace {

// First and last readable bar time in table order.
std::optional<std::pair<NaiveTime, NaiveTime>> bar_span(const frame::BarFrame& df) {
    if (df.empty() || df.column_kind(frame::col::kDatetime) != frame::ColumnKind::Time) return std::nullopt;
    const auto& times = df.times();
    std::optional<NaiveTime> first;
    NaiveTime last = NaiveTime::not_a_time();
    for (NaiveTime t : times) {
        if (t.is_nat()) continue;
        if (!first) first = t;
        last = t;
    }
    if (!first) return std::nullopt;
    return std::pair{*first, last};
}

}  // namespace

EventCurve event_pnl_curve(const BatchResult& row, CostChoice cost) {
    std::optional<NaiveTime> start;
    std::optional<NaiveTime> end;
    if (!row.df().empty() && row.df().has_column(frame::col::kDatetime)) {
        if (const auto span = bar_span(row.df())) {
            start = span->first;
            end = span->second;
        }
    } else if (!row.result.equity.empty()) {
        const auto& index = row.result.equity.index;
        const auto [lo, hi] = std::minmax_element(index.begin(), index.end());
        start = *lo;
        end = *hi;
    }
    const auto trades = costed_trades(row, cost).first;
    if (!start && !trades.empty()) start = trades.front().entry_time;
    if (!end && !trades.empty() && trades.back().exit_time.valid()) end = trades.back().exit_time;

    EventCurve curve;
    curve.trade_count = static_cast<int64_t>(trades.size());
    if (!start || !end || start->is_nat() || end->is_nat()) return curve;

    std::map<NaiveTime, double> by_exit;
    for (const auto& t : trades) {
        if (t.exit_time.is_nat() || t.exit_time < *start || t.exit_time > *end) continue;
        by_exit[t.exit_time] += t.pnl;
    }
    curve.times.push_back(*start);
    curve.values.push_back(0.0);
    double running = 0.0;
    for (const auto& [time, sum] : by_exit) {
        running += sum;
        if (time == curve.times.back()) {
            curve.values.back() = running;
        } else {
            curve.times.push_back(time);
            curve.values.push_back(running);
        }
    }
    if (*end > curve.times.back()) {
        curve.times.push_back(*end);
        curve.values.push_back(running);
    }
    return curve;
}

std::optional<SharedAxis> build_shared_axis(std::map<int, EventCurve>& curves) {
    std::vector<int> rows;
    std::size_t points = 0;
    for (auto& [row, curve] : curves) {
        if (curve.empty()) continue;
        if (!std::is_sorted(curve.times.begin(), curve.times.end())) {
            std::vector<std::size_t> order(curve.times.size());
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) { return curve.times[a] < curve.times[b]; });
            EventCurve sorted;
            sorted.trade_count = curve.trade_count;
            for (std::size_t i : order) {
                sorted.times.push_back(curve.times[i]);
                sorted.values.push_back(curve.values[i]);
            }
            curve = std::move(sorted);
        }
        rows.push_back(row);
        points += curve.times.size();
    }
    if (rows.empty()) return std::nullopt;

    SharedAxis axis;
    axis.all_ns.reserve(points);
    for (int row : rows)
        for (NaiveTime t : curves[row].times) axis.all_ns.push_back(t.nanos());
    std::sort(axis.all_ns.begin(), axis.all_ns.end());
    axis.all_ns.erase(std::unique(axis.all_ns.begin(), axis.all_ns.end()), axis.all_ns.end());
    axis.common_index.reserve(axis.all_ns.size());
    for (int64_t ns : axis.all_ns) axis.common_index.push_back(NaiveTime::from_nanos(ns));

    for (int row : rows) {
        const EventCurve& curve = curves[row];
        RowOnAxis on;
        on.vals = curve.values;
        on.pos.reserve(curve.times.size());
        on.increments.reserve(curve.values.size());
        double previous = 0.0;
        for (std::size_t i = 0; i < curve.times.size(); ++i) {
            const auto it = std::lower_bound(axis.all_ns.begin(), axis.all_ns.end(), curve.times[i].nanos());
            on.pos.push_back(static_cast<int32_t>(it - axis.all_ns.begin()));
            on.increments.push_back(curve.values[i] - previous);
            previous = curve.values[i];
        }
        axis.posmap.emplace(row, std::move(on));
    }
    return axis;
}

std::vector<double> aggregate_on_axis(const SharedAxis& axis, const std::vector<int>& rows) {
    std::vector<double> bins(axis.all_ns.size(), 0.0);
    for (int row : rows) {
        const auto found = axis.posmap.find(row);
        if (found == axis.posmap.end()) continue;
        const RowOnAxis& on = found->second;
        for (std::size_t i = 0; i < on.pos.size(); ++i) bins[static_cast<std::size_t>(on.pos[i])] += on.increments[i];
    }
    double running = 0.0;
    for (double& value : bins) {
        running += value;
        value = running;
    }
    return bins;
}

DrawPlan plan_drawn_rows(const SharedAxis& axis, const std::vector<int>& rows, int cap) {
    DrawPlan plan;
    plan.drawable.reserve(rows.size());
    for (int row : rows)
        if (axis.posmap.count(row)) plan.drawable.push_back(row);
    if (cap < 0 || static_cast<int>(plan.drawable.size()) <= cap) {
        plan.drawn = plan.drawable;
        return plan;
    }
    std::vector<std::pair<double, int>> finals;
    finals.reserve(plan.drawable.size());
    for (int row : plan.drawable) finals.emplace_back(axis.posmap.at(row).vals.back(), row);
    std::stable_sort(finals.begin(), finals.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    plan.drawn.reserve(static_cast<std::size_t>(cap));
    for (int i = 0; i < cap; ++i) plan.drawn.push_back(finals[static_cast<std::size_t>(i)].second);
    return plan;
}

std::pair<std::vector<double>, std::vector<double>> row_step_xy(const SharedAxis& axis, int row) {
    const RowOnAxis& on = axis.posmap.at(row);
    std::vector<double> x(on.pos.begin(), on.pos.end());
    std::vector<double> y = on.vals;
    x.push_back(static_cast<double>(axis.all_ns.size()) - 1.0);
    y.push_back(on.vals.back());
    return {std::move(x), std::move(y)};
}

std::string cap_notice_text(int drawn, int total) {
    if (!(total > drawn && drawn > 0)) return {};
    return fmt::format("勾选 {} 条，只画收益前 {} 条（总曲线仍是全部合计；用筛选换着看）", support::py_format_grouped_int(total), drawn);
}

int aggregate_button_x(int plot_width, int button_width) { return std::max(8, plot_width - button_width - 12); }

int cap_notice_x(int plot_width, int notice_width) {
    const int free = plot_width - notice_width;
    const int half = free >= 0 ? free / 2 : -((-free + 1) / 2);  // rounded down
    return std::max(8, half);
}

int cost_overlay_x(std::optional<int> left_axis_width) {
    const int axis_w = left_axis_width ? *left_axis_width + 14 : 72;
    return std::max(axis_w, 60);
}

XLimits x_limits(std::size_t positions) {
    XLimits limits;
    const double last = positions > 1 ? static_cast<double>(positions - 1) : 0.0;
    limits.x_max = last;
    limits.min_x_range = std::min(MIN_X_WINDOW, std::max(1.0, last));
    limits.view_x1 = std::max(1.0, last);
    return limits;
}

std::optional<std::pair<double, double>> follow_x_range(double x0, double x1, std::size_t positions) {
    return research::clamp_plot_x_range(x0, x1, positions);
}

std::optional<std::pair<double, double>> fit_visible_y(const std::vector<DrawnCurve>& curves, double x0, double x1) {
    const double left = std::max(0.0, x0);
    const double right = x1;
    std::optional<double> y_min;
    std::optional<double> y_max;
    for (const DrawnCurve& curve : curves) {
        if (!curve.x || !curve.y || curve.y->empty()) continue;
        const auto& x = *curve.x;
        const auto& y = *curve.y;
        if (!x.empty() && x.front() > right) continue;
        const auto at_or_before = [&](double edge) {
            return static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), edge) - x.begin());
        };
        const std::size_t le_left = at_or_before(left);
        const std::size_t i0 = le_left > 0 ? le_left - 1 : 0;
        const std::size_t i1 = std::min(at_or_before(right), y.size());
        if (i0 >= y.size()) continue;
        const auto begin = y.begin() + static_cast<std::ptrdiff_t>(i0);
        const auto end = i1 > i0 ? y.begin() + static_cast<std::ptrdiff_t>(i1) : begin + 1;
        const auto [lo, hi] = std::minmax_element(begin, end);
        y_min = y_min ? std::min(*y_min, *lo) : *lo;
        y_max = y_max ? std::max(*y_max, *hi) : *hi;
    }
    if (!y_min) return std::nullopt;
    const double pad = std::max((*y_max - *y_min) * 0.08, 1.0);
    return std::pair{*y_min - pad, *y_max + pad};
}

}  // namespace orrery::batch
