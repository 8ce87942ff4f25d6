#include "orrery/chart/chart_surface.h"

#include "orrery/chart/engine/navigation.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace orrery::chart {

namespace {

bool same_edge(double a, double b) { return std::abs(a - b) <= engine::kEdgeEpsilon; }

bool same_x(const engine::XRange& a, const engine::XRange& b) { return same_edge(a.x0, b.x0) && same_edge(a.x1, b.x1); }

bool same_y(const engine::YRange& a, const engine::YRange& b) { return same_edge(a.y0, b.y0) && same_edge(a.y1, b.y1); }

QRectF rect_of(const engine::PixelRect& r) { return QRectF(r.left, r.top, r.width, r.height); }

}  // namespace

ChartSurface::ChartSurface(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

ChartSurface::SeriesId ChartSurface::add_series(SeriesEntry entry) {
    const SeriesId id = next_series_id_++;
    series_.push_back(SeriesSlot{id, std::move(entry)});
    update();
    return id;
}

bool ChartSurface::remove_series(SeriesId id) {
    const auto it = std::find_if(series_.begin(), series_.end(), [id](const SeriesSlot& s) { return s.id == id; });
    if (it == series_.end()) return false;
    series_.erase(it);
    update();
    return true;
}

SeriesEntry* ChartSurface::series(SeriesId id) {
    for (auto& s : series_) {
        if (s.id == id) return &s.entry;
    }
    return nullptr;
}

const SeriesEntry* ChartSurface::series(SeriesId id) const {
    for (const auto& s : series_) {
        if (s.id == id) return &s.entry;
    }
    return nullptr;
}

void ChartSurface::clear_axis(const ChartAxis& axis) {
    std::erase_if(series_, [&](const SeriesSlot& s) { return s.entry.row == axis.row && s.entry.axis == axis.axis; });
    for (const OverlayList::Id id : overlays.ids()) {
        const OverlayItem* item = overlays.find(id);
        if (item != nullptr && item->row == axis.row && item->axis == axis.axis) overlays.remove(id);
    }
    update();
}

std::vector<engine::RowGeometry> ChartSurface::rows_layout() const { return renderer_.layout(view, QRectF(rect())); }

std::optional<engine::RowGeometry> ChartSurface::row_geometry(std::string_view row) const {
    for (auto& g : rows_layout()) {
        if (g.key == row) return g;
    }
    return std::nullopt;
}

std::optional<engine::Viewport> ChartSurface::viewport(const ChartAxis& axis) const {
    const auto g = row_geometry(axis.row);
    if (!g) return std::nullopt;
    return engine::row_viewport(view, *g, axis.axis);
}

QRectF ChartSurface::row_scene_rect(std::string_view row) const {
    const auto g = row_geometry(row);
    if (!g) return {};
    QRectF r = rect_of(g->plot).united(rect_of(g->value_strip));
    if (g->time_strip) r = r.united(rect_of(*g->time_strip));
    return r;
}

std::string ChartSurface::row_at(QPointF scene_pos) const {
    for (const auto& g : rows_layout()) {
        if (g.plot.contains(scene_pos.x(), scene_pos.y())) return g.key;
    }
    return {};
}

std::optional<engine::YRange> ChartSurface::y_range(const ChartAxis& axis) const {
    const engine::YRange* y = view.axis(axis.row, axis.axis);
    if (y == nullptr) return std::nullopt;
    return *y;
}

void ChartSurface::set_x_range(engine::XRange x) {
    const bool changed = !same_x(view.x, x);
    if (changed) view.x = x;
    emit_range_signals(changed, changed);
}

void ChartSurface::set_y_range(const ChartAxis& axis, engine::YRange y) {
    engine::YRange* current = view.axis(axis.row, axis.axis);
    if (current == nullptr) return;
    const bool changed = !same_y(*current, y);
    if (changed) *current = y;
    emit_range_signals(false, changed);
}

void ChartSurface::set_range(const ChartAxis& axis, std::optional<engine::XRange> x, engine::YRange y) {
    bool x_changed = false;
    if (x && !same_x(view.x, *x)) {
        view.x = *x;
        x_changed = true;
    }
    bool y_changed = false;
    if (engine::YRange* current = view.axis(axis.row, axis.axis); current != nullptr && !same_y(*current, y)) {
        *current = y;
        y_changed = true;
    }
    emit_range_signals(x_changed, x_changed || y_changed);
}

void ChartSurface::edit_view(const std::function<void(engine::ChartView&)>& edit) {
    const engine::ChartView before = view;
    edit(view);
    const bool x_changed = !same_x(before.x, view.x);
    bool any = x_changed;
    for (std::size_t r = 0; r < view.rows.size() && r < before.rows.size() && !any; ++r) {
        const auto& a = before.rows[r];
        const auto& b = view.rows[r];
        any = !same_y(a.y, b.y) || a.visible != b.visible;
        for (std::size_t o = 0; o < a.overlays.size() && o < b.overlays.size() && !any; ++o) {
            any = !same_y(a.overlays[o].y, b.overlays[o].y);
        }
    }
    emit_range_signals(x_changed, any);
}

void ChartSurface::emit_range_signals(bool x_changed, bool any_changed) {
    if (!any_changed) return;
    update();
    if (x_changed) emit x_range_changed();
    emit range_changed();
}

void ChartSurface::paint_to(QPainter& p, const QRectF& area) const {
    Scene scene;
    scene.view = &view;
    scene.times = times;
    scene.series.reserve(series_.size());
    for (const auto& s : series_) scene.series.push_back(s.entry);
    scene.overlays = &overlays;
    scene.crosshair = crosshair;
    renderer_.paint(p, area, scene);
}

void ChartSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint_to(p, QRectF(rect()));
}

void ChartSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit resized();
}

void ChartSurface::mousePressEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    // A second button during a gesture belongs to it; a press whose earlier button is no longer
    // held (its release went to a menu opened by the press) starts afresh.
    if (press_button_ != Qt::NoButton && (event->buttons() & press_button_)) {
        QWidget::mousePressEvent(event);
        return;
    }
    press_button_ = event->button();
    press_modifiers_ = event->modifiers();
    press_pos_ = pos;
    press_row_ = row_at(pos);
    dragging_ = false;
    event->accept();
}

SceneDrag ChartSurface::drag_event(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPointF pos, bool start,
                                   bool finish) const {
    SceneDrag d;
    d.row = press_row_;
    d.button = button;
    d.modifiers = modifiers;
    d.start = start;
    d.finish = finish;
    d.pos = pos;
    d.button_down_pos = press_pos_;
    return d;
}

void ChartSurface::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    last_mouse_pos_ = pos;
    if (press_button_ != Qt::NoButton && (event->buttons() & press_button_)) {
        const bool start = !dragging_ && (pos - press_pos_).manhattanLength() >= QApplication::startDragDistance();
        if (start) {
            dragging_ = true;
            double_pending_ = false;
        }
        // Drags that no hook takes have no handling of the surface's own.
        if (dragging_ && drag_handler) drag_handler(drag_event(press_button_, event->modifiers(), pos, start, false));
    }
    emit mouse_moved(pos);
    event->accept();
}

void ChartSurface::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != press_button_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const QPointF pos = event->position();
    const Qt::MouseButton button = press_button_;
    press_button_ = Qt::NoButton;
    if (dragging_) {
        dragging_ = false;
        if (drag_handler) drag_handler(drag_event(button, event->modifiers(), pos, false, true));
    } else {
        SceneClick click;
        click.scene_pos = pos;
        click.button = button;
        click.double_click = double_pending_;
        double_pending_ = false;
        emit mouse_clicked(click);
    }
    event->accept();
}

void ChartSurface::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click: its release is reported as a click flagged double.
    mousePressEvent(event);
    double_pending_ = true;
}

void ChartSurface::wheelEvent(QWheelEvent* event) {
    SceneWheel w;
    w.scene_pos = event->position();
    w.row = row_at(w.scene_pos);
    w.modifiers = event->modifiers();
    w.delta = event->angleDelta().y();
    if (w.delta == 0.0 || w.row.empty()) {
        event->ignore();
        return;
    }
    if (!wheel_handler || !wheel_handler(w)) default_wheel(w);
    event->accept();
}

void ChartSurface::default_wheel(const SceneWheel& wheel) {
    if (wheel.modifiers != Qt::ControlModifier) return;
    const ChartAxis axis{wheel.row, {}};
    const auto y = y_range(axis);
    if (!y) return;
    const double s = std::pow(engine::kZoomBase, wheel.delta * engine::kWheelScaleFactor);
    const double mid = (y->y0 + y->y1) / 2.0;
    const double half = std::max(y->height() * s / 2.0, 1e-7);
    set_y_range(axis, engine::YRange{mid - half, mid + half});
}

}  // namespace orrery::chart
