// Live bars on the K-line chart: the in-place update that keeps the view where it was (also when the
// new frame starts earlier or later), the equity line and contract segments it carries, the trade
// focus with its highlight across updates, the sticky contract label and the navigation marker.
#include "kline_widget_test_util.h"

#include "orrery/chart/engine/trade_focus.h"

#include <QSignalSpy>

#include <nlohmann/json.hpp>

namespace orrery::chart {
namespace {

using testing::shown_chart;
using testing::walk_frame;

// Rows from..to-1 of a walk of `total` bars: the same times and prices for the same bar everywhere.
frame::BarFrame window_of(std::size_t total, std::size_t from, std::size_t to) { return walk_frame(total).slice(from, to); }

struct LiveChart {
    std::unique_ptr<KLineWidget> w = shown_chart();
    double now = 100.0;
    LiveChart() { w->monotonic_clock = [this] { return now; }; }
};

TEST(KLineWidgetLive, RefusedBeforeAPlotOrForAnEmptyFrame) {
    LiveChart c;
    EXPECT_FALSE(c.w->update_realtime(walk_frame(50)));
    EXPECT_TRUE(c.w->current_df.empty());
    c.w->plot(walk_frame(50));
    EXPECT_FALSE(c.w->update_realtime(frame::BarFrame{}));
    EXPECT_EQ(c.w->current_df.rows(), 50u);
}

TEST(KLineWidgetLive, ViewStaysOnTheSameTimes) {
    struct Case {
        const char* name;
        std::size_t old_from, old_to, new_from, new_to;
        int64_t shift;
    };
    const Case cases[] = {
        {"last bar patched", 0, 600, 0, 600, 0},
        {"three bars appended", 0, 600, 0, 603, 0},
        {"five bars added on the left", 5, 600, 0, 600, 5},
        {"ten bars dropped on the left, ten appended", 0, 600, 10, 610, -10},
    };
    for (const Case& k : cases) {
        LiveChart c;
        c.w->plot(window_of(700, k.old_from, k.old_to));
        QApplication::processEvents();
        c.w->graphics->set_x_range(engine::XRange{400.0, 520.0});
        const engine::ViewRanges before = c.w->capture_view_ranges();
        const NaiveTime left_time = c.w->current_times[400];

        frame::BarFrame next = window_of(700, k.new_from, k.new_to);
        if (k.shift == 0 && k.new_to == k.old_to) next.mutable_numbers("close")[next.rows() - 1] += 7.0;
        ASSERT_TRUE(c.w->update_realtime(next)) << k.name;

        const engine::ViewRanges after = c.w->capture_view_ranges();
        EXPECT_EQ(after, engine::shift_view_ranges(before, k.shift)) << k.name;
        const auto x0 = static_cast<std::size_t>(c.w->graphics->x_range().x0);
        EXPECT_EQ(c.w->current_times[x0], left_time) << k.name;
        EXPECT_EQ(c.w->current_df.rows(), next.rows()) << k.name;
        EXPECT_EQ(c.w->current_df.numbers("close").back(), next.numbers("close").back()) << k.name;
        EXPECT_TRUE(c.w->current_df.has_column("ma20")) << k.name;
    }
}

// A live update that shifts the bars retires a pending width hold (its bar index now names another
// bar); one that only patches the bars in place keeps it.
TEST(KLineWidgetLive, ShiftedBarsRetireAPendingWidthHold) {
    LiveChart c;
    c.w->plot(window_of(700, 0, 600));
    c.w->center_on_datetime(c.w->current_times[300], 50);
    const int64_t pending = c.w->center_guard_seq;
    ASSERT_TRUE(c.w->update_realtime(window_of(700, 0, 600)));
    EXPECT_EQ(c.w->center_guard_seq, pending);
    ASSERT_TRUE(c.w->update_realtime(window_of(700, 10, 610)));
    EXPECT_NE(c.w->center_guard_seq, pending);
}

// Every series of a live update points into the columns now on display.
TEST(KLineWidgetLive, SeriesPointIntoTheNewColumns) {
    LiveChart c;
    c.w->plot(window_of(700, 0, 600));
    ASSERT_TRUE(c.w->update_realtime(window_of(700, 0, 650)));
    const SeriesEntry* price = c.w->graphics->series(c.w->price_item);
    ASSERT_NE(price, nullptr);
    EXPECT_EQ(price->candles.close.data(), c.w->current_df.numbers("close").data());
    EXPECT_EQ(price->candles.close.size(), 650u);
    EXPECT_EQ(c.w->graphics->times.data(), c.w->current_times.data());
    EXPECT_EQ(c.w->graphics->view.bar_count, 650u);
    for (const auto& [name, id] : c.w->ma_items) {
        const SeriesEntry* ma = c.w->graphics->series(id);
        ASSERT_NE(ma, nullptr) << name;
        EXPECT_EQ(ma->line.data(), c.w->current_df.numbers(name).data()) << name;
    }
}

// Before the columns of a new frame take their place, nothing on the surface points at the old ones.
TEST(KLineWidgetLive, DetachingLeavesNoSeriesOnTheColumns) {
    LiveChart c;
    c.w->plot(window_of(700, 0, 600));
    c.w->detach_plot_series();
    EXPECT_TRUE(c.w->graphics->times.empty());
    EXPECT_EQ(c.w->graphics->view.bar_count, 0u);
    std::vector<ChartSurface::SeriesId> ids = {c.w->price_item, c.w->volume_item, c.w->position_item,
                                               c.w->macd_bar_item, c.w->macd_diff_item, c.w->macd_dea_item};
    for (const auto& [name, id] : c.w->ma_items) ids.push_back(id);
    for (const auto id : ids) {
        const SeriesEntry* e = c.w->graphics->series(id);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(e->candles.close.empty() && e->candles.high.empty() && e->bars.value.empty() && e->line.empty());
    }
    ASSERT_TRUE(c.w->update_realtime(window_of(700, 0, 600)));  // everything is pointed back
    EXPECT_EQ(c.w->graphics->series(c.w->price_item)->candles.close.size(), 600u);
}

// The strategy lines are rebuilt with every live update: they cover appended bars and stay on their
// bars when bars are dropped on the left.
TEST(KLineWidgetLive, StrategyLinesFollowTheNewBars) {
    const auto closes_as_line = [](const frame::BarFrame& f) {
        return std::vector<OverlayLine>{{"l", f.numbers("close"), "#ffff00", 1.0, "solid"}};
    };
    LiveChart c;
    const frame::BarFrame first = window_of(700, 0, 600);
    c.w->set_strategy_overlays(closes_as_line(first));
    c.w->plot(first, std::nullopt, "s");
    ASSERT_EQ(c.w->strategy_indicator_items.size(), 1u);
    for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, 603}, {10, 613}}) {
        const frame::BarFrame next = window_of(700, from, to);
        c.w->set_strategy_overlays(closes_as_line(next));
        ASSERT_TRUE(c.w->update_realtime(next)) << from;
        ASSERT_EQ(c.w->strategy_indicator_items.size(), 1u) << from;
        const SeriesEntry* line = c.w->graphics->series(c.w->strategy_indicator_items[0]);
        ASSERT_NE(line, nullptr) << from;
        EXPECT_EQ(std::vector<double>(line->line.begin(), line->line.end()), next.numbers("close")) << from;
    }
}

// The MACD zero line ends on the last bar of every new frame, whether bars were appended or shifted.
TEST(KLineWidgetLive, MacdZeroLineEndsOnTheLastBar) {
    LiveChart c;
    c.w->plot(window_of(700, 0, 600));
    ASSERT_TRUE(c.w->zero_line_item);
    for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, 650}, {60, 640}, {40, 620}}) {
        ASSERT_TRUE(c.w->update_realtime(window_of(700, from, to))) << from;
        const OverlayItem* zero = c.w->graphics->overlays.find(*c.w->zero_line_item);
        ASSERT_NE(zero, nullptr) << from;
        EXPECT_EQ(zero->x0, 0.0) << from;
        EXPECT_EQ(zero->x1, static_cast<double>(to - from - 1)) << from;
    }
}

TEST(KLineWidgetLive, NewHighOutsideTheViewIsNotRefitted) {
    LiveChart c;
    c.w->plot(walk_frame(300));
    QApplication::processEvents();
    c.w->graphics->set_x_range(engine::XRange{200.0, 305.0});
    const auto y = c.w->graphics->y_range(c.w->ax_price);
    frame::BarFrame next = walk_frame(300);
    next.mutable_numbers("high")[299] = y->y1 + 500.0;
    ASSERT_TRUE(c.w->update_realtime(next));
    EXPECT_EQ(c.w->graphics->y_range(c.w->ax_price), y);
    EXPECT_EQ(c.w->range_cache.high[299], y->y1 + 500.0);
}

TEST(KLineWidgetLive, EquityLineOnlyForMatchingValues) {
    LiveChart c;
    c.w->set_equity_series(std::vector<double>(300, 1e6));
    c.w->plot(walk_frame(300));
    ASSERT_NE(c.w->equity_item, 0);

    c.w->set_equity_series(std::vector<double>(299, 1e6));
    ASSERT_TRUE(c.w->update_realtime(walk_frame(300)));
    EXPECT_FALSE(c.w->graphics->series(c.w->equity_item)->visible);
    EXPECT_TRUE(c.w->range_cache.equity.empty());

    std::vector<double> values(301, 1e6);
    values.back() = 2e6;
    c.w->set_equity_series(values);
    ASSERT_TRUE(c.w->update_realtime(walk_frame(301)));
    EXPECT_TRUE(c.w->graphics->series(c.w->equity_item)->visible);
    EXPECT_EQ(c.w->range_cache.equity.back(), 2e6);

    // A chart plotted without an equity line does not take the values.
    LiveChart d;
    d.w->plot(walk_frame(300));
    d.w->set_equity_series(std::vector<double>(300, 1e6));
    ASSERT_TRUE(d.w->update_realtime(walk_frame(300)));
    EXPECT_EQ(d.w->equity_item, 0);
    EXPECT_TRUE(d.w->range_cache.equity.empty());
}

TEST(KLineWidgetLive, ContractSegmentsReplacedOnlyWhenTheyDiffer) {
    LiveChart c;
    const auto frame = walk_frame(300);
    const MainChainSegment a("L", "L2609", "2026-07-01 09:00:00", "2026-07-01 12:00:00", "", "L2609");
    const MainChainSegment b("L", "L2701", "2026-07-01 12:00:00", "2026-07-01 18:00:00", "", "L2701");
    c.w->plot(frame, std::nullopt, {}, std::vector<MainChainSegment>{a});
    c.w->last_main_chain_overlay_signature = "drawn";

    ASSERT_TRUE(c.w->update_realtime(frame));  // no segments given: kept
    ASSERT_TRUE(c.w->update_realtime(frame, std::vector<MainChainSegment>{a}));  // same segments
    EXPECT_EQ(c.w->last_main_chain_overlay_signature, "drawn");
    ASSERT_TRUE(c.w->update_realtime(frame, std::vector<MainChainSegment>{a, b}));
    EXPECT_EQ(c.w->main_chain_segments.size(), 2u);
    EXPECT_FALSE(c.w->last_main_chain_overlay_signature);
}

// ---- trade focus -----------------------------------------------------------------------------------------

Trade trade(const std::vector<NaiveTime>& t, std::size_t entry, std::size_t exit, const char* side, double in,
            double out) {
    Trade x;
    x.entry_time = t[entry];
    x.exit_time = t[exit];
    x.direction = side;
    x.entry_price = in;
    x.exit_price = out;
    return x;
}

std::size_t count_items(const KLineWidget& w, OverlayShape shape, std::optional<MarkSymbol> symbol = std::nullopt) {
    std::size_t n = 0;
    for (const auto id : w.selected_trade_overlay_items) {
        const OverlayItem* item = w.graphics->overlays.find(id);
        if (item != nullptr && item->shape == shape && (!symbol || item->symbol == *symbol)) ++n;
    }
    return n;
}

struct TradeChart : LiveChart {
    frame::BarFrame frame = walk_frame(600);
    std::vector<NaiveTime> t = frame.times();
    const std::vector<double> close = frame.numbers("close");
    TradeChart() {
        // Filled at the bars' closes, so that their prices lie on the bars they are drawn on.
        std::vector<Trade> trades = {trade(t, 100, 200, "多", close[100], close[200]),
                                     trade(t, 200, 300, "空", close[200], close[300]),  // a reversal at bar 200
                                     trade(t, 400, 450, "多", close[400], close[450])};
        trades[2].signal_time = t[399];
        trades[2].exit_signal_time = t[449];
        w->set_display_trade_numbers({11, 12, 13});
        w->plot(frame, trades);
        QApplication::processEvents();
    }
    Json request(const char* time_text, std::optional<int> no, const char* action) const {
        Json r = Json::object();
        r["datetime"] = time_text;
        if (no) r["trade_no"] = *no;
        r["action"] = action;
        return r;
    }
    std::string text(std::size_t bar) const { return t[bar].to_string(); }
};

TEST(KLineWidgetTradeFocus, NumberedTradeCentresOnItsSignalBar) {
    TradeChart c;
    // The number wins over the time, which matches other trades.
    EXPECT_TRUE(c.w->focus_trade_action(c.request(c.text(200).c_str(), 13, "开仓")));
    EXPECT_EQ(c.w->nav_anchor_time, c.t[399]);
    EXPECT_EQ(count_items(*c.w, OverlayShape::Segment), 1u);
    // The batch marks are on the chart: the selected trade adds no marks of its own.
    ASSERT_TRUE(c.w->trade_markers_visible);
    EXPECT_EQ(count_items(*c.w, OverlayShape::Mark), 0u);
    const OverlayItem* selected = c.w->graphics->overlays.find(c.w->selected_trade_overlay_items.front());
    EXPECT_EQ(std::make_tuple(selected->x0, selected->x1, selected->width, selected->z),
              std::make_tuple(400.0, 450.0, 2.0, 360.0));
    EXPECT_EQ(selected->color, QColor("#ff4040"));  // a break-even trade counts as a win
    EXPECT_EQ(c.w->visible_trade_targets.size(), 3u);  // entry, exit and midpoint
    EXPECT_EQ(c.w->guards.program_view_freeze, 0);
    EXPECT_TRUE(c.w->suppress_overlay_refresh);

    EXPECT_TRUE(c.w->focus_trade_action(c.request(c.text(450).c_str(), 13, "平仓")));
    EXPECT_EQ(c.w->nav_anchor_time, c.t[449]);
    // A trade without signal times centres on the action time.
    EXPECT_TRUE(c.w->focus_trade_action(c.request(c.text(100).c_str(), 11, "开仓")));
    EXPECT_EQ(c.w->nav_anchor_time, c.t[100]);

    // Without the batch marks the selected trade gets its hollow entry arrow and exit circle.
    c.w->show_trade_marks = false;
    c.w->last_overlay_signature.reset();
    c.w->refresh_visible_overlays();
    ASSERT_FALSE(c.w->trade_markers_visible);
    EXPECT_TRUE(c.w->focus_trade_action(c.request(c.text(450).c_str(), 13, "平仓")));
    EXPECT_EQ(count_items(*c.w, OverlayShape::Mark, MarkSymbol::Arrow), 1u);
    EXPECT_EQ(count_items(*c.w, OverlayShape::Mark, MarkSymbol::Circle), 1u);
    for (const auto id : c.w->selected_trade_overlay_items) {
        const OverlayItem* item = c.w->graphics->overlays.find(id);
        if (item->shape != OverlayShape::Mark) continue;
        EXPECT_EQ(item->color, QColor("#ff3b30"));  // a long trade
        EXPECT_EQ(item->size, 13.0);
        EXPECT_TRUE(item->hollow);
        if (item->symbol == MarkSymbol::Arrow) EXPECT_EQ(item->angle, 90.0);
    }
}

TEST(KLineWidgetTradeFocus, ReversalPairByTime) {
    TradeChart c;
    EXPECT_TRUE(c.w->focus_trade_action(c.request(c.text(200).c_str(), std::nullopt, "平仓")));
    EXPECT_EQ(count_items(*c.w, OverlayShape::Segment), 2u);
    EXPECT_EQ(count_items(*c.w, OverlayShape::Mark, MarkSymbol::Circle), 0u) << "pairs draw no marks";
    ASSERT_EQ(count_items(*c.w, OverlayShape::Mark, MarkSymbol::Arrow), 1u);
    for (const auto id : c.w->selected_trade_overlay_items) {
        const OverlayItem* item = c.w->graphics->overlays.find(id);
        if (item->symbol != MarkSymbol::Arrow) continue;
        EXPECT_EQ(item->x0, 200.0);
        EXPECT_EQ(item->y0, c.close[200]);
        EXPECT_EQ(item->angle, -90.0) << "the second trade is short";
        EXPECT_EQ(item->size, 13.0);
        EXPECT_TRUE(item->hollow);
        EXPECT_EQ(item->z, 390.0);
    }
    // A bare time matches by time only.
    EXPECT_TRUE(c.w->focus_trade_action(Json(c.text(450))));
    EXPECT_EQ(count_items(*c.w, OverlayShape::Segment), 1u);
}

TEST(KLineWidgetTradeFocus, NoMatchForgetsAndUnreadableTimeDoesNothing) {
    TradeChart c;
    ASSERT_TRUE(c.w->focus_trade_action(c.request(c.text(450).c_str(), 13, "平仓")));
    EXPECT_FALSE(c.w->focus_trade_action(c.request(c.text(500).c_str(), 99, "开仓")));
    EXPECT_TRUE(c.w->selected_trade_overlay_items.empty());
    EXPECT_FALSE(c.w->selected_trade_focus);
    EXPECT_EQ(c.w->nav_anchor_time, c.t[500]) << "centred on the time anyway";

    const auto anchor = c.w->nav_anchor_time;
    EXPECT_FALSE(c.w->focus_trade_action(c.request("abc", 13, "开仓")));
    EXPECT_EQ(c.w->nav_anchor_time, anchor);
    EXPECT_FALSE(LiveChart().w->focus_trade_action(c.request(c.text(450).c_str(), 13, "开仓")));
}

TEST(KLineWidgetTradeFocus, HighlightFollowsLiveUpdates) {
    TradeChart c;
    ASSERT_TRUE(c.w->focus_trade_action(c.request(c.text(450).c_str(), std::nullopt, "平仓")));
    ASSERT_EQ(count_items(*c.w, OverlayShape::Segment), 1u);
    // The slice moves past the trade: no highlight, the request stays.
    ASSERT_TRUE(c.w->update_realtime(window_of(600, 460, 600)));
    EXPECT_TRUE(c.w->selected_trade_overlay_items.empty());
    EXPECT_TRUE(c.w->selected_trade_focus);
    // It comes back at its new bar positions.
    ASSERT_TRUE(c.w->update_realtime(window_of(600, 50, 600)));
    ASSERT_EQ(count_items(*c.w, OverlayShape::Segment), 1u);
    const OverlayItem* line = c.w->graphics->overlays.find(c.w->selected_trade_overlay_items.front());
    EXPECT_EQ(line->x0, 350.0);
    EXPECT_EQ(line->x1, 400.0);
}

TEST(KLineWidgetTradeFocus, AtMostThreeRecordsAndLookupsFollowTheBars) {
    LiveChart c;
    const frame::BarFrame frame = walk_frame(300);
    const std::vector<NaiveTime> t = frame.times();
    const std::vector<double> close = frame.numbers("close");
    std::vector<Trade> trades;
    for (std::size_t k = 0; k < 4; ++k) trades.push_back(trade(t, 100, 120 + 10 * k, "多", close[100], close[120 + 10 * k]));
    c.w->plot(frame, trades);
    EXPECT_TRUE(c.w->focus_trade_action(Json(t[100].to_string())));
    EXPECT_EQ(count_items(*c.w, OverlayShape::Segment), engine::kMaxHighlightedRecords);

    // Ten bars dropped on the left: the trades sit ten bars further left.
    ASSERT_TRUE(c.w->update_realtime(window_of(300, 10, 300)));
    ASSERT_EQ(c.w->trade_lookup.records.size(), 4u);
    EXPECT_EQ(c.w->trade_lookup.records[0].entry_idx, 90u);
    EXPECT_EQ(count_items(*c.w, OverlayShape::Segment), engine::kMaxHighlightedRecords);

    LiveChart none;
    none.w->plot(frame);
    ASSERT_TRUE(none.w->update_realtime(frame));
    EXPECT_TRUE(none.w->trade_lookup.by_action_time.empty());
    EXPECT_TRUE(none.w->trade_lookup.records.empty());
}

// ---- sticky contract label and bounds ---------------------------------------------------------------------

TEST(KLineWidgetStickyLabel, PinnedToTheLowerLeftCorner) {
    LiveChart c;
    c.w->plot(walk_frame(100));
    c.w->clear_main_chain_overlays();
    ASSERT_TRUE(c.w->sticky_segment_item);
    const OverlayItem* item = c.w->graphics->overlays.find(*c.w->sticky_segment_item);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->visible) << "created hidden";

    c.w->set_sticky_segment_label(QStringLiteral("L2609"));
    item = c.w->graphics->overlays.find(*c.w->sticky_segment_item);
    EXPECT_TRUE(item->visible);
    EXPECT_TRUE(item->pixel_pinned);
    EXPECT_EQ(item->z, 238.0);
    const double height = c.w->graphics->row_geometry("price")->plot.height;
    EXPECT_EQ(item->y0, height - 2.0);
    EXPECT_EQ(item->x0, 4.0);

    c.w->graphics->set_x_range(engine::XRange{10.0, 60.0});
    EXPECT_EQ(item->y0, height - 2.0) << "pans leave it alone";
    c.w->set_volume_subplot_visible(false);
    EXPECT_GT(item->y0, height - 2.0) << "the grown price row moves it to the new bottom";
    EXPECT_EQ(item->y0, c.w->graphics->row_geometry("price")->plot.height - 2.0);
    c.w->resize(1000, 500);
    QApplication::processEvents();
    EXPECT_EQ(item->y0, c.w->graphics->row_geometry("price")->plot.height - 2.0) << "resized";

    c.w->set_sticky_segment_label(QString());
    EXPECT_FALSE(item->visible);
}

TEST(KLineWidgetStickyLabel, VisibleBoundsAndSwitchingLinesOff) {
    LiveChart c;
    c.w->plot(walk_frame(100));
    struct Case {
        double x0, x1;
        std::pair<int64_t, int64_t> want;
    };
    for (const Case& k : {Case{-10.3, 50.8, {0, 52}}, Case{95.2, 130.0, {93, 99}}, Case{120.0, 150.0, {118, 99}}}) {
        c.w->graphics->set_x_range(engine::XRange{k.x0, k.x1});
        EXPECT_EQ(c.w->main_chain_visible_bounds(), k.want) << k.x0;
    }
    EXPECT_EQ(LiveChart().w->main_chain_visible_bounds(), (std::pair<int64_t, int64_t>{0, 0}));

    OverlayItem line;
    line.shape = OverlayShape::VLine;
    line.row = "price";
    c.w->main_chain_overlay_items = {c.w->graphics->overlays.add(line), 987654};  // one already gone
    c.w->main_chain_overlay_timer->stop();  // the range changes above asked for a redraw
    c.w->set_main_chain_lines_visible(false);
    EXPECT_TRUE(c.w->main_chain_overlay_items.empty());
    EXPECT_FALSE(c.w->main_chain_overlay_timer->isActive());
    c.w->set_main_chain_lines_visible(true);
    EXPECT_TRUE(c.w->main_chain_overlay_timer->isActive()) << "redrawn after the timer, not at once";
}

// ---- navigation marker --------------------------------------------------------------------------------------

TEST(KLineWidgetMarker, LabelSurvivesANewFrameWithoutLines) {
    LiveChart c;
    c.w->plot(walk_frame(300));
    c.w->show_navigation_marker(c.w->current_times[120].add_seconds(40), QString());
    EXPECT_EQ(c.w->navigation_lines.size(), 3u);
    const OverlayItem* label = c.w->graphics->overlays.find(c.w->navigation_label);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->x0, 121.0) << "the nearer bar";
    const QString text = label->text;
    const double y = label->y0;

    c.w->show_navigation_marker(NaiveTime{}, QString());
    EXPECT_EQ(c.w->navigation_lines.size(), 3u) << "an unusable time keeps the marker";

    c.w->plot(walk_frame(300));
    c.w->restore_navigation_marker();
    label = c.w->graphics->overlays.find(c.w->navigation_label);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text, text);
    EXPECT_EQ(label->y0, y);
    EXPECT_TRUE(label->visible);
    EXPECT_TRUE(c.w->navigation_lines.empty());
}

}  // namespace
}  // namespace orrery::chart
