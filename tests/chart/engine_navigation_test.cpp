#include "orrery/chart/engine/navigation.h"

#include "orrery/chart/engine/bar_axis.h"

#include "chart_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace orrery::chart::engine {
namespace {

using chart::testing::at;
using chart::testing::regular_times;

void expect_range(std::optional<XRange> got, XRange want, const char* what) {
    ASSERT_TRUE(got.has_value()) << what;
    EXPECT_NEAR(got->x0, want.x0, 1e-9) << what;
    EXPECT_NEAR(got->x1, want.x1, 1e-9) << what;
}

TEST(EngineJumps, VisibleWidthLatestAndWholeSlice) {
    EXPECT_EQ(visible_x_width(XRange{10, 15}), 20.0);
    EXPECT_EQ(visible_x_width(XRange{10, 130}), 120.0);
    EXPECT_EQ(visible_x_width(std::nullopt), 220.0);

    // 500 bars, 120 bars in view: [385, 505].
    const auto latest = latest_window(500, 120.0);
    expect_range(latest, {385.0, 505.0}, "500 bars");
    EXPECT_EQ(x_window_bounds(latest->x0, latest->x1), (BarWindow{385, 505}));
    // 10 bars, a view 220 wide: the width becomes 20 and the view shows [0, 10].
    const auto small = latest_window(10, 220.0);
    ASSERT_TRUE(small);
    EXPECT_EQ(x_window_bounds(small->x0, small->x1), (BarWindow{0, 10}));
    EXPECT_FALSE(latest_window(0, 120.0));

    expect_range(whole_slice_window(300), {0, 300}, "whole slice");
    EXPECT_FALSE(whole_slice_window(0));
}

TEST(EngineJumps, InitialViewShowsTheLastBarsWithTheRightMargin) {
    expect_range(initial_window(1000), {778.5, 1004.5}, "1000 bars");
    expect_range(initial_window(50), {-0.5, 54.5}, "50 bars");
    expect_range(initial_window(221), {-0.5, 225.5}, "221 bars");
    EXPECT_FALSE(initial_window(0));
}

TEST(EngineJumps, HomeAndEndWithoutMoreDataJumpLocally) {
    struct Case {
        bool home;
        std::size_t n;
        std::optional<XRange> view;
        XRange window;
    };
    const Case cases[] = {
        {true, 5000, XRange{1000, 1100}, {-2, 98}},
        {false, 5000, XRange{1000, 1100}, {4901, 5001}},
        {true, 5000, XRange{1000, 1300}, {-6, 294}},
        {true, 8, XRange{0, 5}, {-2, 18}},
        {true, 1000, std::nullopt, {-4.8, 235.2}},  // unreadable view: width min(240, n)
    };
    for (const auto& c : cases) {
        const auto plan = home_end_plan(c.home, c.n, c.view, false);
        ASSERT_TRUE(plan);
        EXPECT_FALSE(plan->request);
        expect_range(plan->window, c.window, c.home ? "home" : "end");
    }
    EXPECT_FALSE(home_end_plan(true, 0, XRange{0, 10}, false));
}

TEST(EngineJumps, HomeWithMoreDataAsksTheOwnerAndDoesNotMove) {
    const auto plan = home_end_plan(true, 5000, XRange{1000, 1100}, true);
    ASSERT_TRUE(plan && plan->request);
    EXPECT_FALSE(plan->window);
    EXPECT_EQ(*plan->request, (ShiftRequest{ShiftSide::Home, 0, 100.0}));
    const auto end = home_end_plan(false, 5000, XRange{1000, 1100}, true);
    ASSERT_TRUE(end && end->request);
    EXPECT_EQ(*end->request, (ShiftRequest{ShiftSide::End, 4999, 100.0}));
    EXPECT_EQ(shift_side_text(ShiftSide::Home), "home");
    EXPECT_EQ(shift_side_text(ShiftSide::Full), "full");
}

TEST(EngineAnchor, AnchoredBarSitsTheMarginInsideTheChosenEdge) {
    struct Case {
        std::size_t bar, n;
        bool right;
        double width;
        XRange window;
    };
    const Case cases[] = {
        {500, 1000, true, 240.0, {264.8, 504.8}},
        {500, 1000, false, 240.0, {495.2, 735.2}},
        {100, 150, true, 240.0, {-47.0, 103.0}},  // W = 150, M = 3
        {500, 1000, true, 10.0, {482.0, 502.0}},  // W = 20, M = 2
        {5, 15, false, 240.0, {3.0, 23.0}},       // 15 bars still get 20
        {500, 1000, true, 100.0, {402.0, 502.0}}, // W exactly 100: M = 2.0
        {500, 1000, true, 101.0, {401.02, 502.02}},  // above 100: M = 0.02 W
    };
    for (const auto& c : cases) {
        expect_range(anchor_window_at(c.bar, c.n, c.right, c.width), c.window, "anchor");
    }
}

TEST(EngineAnchor, TimesAnchorToTheFirstBarNotBeforeThem) {
    const auto times = regular_times("2024-01-02 09:00:00", 100, 2);
    // Between two bars: the later one (bar 11), anchored on the left.
    expect_range(anchor_window(times, at("2024-01-02 09:21:00"), false, 240.0), {9.0, 109.0}, "between");
    expect_range(anchor_window(times, at("2023-12-31 09:00:00"), false, 240.0), {-2.0, 98.0}, "before");
    expect_range(anchor_window(times, at("2025-01-01 09:00:00"), true, 240.0), {1.0, 101.0}, "after");
    EXPECT_FALSE(anchor_window(times, NaiveTime::not_a_time(), true, 240.0));
    EXPECT_FALSE(anchor_window({}, at("2024-01-02 09:00:00"), true, 240.0));
}

TEST(EnginePan, WholeBarPansKeepWidthAndStopAtTheLimits) {
    expect_range(pan_window({10.25, 110.25}, 1, 1000), {11.25, 111.25}, "fraction kept");
    expect_range(pan_window({10, 110}, -3, 1000), {7, 107}, "left");
    expect_range(pan_window({990, 1004}, 5, 1000), {990.5, 1004.5}, "right limit");
    EXPECT_FALSE(pan_window({-0.5, 99.5}, -1, 1000));  // at the left limit: nothing moves
    EXPECT_FALSE(pan_window({-0.5, 200}, 1, 50));       // data narrower than the view
    EXPECT_FALSE(pan_window({10, 110}, 0, 1000));
    EXPECT_FALSE(pan_window({10, 110}, 1, 0));
}

TEST(EngineDrag, DisplacementRoundsHalfToEvenAndFollowsThePointer) {
    const XRange base{100, 200};
    struct Case {
        double dx;  // pointer displacement in bars (right is positive)
        XRange want;
    };
    const Case cases[] = {
        {0.4, {100, 200}},    // shorter than half a bar
        {0.5, {100, 200}},    // exactly half a bar
        {-0.5, {100, 200}},
        {1.5, {98, 198}},     // one and a half bars: two bars, earlier bars come in
        {-2.5, {102, 202}},
        {500.0, {-0.5, 99.5}},      // far right: the first bar at the left border
        {-5000.0, {904.5, 1004.5}}, // far left: the right edge at n + 4.5
    };
    for (const auto& c : cases) expect_range(drag_window(base, c.dx, 1000), c.want, "drag");
    // A window wider than the whole span keeps its left edge at -0.5 either way.
    expect_range(drag_window({-0.5, 300}, -20.0, 100), {-0.5, 300}, "wide left");
    expect_range(drag_window({-0.5, 300}, 20.0, 100), {-0.5, 300}, "wide right");
}

TEST(EngineDrag, StateMachineMeasuresFromThePressAndSetsOnlyRealMoves) {
    WholeBarDrag drag;
    EXPECT_FALSE(drag.active());
    EXPECT_FALSE(drag.update(3.0, {100, 200}, 1000));  // idle: nothing
    drag.begin({100.3, 200.3});
    EXPECT_TRUE(drag.active());
    EXPECT_FALSE(drag.update(0.3, {100.3, 200.3}, 1000));  // within the same bar
    const auto step = drag.update(-1.2, {100.3, 200.3}, 1000);
    expect_range(step, {101.3, 201.3}, "one bar");
    // Measured from the press, never accumulated: the same displacement again changes nothing.
    EXPECT_FALSE(drag.update(-1.2, *step, 1000));
    drag.finish();
    EXPECT_FALSE(drag.active());
}

TEST(EngineZoom, WheelAndKeyScales) {
    EXPECT_NEAR(wheel_zoom_scale(120.0), 0.7430, 5e-5);
    EXPECT_NEAR(wheel_zoom_scale(-120.0), 1.3459, 5e-5);
    EXPECT_NEAR(wheel_zoom_scale(60.0), std::pow(1.02, -7.5), 1e-12);  // fine wheels zoom less
    EXPECT_NEAR(step_zoom_scale(1), std::pow(1.02, -15.0), 1e-12);
    EXPECT_NEAR(step_zoom_scale(-1), std::pow(1.02, 15.0), 1e-12);
    EXPECT_NEAR(step_zoom_scale(1) * step_zoom_scale(-1), 1.0, 1e-12);
}

TEST(EngineZoom, AnchorIsCrosshairThenNavigationBarThenRightEdge) {
    const auto times = regular_times("2024-01-02 09:00:00", 300, 1);
    const XRange view{100, 200};
    ZoomAnchorInputs in;
    in.times = times;
    EXPECT_EQ(zoom_anchor_x(view, in), 200.0);
    in.crosshair_armed = true;
    in.crosshair_x = 150.0;
    EXPECT_EQ(zoom_anchor_x(view, in), 150.0);
    in.crosshair_x.reset();
    EXPECT_EQ(zoom_anchor_x(view, in), 200.0);  // armed without a position: right edge
    in.crosshair_armed = false;
    in.nav_anchor_time = times[120];
    EXPECT_EQ(zoom_anchor_x(view, in), 120.0);
    in.nav_anchor_time = times[250];  // out of view
    EXPECT_EQ(zoom_anchor_x(view, in), 200.0);
    in.nav_anchor_time = times[0].add_minutes(-5);  // before the first bar
    EXPECT_EQ(zoom_anchor_x(view, in), 200.0);
    in.nav_anchor_time = times[299].add_minutes(5);  // after the last bar
    EXPECT_EQ(zoom_anchor_x(view, in), 200.0);
    in.nav_anchor_time = times[100];  // on the left edge: inclusive
    EXPECT_EQ(zoom_anchor_x(view, in), 100.0);
}

TEST(EngineZoom, ZoomKeepsTheAnchorSnapsEdgesAndRespectsLimits) {
    const std::size_t n = 1000;
    // A notch in about bar 150 of the view [99.5, 199.5].
    const auto in = zoom_window({99.5, 199.5}, wheel_zoom_scale(120.0), 150.0, n);
    ASSERT_TRUE(in);
    EXPECT_NEAR(in->x0, 112.5, 1e-9);
    EXPECT_NEAR(in->x1, 186.5, 1e-9);
    EXPECT_EQ(std::fmod(in->x0 + 0.5, 1.0), 0.0);  // edges on bar boundaries
    // Zooming out past the left limit keeps the width: the window moves right instead.
    const auto out = zoom_window({-0.5, 99.5}, 1.5, 99.5, n);
    expect_range(out, {-0.5, 149.5}, "out past the left limit");
    // The whole span can never be exceeded.
    const auto wide = zoom_window({-0.5, 1004.5}, 2.0, 1004.5, n);
    expect_range(wide, {-0.5, 1004.5}, "already all");
}

TEST(EngineZoom, ZoomInBelowTwentyBarsIsDeclined) {
    // 24 bars in view; one notch in would leave fewer than 20.
    EXPECT_FALSE(zoom_window({99.5, 123.5}, wheel_zoom_scale(120.0), 123.5, 1000));
    // Zooming out from a narrow view is never declined.
    EXPECT_TRUE(zoom_window({99.5, 109.5}, wheel_zoom_scale(-120.0), 109.5, 1000));
    EXPECT_FALSE(zoom_window({0, 10}, 0.5, 5, 0));
    EXPECT_EQ(rows_in_range(-0.5, 1004.5, 1000), 1000);
    EXPECT_EQ(rows_in_range(99.5, 123.5, 1000), 24);
    EXPECT_EQ(rows_in_range(5.0, 5.0, 1000), 1);
}

TEST(EngineZoom, BoxZoomTakesTheDraggedRangeAtLeastTwoBarsWide) {
    EXPECT_EQ(box_zoom_x(120.3, 80.7), (XRange{80.7, 120.3}));
    EXPECT_EQ(box_zoom_x(50.0, 51.5), (XRange{49.0, 52.5}));
}

TEST(EngineNavigationState, CaptureExamples) {
    struct Case {
        std::size_t n;
        XRange view;
        std::optional<NavigationState> want;
    };
    const Case cases[] = {
        {1000, {880.0, 990.5}, NavigationState{110.5, 8.5}},
        {1000, {900.0, 1010.0}, NavigationState{110.0, 0.0}},
        {1000, {500.0, 510.0}, NavigationState{20.0, 489.0}},
        {1000, {500.0, 501.0}, std::nullopt},  // at most one bar wide
        {0, {0.0, 100.0}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(capture_navigation_state(c.n, c.view), c.want) << c.view.x0;
    EXPECT_FALSE(capture_navigation_state(1000, std::nullopt));
}

TEST(EngineNavigationState, RestoreExamples) {
    struct Case {
        NavigationState state;
        std::size_t n;
        std::optional<XRange> want;
    };
    const Case cases[] = {
        {{110.5, 8.5}, 1200, XRange{1080.0, 1190.5}},
        {{110.0, 0.0}, 1000, XRange{889.0, 999.0}},   // the empty right margin is not kept
        {{20.0, 489.0}, 1000, XRange{490.0, 510.0}},
        {{50, 0}, 2, std::nullopt},                    // two bars: nothing
        {{50, 0}, 3, XRange{0.0, 2.0}},
        {{150, 10}, 100, XRange{0.0, 99.0}},           // the width reaches the last position
        {{100, 5000}, 1000, XRange{0.0, 100.0}},       // an offset beyond the first bar
        {{0, 0}, 1000, XRange{979.0, 999.0}},          // bars 0 counts as 20
    };
    for (const auto& c : cases) {
        const auto got = navigation_window(c.state, c.n);
        EXPECT_EQ(got.has_value(), c.want.has_value()) << c.state.bars << "/" << c.n;
        if (got && c.want) {
            EXPECT_NEAR(got->x0, c.want->x0, 1e-9);
            EXPECT_NEAR(got->x1, c.want->x1, 1e-9);
        }
    }
    // Restoring the same state twice gives the same view.
    EXPECT_EQ(navigation_window({110.5, 8.5}, 1200), navigation_window({110.5, 8.5}, 1200));
    EXPECT_EQ(restore_fit_bars(1080.0, 1190.5, 1200), (BarWindow{1080, 1190}));
}

TEST(EngineCenter, WindowExamples) {
    const auto times = regular_times("2024-01-02 09:00:00", 500, 1);
    struct Case {
        std::size_t bar;
        std::optional<XRange> view;
        std::optional<double> preferred;
        std::optional<int64_t> window_bars;
        BarWindow window;
    };
    const Case cases[] = {
        {250, XRange{0, 60}, std::nullopt, std::nullopt, {210, 290}},    // visible 80, half 40
        {250, XRange{0, 60}, 5.0, std::nullopt, {240, 260}},             // preferred 5 -> 20, a 21-bar window
        {3, XRange{0, 100}, std::nullopt, std::nullopt, {0, 53}},        // cut at the left end, not shifted
        {250, std::nullopt, std::nullopt, std::nullopt, {140, 360}},     // unreadable view: 220
        {250, XRange{0, 60}, 200.0, int64_t{50}, {225, 275}},            // window_bars wins
        {250, XRange{0, 60}, 0.0, std::nullopt, {210, 290}},             // preferred 0 counts as unset
    };
    for (const auto& c : cases) {
        const auto plan = center_plan(times, times[c.bar], c.view, c.preferred, c.window_bars);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->bar, c.bar);
        EXPECT_EQ(plan->window, c.window) << c.bar;
    }
    // Halfway between two bars: the earlier one.
    const auto half = center_plan(times, times[10].add_seconds(30), XRange{0, 60}, std::nullopt, std::nullopt);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->bar, 10u);
    // A target outside lands on the first or last bar.
    EXPECT_EQ(center_plan(times, at("2020-01-01 00:00:00"), XRange{0, 60}, {}, {})->bar, 0u);
    EXPECT_EQ(center_plan(times, at("2030-01-01 00:00:00"), XRange{0, 60}, {}, {})->bar, 499u);
    // A one-bar frame: [0, 0].
    const std::vector<NaiveTime> one = {times[0]};
    EXPECT_EQ(center_plan(one, times[0], XRange{0, 60}, {}, {})->window, (BarWindow{0, 0}));
    EXPECT_FALSE(center_plan(times, NaiveTime::not_a_time(), XRange{0, 60}, {}, {}));
}

TEST(EngineCenter, WidthHoldRestoresThePreferredWidth) {
    // window_bars 50 while the preferred width is 200: the hold finds 50 far from 200.
    EXPECT_EQ(hold_width_window(250, 200.0, XRange{225, 275}, 500), (BarWindow{150, 350}));
    EXPECT_EQ(hold_width_window(50, 200.0, XRange{25, 75}, 500), (BarWindow{0, 150}));  // cut at the slice
    EXPECT_FALSE(hold_width_window(250, 200.0, XRange{150, 330}, 500));  // within max(6, 20)
    EXPECT_FALSE(hold_width_window(250, 30.0, XRange{0, 36}, 500));      // within 6
    EXPECT_FALSE(hold_width_window(250, std::nullopt, XRange{0, 50}, 500));
    EXPECT_FALSE(hold_width_window(250, 0.0, XRange{0, 50}, 500));
    EXPECT_FALSE(hold_width_window(250, 200.0, std::nullopt, 500));
    // A hold left over from a longer series names a bar past the end: no window (it would be inverted).
    EXPECT_FALSE(hold_width_window(500, 200.0, XRange{225, 275}, 500));
    EXPECT_FALSE(hold_width_window(900, 200.0, XRange{225, 275}, 300));

    CenterSequence seq;
    const int64_t first = seq.next();
    const int64_t second = seq.next();
    EXPECT_FALSE(seq.is_current(first));  // a newer centring supersedes the first one's holds
    EXPECT_TRUE(seq.is_current(second));
}

TEST(EngineStep, ArrowStepsPanOrMoveTheCrosshair) {
    struct Case {
        int64_t delta;
        XRange view;
        bool armed;
        std::optional<double> cross;
        StepPlan want;
    };
    const Case cases[] = {
        {1, {100, 200}, false, 150.0, {1, std::nullopt}},         // not armed: pan whatever the crosshair
        {1, {100, 200}, true, 150.0, {std::nullopt, 151.0}},      // inside: only the crosshair
        {1, {900, 1004.5}, true, 999.0, {std::nullopt, 999.0}},   // last bar: stays, wholly inside
        {1, {900, 1000.5}, true, 998.0, {std::nullopt, 999.0}},   // 999 is wholly inside
        {1, {900, 999.4}, true, 998.0, {1, 999.0}},               // not wholly inside: pan as well
        {-1, {100, 200}, true, 20.0, {-1, 19.0}},                 // scrolled out: one bar, pan one bar
        {-1, {100, 200}, true, std::nullopt, {std::nullopt, 149.0}},  // no position: the middle
        {1, {100, 200}, true, 150.5, {std::nullopt, 151.0}},      // 150.5 rounds to 150 (even)
    };
    for (const auto& c : cases) {
        EXPECT_EQ(step_bar_plan(c.delta, 1000, c.view, c.armed, c.cross), c.want) << c.view.x0 << " " << c.delta;
    }
    EXPECT_EQ(step_bar_plan(1, 0, {0, 10}, true, 1.0), StepPlan{});
    EXPECT_EQ(step_bar_plan(0, 10, {0, 10}, true, 1.0), StepPlan{});
}

TEST(EngineEdge, RequestTable) {
    struct Case {
        std::size_t n;
        XRange view;
        bool left_more, right_more;
        std::optional<ShiftRequest> want;
    };
    const Case cases[] = {
        {1000, {900.3, 999.8}, false, true, ShiftRequest{ShiftSide::Right, 999, 99.5}},
        {1000, {900.3, 999.8}, true, false, std::nullopt},
        {1000, {10, 130}, true, false, ShiftRequest{ShiftSide::Left, 10, 120.0}},
        {1000, {-30, 980}, true, false, ShiftRequest{ShiftSide::Out, 0, 1010.0}},
        {22, {0, 5}, false, true, ShiftRequest{ShiftSide::Out, 0, 20.0}},  // 22 bars or fewer: always "out"
        {150, {40, 100}, true, true, ShiftRequest{ShiftSide::Right, 100, 60.0}},  // right before left
        {1000, {400, 500}, true, true, std::nullopt},
        {1000, {400, 500}, false, false, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(edge_request_for(c.view, c.n, c.left_more, c.right_more), c.want) << c.view.x0;
}

TEST(EngineEdge, GuardsPreferredWidthAndThrottle) {
    ViewGuards g;
    // A user change: fit y, remember the width, send the request.
    auto out = on_x_range_changed(g, 10.0, XRange{900.3, 999.8}, 1000, false, true);
    EXPECT_TRUE(out.fit_y);
    EXPECT_EQ(out.preferred_view_bars, 99.5);
    EXPECT_EQ(out.request, (ShiftRequest{ShiftSide::Right, 999, 99.5}));
    EXPECT_EQ(g.edge_last_emit, 10.0);
    // 0.3 s later: still a user change, but no second request.
    out = on_x_range_changed(g, 10.3, XRange{901.3, 1000.8}, 1000, false, true);
    EXPECT_TRUE(out.fit_y);
    EXPECT_FALSE(out.request);
    // A narrow view: no preferred width, a request carries width 20.
    out = on_x_range_changed(g, 11.0, XRange{990, 1002}, 1000, false, true);
    EXPECT_FALSE(out.preferred_view_bars);
    EXPECT_EQ(out.request, (ShiftRequest{ShiftSide::Right, 999, 20.0}));
    // Suppressed: nothing at all.
    g.edge_suppress = true;
    out = on_x_range_changed(g, 20.0, XRange{900, 1000}, 1000, true, true);
    EXPECT_FALSE(out.fit_y);
    EXPECT_FALSE(out.preferred_view_bars);
    EXPECT_FALSE(out.request);
    g.edge_suppress = false;
    // Neither flag: the fit still follows the user, nothing is sent.
    out = on_x_range_changed(g, 30.0, XRange{900, 1000}, 1000, false, false);
    EXPECT_TRUE(out.fit_y);
    EXPECT_FALSE(out.request);
    // Empty frame: nothing sent.
    out = on_x_range_changed(g, 40.0, XRange{0, 100}, 0, true, true);
    EXPECT_FALSE(out.request);
}

TEST(EngineEdge, FreezeBlocksAndAStaleCounterIsReleased) {
    ViewGuards g;
    g.raise_freeze(100.0);
    auto out = on_x_range_changed(g, 101.0, XRange{900, 1000}, 1000, false, true);
    EXPECT_FALSE(out.fit_y);
    EXPECT_FALSE(out.request);
    EXPECT_EQ(g.program_view_freeze, 1);
    // Five seconds after the last raise: released, then handled as a user change.
    out = on_x_range_changed(g, 105.0, XRange{900, 1000}, 1000, false, true);
    EXPECT_EQ(g.program_view_freeze, 0);
    EXPECT_TRUE(out.fit_y);
    EXPECT_TRUE(out.request);
    g.lower_freeze();
    EXPECT_EQ(g.program_view_freeze, 0);  // never below 0
    g.yfit_busy = true;
    out = on_x_range_changed(g, 200.0, XRange{100, 200}, 1000, false, false);
    EXPECT_FALSE(out.fit_y);  // a fit applying its windows is not a user change
}

TEST(EngineBounds, MainChainBoundsAndPixelsPerBar) {
    using Bounds = std::pair<int64_t, int64_t>;
    EXPECT_EQ(main_chain_visible_bounds(100, XRange{-10.3, 50.8}), Bounds(0, 52));
    EXPECT_EQ(main_chain_visible_bounds(100, XRange{95.2, 130.0}), Bounds(93, 99));
    EXPECT_EQ(main_chain_visible_bounds(100, XRange{120.0, 150.0}), Bounds(118, 99));
    EXPECT_EQ(main_chain_visible_bounds(0, XRange{0, 10}), Bounds(0, 0));
    EXPECT_EQ(main_chain_visible_bounds(100, std::nullopt), Bounds(0, 99));
    EXPECT_EQ(pixels_per_bar(800, 400), 2.0);
    EXPECT_EQ(pixels_per_bar(0, 0.5), 1.0);
}

}  // namespace
}  // namespace orrery::chart::engine
