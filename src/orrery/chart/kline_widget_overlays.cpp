// KLineWidget: the overlays of the visible window. A refresh (debounced after every pan or zoom,
// held while the chart is dragged, skipped when its inputs did not change) shows or hides the
// strategy lines by the pixels each bar gets and draws the trades of the window while at most 1000
// bars are in view; hovering near a trade shows its tip and widens the line of an open trade.
#include "orrery/chart/kline_widget.h"

#include "orrery/chart/engine/bar_axis.h"
#include "orrery/chart/overlays/main_chain_lines.h"
#include "orrery/chart/overlays/trade_hover.h"
#include "orrery/chart/render/palette.h"

#include <QApplication>
#include <QTimer>

#include <fmt/format.h>

namespace orrery::chart {

namespace {

constexpr double kUnderlayZ = 68;
constexpr double kTradeLineZ = 70;
constexpr double kTradeMarkZ = 100;
constexpr double kReversalMarkZ = 120;
constexpr double kUnderlayWidth = 2.4;
constexpr double kTradeLineWidth = 1.2;
constexpr double kEmphasisWidth = 4.0;
constexpr double kSwitchLineZ = 235;
constexpr double kSwitchTextZ = 236;

QColor hex(std::string_view s) { return QColor(QLatin1StringView(s.data(), static_cast<qsizetype>(s.size()))); }

}  // namespace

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
    const overlays::OverlayWindowDecision d =
        overlays::decide_visible_overlays(graphics->x_range(), row ? row->plot.width : 1.0, current_df.rows(),
                                          trade_lookup.records.size(), show_strategy_indicators, show_trade_marks);
    const std::string signature = fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", d.left, d.right, d.show_indicators,
                                              d.show_trade_lines, d.record_count, d.strategy_switch, d.marks_switch,
                                              strategy_indicator_items.size());
    if (last_overlay_signature == signature) return;
    clear_dynamic_overlays();
    trade_markers_visible = d.show_trade_lines;
    for (const auto id : strategy_indicator_items) {
        if (SeriesEntry* e = graphics->series(id)) e->visible = d.show_indicators;
    }
    if (d.show_trade_lines && !current_trades.empty()) {
        const std::vector<std::size_t> visible = overlays::records_in_window(trade_lookup.records, d.left, d.right);
        add_trade_overlays_batch(visible, trade_markers_visible);
    }
    last_overlay_signature = signature;
    graphics->update();
}

void KLineWidget::add_trade_overlays_batch(std::span<const std::size_t> visible, bool show_markers) {
    if (visible.empty()) return;
    const overlays::TradeMarksPlan plan =
        overlays::plan_trade_marks(current_times, current_df, trade_lookup.records, visible, show_markers);
    auto add = [this](OverlayItem item) {
        item.row = ax_price.row;
        item.hit_testable = false;
        const OverlayList::Id id = graphics->overlays.add(std::move(item));
        trade_overlay_items.push_back(id);
        return id;
    };
    auto line_pair = [&](overlays::ChartPoint a, overlays::ChartPoint b, std::string_view color, Qt::PenStyle style) {
        OverlayItem line;
        line.shape = OverlayShape::Segment;
        line.x0 = a.x;
        line.y0 = a.y;
        line.x1 = b.x;
        line.y1 = b.y;
        line.pen_style = style;
        line.color = hex(overlays::UNDERLAY_COLOR);
        line.width = kUnderlayWidth;
        line.z = kUnderlayZ;
        add(line);
        line.color = hex(color);
        line.width = kTradeLineWidth;
        line.z = kTradeLineZ;
        return add(line);
    };
    std::vector<OverlayList::Id> open_line_ids;
    for (const overlays::OpenTradeLine& open : plan.open_lines) {
        open_line_ids.push_back(line_pair(open.from, open.to, open.win ? WIN_LINE_COLOR : LOSS_LINE_COLOR, Qt::DashLine));
    }
    // Closed trades: one segment per trade of the NaN-broken polylines (entry, exit, NaN).
    auto closed = [&](const std::vector<double>& xs, const std::vector<double>& ys, std::string_view color) {
        for (std::size_t i = 0; i + 1 < xs.size(); i += 3) {
            line_pair({xs[i], ys[i]}, {xs[i + 1], ys[i + 1]}, color, Qt::SolidLine);
        }
    };
    closed(plan.win_x, plan.win_y, WIN_LINE_COLOR);
    closed(plan.loss_x, plan.loss_y, LOSS_LINE_COLOR);
    if (show_markers) {
        struct GroupLook {
            overlays::MarkGroupKey key;
            MarkSymbol symbol;
            double angle;
            std::string_view color;
            double size;
            double z;
        };
        const GroupLook looks[] = {
            {overlays::long_entry, MarkSymbol::Triangle, 0.0, LONG_COLOR, 11, kTradeMarkZ},
            {overlays::short_entry, MarkSymbol::Triangle, 180.0, SHORT_COLOR, 11, kTradeMarkZ},
            {overlays::long_exit, MarkSymbol::Circle, 0.0, LONG_COLOR, 11, kTradeMarkZ},
            {overlays::short_exit, MarkSymbol::Circle, 0.0, SHORT_COLOR, 11, kTradeMarkZ},
            {overlays::reversal_long, MarkSymbol::Triangle, 0.0, REVERSAL_COLOR, 13, kReversalMarkZ},
            {overlays::reversal_short, MarkSymbol::Triangle, 180.0, REVERSAL_COLOR, 13, kReversalMarkZ},
        };
        for (const GroupLook& look : looks) {
            const overlays::MarkGroup& g = plan.groups[look.key];
            for (std::size_t i = 0; i < g.x.size(); ++i) {
                OverlayItem mark;
                mark.shape = OverlayShape::Mark;
                mark.symbol = look.symbol;
                mark.angle = look.angle;
                mark.hollow = true;
                mark.color = hex(look.color);
                mark.width = 1.2;
                mark.size = look.size;
                mark.z = look.z;
                mark.x0 = g.x[i];
                mark.y0 = g.y[i];
                add(mark);
            }
        }
    }
    for (const overlays::TradeTarget& t : plan.targets) {
        VisibleTradeTarget target{t, std::nullopt};
        if (t.open_line && *t.open_line < open_line_ids.size()) target.line = open_line_ids[*t.open_line];
        visible_trade_targets.push_back(std::move(target));
    }
}

void KLineWidget::build_trade_action_lookup() {
    trade_lookup = overlays::build_trade_lookup(current_df, current_trades, display_trade_numbers, slice_right_more);
}

void KLineWidget::on_price_mouse_moved(QPointF scene_pos) {
    if (is_chart_dragging()) {
        pending_mouse_scene_pos.reset();
        reset_trade_line_widths();
        if (!trade_tip_hidden_for_drag) {
            if (OverlayItem* tip = graphics->overlays.find(trade_tip)) tip->visible = false;
            trade_tip_hidden_for_drag = true;
            graphics->update();
        }
        return;
    }
    trade_tip_hidden_for_drag = false;
    pending_mouse_scene_pos = scene_pos;
    if (!mouse_move_timer->isActive()) mouse_move_timer->start();
}

void KLineWidget::reset_trade_line_widths() {
    const auto line = highlighted_trade_line;
    highlighted_trade_line.reset();
    if (!line) return;
    if (OverlayItem* item = graphics->overlays.find(*line)) item->width = kTradeLineWidth;
    graphics->update();
}

void KLineWidget::process_pending_price_mouse_move() {
    const std::optional<QPointF> pos = pending_mouse_scene_pos;
    pending_mouse_scene_pos.reset();
    OverlayItem* tip = graphics->overlays.find(trade_tip);
    auto miss = [&] {
        reset_trade_line_widths();
        if (tip != nullptr && tip->visible) {
            tip->visible = false;
            graphics->update();
        }
    };
    if (visible_trade_targets.empty()) return miss();
    if (!pos) return;
    const auto row = graphics->row_geometry(ax_price.row);
    const auto vp = graphics->viewport(ax_price);
    if (!row || !vp || !row->plot.contains(pos->x(), pos->y())) return miss();
    const overlays::ChartPoint point{vp->px_to_x(pos->x()), vp->px_to_y(pos->y())};
    std::vector<overlays::TradeTarget> targets;
    targets.reserve(visible_trade_targets.size());
    for (const VisibleTradeTarget& t : visible_trade_targets) targets.push_back(t.target);
    const auto best = overlays::pick_trade_target(targets, point, std::max(1.0, vp->x.width()), vp->y.y0, vp->y.y1);
    if (!best) return miss();
    const VisibleTradeTarget& hit = visible_trade_targets[*best];
    if (hit.line != highlighted_trade_line) {
        reset_trade_line_widths();
        highlighted_trade_line = hit.line;
        if (hit.line) {
            if (OverlayItem* line = graphics->overlays.find(*hit.line)) line->width = kEmphasisWidth;
        }
    }
    if (tip != nullptr) {
        // The tip follows the pointer, 8 px right of and 10 px above it.
        tip->text = QString::fromStdString(hit.target.detail);
        tip->x0 = vp->px_to_x(pos->x() + 8.0);
        tip->y0 = vp->px_to_y(pos->y() - 10.0);
        tip->visible = true;
    }
    graphics->update();
}

// ---- contract-switch lines ----------------------------------------------------------------------------

void KLineWidget::refresh_main_chain_overlays() {
    if (current_df.empty() || !show_main_chain_lines) {
        clear_main_chain_overlays();
        return;
    }
    const engine::BarWindow bounds = overlays::main_chain_visible_bounds(graphics->x_range(), current_df.rows());
    if (bounds.right <= bounds.left) {
        clear_main_chain_overlays();
        return;
    }
    std::string signature = fmt::format("{}|{}", bounds.left, bounds.right);
    for (const auto& part : marketdata::main_chain_fingerprint(main_chain_segments)) {
        for (const std::string& field : part) signature += "\x1f" + field;
        signature += "\x1e";
    }
    if (last_main_chain_overlay_signature == signature) return;
    clear_main_chain_overlays();
    last_main_chain_overlay_signature = signature;
    if (main_chain_segments.empty()) return;
    const overlays::MainChainLines plan = overlays::plan_main_chain_lines(current_times, main_chain_segments, bounds);
    const engine::YRange y = graphics->y_range(ax_price).value_or(engine::YRange{0.0, 0.0});
    for (const overlays::SwitchLine& switch_line : plan.lines) {
        OverlayItem line;
        line.shape = OverlayShape::VLine;
        line.row = ax_price.row;
        line.x0 = static_cast<double>(switch_line.index);
        line.color = hex(overlays::MAIN_CHAIN_LINE_COLOR);
        line.pen_style = Qt::DashLine;
        line.z = kSwitchLineZ;
        line.hit_testable = false;
        main_chain_overlay_items.push_back(graphics->overlays.add(line));
        OverlayItem text;
        text.shape = OverlayShape::Label;
        text.row = ax_price.row;
        text.text = QString::fromStdString(switch_line.text);
        text.x0 = static_cast<double>(switch_line.index) + overlays::MAIN_CHAIN_TEXT_X_OFFSET;
        text.y0 = y.y0 + (y.y1 - y.y0) * overlays::MAIN_CHAIN_TEXT_Y_SHARE;
        text.anchor = QPointF(0.0, 1.0);
        text.color = hex(overlays::MAIN_CHAIN_TEXT_COLOR);
        text.z = kSwitchTextZ;
        text.hit_testable = false;
        main_chain_overlay_items.push_back(graphics->overlays.add(text));
    }
    set_sticky_segment_label(QString::fromStdString(plan.sticky));
    graphics->update();
}

}  // namespace orrery::chart
