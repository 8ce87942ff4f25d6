#include "orrery/ui/report/equity_plot.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QFontMetricsF>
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

QFont small_font(const QFont& base) {
    QFont small = base;
    small.setPointSizeF(9);
    return small;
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

std::vector<QRectF> EquityPlot::value_label_rects() const {
    const QFontMetricsF metrics(small_font(font()));
    const engine::Viewport vp = viewport();
    std::vector<QRectF> out;
    for (const double v : labels_) {
        const QString text = QString::fromStdString(equity_value_text(v));
        const double h = metrics.height();
        out.emplace_back(vp.x_to_px(labels_x_), vp.y_to_px(v) - h / 2, metrics.horizontalAdvance(text) + 1, h);
    }
    return out;
}

QRectF EquityPlot::crosshair_label_rect() const {
    const QFontMetricsF metrics(small_font(font()));
    const QStringList lines = cross_label_.split('\n');
    double w = 0;
    for (const QString& line : lines) w = std::max(w, metrics.horizontalAdvance(line));
    const QSizeF size(w + 1, metrics.height() * lines.size());
    const engine::Viewport vp = viewport();
    const QPointF at(vp.x_to_px(cross_x_), vp.y_to_px(cross_y_));
    const QRectF plot = plot_rect();
    const std::vector<QRectF> avoid = value_label_rects();
    const auto free = [&](const QRectF& r) {
        if (!plot.contains(r)) return false;
        return std::none_of(avoid.begin(), avoid.end(), [&](const QRectF& a) { return a.intersects(r); });
    };
    // Above and right of the crosshair point first, then below it, then on its left; past the value
    // labels' column when the crosshair stands on it.
    double past_labels = at.x() + 3;
    for (const QRectF& a : avoid) past_labels = std::max(past_labels, a.right() + 6);
    const double above = at.y() - size.height() - 1, below = at.y() + 2;
    const std::array<QPointF, 6> corners{QPointF(at.x() + 3, above), QPointF(at.x() + 3, below),
                                         QPointF(at.x() - 3 - size.width(), above),
                                         QPointF(at.x() - 3 - size.width(), below), QPointF(past_labels, above),
                                         QPointF(past_labels, below)};
    for (const QPointF& c : corners)
        if (free(QRectF(c, size))) return QRectF(c, size);
    // Nowhere free: the first place, pulled inside the plot.
    const double x = std::clamp(at.x() + 3, plot.left(), std::max(plot.left(), plot.right() - size.width()));
    const double y = std::clamp(above, plot.top(), std::max(plot.top(), plot.bottom() - size.height()));
    return QRectF(QPointF(x, y), size);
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
    const QFont small = small_font(font());
    const QFontMetricsF metrics(small);
    std::vector<EquityAxisTick> x_ticks;
    if (times_)
        x_ticks = equity_axis_ticks(*times_, x_.x0, x_.x1, plot.width(), [&](const std::string& text) {
            return metrics.horizontalAdvance(QString::fromStdString(text));
        });
    for (const EquityAxisTick& tick : x_ticks) {
        const double px = vp.x_to_px(tick.x);
        p.drawLine(QPointF(px, plot.top()), QPointF(px, plot.bottom()));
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

    p.setFont(small);
    p.setPen(kLabelText);
    const std::vector<QRectF> label_boxes = value_label_rects();
    for (std::size_t i = 0; i < labels_.size(); ++i)
        p.drawText(label_boxes[i], Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(equity_value_text(labels_[i])));
    if (cross_visible_) {
        QPen dash(kCrossPen, 1, Qt::DashLine);
        p.setPen(dash);
        const double px = vp.x_to_px(cross_x_);
        const double py = vp.y_to_px(cross_y_);
        p.drawLine(QPointF(px, plot.top()), QPointF(px, plot.bottom()));
        p.drawLine(QPointF(plot.left(), py), QPointF(plot.right(), py));
        p.setPen(kCrossText);
        p.drawText(crosshair_label_rect(), Qt::AlignLeft | Qt::AlignVCenter, cross_label_);
    }
    p.restore();

    // Bottom axis.
    p.setPen(QPen(kAxisPen, 1));
    p.drawLine(QPointF(plot.left(), plot.bottom()), QPointF(plot.right(), plot.bottom()));
    p.setPen(kAxisText);
    p.setFont(small);
    for (const EquityAxisTick& tick : x_ticks) {
        // Centred under its tick, but kept whole inside the widget at both ends.
        const QString text = QString::fromStdString(tick.text);
        const double w = metrics.horizontalAdvance(text);
        const double left = std::clamp(vp.x_to_px(tick.x) - w / 2, 2.0, std::max(2.0, width() - w - 2));
        p.drawText(QRectF(left, plot.bottom() + 3, w + 1, kAxisHeight - 4), Qt::AlignLeft | Qt::AlignTop, text);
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
