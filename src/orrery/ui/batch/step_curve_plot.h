#pragma once
// The batch result plot: curves over integer positions of one shared time axis, drawn with the
// chart engine's viewport and value ticks. A row curve is a right-step curve through few points
// (one per exit time), its value held until the next point; the aggregate is a dense line over
// every position, thinned per pixel column by the engine's line painter. Only the visible part of
// each curve is read; a step curve whose points are denser than pixels collapses to one vertical
// run per pixel column.
//
// Curves are immutable snapshots held by shared pointer and replaced whole. Mouse dragging pans
// and the wheel zooms along x; every range change is signalled and the owner keeps the range inside
// the axis and fits y itself.
#include <memory>
#include <vector>

#include <QColor>
#include <QWidget>

#include "orrery/chart/engine/types.h"
#include "orrery/support/naive_time.h"

namespace orrery::ui::batch {

class StepCurvePlot : public QWidget {
    Q_OBJECT
public:
    using Array = std::shared_ptr<const std::vector<double>>;
    using Times = std::shared_ptr<const std::vector<support::NaiveTime>>;

    struct Curve {
        Array x;  // positions, ascending; empty for a dense curve (point i at x = i)
        Array y;
        QColor color;
        double width = 1.0;
        bool step = false;
    };

    static constexpr int kLeftAxisWidth = 64;

    explicit StepCurvePlot(QWidget* parent = nullptr);

    void set_curves(std::vector<Curve> curves);
    void clear_curves();
    const std::vector<Curve>& curves() const { return curves_; }
    void set_axis_times(Times times);
    const Times& axis_times() const { return times_; }

    chart::engine::XRange x_range() const { return x_; }
    chart::engine::YRange y_range() const { return y_; }
    // Set the range and emit range_changed (also when unchanged).
    void set_x_range(double x0, double x1);
    void set_y_range(double y0, double y1);
    // Limits the user's panning and zooming: x stays inside [x_min, x_max] and at least
    // min_x_range wide.
    void set_x_limits(double x_min, double x_max, double min_x_range);

    // Paints the plot area into `painter` as the widget would (benchmarks and tests).
    void paint_into(QPainter& painter, const QRectF& area) const;

signals:
    void range_changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QRectF plot_rect(const QRectF& area) const;
    chart::engine::XRange limited(double x0, double x1) const;

    std::vector<Curve> curves_;
    Times times_;
    chart::engine::XRange x_{0.0, 1.0};
    chart::engine::YRange y_{0.0, 1.0};
    double x_min_ = 0.0;
    double x_max_ = -1.0;  // below x_min_: no limits
    double min_x_range_ = 1.0;
    bool dragging_ = false;
    double press_px_ = 0.0;
    chart::engine::XRange press_x_;
};

// The vertices of one right-step curve inside the viewport, in pixels: horizontal runs between
// points, vertical jumps at points, runs within one pixel column folded into one vertical run.
// Exposed for tests.
std::vector<QPointF> step_polyline(const chart::engine::Viewport& vp, const std::vector<double>& x,
                                   const std::vector<double>& y);

}  // namespace orrery::ui::batch
