#include "orrery/ui/report/equity_plot.h"

#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "orrery/chart/engine/ticks.h"
#include "orrery/chart/render/series_painter.h"
#include "orrery/ui/report/equity_curve.h"

namespace orrery::ui::report {

namespace {
constexpr double kAxisHeight = 22.0;
const QColor kBackground("#050505");
const QColor kAxisPen("#586873");
const QColor kAxisText("#aebbc4");
const QColor kCrossPen("#e8f7ff");
const QColor kCrossText("#ffff00");
const QColor kLabelText("#b8d9ea");

// A "nice" x tick spacing (1, 2 or 5 times a power of ten) that leaves about 90 pixels per tick.
double x_tick_spacing(double width_units, double width_px) {
    if (!(width_units > 0) || !(width_px > 0)) return 1.0;
    const double raw = width_units * 90.0 / width_px;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw) return m * p;
    return 10.0 * p;
}
}  // namespace

EquityPlot::EquityPlot(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void EquityPlot::clear_curves() {
    main_.reset();
    reference_.reset();
    cross_visible_ = false;
    labels_.clear();
    update();
}

void EquityPlot::set_main(Values values, QColor color) {
    main_ = std::move(values);
    main_color_ = color;
    update();
}

void EquityPlot::set_reference(Values values, QColor color) {
    reference_ = std::move(values);
    reference_color_ = color;
    update();
}

void EquityPlot::set_axis_times(Times times) {
    times_ = std::move(times);
    update();
}

void EquityPlot::set_x_range(engine::XRange x) {
    if (x == x_) return;
    x_ = x;
    update();
    emit range_changed();
}

void EquityPlot::set_y_range(engine::YRange y) {
    if (y == y_) return;
    y_ = y;
    update();
    emit range_changed();
}

void EquityPlot::show_crosshair(double x, double y, const QString& label) {
    cross_visible_ = true;
    cross_x_ = x;
    cross_y_ = y;
    cross_label_ = label;
    update();
}

void EquityPlot::hide_crosshair() {
    cross_visible_ = false;
    update();
}

void EquityPlot::set_value_labels(double x, const std::vector<double>& values) {
    labels_x_ = x;
    labels_ = values;
    update();
}

std::vector<QString> EquityPlot::value_label_texts() const {
    std::vector<QString> out;
    for (const double v : labels_) out.push_back(QString::fromStdString(equity_value_text(v)));
    return out;
}

QRectF EquityPlot::plot_rect() const {
    return QRectF(0, 0, width(), std::max(1.0, height() - kAxisHeight));
}

engine::Viewport EquityPlot::viewport() const {
    const QRectF r = plot_rect();
    return engine::Viewport{{r.left(), r.top(), r.width(), r.height()}, x_, y_};
}

std::optional<double> EquityPlot::x_at(QPointF pos) const {
    if (!rect().contains(pos.toPoint())) return std::nullopt;
    return viewport().px_to_x(pos.x());
}

void EquityPlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    const engine::Viewport vp = viewport();
    const QRectF plot = plot_rect();

    // Grid: vertical lines at the time ticks, horizontal lines at the value ticks.
    QColor grid = kAxisPen;
    grid.setAlphaF(0.38);
    p.setPen(QPen(grid, 1));
    const double spacing = x_tick_spacing(x_.width(), plot.width());
    std::vector<std::pair<double, QString>> x_ticks;
    for (double v = std::ceil(x_.x0 / spacing) * spacing; v <= x_.x1 + 1e-9; v += spacing) {
        const double px = vp.x_to_px(v);
        p.drawLine(QPointF(px, plot.top()), QPointF(px, plot.bottom()));
        if (times_) x_ticks.emplace_back(px, QString::fromStdString(equity_tick_text(*times_, v, spacing)));
    }
    for (const auto& tick : engine::value_ticks(y_, plot.height())) {
        const double py = vp.y_to_px(tick.value);
        p.drawLine(QPointF(plot.left(), py), QPointF(plot.right(), py));
    }

    p.save();
    p.setClipRect(plot);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (reference_) chart::paint_line(p, vp, *reference_, chart::LineStyle{reference_color_, 1.0});
    if (main_) chart::paint_line(p, vp, *main_, chart::LineStyle{main_color_, 2.0});
    p.setRenderHint(QPainter::Antialiasing, false);

    QFont small = font();
    small.setPointSizeF(9);
    p.setFont(small);
    p.setPen(kLabelText);
    for (const double v : labels_) {
        const QPointF at(vp.x_to_px(labels_x_), vp.y_to_px(v));
        const QString text = QString::fromStdString(equity_value_text(v));
        const QRectF box = p.fontMetrics().boundingRect(text);
        p.drawText(QPointF(at.x(), at.y() + box.height() / 2 - p.fontMetrics().descent()), text);
    }
    if (cross_visible_) {
        QPen dash(kCrossPen, 1, Qt::DashLine);
        p.setPen(dash);
        const double px = vp.x_to_px(cross_x_);
        const double py = vp.y_to_px(cross_y_);
        p.drawLine(QPointF(px, plot.top()), QPointF(px, plot.bottom()));
        p.drawLine(QPointF(plot.left(), py), QPointF(plot.right(), py));
        p.setPen(kCrossText);
        const QStringList lines = cross_label_.split('\n');
        const int lh = p.fontMetrics().height();
        for (int i = 0; i < lines.size(); ++i)
            p.drawText(QPointF(px + 3, py - (lines.size() - 1 - i) * lh - p.fontMetrics().descent()), lines[i]);
    }
    p.restore();

    // Bottom axis.
    p.setPen(QPen(kAxisPen, 1));
    p.drawLine(QPointF(plot.left(), plot.bottom()), QPointF(plot.right(), plot.bottom()));
    p.setPen(kAxisText);
    p.setFont(small);
    for (const auto& [px, text] : x_ticks) {
        if (text.isEmpty()) continue;
        const QRectF box(px - 50, plot.bottom() + 3, 100, kAxisHeight - 4);
        p.drawText(box, Qt::AlignHCenter | Qt::AlignTop, text);
    }
}

void EquityPlot::mousePressEvent(QMouseEvent* event) {
    press_pos_ = event->position();
    press_button_ = event->button();
    press_x_ = x_;
    dragged_ = false;
    event->accept();
}

void EquityPlot::mouseMoveEvent(QMouseEvent* event) {
    emit mouse_moved(event->position());
    if (press_pos_ && press_button_ == Qt::LeftButton) {
        const double dx_px = event->position().x() - press_pos_->x();
        if (!dragged_ && std::fabs(dx_px) < 3) return;
        dragged_ = true;
        const double per_px = press_x_.width() / std::max(1.0, plot_rect().width());
        set_x_range({press_x_.x0 - dx_px * per_px, press_x_.x1 - dx_px * per_px});
    }
}

void EquityPlot::mouseReleaseEvent(QMouseEvent* event) {
    const bool was_click = press_pos_ && !dragged_ && event->button() == press_button_;
    press_pos_.reset();
    if (was_click) emit mouse_clicked(event->position(), event->button());
    QWidget::mouseReleaseEvent(event);  // the owner's event filter sees the release as well
}

void EquityPlot::wheelEvent(QWheelEvent* event) {
    const double delta = event->angleDelta().y();
    if (delta == 0) return;
    const double factor = std::pow(engine::kZoomBase, delta * engine::kWheelScaleFactor);
    const double anchor = viewport().px_to_x(event->position().x());
    set_x_range({anchor - (anchor - x_.x0) * factor, anchor + (x_.x1 - anchor) * factor});
    event->accept();
}

}  // namespace orrery::ui::report
