// The chart's visible-window overlays through the widget: batch trade marks drawn only while few
// enough bars are in view, skipped refreshes when nothing changed, hover tips and the emphasis of
// an open trade's line, contract-switch lines with the sticky label, strategy lines that fail, and
// drawing on the chart with the mouse.
#include "kline_widget_test_util.h"

#include <QPointer>
#include <QShortcut>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QTemporaryDir>

namespace orrery::chart {
namespace {

using testing::shown_chart;
using testing::walk_frame;

Trade trade_at(const std::vector<NaiveTime>& t, std::size_t entry, std::optional<std::size_t> exit, const char* side,
               double in, double out, double pnl) {
    Trade x;
    x.entry_time = t[entry];
    if (exit) x.exit_time = t[*exit];
    x.direction = side;
    x.entry_price = in;
    x.exit_price = exit ? out : std::numeric_limits<double>::quiet_NaN();
    x.pnl = pnl;
    return x;
}

std::size_t count(const KLineWidget& w, OverlayShape shape, std::optional<MarkSymbol> symbol = std::nullopt) {
    std::size_t n = 0;
    for (const auto id : w.trade_overlay_items) {
        const OverlayItem* item = w.graphics->overlays.find(id);
        if (item != nullptr && item->shape == shape && (!symbol || item->symbol == *symbol)) ++n;
    }
    return n;
}

struct TradesChart {
    std::unique_ptr<KLineWidget> w = shown_chart();
    frame::BarFrame df = walk_frame(3000);
    std::vector<NaiveTime> t = df.times();
    TradesChart() {
        const auto& close = df.numbers("close");
        std::vector<Trade> trades = {
            trade_at(t, 2800, 2850, "多", close[2800], close[2850], 10.0),   // a winner
            trade_at(t, 2860, 2900, "空", close[2860], close[2900], -5.0),   // a loser
            trade_at(t, 2950, std::nullopt, "多", close[2950], 0, 0),        // open at the end
            trade_at(t, 100, 200, "多", close[100], close[200], 1.0),        // far left of the view
        };
        w->plot(df, trades);
        QApplication::processEvents();
    }
};

TEST(KLineWidgetOverlays, BatchMarksOnlyWhileFewBarsAreInView) {
    TradesChart c;
    c.w->apply_x_window(2700, 2999);
    c.w->refresh_visible_overlays();
    ASSERT_TRUE(c.w->trade_markers_visible);
    // Two closed trades and one open one: a dark underlay and a line each.
    EXPECT_EQ(count(*c.w, OverlayShape::Segment), 6u);
    // Entry triangles of three trades, exit circles of two.
    EXPECT_EQ(count(*c.w, OverlayShape::Mark, MarkSymbol::Triangle), 3u);
    EXPECT_EQ(count(*c.w, OverlayShape::Mark, MarkSymbol::Circle), 2u);
    EXPECT_EQ(c.w->visible_trade_targets.size(), 7u);  // three per closed trade, one per open trade

    // Nothing changed: the refresh keeps the items it drew.
    const auto before = c.w->trade_overlay_items;
    c.w->refresh_visible_overlays();
    EXPECT_EQ(c.w->trade_overlay_items, before);

    // The whole series in view: no trade items at all; the switch off does the same.
    c.w->view_all_bars();
    c.w->refresh_visible_overlays();
    EXPECT_FALSE(c.w->trade_markers_visible);
    EXPECT_TRUE(c.w->trade_overlay_items.empty());
    c.w->apply_x_window(2700, 2999);
    c.w->set_trade_marks_visible(false);
    EXPECT_TRUE(c.w->trade_overlay_items.empty());
    c.w->set_trade_marks_visible(true);
    EXPECT_FALSE(c.w->trade_overlay_items.empty());
}

TEST(KLineWidgetOverlays, HoverShowsTheTipAndWidensAnOpenTradesLine) {
    TradesChart c;
    c.w->apply_x_window(2700, 2999);
    c.w->refresh_visible_overlays();
    const auto vp = c.w->graphics->viewport(c.w->ax_price);
    ASSERT_TRUE(vp);
    // The open trade's target is its entry point.
    const auto open = std::find_if(c.w->visible_trade_targets.begin(), c.w->visible_trade_targets.end(),
                                   [](const auto& t) { return t.line.has_value(); });
    ASSERT_NE(open, c.w->visible_trade_targets.end());
    const QPointF at(vp->x_to_px(open->target.at.x), vp->y_to_px(open->target.at.y));
    c.w->pending_mouse_scene_pos = at;
    c.w->process_pending_price_mouse_move();
    const OverlayItem* tip = c.w->graphics->overlays.find(c.w->trade_tip);
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->visible);
    EXPECT_EQ(tip->text.toStdString(), open->target.detail);
    ASSERT_EQ(c.w->highlighted_trade_line, open->line);
    EXPECT_EQ(c.w->graphics->overlays.find(*open->line)->width, 4.0);

    // Away from every trade: the tip goes and the line is back to its width.
    c.w->pending_mouse_scene_pos = QPointF(vp->x_to_px(2720), vp->y_to_px(vp->y.y1 - 0.01 * vp->y.height()));
    c.w->process_pending_price_mouse_move();
    EXPECT_FALSE(tip->visible);
    EXPECT_FALSE(c.w->highlighted_trade_line);
    EXPECT_EQ(c.w->graphics->overlays.find(*open->line)->width, 1.2);
}

TEST(KLineWidgetOverlays, ContractSwitchLinesAndTheStickyLabel) {
    auto w = shown_chart();
    const frame::BarFrame df = walk_frame(400);
    const auto& t = df.times();
    const std::vector<MainChainSegment> segments = {
        MainChainSegment("RB9999", "RB2601", t[0].to_string(), t[300].to_string(), "bars"),
        MainChainSegment("RB9999", "RB2605", t[300].to_string(), "", "bars", "螺纹2605")};
    w->plot(df, std::nullopt, QString(), segments);
    w->apply_x_window(250, 399);
    w->refresh_main_chain_overlays();
    ASSERT_EQ(w->main_chain_overlay_items.size(), 2u);  // the line and its text
    const OverlayItem* line = w->graphics->overlays.find(w->main_chain_overlay_items[0]);
    EXPECT_EQ(line->shape, OverlayShape::VLine);
    EXPECT_EQ(line->x0, 300.0);
    EXPECT_EQ(w->graphics->overlays.find(w->main_chain_overlay_items[1])->text, QStringLiteral("螺纹2605"));
    EXPECT_EQ(w->graphics->overlays.find(*w->sticky_segment_item)->text, QStringLiteral("RB2601"));

    // Past the switch the label names the new contract and no line is in view.
    w->apply_x_window(320, 399);
    w->refresh_main_chain_overlays();
    EXPECT_TRUE(w->main_chain_overlay_items.empty());
    EXPECT_EQ(w->graphics->overlays.find(*w->sticky_segment_item)->text, QStringLiteral("螺纹2605"));

    w->set_main_chain_lines_visible(false);
    EXPECT_FALSE(w->graphics->overlays.find(*w->sticky_segment_item)->visible);
}

TEST(KLineWidgetOverlays, FailingStrategyLinesReachTheStatusText) {
    auto w = shown_chart();
    QSignalSpy status(w.get(), &KLineWidget::status_message);
    frame::BarFrame no_high;
    const frame::BarFrame df = walk_frame(100);
    no_high.set_times(df.times());
    for (const char* col : {"open", "close", "volume"}) no_high.set_numbers(col, df.numbers(col));
    no_high.set_numbers("low", df.numbers("low"));
    w->plot(no_high, std::nullopt, QStringLiteral("turtle_breakout"));  // needs "high"
    EXPECT_EQ(w->current_df.rows(), 100u);
    EXPECT_TRUE(w->strategy_indicator_items.empty());
    ASSERT_GE(status.count(), 1);
    EXPECT_TRUE(status.last().at(0).toString().startsWith(QStringLiteral("策略指标线计算失败")));
}

TEST(KLineWidgetOverlays, BuiltInStrategyLinesAreDrawn) {
    auto w = shown_chart();
    w->plot(walk_frame(300), std::nullopt, QStringLiteral("turtle_breakout@c1"));
    EXPECT_EQ(w->strategy_indicator_items.size(), 4u);
}

TEST(KLineWidgetOverlays, DrawingWithTheMouseOnTheChart) {
    QTemporaryDir dir;
    auto w = shown_chart();
    w->set_drawings_file(dir.filePath("chart-drawings.json").toStdString());
    w->set_drawing_context("XX2609", "1");
    w->plot(walk_frame(300));
    QApplication::processEvents();
    w->draw_button("hline")->click();
    const auto vp = w->graphics->viewport(w->ax_price);
    const QPointF at(vp->x_to_px(250), vp->y_to_px((vp->y.y0 + vp->y.y1) / 2));
    testing::click(w->graphics, at);
    EXPECT_FALSE(w->crosshair_armed);  // the click placed a line, it did not arm the crosshair
    ASSERT_EQ(w->drawing_manager->items().size(), 1u);
    EXPECT_FALSE(w->draw_button("hline")->isChecked());
    EXPECT_EQ(w->drawing_manager->item_at_scene_pos(at), w->drawing_manager->items()[0]);

    // The Delete key takes the line just drawn away; a new plot of the context finds none.
    w->delete_shortcut->activated();
    EXPECT_TRUE(w->drawing_manager->items().empty());
    w->plot(walk_frame(300));
    EXPECT_TRUE(w->drawing_manager->items().empty());
}

// The chart closed by its owner while its own menu runs: the menu goes with it, nothing is freed twice.
TEST(KLineWidgetOverlays, ChartDeletedWhileItsMenuRuns) {
    auto* w = new KLineWidget;
    w->resize(800, 500);
    w->show();
    w->plot(walk_frame(100));
    QApplication::processEvents();
    QPointer<KLineWidget> alive(w);
    QTimer::singleShot(50, [w] { delete w; });
    w->show_chart_context_menu(QPoint(200, 200));
    EXPECT_TRUE(alive.isNull());
}

}  // namespace
}  // namespace orrery::chart
