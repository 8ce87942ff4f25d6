#pragma once
// What the overlay chart draws for a given size, computed without a painter: the real curves of the
// checked segments, each in percent of one contract's nominal value at its segment's start and
// stretched over the full width (the horizontal axis is each segment's own progress), on one value
// axis that always holds zero. Each curve is thinned to every step-th value (step = max(1, n div 400)).
#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include <QColor>
#include <QPointF>
#include <QString>

#include "orrery/combat/curve.h"
#include "orrery/ui/combat_review/chart_geometry.h"

namespace orrery::ui::combat_review {

inline constexpr std::size_t OVERLAY_POINT_BUDGET = 400;
inline constexpr double OVERLAY_MARGINS[4] = {56, 12, 8, 8};  // left, right, top, bottom

// One curve: a segment's real curve and the money value of one contract at its start (above 0).
struct OverlaySeries {
    QString label;
    std::shared_ptr<const combat::EquityCurve> curve;
    double base = 1.0;
    QColor color;

    std::size_t size() const { return curve ? curve->equity.size() : 0; }
    // The i-th value in percent of the base.
    double percent(std::size_t i) const { return curve->equity[i] / base * 100.0; }
};

struct OverlayLayout {
    bool placeholder = true;  // nothing to draw: only the hint text
    ValueRange range;
    PlotBox box;
    std::vector<GridLine> grid;  // bottom to top
    int zero_y = 0;
    struct Curve {
        QColor color;
        std::vector<QPointF> points;
    };
    std::vector<Curve> curves;  // in series order; series of fewer than two values are left out
};

class OverlayChartModel {
public:
    // Replaces the series; the value range over all their values (and zero) is taken here, once. The
    // extremes of a curve are read once while it stays among the series (curves never change).
    void set_series(std::vector<OverlaySeries> series);
    const std::vector<OverlaySeries>& series() const { return series_; }
    OverlayLayout layout(double width, double height) const;

private:
    struct Extremes {
        std::shared_ptr<const combat::EquityCurve> curve;  // keeps the key's curve alive
        double lo = 0.0;
        double hi = 0.0;
        bool any = false;
    };
    std::vector<OverlaySeries> series_;
    std::map<const combat::EquityCurve*, Extremes> extremes_;
    ValueRange range_;
};

}  // namespace orrery::ui::combat_review
