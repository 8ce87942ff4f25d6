// Navigation of the K-line chart: keys and side buttons, edge loading of data slices, the x window
// commands, anchoring, jumping to a date, centring with its width hold, the navigation state kept
// across re-plots, display switches and bar details.
#include "kline_widget_test_util.h"

#include <QKeyEvent>
#include <QSignalSpy>

#include <nlohmann/json.hpp>

namespace orrery::chart {
namespace {

using testing::shown_chart;
using testing::walk_frame;

constexpr double kTol = 1e-9;

void expect_x(const KLineWidget& w, double x0, double x1, const std::string& what = {}) {
    EXPECT_NEAR(w.graphics->x_range().x0, x0, kTol) << what;
    EXPECT_NEAR(w.graphics->x_range().x1, x1, kTol) << what;
}

// The events go through the chart's filter as Qt delivers them to the surface; the result tells
// whether the filter used the event up.
bool press_key(KLineWidget& w, int key) {
    QKeyEvent ev(QEvent::KeyPress, key, Qt::NoModifier);
    return w.eventFilter(w.graphics, &ev);
}

bool mouse_button(KLineWidget& w, QEvent::Type type, Qt::MouseButton button) {
    const QPointF p = testing::row_centre(w, "price");
    QMouseEvent ev(type, p, w.graphics->mapToGlobal(p), button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                   Qt::NoModifier);
    return w.eventFilter(w.graphics, &ev);
}

// A shown chart of n bars with a controllable clock, the edge throttle long past.
struct Chart {
    std::unique_ptr<KLineWidget> w = shown_chart();
    double now = 100.0;
    explicit Chart(std::size_t n) {
        w->monotonic_clock = [this] { return now; };
        if (n > 0) w->plot(walk_frame(n));
        QApplication::processEvents();  // the plot's own edge suppression ends
    }
    void set_x(double x0, double x1) { w->graphics->set_x_range(engine::XRange{x0, x1}); }
};

// ---- keys and side buttons -----------------------------------------------------------------------------

TEST(KLineWidgetKeys, ArrowsPanAndZoomWithoutCrosshair) {
    Chart c(1000);
    c.set_x(500.0, 600.0);
    EXPECT_TRUE(press_key(*c.w, Qt::Key_Right));
    expect_x(*c.w, 501.0, 601.0, "right");
    EXPECT_TRUE(press_key(*c.w, Qt::Key_Left));
    EXPECT_TRUE(press_key(*c.w, Qt::Key_Left));
    expect_x(*c.w, 499.0, 599.0, "left twice");

    EXPECT_TRUE(press_key(*c.w, Qt::Key_Up));
    const double zoomed = c.w->graphics->x_range().width();
    EXPECT_LT(zoomed, 100.0);
    EXPECT_NEAR(zoomed, 100.0 * std::pow(1.02, -15.0), 1.0);  // one notch in, snapped to bars
    EXPECT_TRUE(press_key(*c.w, Qt::Key_Down));
    EXPECT_GT(c.w->graphics->x_range().width(), zoomed);
    EXPECT_FALSE(press_key(*c.w, Qt::Key_A)) << "other keys pass through";
    EXPECT_FALSE(mouse_button(*c.w, QEvent::MouseButtonPress, Qt::MiddleButton));

    // Delivered by Qt: the filter installed on the surface sees the key first.
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    const engine::XRange before = c.w->graphics->x_range();
    QApplication::sendEvent(c.w->graphics, &right);
    EXPECT_NEAR(c.w->graphics->x_range().x0, before.x0 + 1.0, kTol);
}

TEST(KLineWidgetKeys, PanStopsAtTheLimitsWithoutRangeChange) {
    Chart c(1000);
    c.set_x(-0.5, 99.5);
    QSignalSpy changes(c.w->graphics, &ChartSurface::x_range_changed);
    press_key(*c.w, Qt::Key_Left);
    EXPECT_EQ(changes.count(), 0);
    c.set_x(960.0, 1004.5);
    press_key(*c.w, Qt::Key_Right);
    expect_x(*c.w, 960.0, 1004.5, "right limit");

    // Data narrower than the view: the left edge stays at -0.5.
    Chart small(10);
    small.set_x(-0.5, 39.5);
    press_key(*small.w, Qt::Key_Right);
    expect_x(*small.w, -0.5, 39.5, "narrow data");
}

TEST(KLineWidgetKeys, ArmedCrosshairStepsAndPansOnlyAtTheEdge) {
    Chart c(1000);
    c.set_x(900.0, 1004.5);
    c.w->set_crosshair_armed(true);
    c.w->crosshair_clamp_x = 998.0;
    c.w->crosshair_clamp_y = 5000.0;
    press_key(*c.w, Qt::Key_Right);
    EXPECT_EQ(c.w->crosshair_clamp_x, 999.0);
    EXPECT_EQ(c.w->graphics->crosshair.x, 999.0);
    press_key(*c.w, Qt::Key_Right);
    EXPECT_EQ(c.w->crosshair_clamp_x, 999.0) << "stays on the last bar";
    expect_x(*c.w, 900.0, 1004.5, "bar inside the view: no pan");

    // Scrolled out of view: one bar from where it was, and the view pans one bar.
    c.set_x(100.0, 200.0);
    EXPECT_TRUE(mouse_button(*c.w, QEvent::MouseButtonPress, Qt::BackButton));
    EXPECT_EQ(c.w->crosshair_clamp_x, 998.0);
    expect_x(*c.w, 99.0, 199.0, "pan by one");
    // A zoom by key keeps the crosshair on the stepped bar.
    c.w->crosshair_clamp_x = 150.0;
    press_key(*c.w, Qt::Key_Up);
    EXPECT_EQ(c.w->graphics->crosshair.x, 150.0);
}

TEST(KLineWidgetKeys, SideButtonsStepAndTheirReleasesAreUsedUp) {
    Chart c(1000);
    c.set_x(500.0, 600.0);
    EXPECT_TRUE(mouse_button(*c.w, QEvent::MouseButtonPress, Qt::ForwardButton));
    expect_x(*c.w, 501.0, 601.0);
    EXPECT_TRUE(mouse_button(*c.w, QEvent::MouseButtonRelease, Qt::ForwardButton));
    EXPECT_TRUE(mouse_button(*c.w, QEvent::MouseButtonDblClick, Qt::BackButton));
    expect_x(*c.w, 501.0, 601.0, "release and double click do nothing");
}

TEST(KLineWidgetKeys, EmptyChartUsesUpKeysAndDoesNothing) {
    Chart c(0);
    for (int key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Home, Qt::Key_End}) {
        EXPECT_TRUE(press_key(*c.w, key)) << key;
    }
    EXPECT_TRUE(mouse_button(*c.w, QEvent::MouseButtonPress, Qt::BackButton));
    EXPECT_TRUE(c.w->current_df.empty());
}

TEST(KLineWidgetKeys, HomeAndEndJumpLocallyOrAskTheOwner) {
    struct Case {
        std::size_t n;
        double view_width;
        int key;
        double x0, x1;
    };
    // The window is applied in whole bars from max(0, left).
    const Case cases[] = {{5000, 100, Qt::Key_Home, 0, 98},
                          {5000, 100, Qt::Key_End, 4901, 5001},
                          {5000, 300, Qt::Key_Home, 0, 294},
                          {8, 100, Qt::Key_Home, 0, 18}};
    for (const Case& k : cases) {
        Chart c(k.n);
        c.set_x(0.0, k.view_width);
        c.w->nav_anchor_time = c.w->current_times[3];
        press_key(*c.w, k.key);
        expect_x(*c.w, k.x0, k.x1, std::to_string(k.n) + "/" + std::to_string(k.key));
        EXPECT_FALSE(c.w->nav_anchor_time);
    }

    Chart c(1000);
    c.w->set_slice_context(true, false);
    c.set_x(300.0, 400.0);
    QSignalSpy spy(c.w.get(), &KLineWidget::window_shift_requested);
    press_key(*c.w, Qt::Key_Home);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].value<NaiveTime>(), c.w->current_times.front());
    EXPECT_EQ(spy[0][1].toString(), "home");
    EXPECT_EQ(spy[0][2].toDouble(), 100.0);
    expect_x(*c.w, 300.0, 400.0, "the view stays");
    // No edge request within 0.5 s of it.
    c.now += 0.3;
    c.set_x(5.0, 105.0);
    EXPECT_EQ(spy.count(), 1);
}

// ---- edge loading ----------------------------------------------------------------------------------------

TEST(KLineWidgetEdges, RequestsAtTheSlicesEdges) {
    struct Case {
        const char* name;
        bool left_more, right_more;
        double x0, x1;
        const char* side;  // nullptr: nothing sent
        std::size_t bar;
        double width;
    };
    const Case cases[] = {
        {"right", false, true, 900.3, 999.8, "right", 999, 99.5},
        {"right edge with only left data", true, false, 900.3, 999.8, nullptr, 0, 0},
        {"left", true, false, 10, 130, "left", 10, 120},
        {"out", true, false, -30, 980, "out", 0, 1010},
        {"neither edge near", true, true, 400, 460, nullptr, 0, 0},
        {"narrow view", true, true, 500, 512, nullptr, 0, 0},
    };
    for (const Case& k : cases) {
        Chart c(1000);
        c.w->set_slice_context(k.left_more, k.right_more);
        QSignalSpy spy(c.w.get(), &KLineWidget::window_shift_requested);
        c.set_x(k.x0, k.x1);
        if (k.side == nullptr) {
            EXPECT_EQ(spy.count(), 0) << k.name;
            continue;
        }
        ASSERT_EQ(spy.count(), 1) << k.name;
        EXPECT_EQ(spy[0][0].value<NaiveTime>(), c.w->current_times[k.bar]) << k.name;
        EXPECT_EQ(spy[0][1].toString(), k.side) << k.name;
        EXPECT_NEAR(spy[0][2].toDouble(), k.width, kTol) << k.name;
    }

    // 150 bars, both flags, view [40, 100]: the right edge wins over the left.
    Chart c(150);
    c.w->set_slice_context(true, true);
    QSignalSpy spy(c.w.get(), &KLineWidget::window_shift_requested);
    c.set_x(40.0, 100.0);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][1].toString(), "right");
    EXPECT_EQ(spy[0][0].value<NaiveTime>(), c.w->current_times[100]);
}

TEST(KLineWidgetEdges, UserChangesFitYAndSetThePreferredWidth) {
    Chart c(1000);
    c.set_x(900.3, 999.8);
    EXPECT_EQ(c.w->preferred_view_bars, 99.5);
    // The price row's y covers the visible bars' lows and highs.
    double lo = 1e300, hi = -1e300;
    for (std::size_t i = 900; i <= 999; ++i) {
        lo = std::min(lo, c.w->current_df.numbers("low")[i]);
        hi = std::max(hi, c.w->current_df.numbers("high")[i]);
    }
    const auto y = c.w->graphics->y_range(c.w->ax_price);
    ASSERT_TRUE(y);
    EXPECT_LT(y->y0, lo);
    EXPECT_GT(y->y1, hi);
    // A view 12 bars wide leaves the preferred width alone.
    c.set_x(500.0, 512.0);
    EXPECT_EQ(c.w->preferred_view_bars, 99.5);
}

TEST(KLineWidgetEdges, ThrottleGuardsAndStaleFreeze) {
    Chart c(1000);
    c.w->set_slice_context(false, true);
    QSignalSpy spy(c.w.get(), &KLineWidget::window_shift_requested);
    c.set_x(900.0, 999.0);
    c.now += 0.3;
    c.set_x(901.0, 1000.0);
    EXPECT_EQ(spy.count(), 1) << "0.3 s apart";
    c.now += 0.3;
    c.set_x(900.0, 999.0);
    EXPECT_EQ(spy.count(), 2) << "0.6 s after the first";

    // A freeze counter left over 5 s ago is released by the next change.
    c.now += 1.0;
    c.w->guards.program_view_freeze = 1;
    c.w->guards.freeze_touch_at = c.now - 5.0;
    c.set_x(901.0, 1000.0);
    EXPECT_EQ(c.w->guards.program_view_freeze, 0);
    EXPECT_EQ(spy.count(), 3);

    // A fresh freeze holds everything back.
    c.now += 1.0;
    c.w->guards.raise_freeze(c.now);
    const auto preferred = c.w->preferred_view_bars;
    c.set_x(850.0, 1000.0);
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(c.w->preferred_view_bars, preferred);
}

// ---- x window commands, anchoring ---------------------------------------------------------------------------

TEST(KLineWidgetWindow, ApplyLatestAndWholeSlice) {
    Chart c(500);
    c.w->apply_x_window(30.9, 10.2);
    expect_x(*c.w, 10, 30, "reversed edges");
    c.w->apply_x_window(-12.5, -3.0);
    expect_x(*c.w, 0, 1, "left of the bars");
    c.set_x(100.0, 220.0);
    c.w->go_to_latest();
    expect_x(*c.w, 385, 505, "latest");
    c.set_x(0.0, 5.0);
    EXPECT_EQ(c.w->visible_x_width(), 20.0);

    Chart small(10);
    small.set_x(0.0, 220.0);
    small.w->go_to_latest();
    expect_x(*small.w, 0, 10, "latest of 10 bars");

    Chart all(300);
    QSignalSpy spy(all.w.get(), &KLineWidget::window_shift_requested);
    all.w->view_all_bars();
    expect_x(*all.w, 0, 300, "whole slice");
    EXPECT_EQ(spy.count(), 0) << "no more data";
    all.now += 1.0;
    all.w->set_slice_context(true, false);
    all.w->view_all_bars();
    ASSERT_EQ(spy.count(), 1) << "only the full request, no edge request during the move";
    EXPECT_EQ(spy[0][1].toString(), "full");
    EXPECT_EQ(spy[0][2].toDouble(), 300.0);
    EXPECT_TRUE(all.w->guards.edge_suppress);
    QApplication::processEvents();
    EXPECT_FALSE(all.w->guards.edge_suppress);
}

TEST(KLineWidgetWindow, AnchoringKeepsTheEdgeBar) {
    struct Case {
        std::size_t n;
        const char* side;
        double width;
        std::size_t bar;
        double x0, x1;  // applied in whole bars
    };
    const Case cases[] = {
        {1000, "right", 240.0, 500, 264, 504},  // [264.8, 504.8]
        {1000, "left", 240.0, 500, 495, 735},   // [495.2, 735.2]
        {1000, "other", 10.0, 500, 498, 518},   // 20 bars, margin 2
        {150, "right", 240.0, 100, 0, 103},     // [-47, 103]
    };
    for (const Case& k : cases) {
        Chart c(k.n);
        c.w->set_slice_context(true, true);
        QSignalSpy spy(c.w.get(), &KLineWidget::window_shift_requested);
        c.w->anchor_datetime(c.w->current_times[k.bar], QString::fromLatin1(k.side), k.width);
        expect_x(*c.w, k.x0, k.x1, k.side);
        EXPECT_EQ(spy.count(), 0) << "the anchoring move asks for nothing";
        QApplication::processEvents();
        EXPECT_FALSE(c.w->guards.edge_suppress);
    }
    // Before the first bar anchors bar 0; a missing time changes nothing.
    Chart c(1000);
    c.w->anchor_datetime(c.w->current_times.front().add_days(-3), QStringLiteral("left"), 100.0);
    expect_x(*c.w, 0, 98, "bar 0 on the left");
    c.w->anchor_datetime(NaiveTime{}, QStringLiteral("left"), 100.0);
    expect_x(*c.w, 0, 98, "missing time");
}

// ---- jump to date, bar details -------------------------------------------------------------------------------

TEST(KLineWidgetJump, TypedDates) {
    Chart c(600);  // 2026-07-01 09:00 .. 18:59
    QSignalSpy spy(c.w.get(), &KLineWidget::jump_to_datetime_requested);
    EXPECT_EQ(c.w->jump_to_date_text(QStringLiteral("abc")), QStringLiteral("无法识别日期：abc"));
    EXPECT_EQ(c.w->jump_to_date_text(QStringLiteral("   ")), QString());
    EXPECT_FALSE(c.w->nav_anchor_time);

    EXPECT_EQ(c.w->jump_to_date_text(QStringLiteral("  2026-07-01 12:00 ")), QString());
    EXPECT_EQ(c.w->nav_anchor_time, c.w->current_times[180]) << "centred locally";
    c.w->jump_to_date_text(QString::fromStdString(c.w->current_times.back().to_string()));
    EXPECT_EQ(c.w->nav_anchor_time, c.w->current_times.back()) << "the last bar counts as inside";
    EXPECT_EQ(spy.count(), 0);

    c.w->jump_to_date_text(QString::fromStdString(c.w->current_times.back().add_minutes(1).to_string()));
    c.w->jump_to_date_text(QStringLiteral("2026-07-01"));  // midnight, before the first bar
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].value<NaiveTime>(), c.w->current_times.back().add_minutes(1));
    EXPECT_EQ(spy[1][0].value<NaiveTime>(), NaiveTime::from_fields(2026, 7, 1));
}

TEST(KLineWidgetDetails, BarUnderThePointOrTheLastBar) {
    Chart c(300);
    EXPECT_TRUE(Chart(0).w->bar_details_text(QPoint(10, 10)).isEmpty());
    c.set_x(99.5, 199.5);
    const auto vp = c.w->graphics->viewport(c.w->ax_price);
    ASSERT_TRUE(vp);
    const QPoint at_150(static_cast<int>(std::lround(vp->x_to_px(150.0))), 100);
    EXPECT_EQ(c.w->bar_index_at_graphics_pos(at_150), 150);
    EXPECT_TRUE(c.w->bar_details_text(at_150).startsWith(
        QStringLiteral("时间：") + QString::fromStdString(c.w->current_times[150].to_string())));
    // Outside the bars: the last bar.
    c.set_x(250.0, 350.0);
    const QPoint beyond(static_cast<int>(std::lround(c.w->graphics->viewport(c.w->ax_price)->x_to_px(330.0))), 100);
    EXPECT_FALSE(c.w->bar_index_at_graphics_pos(beyond));
    EXPECT_TRUE(c.w->bar_details_text(beyond).contains(QString::fromStdString(c.w->current_times[299].to_string())));
}

// ---- centring and the width hold ---------------------------------------------------------------------------

TEST(KLineWidgetCentre, WindowAroundTheNearestBarWithTheMarker) {
    Chart c(500);
    c.set_x(100.0, 160.0);  // a user change: preferred width 60
    c.w->preferred_view_bars.reset();
    const NaiveTime between = c.w->current_times[250].add_seconds(30);  // a tie: the earlier bar
    c.w->center_on_datetime(between);
    expect_x(*c.w, 210, 290);
    EXPECT_EQ(c.w->nav_anchor_time, c.w->current_times[250]);
    EXPECT_EQ(c.w->navigation_lines.size(), 3u);
    const OverlayItem* label = c.w->graphics->overlays.find(c.w->navigation_label);
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->visible);
    EXPECT_EQ(label->x0, 250.0);
    EXPECT_EQ(label->text, QString::fromStdString(between.to_string())) << "the requested time, not the bar's";
    EXPECT_EQ(c.w->guards.program_view_freeze, 0);

    c.w->preferred_view_bars = 5.0;
    c.w->center_on_datetime(c.w->current_times[3]);
    expect_x(*c.w, 0, 13, "21-bar window cut at bar 0");
    EXPECT_EQ(c.w->navigation_lines.size(), 3u) << "the old marker was replaced";

    c.w->center_on_datetime(c.w->current_times.front().add_days(-1));
    EXPECT_EQ(c.w->nav_anchor_time, c.w->current_times.front());
    EXPECT_FALSE(c.w->contains_datetime(c.w->current_times.front().add_days(-1)));
    EXPECT_FALSE(c.w->contains_datetime(c.w->current_times.back().add_seconds(30)));
    EXPECT_TRUE(c.w->contains_datetime(c.w->current_times.back()));
    EXPECT_FALSE(Chart(0).w->contains_datetime(c.w->current_times.back()));
}

TEST(KLineWidgetCentre, WidthHoldOfTheLatestCentringOnly) {
    Chart c(1000);
    c.w->preferred_view_bars = 200.0;
    c.w->center_on_datetime(c.w->current_times[500], 50);
    expect_x(*c.w, 475, 525, "window_bars wins");
    const int64_t first = c.w->center_guard_seq;
    c.w->center_on_datetime(c.w->current_times[600], 50);
    c.w->hold_width(500, first);
    expect_x(*c.w, 575, 625, "a superseded hold does nothing");
    c.w->hold_width(600, c.w->center_guard_seq);
    expect_x(*c.w, 500, 700, "the hold restores the preferred width");
    c.w->hold_width(600, c.w->center_guard_seq);
    expect_x(*c.w, 500, 700, "close enough");
}

// A centring's width hold still pending when a shorter frame is plotted must not act on the new bars.
TEST(KLineWidgetCentre, PendingWidthHoldDiesWithTheFrame) {
    Chart c(1000);
    c.w->preferred_view_bars = 200.0;
    c.w->center_on_datetime(c.w->current_times[900], 50);
    const int64_t pending = c.w->center_guard_seq;
    c.w->plot(walk_frame(300));
    const engine::XRange x = c.w->graphics->x_range();
    c.w->hold_width(900, pending);
    EXPECT_EQ(c.w->graphics->x_range(), x) << "superseded by the plot";
    // Even a hold taken for current names no bar past the end.
    c.w->hold_width(900, c.w->center_guard_seq);
    EXPECT_EQ(c.w->graphics->x_range(), x);
    EXPECT_LT(c.w->graphics->x_range().x0, c.w->graphics->x_range().x1);
}

// ---- navigation state ------------------------------------------------------------------------------------------

TEST(KLineWidgetNavigationState, CapturedAndRestoredAcrossPlots) {
    Chart c(1000);
    c.w->set_slice_context(true, true);
    c.set_x(880.0, 990.5);
    const auto state = c.w->capture_navigation_state();
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, (engine::NavigationState{110.5, 8.5}));

    c.now += 1.0;
    c.w->plot(walk_frame(1200));
    QApplication::processEvents();
    QSignalSpy spy(c.w.get(), &KLineWidget::window_shift_requested);
    c.w->restore_navigation_state(state);
    expect_x(*c.w, 1080.0, 1190.5);
    EXPECT_EQ(spy.count(), 0) << "a restore never asks for data";
    const auto y = c.w->graphics->y_range(c.w->ax_price);
    c.w->restore_navigation_state(state);
    expect_x(*c.w, 1080.0, 1190.5, "twice");
    EXPECT_EQ(c.w->graphics->y_range(c.w->ax_price), y);
    EXPECT_EQ(c.w->guards.program_view_freeze, 0);

    struct Case {
        std::size_t n;
        engine::NavigationState state;
        std::optional<std::pair<double, double>> want;
    };
    const Case cases[] = {{1000, {110.0, 0.0}, std::pair{889.0, 999.0}},
                          {1000, {20.0, 489.0}, std::pair{490.0, 510.0}},
                          {100, {150.0, 10.0}, std::pair{0.0, 99.0}},
                          {1000, {100.0, 5000.0}, std::pair{0.0, 100.0}},
                          {1000, {0.0, 0.0}, std::pair{979.0, 999.0}},
                          {3, {50.0, 0.0}, std::pair{0.0, 2.0}},
                          {2, {50.0, 0.0}, std::nullopt}};
    for (const Case& k : cases) {
        Chart d(k.n);
        const engine::XRange before = d.w->graphics->x_range();
        d.w->restore_navigation_state(k.state);
        const auto want = k.want.value_or(std::pair{before.x0, before.x1});
        expect_x(*d.w, want.first, want.second, std::to_string(k.n));
    }
    EXPECT_FALSE(Chart(0).w->capture_navigation_state());
    Chart d(1000);
    d.set_x(10.0, 10.5);
    EXPECT_FALSE(d.w->capture_navigation_state()) << "at most one bar wide";
}

// ---- display switches ------------------------------------------------------------------------------------------

TEST(KLineWidgetDisplayFlags, StoredMapAndRows) {
    Chart c(300);
    const Json all_on = c.w->display_flags();
    ASSERT_EQ(all_on.size(), 6u);
    for (const auto& [key, value] : all_on.items()) EXPECT_EQ(value, true) << key;

    c.w->apply_display_flags(Json::parse(R"({"volume_subplot": false})"));
    EXPECT_FALSE(c.w->graphics->row_geometry("volume"));
    const auto price = c.w->graphics->row_geometry("price");
    const auto macd = c.w->graphics->row_geometry("macd");
    ASSERT_TRUE(price && macd);
    EXPECT_NEAR(price->plot.height / macd->plot.height, 3.5, 0.1);
    EXPECT_EQ(c.w->display_flags()["trade_marks"], true);

    for (const char* text : {"null", "[1]", "\"x\""}) {
        c.w->apply_display_flags(Json::parse(text));
        EXPECT_FALSE(c.w->show_volume_subplot) << text;
    }
    c.w->set_volume_subplot_visible(true);
    EXPECT_TRUE(c.w->graphics->row_geometry("volume"));

    // Averages: the flag and the lines drawn go off at once, and stay off through the next plot.
    c.w->apply_display_flags(Json::parse(R"({"base_mas": 0})"));
    EXPECT_FALSE(c.w->show_base_mas);
    ASSERT_FALSE(c.w->ma_items.empty());
    EXPECT_FALSE(c.w->graphics->series(c.w->ma_items.begin()->second)->visible);
    c.w->plot(walk_frame(300));
    EXPECT_FALSE(c.w->graphics->series(c.w->ma_items.begin()->second)->visible);
    c.w->set_base_mas_visible(true);
    EXPECT_TRUE(c.w->graphics->series(c.w->ma_items.begin()->second)->visible);
}

// Flags applied from a stored map take effect on the lines already drawn.
TEST(KLineWidgetDisplayFlags, AppliedToTheLinesOnTheChart) {
    Chart c(300);
    c.w->set_strategy_overlays(std::vector<OverlayLine>{{"l", std::vector<double>(300, 5000.0), "#ffff00", 1.0, "solid"}});
    c.w->plot(walk_frame(300), std::nullopt, "s");
    c.w->graphics->set_x_range(engine::XRange{100.0, 300.0});
    c.w->refresh_visible_overlays();
    ASSERT_EQ(c.w->strategy_indicator_items.size(), 1u);
    const auto strategy_line = [&] { return c.w->graphics->series(c.w->strategy_indicator_items[0])->visible; };
    ASSERT_TRUE(strategy_line());
    c.w->set_sticky_segment_label(QStringLiteral("rb2610"));

    c.w->apply_display_flags(Json::parse(R"({"strategy_indicators": false, "main_chain": false})"));
    EXPECT_FALSE(strategy_line());
    ASSERT_TRUE(c.w->sticky_segment_item);
    EXPECT_TRUE(c.w->graphics->overlays.find(*c.w->sticky_segment_item)->text.isEmpty());  // contract label went
    c.w->apply_display_flags(Json::parse(R"({"strategy_indicators": true})"));
    EXPECT_TRUE(strategy_line());
}

TEST(KLineWidgetSliceContext, MergeNoticeAndEquity) {
    Chart c(300);
    for (const QVariant& v : {QVariant(1), QVariant(0), QVariant(), QVariant(-4), QVariant(0.5), QVariant("x"),
                              QVariant("3.5")}) {
        c.w->set_merged_bars_notice(v, QStringLiteral("1分钟"));
        EXPECT_EQ(c.w->merged_bars_factor, 1) << v.toString().toStdString();
        EXPECT_TRUE(c.w->merged_notice_text().isEmpty());
    }
    c.w->set_merged_bars_notice(QStringLiteral(" 4 "));
    EXPECT_EQ(c.w->merged_bars_factor, 4);
    c.w->set_merged_bars_notice(3.9);
    EXPECT_EQ(c.w->merged_notice_text(), QStringLiteral("⚠ 缩得太远：3 根根 合并成一根画（放大即回原始K线）\u3000"));
    c.w->set_equity_series(std::vector<double>{});
    EXPECT_FALSE(c.w->equity_values);
    c.w->set_equity_series(std::vector<double>(299, 1.0));
    c.w->plot(walk_frame(300));
    EXPECT_EQ(c.w->equity_item, 0) << "299 values for 300 bars are not drawn";
}

}  // namespace
}  // namespace orrery::chart
