#pragma once
// What the chart draws for the trades of the visible window, as plain data the widget turns into
// items: the decision whether trades and strategy lines are drawn at the current zoom, the batch of
// all visible trades (one polyline of winners and one of losers broken by NaN, hollow marks grouped
// by side and role, reversal marks, dashed lines of open trades, hover targets), the single
// selected trade, and the tip text of a trade.
#include "orrery/chart/engine/types.h"
#include "orrery/chart/overlays/trade_lookup.h"
#include "orrery/chart/render/palette.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orrery::chart::overlays {

// The chart's trade colours; underlays are drawn in the background colour.
using chart::LONG_COLOR;
using chart::LOSS_LINE_COLOR;
using chart::REVERSAL_COLOR;
using chart::SHORT_COLOR;
using chart::SHOW_INDICATOR_PX_PER_BAR;
using chart::WIN_LINE_COLOR;
inline constexpr std::string_view UNDERLAY_COLOR = style::kBackground;
inline constexpr int64_t OVERLAY_WINDOW_MARGIN_BARS = 5;

// ---- which overlays the current zoom allows ------------------------------------------------------

// Everything a redraw of the visible-window overlays depends on; equal decisions need no redraw.
struct OverlayWindowDecision {
    int64_t left = 0;               // drawing window: 5 bars beyond each visible edge, on the bars
    int64_t right = 0;
    bool show_indicators = false;   // strategy lines: switched on and at least 2 px per bar
    bool show_trade_lines = false;  // trades: switched on and at most 1000 visible bars
    std::size_t record_count = 0;
    bool strategy_switch = true;
    bool marks_switch = true;
    friend bool operator==(const OverlayWindowDecision&, const OverlayWindowDecision&) = default;
};

// `view` the price row's x range, `width_px` its width in pixels, `rows` the bars on display.
OverlayWindowDecision decide_visible_overlays(engine::XRange view, double width_px, std::size_t rows,
                                              std::size_t record_count, bool strategy_switch, bool marks_switch);

// Positions of the records whose bar span overlaps [left, right], in record order.
std::vector<std::size_t> records_in_window(std::span<const TradeIndexRecord> records, int64_t left, int64_t right);

// ---- tip text ----------------------------------------------------------------------------------

enum class TipSpot { entry, exit, mid };

// The multi-line tip of a trade: direction, opening, closing, result in points and pnl, bars held,
// and the opening reason ("entry"), the closing reason ("exit") or both ("mid").
std::string trade_detail_text(const DisplayTrade& trade, TipSpot spot = TipSpot::mid);

// Whether two index records form a reversal: the first trade closed, both with sides that differ,
// the first leaving the bar the second enters on at the same time or price.
bool records_form_reversal(const TradeIndexRecord& current, const TradeIndexRecord& next);

// ---- the batch of visible trades ----------------------------------------------------------------

struct MarkGroup {
    std::vector<double> x;
    std::vector<double> y;
    bool empty() const { return x.empty(); }
};

// One open trade: a dashed underlay and line from its entry signal point to the last bar's close.
struct OpenTradeLine {
    ChartPoint from;
    ChartPoint to;
    bool win = true;  // pnl >= 0 (the provisional result in points)
};

struct TradeTarget {
    ChartPoint at;
    std::string detail;
    std::optional<std::size_t> open_line;  // the open trade's line to emphasise; none for closed trades
};

enum MarkGroupKey : std::size_t { long_entry, short_entry, long_exit, short_exit, reversal_long, reversal_short };

struct TradeMarksPlan {
    // Closed trades: entry x, exit x, NaN per trade (y alike).
    std::vector<double> win_x, win_y, loss_x, loss_y;
    std::vector<OpenTradeLine> open_lines;
    std::array<MarkGroup, 6> groups;  // indexed by MarkGroupKey; empty when marks are off
    std::vector<TradeTarget> targets;
};

// `visible` are positions into `records`, in order; neighbours in that order are tested for reversals.
TradeMarksPlan plan_trade_marks(std::span<const NaiveTime> times, const frame::BarFrame& bars,
                                std::span<const TradeIndexRecord> records, std::span<const std::size_t> visible,
                                bool show_markers);

// ---- one trade drawn by itself (the selected trade) ---------------------------------------------

struct SingleTradePlan {
    ChartPoint entry;
    ChartPoint exit;
    std::string_view line_color;
    double line_width = 1.35;
    bool dashed = false;
    double line_z = 70;
    bool markers = true;
    std::string_view mark_color;
    bool arrow_up = true;   // the entry arrow: up under a long entry, down over a short one
    bool exit_circle = true;
    int mark_size = 12;
    double mark_z = 100;
    std::array<TradeTarget, 3> targets;  // entry, exit, midpoint (their open_line is unused)
};

// None when the trade's prices do not fit its bars or it has no side. Without `draw_markers`, the
// selected trade gets marks of its own only while the batch marks are not on the chart.
std::optional<SingleTradePlan> plan_single_trade(std::span<const NaiveTime> times, const frame::BarFrame& bars,
                                                 const TradeIndexRecord& record, bool selected,
                                                 std::optional<bool> draw_markers, bool batch_marks_visible);

}  // namespace orrery::chart::overlays
