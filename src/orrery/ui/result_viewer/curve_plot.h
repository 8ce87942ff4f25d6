#pragma once
// The result viewer's curve plot: lines through point positions (point i at x = i) drawn with the
// chart engine's viewport and line painter (clipped to the view, thinned per pixel column), a left
// value axis, a bottom axis labelled with the points' times, a grid, and mouse panning and wheel
// zooming along x. Every range change is signalled; the owner keeps the range inside the data and
// fits y itself.
//
// The plotted data are immutable snapshots held by shared pointer and replaced whole.
#include <memory>
#include <vector>

#include <QColor>
#include <QString>
#include <QWidget>

#include "orrery/chart/engine/types.h"
#include "orrery/support/naive_time.h"

namespace orrery::ui::result_viewer {

class CurvePlot : public QWidget {
    Q_OBJECT
public:
    using Values = std::shared_ptr<const std::vector<double>>;
    using Times = std::shared_ptr<const std::vector<support::NaiveTime>>;

    struct Line {
        Values values;
        QColor color;
        double width = 1.0;
    };

    // Width of the left value axis strip in pixels.
    static constexpr int kLeftAxisWidth = 58;

    explicit CurvePlot(QWidget* parent = nullptr);

    void clear_lines();
    void add_line(Values values, QColor color, double width);
    const std::vector<Line>& lines() const { return lines_; }
    void set_axis_times(Times times);
    const Times& axis_times() const { return times_; }
    // Caption written upright along the left axis; empty hides it.
    void set_left_caption(const QString& caption);
    QString left_caption() const { return caption_; }

    chart::engine::XRange x_range() const { return x_; }
    chart::engine::YRange y_range() const { return y_; }
    // Set the range and emit range_changed (also when unchanged, as a view box does on request).
    void set_x_range(double x0, double x1);
    void set_y_range(double y0, double y1);
    int left_axis_width() const { return kLeftAxisWidth; }

signals:
    void range_changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QRectF plot_rect() const;
    chart::engine::Viewport viewport() const;

    std::vector<Line> lines_;
    Times times_;
    QString caption_;
    chart::engine::XRange x_{0.0, 1.0};
    chart::engine::YRange y_{0.0, 1.0};
    bool dragging_ = false;
    double press_px_ = 0.0;
    chart::engine::XRange press_x_;
};

}  // namespace orrery::ui::result_viewer
