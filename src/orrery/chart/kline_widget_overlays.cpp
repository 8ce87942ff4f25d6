// KLineWidget: the trade-overlay, indicator-visibility and hover operations, in the reduced form
// this chart has while trade marks and contract-switch lines are not drawn: the visibility pass
// shows or hides the strategy lines by the pixels each bar gets, the trade lookups place the
// trades on bars, and hovering only remembers the pointer.
#include "orrery/chart/kline_widget.h"

#include "orrery/chart/engine/bar_axis.h"
#include "orrery/chart/render/palette.h"

#include <QApplication>
#include <QTimer>

#include <fmt/format.h>

namespace orrery::chart {

void KLineWidget::set_strategy_indicators_visible(bool checked) {
    show_strategy_indicators = checked;
    last_overlay_signature.reset();
    refresh_visible_overlays();
}

void KLineWidget::set_trade_marks_visible(bool checked) {
    show_trade_marks = checked;
    last_overlay_signature.reset();
    refresh_visible_overlays();
}

void KLineWidget::set_display_trade_numbers(std::vector<int64_t> numbers) { display_trade_numbers = std::move(numbers); }

void KLineWidget::schedule_overlay_refresh() {
    if (current_df.empty() || suppress_overlay_refresh) return;
    overlay_refresh_timer->start();
}

void KLineWidget::enable_overlay_refresh() { suppress_overlay_refresh = false; }

bool KLineWidget::is_chart_dragging() const {
    return (QApplication::mouseButtons() & Qt::LeftButton) || graphics->mouse_left_drag;
}

void KLineWidget::refresh_visible_overlays() {
    if (current_df.empty()) return;
    if (is_chart_dragging()) {
        overlay_refresh_timer->start(120);
        return;
    }
    overlay_refresh_timer->setInterval(260);
    const auto row = graphics->row_geometry(ax_price.row);
    const double px_per_bar = engine::pixels_per_bar(row ? row->plot.width : 1.0, graphics->x_range().width());
    const bool show_lines = show_strategy_indicators && px_per_bar >= SHOW_INDICATOR_PX_PER_BAR;
    const engine::XRange x = graphics->x_range();
    const std::string signature =
        fmt::format("{:.6f}|{:.6f}|{}|{}|{}", x.x0, x.x1, show_lines, show_trade_marks, strategy_indicator_items.size());
    if (last_overlay_signature == signature) return;
    clear_dynamic_overlays();
    trade_markers_visible = false;
    for (const auto id : strategy_indicator_items) {
        if (SeriesEntry* e = graphics->series(id)) e->visible = show_lines;
    }
    last_overlay_signature = signature;
    graphics->update();
}

void KLineWidget::build_trade_action_lookup() {
    trade_action_lookup.clear();
    trade_no_lookup.clear();
    trade_index_records.clear();
    for (std::size_t i = 0; i < current_trades.size(); ++i) {
        const Trade& t = current_trades[i];
        TradeIndexRecord rec;
        rec.trade = i;
        if (const auto b = engine::nearest_bar(current_times, t.entry_time)) rec.entry_bar = static_cast<int64_t>(*b);
        if (t.exit_time.valid()) {
            if (const auto b = engine::nearest_bar(current_times, t.exit_time)) rec.exit_bar = static_cast<int64_t>(*b);
        }
        trade_index_records.push_back(rec);
        if (engine::contains_time(current_times, t.entry_time)) trade_action_lookup[t.entry_time.nanos()].push_back(i);
        if (t.exit_time.valid() && engine::contains_time(current_times, t.exit_time)) {
            trade_action_lookup[t.exit_time.nanos()].push_back(i);
        }
        const int64_t number = i < display_trade_numbers.size() ? display_trade_numbers[i] : static_cast<int64_t>(i + 1);
        trade_no_lookup[number] = i;
    }
}

void KLineWidget::refresh_main_chain_overlays() {}

void KLineWidget::on_price_mouse_moved(QPointF scene_pos) {
    if (is_chart_dragging()) {
        if (OverlayItem* tip = graphics->overlays.find(trade_tip); tip != nullptr && tip->visible) {
            tip->visible = false;
            trade_tip_hidden_for_drag = true;
        }
        return;
    }
    pending_mouse_scene_pos = scene_pos;
    if (!mouse_move_timer->isActive()) mouse_move_timer->start();
}

void KLineWidget::process_pending_price_mouse_move() {
    if (OverlayItem* tip = graphics->overlays.find(trade_tip); tip != nullptr && tip->visible) {
        tip->visible = false;
        graphics->update();
    }
    highlighted_trade_line.reset();
}

}  // namespace orrery::chart
