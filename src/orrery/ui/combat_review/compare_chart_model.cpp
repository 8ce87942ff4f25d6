#include "orrery/ui/combat_review/compare_chart_model.h"

#include <algorithm>
#include <unordered_map>

#include "orrery/support/pytext.h"

namespace orrery::ui::combat_review {
namespace {

using support::NaiveTime;

// The bar position of each of `times` among `bars` (-1 when absent; of repeated bar times the later).
std::vector<long> bar_positions(const std::vector<NaiveTime>& bars, const std::vector<NaiveTime>& times) {
    std::vector<long> out(times.size(), -1);
    if (std::is_sorted(bars.begin(), bars.end()) && std::is_sorted(times.begin(), times.end())) {
        // One walk over both: the last bar at or before each time.
        std::size_t bar = 0;
        for (std::size_t i = 0; i < times.size(); ++i) {
            while (bar < bars.size() && bars[bar] <= times[i]) ++bar;
            if (bar > 0 && bars[bar - 1] == times[i]) out[i] = static_cast<long>(bar) - 1;
        }
        return out;
    }
    std::unordered_map<int64_t, long> index;
    for (std::size_t i = 0; i < bars.size(); ++i) index[bars[i].nanos()] = static_cast<long>(i);
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (const auto it = index.find(times[i].nanos()); it != index.end()) out[i] = it->second;
    }
    return out;
}

}  // namespace

void CompareChartModel::set_data(CurvePtr real, CurvePtr theory) {
    real_ = std::move(real);
    theory_ = std::move(theory);
    static const std::vector<NaiveTime> kNoTimes;
    const std::vector<NaiveTime>& bars = real_ ? real_->times : kNoTimes;
    real_bar_ = bar_positions(bars, bars);
    theory_bar_ = bar_positions(bars, theory_ ? theory_->times : kNoTimes);
    RangeBuilder builder(true);
    if (real_) builder.add(real_->equity);
    if (theory_) builder.add(theory_->equity);
    range_ = builder.range();
}

CompareLayout CompareChartModel::layout(double width, double height) const {
    CompareLayout out;
    if (!real_ || real_->equity.size() < 2) return out;
    out.placeholder = false;
    out.range = range_;
    const auto [left, right, top, bottom] = COMPARE_MARGINS;
    out.box = {left, top, width - left - right, height - top - bottom};
    const std::size_t n_bars = real_->times.size();

    for (const double v : grid_values(out.range)) {
        const double y = out.box.y_of(v, out.range);
        out.grid.push_back({static_cast<int>(y), y, QString::fromStdString(support::py_format_grouped(v, 0))});
    }
    out.zero_y = static_cast<int>(out.box.y_of(0.0, out.range));
    for (const std::size_t i : date_label_positions(n_bars)) {
        const double x = out.box.x_at(static_cast<double>(i), n_bars);
        const std::string text = real_->times[i].to_string();
        out.dates.push_back({QRectF(x - 40, height - 18, 80, 14), QString::fromStdString(text.size() >= 10 ? text.substr(5, 5) : "")});
    }

    const auto points = [&](const combat::EquityCurve& curve, const std::vector<long>& bar) {
        std::vector<QPointF> pts;
        if (curve.equity.size() < 2) return pts;
        const std::size_t n = std::min(curve.equity.size(), bar.size());
        for (const std::size_t i : thinned_positions(curve.equity.size(), COMPARE_POINT_BUDGET)) {
            if (i >= n || bar[i] < 0) continue;  // a time that is no real bar joins its neighbours
            pts.emplace_back(out.box.x_at(static_cast<double>(bar[i]), n_bars), out.box.y_of(curve.equity[i], out.range));
        }
        return pts;
    };
    out.real_points = points(*real_, real_bar_);
    if (theory_) out.theory_points = points(*theory_, theory_bar_);
    return out;
}

}  // namespace orrery::ui::combat_review
