#pragma once
// The curve plot of the report tab: one main line and an optional dim reference line through point
// positions (point i at x = i), drawn with the chart engine's viewport and line painter (clipped to
// the view and thinned per pixel column), a bottom axis labelled with the points' times, a
// crosshair (vertical and horizontal dashed lines and a label), and five value labels near the left
// edge. Mouse panning and wheel zooming act along x only; the owner gets every range change and
// limits the window itself.
//
// The plotted data are immutable snapshots held by shared pointer and replaced whole.
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QString>
#include <QWidget>

#include "orrery/chart/engine/types.h"
#include "orrery/support/naive_time.h"

namespace orrery::ui::report {

namespace engine = chart::engine;

class EquityPlot : public QWidget {
    Q_OBJECT
public:
    using Values = std::shared_ptr<const std::vector<double>>;
    using Times = std::shared_ptr<const std::vector<support::NaiveTime>>;

    explicit EquityPlot(QWidget* parent = nullptr);

    // Removes both lines, hides the crosshair and the value labels.
    void clear_curves();
    void set_main(Values values, QColor color);
    void set_reference(Values values, QColor color);
    bool has_main() const { return static_cast<bool>(main_); }
    // Times that label the bottom axis (position i labelled by element i).
    void set_axis_times(Times times);
    const Times& axis_times() const { return times_; }

    engine::XRange x_range() const { return x_; }
    engine::YRange y_range() const { return y_; }
    // Sets ranges and emits range_changed when they changed.
    void set_x_range(engine::XRange x);
    void set_y_range(engine::YRange y);

    // The crosshair: vertical line at x, horizontal line at y and a label next to (x, y): above and
    // right of it where that stays inside the plot and off the value labels, else the next free
    // corner.
    void show_crosshair(double x, double y, const QString& label);
    void hide_crosshair();
    bool crosshair_visible() const { return cross_visible_; }
    QString crosshair_text() const { return cross_label_; }
    double crosshair_x() const { return cross_x_; }
    double crosshair_y() const { return cross_y_; }
    // Where the crosshair label is drawn, in widget pixels.
    QRectF crosshair_label_rect() const;

    // The value labels, each at (x, value); an empty list removes them.
    void set_value_labels(double x, const std::vector<double>& values);
    std::vector<QString> value_label_texts() const;
    // The boxes the value labels are drawn in, in widget pixels, in the order of their values.
    std::vector<QRectF> value_label_rects() const;

    // Plot x for a widget position; none outside the widget (the plot area with its axis).
    std::optional<double> x_at(QPointF pos) const;
    // The plot area (without the bottom axis strip) in widget pixels.
    QRectF plot_rect() const;

signals:
    void range_changed();
    void mouse_moved(QPointF pos);
    void mouse_clicked(QPointF pos, Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    engine::Viewport viewport() const;

    Values main_;
    Values reference_;
    QColor main_color_;
    QColor reference_color_;
    Times times_;
    engine::XRange x_{0.0, 1.0};
    engine::YRange y_{0.0, 1.0};
    bool cross_visible_ = false;
    double cross_x_ = 0.0;
    double cross_y_ = 0.0;
    QString cross_label_;
    double labels_x_ = 0.0;
    std::vector<double> labels_;
    // Press bookkeeping for drags and clicks.
    std::optional<QPointF> press_pos_;
    Qt::MouseButton press_button_ = Qt::NoButton;
    engine::XRange press_x_;
    bool dragged_ = false;
};

}  // namespace orrery::ui::report
