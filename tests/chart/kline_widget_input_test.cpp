// Pointer input of the chart: arming the crosshair by clicks, its axis texts, the whole-bar drag and
// the wheel zoom about the anchor bar.
#include "kline_widget_test_util.h"

#include <QSignalSpy>

namespace orrery::chart {
namespace {

using testing::click;
using testing::drag;
using testing::row_centre;
using testing::send_mouse;
using testing::shown_chart;
using testing::walk_frame;
using testing::wheel;

// ---- crosshair arming ----------------------------------------------------------------------------------

TEST(KLineWidgetCrosshair, LeftClickInAnyRowTogglesAllRows) {
    auto w = shown_chart();
    w->plot(walk_frame(300));
    EXPECT_FALSE(w->graphics->crosshair.visible);
    for (const char* row : {"price", "volume", "macd"}) {
        click(w->graphics, row_centre(*w, row));
        EXPECT_TRUE(w->crosshair_armed) << row;
        EXPECT_TRUE(w->graphics->crosshair.visible) << row;
        EXPECT_EQ(w->graphics->crosshair.row, row);
        click(w->graphics, row_centre(*w, row));
        EXPECT_FALSE(w->crosshair_armed) << row;
        EXPECT_FALSE(w->graphics->crosshair.visible) << row;
    }
}

TEST(KLineWidgetCrosshair, ClicksThatDoNotToggle) {
    auto w = shown_chart();
    w->plot(walk_frame(300));
    const QPointF inside = row_centre(*w, "price");
    click(w->graphics, inside, Qt::RightButton);
    EXPECT_FALSE(w->crosshair_armed) << "right click";
    drag(w->graphics, inside, inside + QPointF(80, 0));
    EXPECT_FALSE(w->crosshair_armed) << "drag";
    drag(w->graphics, inside, inside + QPointF(80, 0), Qt::RightButton);
    EXPECT_FALSE(w->crosshair_armed) << "right drag";
    w->drawing_manager->start_mode("hline");
    click(w->graphics, inside);
    EXPECT_FALSE(w->crosshair_armed) << "drawing mode";
    w->drawing_manager->cancel_mode();
    // Outside every row: the header strip above the rows does not exist in the surface, so use a
    // point far outside the surface's rows.
    click(w->graphics, QPointF(-5, -5));
    EXPECT_FALSE(w->crosshair_armed) << "outside";
}

TEST(KLineWidgetCrosshair, DoubleClickTogglesOnce) {
    auto w = shown_chart();
    w->plot(walk_frame(300));
    const QPointF p = row_centre(*w, "price");
    send_mouse(w->graphics, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
    send_mouse(w->graphics, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    send_mouse(w->graphics, QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
    send_mouse(w->graphics, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(w->crosshair_armed);
}

TEST(KLineWidgetCrosshair, ClickAfterAPressWhoseReleaseWentElsewhere) {
    auto w = shown_chart();
    w->plot(walk_frame(300));
    const QPointF p = row_centre(*w, "price");
    // The right press opens the menu, which takes the release.
    send_mouse(w->graphics, QEvent::MouseButtonPress, p, Qt::RightButton, Qt::RightButton);
    click(w->graphics, p);
    EXPECT_TRUE(w->crosshair_armed);
}

TEST(KLineWidgetCrosshair, ArmedStateSurvivesReplotsAndRepeatedApplies) {
    auto w = shown_chart();
    w->plot(walk_frame(300));
    w->set_crosshair_armed(true);
    w->apply_crosshair_visibility();
    w->apply_crosshair_visibility();
    w->plot(walk_frame(200));
    EXPECT_TRUE(w->graphics->crosshair.visible);
    w->set_crosshair_armed(false);
    w->plot(walk_frame(250));
    EXPECT_FALSE(w->graphics->crosshair.visible);
}

TEST(KLineWidgetCrosshair, ArmingAtAPointPlacesItOnTheBarAndTheValue) {
    auto w = shown_chart();
    w->plot(walk_frame(300, 5000.0, 5));
    const auto vp = w->graphics->viewport(w->ax_price);
    ASSERT_TRUE(vp);
    const QPointF at(vp->x_to_px(150.3), vp->y_to_px(5010.0));
    w->set_crosshair_armed(true, at);
    EXPECT_DOUBLE_EQ(*w->crosshair_clamp_x, 150.0);
    EXPECT_NEAR(w->crosshair_clamp_y, 5010.0, 0.5);
    const Crosshair& c = w->graphics->crosshair;
    // Bar 150 of a 5-minute series from 2026-07-01 09:00 (a Wednesday) starts 21:30.
    EXPECT_EQ(c.time_text, QStringLiteral("2026-07-01 21:30~21:35 三"));
    EXPECT_FALSE(c.value_text.isEmpty());
    EXPECT_EQ(c.row, "price");
}

TEST(KLineWidgetCrosshair, WithoutBarsTheTimeTextIsTheBarNumber) {
    auto w = shown_chart();
    w->set_crosshair_armed(true, row_centre(*w, "price"));
    EXPECT_FALSE(w->graphics->crosshair.time_text.isEmpty());
}

// ---- whole-bar drag ------------------------------------------------------------------------------------

struct DragCase {
    const char* name;
    double bars;             // pointer movement in bars, positive to the right
    double expected_shift;   // change of the left edge in bars
};

TEST(KLineWidgetDrag, PansByWholeBarsRoundedHalfToEven) {
    const DragCase cases[] = {
        {"short of half a bar", 0.4, 0.0},
        {"more than one and a half bars", 1.6, -2.0},
        {"more than half a bar", 0.6, -1.0},
        {"three bars left", -3.0, 3.0},
        {"ten bars right", 10.0, -10.0},
    };
    for (const DragCase& c : cases) {
        auto w = shown_chart();
        w->plot(walk_frame(1000));
        const engine::XRange base{300.0, 500.0};
        w->graphics->set_x_range(base);
        const auto vp = w->graphics->viewport(w->ax_price);
        const QPointF from = row_centre(*w, "price");
        // Far enough first to start the drag, then back to the wanted displacement.
        const QPointF to = from + QPointF(c.bars * vp->px_per_x(), 0.0);
        send_mouse(w->graphics, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send_mouse(w->graphics, QEvent::MouseMove, from + QPointF(0, 30), Qt::NoButton, Qt::LeftButton);
        send_mouse(w->graphics, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        EXPECT_TRUE(w->graphics->mouse_left_drag) << c.name;
        send_mouse(w->graphics, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        EXPECT_FALSE(w->graphics->mouse_left_drag) << c.name;
        EXPECT_DOUBLE_EQ(w->graphics->x_range().x0, base.x0 + c.expected_shift) << c.name;
        EXPECT_DOUBLE_EQ(w->graphics->x_range().width(), base.width()) << c.name;
    }
}

TEST(KLineWidgetDrag, StopsAtTheDataLimits) {
    auto w = shown_chart();
    w->plot(walk_frame(1000));
    w->graphics->set_x_range(engine::XRange{300.0, 500.0});
    const QPointF from = row_centre(*w, "volume");  // a drag on a lower row moves them all
    drag(w->graphics, from, from + QPointF(5000, 0));
    EXPECT_DOUBLE_EQ(w->graphics->x_range().x0, -0.5);
    drag(w->graphics, from, from - QPointF(9000, 0));
    EXPECT_DOUBLE_EQ(w->graphics->x_range().x1, 1004.5);
}

TEST(KLineWidgetDrag, ModifiedAndOtherButtonDragsDoNotPan) {
    auto w = shown_chart();
    w->plot(walk_frame(1000));
    const engine::XRange base{300.0, 500.0};
    w->graphics->set_x_range(base);
    const QPointF from = row_centre(*w, "price");
    drag(w->graphics, from, from + QPointF(200, 0), Qt::LeftButton, Qt::ShiftModifier);
    drag(w->graphics, from, from + QPointF(200, 0), Qt::MiddleButton);
    EXPECT_EQ(w->graphics->x_range(), base);
}

TEST(KLineWidgetDrag, DragForgetsTheNavigationAnchor) {
    auto w = shown_chart();
    w->plot(walk_frame(1000));
    w->nav_anchor_time = w->current_times[700];
    const QPointF from = row_centre(*w, "price");
    drag(w->graphics, from, from + QPointF(100, 0));
    EXPECT_FALSE(w->nav_anchor_time.has_value());
}

// ---- wheel zoom ----------------------------------------------------------------------------------------------

TEST(KLineWidgetWheel, NotchZoomsAboutTheRightEdgeWithoutAnchor) {
    auto w = shown_chart();
    w->plot(walk_frame(1000));
    w->graphics->set_x_range(engine::XRange{599.5, 799.5});
    wheel(w->graphics, row_centre(*w, "price"), 120);  // away from the user: in
    const engine::XRange x = w->graphics->x_range();
    EXPECT_DOUBLE_EQ(x.x1, 799.5);
    EXPECT_LT(x.width(), 200.0);
    wheel(w->graphics, row_centre(*w, "macd"), -120);
    wheel(w->graphics, row_centre(*w, "macd"), -120);
    EXPECT_GT(w->graphics->x_range().width(), 200.0);
    EXPECT_DOUBLE_EQ(w->graphics->x_range().x1, 799.5);
}

TEST(KLineWidgetWheel, ArmedCrosshairKeepsItsBarInPlace) {
    auto w = shown_chart();
    w->plot(walk_frame(1000));
    w->graphics->set_x_range(engine::XRange{99.5, 299.5});
    const auto vp = w->graphics->viewport(w->ax_price);
    const QPointF at(vp->x_to_px(150.0), vp->y_to_px((vp->y.y0 + vp->y.y1) / 2.0));
    w->set_crosshair_armed(true, at);
    const double before = vp->x_to_px(150.0);
    wheel(w->graphics, at, 120);
    const auto after = w->graphics->viewport(w->ax_price);
    EXPECT_LT(w->graphics->x_range().width(), 200.0);
    EXPECT_NEAR(after->x_to_px(150.0), before, after->px_per_x());  // up to snapping to bar edges
}

TEST(KLineWidgetWheel, NavigationAnchorInViewIsKept) {
    auto w = shown_chart();
    w->plot(walk_frame(1000));
    w->graphics->set_x_range(engine::XRange{399.5, 599.5});
    w->nav_anchor_time = w->current_times[450];
    EXPECT_DOUBLE_EQ(w->zoom_anchor_x(w->graphics->x_range()), 450.0);
    w->nav_anchor_time = w->current_times[700];  // out of view: the right edge
    EXPECT_DOUBLE_EQ(w->zoom_anchor_x(w->graphics->x_range()), 599.5);
}

TEST(KLineWidgetWheel, ControlWheelZoomsValuesOnly) {
    auto w = shown_chart();
    w->plot(walk_frame(1000));
    const engine::XRange x = w->graphics->x_range();
    const engine::YRange y = *w->graphics->y_range(w->ax_price);
    wheel(w->graphics, row_centre(*w, "price"), 120, Qt::ControlModifier);
    EXPECT_EQ(w->graphics->x_range(), x);
    EXPECT_LT(w->graphics->y_range(w->ax_price)->height(), y.height());
    // Shift counts as no modifier.
    wheel(w->graphics, row_centre(*w, "price"), 120, Qt::ShiftModifier);
    EXPECT_LT(w->graphics->x_range().width(), x.width());
}

TEST(KLineWidgetWheel, ZoomInBelowTwentyBarsIsDeclined) {
    auto w = shown_chart();
    w->plot(walk_frame(1000));
    w->graphics->set_x_range(engine::XRange{500.5, 521.5});
    wheel(w->graphics, row_centre(*w, "price"), 120);
    EXPECT_EQ(w->graphics->x_range(), (engine::XRange{500.5, 521.5}));
}

TEST(KLineWidgetWheel, RangeChangesScheduleTheOverlayRefresh) {
    auto w = shown_chart();
    w->plot(walk_frame(1000));
    QApplication::processEvents();
    w->overlay_refresh_timer->stop();
    w->main_chain_overlay_timer->stop();
    wheel(w->graphics, row_centre(*w, "price"), 120);
    EXPECT_TRUE(w->overlay_refresh_timer->isActive());
    EXPECT_TRUE(w->main_chain_overlay_timer->isActive());
}

}  // namespace
}  // namespace orrery::chart
