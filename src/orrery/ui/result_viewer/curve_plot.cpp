#include "orrery/ui/result_viewer/curve_plot.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "orrery/chart/engine/ticks.h"
#include "orrery/chart/render/series_painter.h"
#include "orrery/ui/report/equity_curve.h"

namespace orrery::ui::result_viewer {

namespace {
constexpr double kAxisHeight = 22.0;
const QColor kBackground("#050505");
const QColor kAxisPen("#5f737e");
const QColor kAxisText("#b8c8d2");
}  // namespace

CurvePlot::CurvePlot(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setContextMenuPolicy(Qt::NoContextMenu);
    setMinimumSize(120, 80);
}

void CurvePlot::clear_lines() {
    lines_.clear();
    update();
}

void CurvePlot::add_line(Values values, QColor color, double width) {
    lines_.push_back(Line{std::move(values), color, width});
    update();
}

void CurvePlot::set_axis_times(Times times) {
    times_ = std::move(times);
    update();
}

void CurvePlot::set_left_caption(const QString& caption) {
    caption_ = caption;
    update();
}

void CurvePlot::set_x_range(double x0, double x1) {
    x_ = {x0, x1 > x0 ? x1 : x0 + 1.0};
    update();
    emit range_changed();
}

void CurvePlot::set_y_range(double y0, double y1) {
    y_ = {y0, y1 > y0 ? y1 : y0 + 1.0};
    update();
    emit range_changed();
}

QRectF CurvePlot::plot_rect() const {
    return QRectF(kLeftAxisWidth, 0, std::max(1.0, width() - double(kLeftAxisWidth)), std::max(1.0, height() - kAxisHeight));
}

chart::engine::Viewport CurvePlot::viewport() const {
    const QRectF r = plot_rect();
    return chart::engine::Viewport{{r.left(), r.top(), r.width(), r.height()}, x_, y_};
}

void CurvePlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    const chart::engine::Viewport vp = viewport();
    const QRectF plot = plot_rect();
    QFont small = font();
    small.setPixelSize(10);
    p.setFont(small);
    const QFontMetricsF metrics(small);

    QColor grid = kAxisPen;
    grid.setAlphaF(0.36);
    std::vector<report::EquityAxisTick> x_ticks;
    if (times_ && !times_->empty()) {
        x_ticks = report::equity_axis_ticks(*times_, x_.x0, x_.x1, plot.width(), [&](const std::string& text) {
            return metrics.horizontalAdvance(QString::fromStdString(text));
        });
    }
    const auto y_ticks = chart::engine::value_ticks(y_, plot.height());
    p.setPen(QPen(grid, 1));
    for (const auto& tick : x_ticks) {
        const double px = vp.x_to_px(tick.x);
        p.drawLine(QPointF(px, plot.top()), QPointF(px, plot.bottom()));
    }
    for (const auto& tick : y_ticks) {
        const double py = vp.y_to_px(tick.value);
        p.drawLine(QPointF(plot.left(), py), QPointF(plot.right(), py));
    }

    p.save();
    p.setClipRect(plot);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const Line& line : lines_) {
        if (line.values) chart::paint_line(p, vp, *line.values, chart::LineStyle{line.color, line.width});
    }
    p.restore();

    // Axes: lines, tick labels and the caption.
    p.setPen(QPen(kAxisPen, 1));
    p.drawLine(QPointF(plot.left(), plot.top()), QPointF(plot.left(), plot.bottom()));
    p.drawLine(QPointF(plot.left(), plot.bottom()), QPointF(plot.right(), plot.bottom()));
    p.setPen(kAxisText);
    for (const auto& tick : y_ticks) {
        const double py = vp.y_to_px(tick.value);
        const QRectF box(0, py - 8, kLeftAxisWidth - 4, 16);
        p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(tick.label));
    }
    for (const auto& tick : x_ticks) {
        const double px = vp.x_to_px(tick.x);
        const QString text = QString::fromStdString(tick.text);
        const double w = metrics.horizontalAdvance(text);
        p.drawText(QRectF(px - w / 2 - 1, plot.bottom() + 3, w + 2, kAxisHeight - 4), Qt::AlignCenter, text);
    }
    if (!caption_.isEmpty()) {
        p.save();
        p.translate(10, plot.center().y());
        p.rotate(-90);
        p.drawText(QRectF(-plot.height() / 2, -8, plot.height(), 16), Qt::AlignCenter, caption_);
        p.restore();
    }
}

void CurvePlot::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        press_px_ = event->position().x();
        press_x_ = x_;
    }
}

void CurvePlot::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    const double per_px = press_x_.width() / std::max(1.0, plot_rect().width());
    const double shift = (press_px_ - event->position().x()) * per_px;
    set_x_range(press_x_.x0 + shift, press_x_.x1 + shift);
}

void CurvePlot::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void CurvePlot::wheelEvent(QWheelEvent* event) {
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0.0) return;
    const double factor = std::pow(0.85, steps);
    const double anchor = viewport().px_to_x(event->position().x());
    set_x_range(anchor - (anchor - x_.x0) * factor, anchor + (x_.x1 - anchor) * factor);
    event->accept();
}

}  // namespace orrery::ui::result_viewer
