#include "orrery/chart/overlays/trade_hover.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orrery::chart::overlays {

std::optional<std::size_t> pick_trade_target(std::span<const TradeTarget> targets, ChartPoint point,
                                             double visible_bars, double y0, double y1) {
    const double x_threshold = std::max(2.0, visible_bars * 0.015);
    const double y_threshold = std::max(1e-06, std::abs(y1 - y0) * 0.035);
    std::optional<std::size_t> best;
    double best_score = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const ChartPoint& t = targets[i].at;
        if (t.x < point.x - x_threshold || t.x > point.x + x_threshold) continue;
        const double dx = std::abs(point.x - t.x) / x_threshold;
        const double dy = std::abs(point.y - t.y) / y_threshold;
        const double score = dx + dy;
        if (dx <= 1.0 && dy <= 1.0 && score < best_score) {
            best = i;
            best_score = score;
        }
    }
    return best;
}

}  // namespace orrery::chart::overlays
