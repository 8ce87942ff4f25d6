#include "orrery/chart/overlays/trade_marks.h"

#include "orrery/chart/overlays/trade_overlay_model.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace orrery::chart::overlays {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string time_text(NaiveTime t) {
    if (t.is_nat()) return "NaT";
    return t.to_python_str().substr(0, 19);
}

std::string reason_or_dash(const std::string& reason) {
    std::string text = support::strip(reason);
    return text.empty() ? "—" : text;
}

ChartPoint entry_point(std::span<const NaiveTime> times, const TradeIndexRecord& r) {
    return signal_point(times, r.display_trade.trade, SignalSide::entry,
                        {static_cast<double>(r.entry_idx), r.display_trade.trade.entry_price});
}

ChartPoint exit_point(std::span<const NaiveTime> times, const TradeIndexRecord& r) {
    const backtest::Trade& t = r.display_trade.trade;
    const ChartPoint fill{static_cast<double>(r.exit_idx), t.exit_price};
    // An open trade ends on the last bar at its close, never on a signal point.
    if (r.display_trade.open_display) return fill;
    return signal_point(times, t, SignalSide::exit, fill);
}

ChartPoint midpoint(ChartPoint a, ChartPoint b) { return {(a.x + b.x) / 2.0, (a.y + b.y) / 2.0}; }

}  // namespace

OverlayWindowDecision decide_visible_overlays(engine::XRange view, double width_px, std::size_t rows,
                                              std::size_t record_count, bool strategy_switch, bool marks_switch) {
    if (!std::isfinite(view.x0) || !std::isfinite(view.x1)) view = {0.0, std::max(1.0, static_cast<double>(rows) - 1.0)};
    const double bars = std::max(1.0, view.x1 - view.x0);
    const double px_per_bar = std::max(1.0, width_px) / bars;
    OverlayWindowDecision d;
    d.show_indicators = strategy_switch && px_per_bar >= SHOW_INDICATOR_PX_PER_BAR;
    d.show_trade_lines = marks_switch && trade_overlays_visible(bars);
    d.left = std::max<int64_t>(0, engine::trunc_to_int(view.x0) - OVERLAY_WINDOW_MARGIN_BARS);
    d.right = std::min<int64_t>(static_cast<int64_t>(rows) - 1, engine::trunc_to_int(view.x1) + OVERLAY_WINDOW_MARGIN_BARS);
    d.record_count = record_count;
    d.strategy_switch = strategy_switch;
    d.marks_switch = marks_switch;
    return d;
}

std::vector<std::size_t> records_in_window(std::span<const TradeIndexRecord> records, int64_t left, int64_t right) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto a = static_cast<int64_t>(records[i].entry_idx);
        const auto b = static_cast<int64_t>(records[i].exit_idx);
        if (std::max(a, b) < left || std::min(a, b) > right) continue;
        out.push_back(i);
    }
    return out;
}

std::string trade_detail_text(const DisplayTrade& display, TipSpot spot) {
    const backtest::Trade& t = display.trade;
    const std::string side = normalize_trade_side(t.direction);
    const std::string direction = side.empty() ? "未知" : trade_side_label(side) + "单";
    const double points = trade_pnl_points(side.empty() ? "long" : side, t.entry_price, t.exit_price);
    std::string text = "方向：" + direction;
    text += "\n开仓：" + time_text(t.entry_time) + "  " + support::py_format_fixed(t.entry_price, 2);
    text += "\n平仓：" + time_text(t.exit_time) + "  " + support::py_format_fixed(t.exit_price, 2);
    text += "\n盈亏：" + support::py_format_fixed(points, 2) + " 点 / " + support::py_format_fixed(t.pnl, 2);
    text += "\n持仓：" + std::to_string(t.bars) + " 根K线";
    if (spot != TipSpot::exit) text += "\n开仓原因：" + reason_or_dash(t.entry_reason);
    if (spot != TipSpot::entry) text += "\n平仓原因：" + reason_or_dash(t.reason);
    return text;
}

bool records_form_reversal(const TradeIndexRecord& current, const TradeIndexRecord& next) {
    ReversalCandidate pair;
    pair.current_side = trade_side(current.display_trade.trade);
    pair.next_side = trade_side(next.display_trade.trade);
    if (pair.current_side.empty() || pair.next_side.empty()) return false;
    pair.current_exit_idx = static_cast<int64_t>(current.exit_idx);
    pair.next_entry_idx = static_cast<int64_t>(next.entry_idx);
    pair.current_exit_time = current.display_trade.trade.exit_time;
    pair.next_entry_time = next.display_trade.trade.entry_time;
    pair.current_exit_price = current.display_trade.trade.exit_price;
    pair.next_entry_price = next.display_trade.trade.entry_price;
    pair.current_is_open = current.display_trade.open_display;
    pair.next_is_open = next.display_trade.open_display;
    return is_reversal_pair(pair);
}

TradeMarksPlan plan_trade_marks(std::span<const NaiveTime> times, const frame::BarFrame& bars,
                                std::span<const TradeIndexRecord> records, std::span<const std::size_t> visible,
                                bool show_markers) {
    TradeMarksPlan plan;
    if (visible.empty()) return plan;
    // Reversals between neighbours: keyed by (trade, bar) so the closing trade's exit circle and the
    // opening trade's entry triangle give way to one reversal triangle of the new side.
    std::set<std::pair<std::size_t, std::size_t>> reversal_exits;
    std::set<std::pair<std::size_t, std::size_t>> reversal_entries;
    for (std::size_t k = 0; k + 1 < visible.size(); ++k) {
        const TradeIndexRecord& cur = records[visible[k]];
        const TradeIndexRecord& nxt = records[visible[k + 1]];
        if (cur.display_trade.open_display || !records_form_reversal(cur, nxt)) continue;
        reversal_exits.insert({cur.trade_pos, cur.exit_idx});
        reversal_entries.insert({nxt.trade_pos, nxt.entry_idx});
        const ChartPoint p = entry_point(times, nxt);
        MarkGroup& g = plan.groups[trade_side(nxt.display_trade.trade) == "long" ? reversal_long : reversal_short];
        g.x.push_back(p.x);
        g.y.push_back(p.y);
    }
    const auto add_mark = [&](MarkGroupKey key, ChartPoint p) {
        plan.groups[key].x.push_back(p.x);
        plan.groups[key].y.push_back(p.y);
    };
    for (const std::size_t pos : visible) {
        const TradeIndexRecord& r = records[pos];
        const backtest::Trade& t = r.display_trade.trade;
        if (!trade_prices_match_bars(bars, r.display_trade, static_cast<int64_t>(r.entry_idx),
                                     static_cast<int64_t>(r.exit_idx))) {
            continue;
        }
        const std::string side = trade_side(t);
        if (side.empty()) continue;
        const bool is_long = side == "long";
        const bool win = t.pnl >= 0.0;
        const ChartPoint entry = entry_point(times, r);
        const ChartPoint exit = exit_point(times, r);
        const bool entry_mark = !reversal_entries.contains({r.trade_pos, r.entry_idx});
        if (r.display_trade.open_display) {
            if (entry_mark) add_mark(is_long ? long_entry : short_entry, entry);
            plan.open_lines.push_back({entry, exit, win});
            plan.targets.push_back({entry, trade_detail_text(r.display_trade), plan.open_lines.size() - 1});
            continue;
        }
        auto& xs = win ? plan.win_x : plan.loss_x;
        auto& ys = win ? plan.win_y : plan.loss_y;
        xs.insert(xs.end(), {entry.x, exit.x, kNaN});
        ys.insert(ys.end(), {entry.y, exit.y, kNaN});
        if (entry_mark) add_mark(is_long ? long_entry : short_entry, entry);
        if (!reversal_exits.contains({r.trade_pos, r.exit_idx})) add_mark(is_long ? long_exit : short_exit, exit);
        const std::string detail = trade_detail_text(r.display_trade);
        for (const ChartPoint p : {entry, exit, midpoint(entry, exit)}) plan.targets.push_back({p, detail, std::nullopt});
    }
    if (!show_markers) plan.groups = {};
    return plan;
}

std::optional<SingleTradePlan> plan_single_trade(std::span<const NaiveTime> times, const frame::BarFrame& bars,
                                                 const TradeIndexRecord& record, bool selected,
                                                 std::optional<bool> draw_markers, bool batch_marks_visible) {
    const DisplayTrade& d = record.display_trade;
    if (!trade_prices_match_bars(bars, d, static_cast<int64_t>(record.entry_idx), static_cast<int64_t>(record.exit_idx))) {
        return std::nullopt;
    }
    const std::string side = trade_side(d.trade);
    if (side.empty()) return std::nullopt;
    SingleTradePlan plan;
    plan.entry = entry_point(times, record);
    plan.exit = exit_point(times, record);
    plan.line_color = d.trade.pnl >= 0.0 ? WIN_LINE_COLOR : LOSS_LINE_COLOR;
    plan.line_width = selected ? 2.0 : 1.35;
    plan.dashed = d.open_display;
    plan.line_z = selected ? 360 : 70;
    plan.markers = draw_markers.value_or(!(selected && batch_marks_visible));
    plan.mark_color = side == "long" ? LONG_COLOR : SHORT_COLOR;
    plan.arrow_up = side == "long";
    plan.exit_circle = !d.open_display;
    plan.mark_size = selected ? 13 : 12;
    plan.mark_z = selected ? 380 : 100;
    plan.targets = {TradeTarget{plan.entry, trade_detail_text(d, TipSpot::entry), std::nullopt},
                    TradeTarget{plan.exit, trade_detail_text(d, TipSpot::exit), std::nullopt},
                    TradeTarget{midpoint(plan.entry, plan.exit), trade_detail_text(d, TipSpot::mid), std::nullopt}};
    return plan;
}

}  // namespace orrery::chart::overlays
