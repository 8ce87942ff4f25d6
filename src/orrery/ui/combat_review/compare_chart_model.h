#pragma once
// What the compare chart draws for a given size, computed without a painter: the real curve against
// the theoretical curve of the same bars, on the real curve's bar axis. The theoretical points are
// placed on the real bars by time; the map from times to bars is built once per data set, and each
// curve is thinned to every step-th value (step = max(1, n div 900)).
#include <cstddef>
#include <memory>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QString>

#include "orrery/combat/curve.h"
#include "orrery/ui/combat_review/chart_geometry.h"

namespace orrery::ui::combat_review {

inline constexpr std::size_t COMPARE_POINT_BUDGET = 900;
// Margins of the plot: left, right, top, bottom.
inline constexpr double COMPARE_MARGINS[4] = {66, 12, 10, 26};

struct CompareLayout {
    bool placeholder = true;  // fewer than two real values: only the waiting text
    ValueRange range;
    PlotBox box;
    std::vector<GridLine> grid;  // bottom to top
    int zero_y = 0;
    struct DateLabel {
        QRectF rect;
        QString text;  // "MM-DD"
    };
    std::vector<DateLabel> dates;
    std::vector<QPointF> real_points;
    std::vector<QPointF> theory_points;
};

class CompareChartModel {
public:
    using CurvePtr = std::shared_ptr<const combat::EquityCurve>;

    // Null curves count as empty. The curves are kept, not copied.
    void set_data(CurvePtr real, CurvePtr theory);
    CompareLayout layout(double width, double height) const;

    const CurvePtr& real() const { return real_; }
    const CurvePtr& theory() const { return theory_; }

private:
    CurvePtr real_;
    CurvePtr theory_;
    std::vector<long> real_bar_;    // bar position of each real point (a repeated time: the later bar)
    std::vector<long> theory_bar_;  // bar position of each theoretical point; -1 when its time is no real bar
    ValueRange range_;
};

}  // namespace orrery::ui::combat_review
