// KLineWidget: the live update that swaps the bars in place without moving the view, the trade
// focus with its highlight, the sticky contract label with the contract-switch line bounds, and
// the navigation marker.
#include "orrery/chart/kline_widget.h"

#include "orrery/chart/engine/bar_axis.h"
#include "orrery/chart/engine/trade_focus.h"
#include "orrery/chart/engine/view_texts.h"
#include "orrery/chart/render/palette.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <limits>

namespace orrery::chart {

namespace {

QColor hex(std::string_view s) { return QColor(QLatin1StringView(s.data(), static_cast<qsizetype>(s.size()))); }

constexpr double kNavigationLineZ = 310;
constexpr double kStickyLabelZ = 238;
constexpr double kReversalArrowZ = 390;

}  // namespace

// ---- live update -----------------------------------------------------------------------------------------

bool KLineWidget::update_realtime(const frame::BarFrame& df, std::optional<std::vector<MainChainSegment>> segments) {
    if (df.empty() || price_item == 0) return false;
    engine::ViewRanges ranges = capture_view_ranges();
    const std::vector<NaiveTime> old_times(current_times.begin(), current_times.end());

    PlotFrames frames = build_plot_frames(df, current_strategy_id.toStdString());
    // The equity line takes the owner's values only when they match the bars one for one; else it
    // is all missing and hidden. Without an equity line the values are not used.
    SeriesEntry* equity = graphics->series(equity_item);
    bool show_equity = false;
    if (equity != nullptr) {
        show_equity = equity_values && equity_values->size() == frames.working.rows();
        frames.equity = show_equity ? *equity_values
                                    : std::vector<double>(frames.working.rows(), std::numeric_limits<double>::quiet_NaN());
    }
    set_axis_info_texts(frames.working, frames.macd);
    load_plot_frames(std::move(frames));
    // The strategy lines run bar for bar with the frame: rebuilt, they cover appended bars and
    // follow bars dropped on the left.
    clear_strategy_indicators();
    plot_strategy_indicators(current_df, current_strategy_id);
    // The MACD zero line runs to the last bar of the new frame.
    if (zero_line_item) {
        if (OverlayItem* zero = graphics->overlays.find(*zero_line_item)) {
            std::tie(zero->x0, zero->x1) = zero_line_span(plot_frames.macd.rows());
        }
    }
    if (equity != nullptr) {
        if (!show_equity) range_cache.equity = {};
        if (SeriesEntry* e = graphics->series(equity_item)) e->visible = show_equity;
    }
    ensure_axis_info_items();
    last_overlay_signature.reset();

    if (const int64_t shift = x_index_shift(old_times, current_times); shift != 0) {
        ranges = engine::shift_view_ranges(std::move(ranges), shift);
        ++center_guard_seq;  // a pending width hold names a bar index that no longer holds its bar
    }

    if (segments && marketdata::main_chain_fingerprint(*segments) != marketdata::main_chain_fingerprint(main_chain_segments)) {
        main_chain_segments = std::move(*segments);
        last_main_chain_overlay_signature.reset();
        clear_main_chain_overlays();
    }

    if (current_trades.empty()) {
        trade_lookup = {};
    } else {
        build_trade_action_lookup();
    }

    restore_view_ranges(ranges);
    drawing_manager->reattach();
    redraw_selected_trade_overlay();
    QTimer::singleShot(0, this, [this] { position_all_axis_info(); });
    schedule_overlay_refresh();
    schedule_main_chain_overlay_refresh();
    return true;
}

// ---- trade focus and highlight ------------------------------------------------------------------------------

std::vector<std::size_t> KLineWidget::resolve_focus_records(const Json& value) const {
    const engine::FocusRequest request = engine::read_focus_request(value);
    return trade_lookup.find(request.trade_no, request.time);
}

bool KLineWidget::focus_trade_action(const Json& value) {
    if (current_df.empty()) return false;
    const engine::FocusRequest request = engine::read_focus_request(value);
    if (request.time.is_nat()) return false;
    std::vector<std::size_t> matches = resolve_focus_records(value);
    if (matches.empty()) {
        clear_selected_trade_overlay(true);
        center_on_datetime(request.time, std::nullopt, true);
        return false;
    }
    const Trade& first = trade_lookup.records[matches.front()].display_trade.trade;
    const NaiveTime target =
        engine::focus_navigation_time(request, request.time, first.signal_time.value_or(NaiveTime{}),
                                      first.exit_signal_time.value_or(NaiveTime{}));
    center_on_datetime(target, std::nullopt, true);

    guards.raise_freeze(now_seconds());
    overlay_refresh_timer->stop();
    suppress_overlay_refresh = true;
    clear_dynamic_overlays();
    clear_selected_trade_overlay(false);
    selected_trade_focus = value;
    if (matches.size() > engine::kMaxHighlightedRecords) matches.resize(engine::kMaxHighlightedRecords);
    draw_selected_trade_records(matches);
    graphics->update();
    center_on_datetime(target, std::nullopt, true);
    guards.lower_freeze();

    QTimer::singleShot(200, this, [this] { enable_overlay_refresh(); });
    QTimer::singleShot(230, this, [this] { refresh_visible_overlays(); });
    return true;
}

// Two index records forming a reversal: the first closes on the bar the second opens on.
bool KLineWidget::records_form_reversal(std::size_t first, std::size_t second) const {
    const auto& records = trade_lookup.records;
    if (first >= records.size() || second >= records.size()) return false;
    return overlays::records_form_reversal(records[first], records[second]);
}

// The selected trade as the single-trade plan has it: the line from the entry signal point to the
// exit (dashed to the last bar for an open trade) at z 360, the hollow entry arrow and exit circle
// at z 380 unless the batch marks show them already, and its three hover targets.
void KLineWidget::add_selected_trade_overlay(std::size_t record, std::optional<bool> draw_markers) {
    if (record >= trade_lookup.records.size()) return;
    const auto plan = overlays::plan_single_trade(current_times, current_df, trade_lookup.records[record], true,
                                                  draw_markers, trade_markers_visible);
    if (!plan) return;
    OverlayItem line;
    line.shape = OverlayShape::Segment;
    line.row = ax_price.row;
    line.hit_testable = false;
    line.color = hex(plan->line_color);
    line.width = plan->line_width;
    line.pen_style = plan->dashed ? Qt::DashLine : Qt::SolidLine;
    line.z = plan->line_z;
    line.x0 = plan->entry.x;
    line.y0 = plan->entry.y;
    line.x1 = plan->exit.x;
    line.y1 = plan->exit.y;
    const OverlayList::Id line_id = graphics->overlays.add(line);
    selected_trade_overlay_items.push_back(line_id);
    if (plan->markers) {
        OverlayItem mark;
        mark.shape = OverlayShape::Mark;
        mark.row = ax_price.row;
        mark.hit_testable = false;
        mark.color = hex(plan->mark_color);
        mark.width = 1.2;
        mark.hollow = true;
        mark.size = plan->mark_size;
        mark.z = plan->mark_z;
        mark.symbol = MarkSymbol::Arrow;
        mark.angle = plan->arrow_up ? 90.0 : -90.0;
        mark.x0 = plan->entry.x;
        mark.y0 = plan->entry.y;
        selected_trade_overlay_items.push_back(graphics->overlays.add(mark));
        if (plan->exit_circle) {
            mark.symbol = MarkSymbol::Circle;
            mark.angle = 0.0;
            mark.x0 = plan->exit.x;
            mark.y0 = plan->exit.y;
            selected_trade_overlay_items.push_back(graphics->overlays.add(mark));
        }
    }
    for (const overlays::TradeTarget& t : plan->targets) visible_trade_targets.push_back({t, line_id});
}

void KLineWidget::draw_selected_trade_records(std::span<const std::size_t> records) {
    const auto steps = engine::pair_reversals(
        records.size(), [&](std::size_t i, std::size_t j) { return records_form_reversal(records[i], records[j]); });
    for (const engine::HighlightStep& step : steps) {
        const std::size_t first = records[step.first];
        if (!step.partner) {
            add_selected_trade_overlay(first, std::nullopt);
            continue;
        }
        const std::size_t second = records[*step.partner];
        add_selected_trade_overlay(first, false);
        add_selected_trade_overlay(second, false);
        const overlays::TradeIndexRecord& opening = trade_lookup.records[second];
        const std::string side = overlays::trade_side(opening.display_trade.trade);
        OverlayItem arrow;
        arrow.shape = OverlayShape::Mark;
        arrow.symbol = MarkSymbol::Arrow;
        arrow.row = ax_price.row;
        arrow.x0 = static_cast<double>(opening.entry_idx);
        arrow.y0 = opening.display_trade.trade.entry_price;
        arrow.angle = side == "long" ? 90.0 : -90.0;
        arrow.color = hex(REVERSAL_COLOR);
        arrow.size = 13.0;
        arrow.hollow = true;
        arrow.z = kReversalArrowZ;
        arrow.hit_testable = false;
        selected_trade_overlay_items.push_back(graphics->overlays.add(arrow));
    }
    graphics->update();
}

// Draws the highlight of the remembered focus on the current bars.
void KLineWidget::draw_selected_trade_records() {
    if (!selected_trade_focus) return;
    std::vector<std::size_t> matches = resolve_focus_records(*selected_trade_focus);
    if (matches.size() > engine::kMaxHighlightedRecords) matches.resize(engine::kMaxHighlightedRecords);
    draw_selected_trade_records(matches);
}

void KLineWidget::redraw_selected_trade_overlay() {
    if (!selected_trade_focus) return;
    clear_selected_trade_overlay(false);
    draw_selected_trade_records();
}

// ---- sticky contract label and contract-switch line bounds ---------------------------------------------------

void KLineWidget::set_sticky_segment_label(const QString& text) {
    // A new frame resets the price row and takes the label with it: it is made again then.
    if (!sticky_segment_item || graphics->overlays.find(*sticky_segment_item) == nullptr) {
        OverlayItem item;
        item.shape = OverlayShape::Label;
        item.row = ax_price.row;
        item.pixel_pinned = true;
        item.color = hex("#ffd36a");
        item.anchor = QPointF(0.0, 1.0);
        item.z = kStickyLabelZ;
        item.hit_testable = false;
        item.visible = false;
        sticky_segment_item = graphics->overlays.add(item);
    }
    if (OverlayItem* item = graphics->overlays.find(*sticky_segment_item)) {
        item->text = text;
        item->visible = !text.isEmpty();
    }
    pin_sticky_segment_label();
}

void KLineWidget::pin_sticky_segment_label() {
    if (!sticky_segment_item) return;
    OverlayItem* item = graphics->overlays.find(*sticky_segment_item);
    const auto row = graphics->row_geometry(ax_price.row);
    if (item == nullptr || !row) return;
    item->x0 = 4.0;
    item->y0 = row->plot.height - 2.0;
    graphics->update();
}

void KLineWidget::clear_main_chain_overlays() {
    for (const auto id : main_chain_overlay_items) graphics->overlays.remove(id);
    main_chain_overlay_items.clear();
    last_main_chain_overlay_signature.reset();
    set_sticky_segment_label(QString());
}

void KLineWidget::schedule_main_chain_overlay_refresh() {
    if (current_df.empty() || main_chain_overlay_timer == nullptr) return;
    main_chain_overlay_timer->start();
}

std::pair<int64_t, int64_t> KLineWidget::main_chain_visible_bounds() const {
    return engine::main_chain_visible_bounds(current_df.rows(), graphics->x_range());
}

// ---- navigation marker ---------------------------------------------------------------------------------------

void KLineWidget::show_navigation_marker(int64_t bar) {
    if (bar < 0 || static_cast<std::size_t>(bar) >= current_times.size()) return;
    show_navigation_marker(current_times[static_cast<std::size_t>(bar)], QString());
}

void KLineWidget::show_navigation_marker(NaiveTime value, const QString& label) {
    if (current_df.empty() || current_times.empty()) return;
    const auto bar = engine::nearest_bar(current_times, value);
    if (!bar) return;
    clear_navigation_lines();
    const double x = static_cast<double>(*bar);
    for (const ChartAxis& ax : {ax_price, ax_volume, ax_macd}) {
        OverlayItem line;
        line.shape = OverlayShape::VLine;
        line.row = ax.row;
        line.x0 = x;
        line.color = hex("#ffff00");
        line.pen_style = Qt::DashLine;
        line.z = kNavigationLineZ;
        line.hit_testable = false;
        navigation_lines.push_back(graphics->overlays.add(line));
    }
    const double high = *bar < range_cache.high.size() ? range_cache.high[*bar] : 0.0;
    if (graphics->overlays.find(navigation_label) == nullptr) restore_navigation_marker();
    if (OverlayItem* item = graphics->overlays.find(navigation_label)) {
        item->text = QString::fromStdString(engine::navigation_label_text(value, label.toStdString()));
        item->x0 = x;
        item->y0 = engine::navigation_label_y(graphics->y_range(ax_price), high);
        item->visible = true;
        navigation_label_state = *item;
    }
    graphics->update();
}

void KLineWidget::restore_navigation_marker() {
    OverlayItem* item = graphics->overlays.find(navigation_label);
    if (item == nullptr) {
        OverlayItem fresh;
        fresh.shape = OverlayShape::Label;
        fresh.row = ax_price.row;
        fresh.color = hex("#ffff00");
        fresh.anchor = QPointF(0.0, 1.0);
        fresh.z = 330;
        fresh.visible = false;
        fresh.hit_testable = false;
        navigation_label = graphics->overlays.add(navigation_label_state.value_or(fresh));
    } else if (navigation_label_state && item->text.isEmpty()) {
        // A reset row may have put a blank label back: it takes the last text and place again.
        *item = *navigation_label_state;
    }
    graphics->update();
}

void KLineWidget::clear_navigation_lines() {
    for (const auto id : navigation_lines) graphics->overlays.remove(id);
    navigation_lines.clear();
    graphics->update();
}

}  // namespace orrery::chart
