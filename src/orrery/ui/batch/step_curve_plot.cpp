#include "orrery/ui/batch/step_curve_plot.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "orrery/chart/engine/ticks.h"
#include "orrery/chart/render/series_painter.h"
#include "orrery/ui/report/equity_curve.h"

namespace orrery::ui::batch {

namespace {
constexpr double kAxisHeight = 22.0;
const QColor kBackground("#050505");
const QColor kAxisPen("#5f737e");
const QColor kAxisText("#b8c8d2");
}  // namespace

std::vector<QPointF> step_polyline(const chart::engine::Viewport& vp, const std::vector<double>& x,
                                   const std::vector<double>& y) {
    std::vector<QPointF> out;
    const std::size_t n = std::min(x.size(), y.size());
    if (n == 0) return out;
    // First point drawn: the last point at or before the left edge (its value holds into view).
    const auto first_after = std::upper_bound(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), vp.x.x0);
    std::size_t i0 = static_cast<std::size_t>(first_after - x.begin());
    i0 = i0 > 0 ? i0 - 1 : 0;
    // Last point drawn: the first point at or after the right edge.
    const auto last_at = std::lower_bound(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), vp.x.x1);
    std::size_t i1 = std::min(n - 1, static_cast<std::size_t>(last_at - x.begin()));
    if (i1 < i0) i1 = i0;
    out.reserve(std::min<std::size_t>((i1 - i0 + 1) * 2, static_cast<std::size_t>(vp.px.width) * 4 + 8));

    double col = std::floor(vp.x_to_px(x[i0]));
    double held = vp.y_to_px(y[i0]);
    out.emplace_back(vp.x_to_px(x[i0]), held);
    double run_min = held, run_max = held;
    bool run_open = false;
    for (std::size_t i = i0 + 1; i <= i1; ++i) {
        const double px = vp.x_to_px(x[i]);
        const double py = vp.y_to_px(y[i]);
        const double c = std::floor(px);
        if (c == col) {
            // Same pixel column: widen the vertical run, draw it once when the column ends.
            run_min = std::min(run_min, py);
            run_max = std::max(run_max, py);
            run_open = true;
            held = py;
            continue;
        }
        if (run_open) {
            const double cx = out.back().x();
            out.emplace_back(cx, run_min);
            out.emplace_back(cx, run_max);
            out.emplace_back(cx, held);
            run_open = false;
        }
        out.emplace_back(px, out.back().y());  // horizontal run at the held value
        out.emplace_back(px, py);              // jump
        col = c;
        held = py;
        run_min = run_max = py;
    }
    if (run_open) {
        const double cx = out.back().x();
        out.emplace_back(cx, run_min);
        out.emplace_back(cx, run_max);
        out.emplace_back(cx, held);
    }
    return out;
}

StepCurvePlot::StepCurvePlot(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setContextMenuPolicy(Qt::NoContextMenu);
    setMinimumSize(160, 100);
}

void StepCurvePlot::set_curves(std::vector<Curve> curves) {
    curves_ = std::move(curves);
    update();
}

void StepCurvePlot::clear_curves() {
    curves_.clear();
    update();
}

void StepCurvePlot::set_axis_times(Times times) {
    times_ = std::move(times);
    update();
}

void StepCurvePlot::set_x_range(double x0, double x1) {
    x_ = {x0, x1 > x0 ? x1 : x0 + 1.0};
    update();
    emit range_changed();
}

void StepCurvePlot::set_y_range(double y0, double y1) {
    y_ = {y0, y1 > y0 ? y1 : y0 + 1.0};
    update();
    emit range_changed();
}

void StepCurvePlot::set_x_limits(double x_min, double x_max, double min_x_range) {
    x_min_ = x_min;
    x_max_ = x_max;
    min_x_range_ = std::max(1e-9, min_x_range);
}

chart::engine::XRange StepCurvePlot::limited(double x0, double x1) const {
    if (x_max_ < x_min_) return {x0, x1};
    const double span = std::max(x_max_ - x_min_, min_x_range_);
    double w = std::clamp(x1 - x0, min_x_range_, span);
    const double c = (x0 + x1) / 2;
    x0 = c - w / 2;
    x1 = c + w / 2;
    if (x0 < x_min_) { x0 = x_min_; x1 = x0 + w; }
    if (x1 > std::max(x_max_, x_min_ + w)) { x1 = std::max(x_max_, x_min_ + w); x0 = x1 - w; }
    return {x0, x1};
}

QRectF StepCurvePlot::plot_rect(const QRectF& area) const {
    return QRectF(area.left() + kLeftAxisWidth, area.top(), std::max(1.0, area.width() - double(kLeftAxisWidth)),
                  std::max(1.0, area.height() - kAxisHeight));
}

void StepCurvePlot::paint_into(QPainter& p, const QRectF& area) const {
    p.fillRect(area, kBackground);
    const QRectF plot = plot_rect(area);
    const chart::engine::Viewport vp{{plot.left(), plot.top(), plot.width(), plot.height()}, x_, y_};
    QFont small = font();
    small.setPixelSize(10);
    p.setFont(small);
    const QFontMetricsF metrics(small);

    std::vector<report::EquityAxisTick> x_ticks;
    if (times_ && !times_->empty()) {
        x_ticks = report::equity_axis_ticks(*times_, x_.x0, x_.x1, plot.width(), [&](const std::string& text) {
            return metrics.horizontalAdvance(QString::fromStdString(text));
        });
    }
    const auto y_ticks = chart::engine::value_ticks(y_, plot.height());
    QColor grid = kAxisPen;
    grid.setAlphaF(0.36);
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
    p.setRenderHint(QPainter::Antialiasing, false);
    std::vector<QPointF> points;
    for (const Curve& curve : curves_) {
        if (!curve.y || curve.y->empty()) continue;
        if (curve.step && curve.x) {
            points = step_polyline(vp, *curve.x, *curve.y);
            if (points.size() < 2) continue;
            p.setPen(QPen(curve.color, curve.width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
            p.drawPolyline(points.data(), static_cast<int>(points.size()));
        } else {
            p.setRenderHint(QPainter::Antialiasing, true);
            chart::paint_line(p, vp, *curve.y, chart::LineStyle{curve.color, curve.width});
            p.setRenderHint(QPainter::Antialiasing, false);
        }
    }
    p.restore();

    p.setPen(QPen(kAxisPen, 1));
    p.drawLine(QPointF(plot.left(), plot.top()), QPointF(plot.left(), plot.bottom()));
    p.drawLine(QPointF(plot.left(), plot.bottom()), QPointF(plot.right(), plot.bottom()));
    p.setPen(kAxisText);
    for (const auto& tick : y_ticks) {
        const double py = vp.y_to_px(tick.value);
        p.drawText(QRectF(area.left(), py - 8, kLeftAxisWidth - 4, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::fromStdString(tick.label));
    }
    for (const auto& tick : x_ticks) {
        const double px = vp.x_to_px(tick.x);
        const QString text = QString::fromStdString(tick.text);
        const double w = metrics.horizontalAdvance(text);
        p.drawText(QRectF(px - w / 2 - 1, plot.bottom() + 3, w + 2, kAxisHeight - 4), Qt::AlignCenter, text);
    }
}

void StepCurvePlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint_into(p, QRectF(rect()));
}

void StepCurvePlot::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        press_px_ = event->position().x();
        press_x_ = x_;
    }
}

void StepCurvePlot::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    const double per_px = press_x_.width() / std::max(1.0, plot_rect(QRectF(rect())).width());
    const double shift = (press_px_ - event->position().x()) * per_px;
    const auto r = limited(press_x_.x0 + shift, press_x_.x1 + shift);
    set_x_range(r.x0, r.x1);
}

void StepCurvePlot::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void StepCurvePlot::wheelEvent(QWheelEvent* event) {
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0.0) return;
    const double factor = std::pow(0.85, steps);
    const QRectF plot = plot_rect(QRectF(rect()));
    const chart::engine::Viewport vp{{plot.left(), plot.top(), plot.width(), plot.height()}, x_, y_};
    const double anchor = vp.px_to_x(event->position().x());
    const auto r = limited(anchor - (anchor - x_.x0) * factor, anchor + (x_.x1 - anchor) * factor);
    set_x_range(r.x0, r.x1);
    event->accept();
}

}  // namespace orrery::ui::batch
