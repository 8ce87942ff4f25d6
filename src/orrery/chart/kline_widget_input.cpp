// KLineWidget: the crosshair (arming by click, position and axis texts), the whole-bar drag and the
// wheel-zoom policy with its anchor rule.
#include "orrery/chart/kline_widget.h"

#include "orrery/chart/engine/bar_axis.h"
#include "orrery/chart/engine/crosshair.h"
#include "orrery/chart/engine/ticks.h"

namespace orrery::chart {

// ---- crosshair -----------------------------------------------------------------------------------------

std::vector<ChartAxis> KLineWidget::crosshair_axes() const { return {ax_price, ax_volume, ax_macd}; }

void KLineWidget::apply_crosshair_visibility() {
    if (graphics->crosshair.visible != crosshair_armed) {
        graphics->crosshair.visible = crosshair_armed;
        graphics->update();
    }
}

void KLineWidget::set_crosshair_armed(bool armed, std::optional<QPointF> scene_pos) {
    crosshair_armed = armed;
    apply_crosshair_visibility();
    if (crosshair_armed && scene_pos) update_crosshair_at(*scene_pos);
}

void KLineWidget::on_scene_clicked_toggle_crosshair(const SceneClick& event) {
    if (event.button != Qt::LeftButton || event.double_click) return;
    if (drawing_manager && !drawing_manager->active_mode().isEmpty()) return;
    bool inside = false;
    for (const ChartAxis& ax : crosshair_axes()) inside = inside || graphics->row_scene_rect(ax.row).contains(event.scene_pos);
    if (!inside) return;
    set_crosshair_armed(!crosshair_armed, event.scene_pos);
}

// Moves the crosshair to the pointer (shown or not, as the rows' crosshairs always follow it): x
// snapped to the nearest bar, the value of the row under the pointer, and the axis texts.
void KLineWidget::update_crosshair_at(QPointF scene_pos) {
    const std::string row = graphics->row_at(scene_pos);
    if (row.empty()) return;
    const auto vp = graphics->viewport(ChartAxis{row, {}});
    if (!vp) return;
    const std::size_t n = graphics->view.bar_count;
    const double x = engine::snap_x_to_bar(vp->px_to_x(scene_pos.x()), n);
    const double y = vp->px_to_y(scene_pos.y());
    crosshair_clamp_x = x;
    crosshair_clamp_y = y;
    Crosshair& c = graphics->crosshair;
    c.x = x;
    c.y = y;
    c.row = row;
    std::string time_text = engine::crosshair_time_text(current_times, x, bar_spacing_nanos);
    if (time_text.empty()) {
        // Without a bar time, the axis' own text for x: the bar number.
        time_text = std::to_string(static_cast<int64_t>(std::llround(x)));
    }
    const QString t = QString::fromStdString(time_text);
    if (c.time_text != t) c.time_text = t;
    const QString v = QString::fromStdString(engine::crosshair_value_text(y, vp->y));
    if (c.value_text != v) c.value_text = v;
    if (c.visible) graphics->update();
}

// ---- whole-bar drag -------------------------------------------------------------------------------------

void KLineWidget::install_quantized_drag() {
    for (const ChartAxis& ax : crosshair_axes()) quant_drag[ax.row] = engine::WholeBarDrag{};
    graphics->drag_handler = [this](const SceneDrag& d) { return handle_drag(d); };
}

bool KLineWidget::handle_drag(const SceneDrag& d) {
    // A drag that starts on a drawn line moves the line, not the chart.
    if (drawing_manager && drawing_manager->on_drag(d)) return true;
    const std::size_t n = graphics->view.bar_count;
    const bool plain_left = d.button == Qt::LeftButton && d.modifiers == Qt::NoModifier;
    auto it = quant_drag.find(d.row);
    if (it == quant_drag.end()) return false;
    engine::WholeBarDrag& drag = it->second;
    if (!plain_left || n == 0) {
        if (d.finish) graphics->mouse_left_drag = false;
        return false;
    }
    const auto vp = graphics->viewport(ChartAxis{d.row, {}});
    if (!vp) {
        drag.finish();
        return false;
    }
    if (d.start || !drag.active()) {
        drag.begin(graphics->x_range());
        nav_anchor_time.reset();
    }
    const double dx_bars = (d.pos.x() - d.button_down_pos.x()) / vp->px_per_x();
    if (const auto next = drag.update(dx_bars, graphics->x_range(), n)) graphics->set_x_range(*next);
    if (d.finish) {
        drag.finish();
        graphics->mouse_left_drag = false;
        if (const auto pos = graphics->last_mouse_pos()) update_crosshair_at(*pos);
    } else {
        graphics->mouse_left_drag = true;
    }
    return true;
}

// ---- wheel zoom -------------------------------------------------------------------------------------------

void KLineWidget::install_wheel_zoom_policy() {
    graphics->wheel_handler = [this](const SceneWheel& w) { return handle_wheel(w); };
}

bool KLineWidget::handle_wheel(const SceneWheel& w) {
    const std::size_t n = graphics->view.bar_count;
    if (w.modifiers == Qt::ControlModifier || n == 0) return false;
    const engine::XRange vr = graphics->x_range();
    const double s = engine::wheel_zoom_scale(w.delta);
    const double a = zoom_anchor_x(vr);
    if (const auto next = engine::zoom_window(vr, s, a, n)) {
        graphics->set_x_range(*next);
        if (const auto bars = engine::visible_fit_bars(*next, n)) {
            for (const ChartAxis& ax : crosshair_axes()) {
                set_axis_window(ax, static_cast<double>(bars->left), static_cast<double>(bars->right), true);
            }
        }
    }
    if (const auto pos = graphics->last_mouse_pos()) update_crosshair_at(*pos);
    return true;
}

double KLineWidget::zoom_anchor_x(engine::XRange vr) const {
    engine::ZoomAnchorInputs in;
    in.crosshair_armed = crosshair_armed;
    in.crosshair_x = crosshair_clamp_x;
    in.nav_anchor_time = nav_anchor_time;
    in.times = current_times;
    return engine::zoom_anchor_x(vr, in);
}

int64_t KLineWidget::x_index_shift(std::span<const NaiveTime> old_times, std::span<const NaiveTime> new_times) {
    return engine::x_index_shift(old_times, new_times);
}

}  // namespace orrery::chart
