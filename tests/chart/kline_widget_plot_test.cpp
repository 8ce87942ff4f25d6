// Plotting a bar frame: the items of the three rows, the equity overlay rules, strategy lines, the
// info texts, the first view, and the per-row axis windows.
#include "kline_widget_test_util.h"

#include "demo_data/demo_data.h"

#include <QImage>
#include <QPainter>

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace orrery::chart {
namespace {

using testing::shown_chart;
using testing::walk_frame;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> values(std::span<const double> v) { return {v.begin(), v.end()}; }
std::vector<NaiveTime> values(std::span<const NaiveTime> v) { return {v.begin(), v.end()}; }

std::size_t visible_series(const KLineWidget& w, const std::vector<ChartSurface::SeriesId>& ids) {
    std::size_t n = 0;
    for (auto id : ids) n += (w.graphics->series(id) != nullptr && w.graphics->series(id)->visible) ? 1 : 0;
    return n;
}

TEST(KLineWidgetPlot, DemoBarsFillEveryRowAndShowTheLastBars) {
    const demo::SeriesSpec* spec = demo::find_series("L9999");
    ASSERT_NE(spec, nullptr);
    const auto days = demo::trading_days_ending(support::NaiveTime::from_fields(2026, 12, 11), 2);
    const frame::BarFrame bars = demo::generate_minute_bars(*spec, days);
    ASSERT_GT(bars.rows(), 300u);

    auto w = shown_chart();
    w->plot(bars);
    const std::size_t n = bars.rows();
    EXPECT_EQ(w->current_df.rows(), n);
    EXPECT_EQ(values(w->current_times), bars.times());
    EXPECT_NE(w->graphics->series(w->price_item), nullptr);
    EXPECT_NE(w->graphics->series(w->volume_item), nullptr);
    EXPECT_NE(w->graphics->series(w->position_item), nullptr);
    EXPECT_NE(w->graphics->series(w->macd_bar_item), nullptr);
    EXPECT_NE(w->graphics->series(w->macd_diff_item), nullptr);
    EXPECT_NE(w->graphics->series(w->macd_dea_item), nullptr);
    EXPECT_TRUE(w->zero_line_item.has_value());
    EXPECT_EQ(w->ma_items.size(), 4u);
    EXPECT_EQ(w->graphics->series(w->position_item)->axis, "position");
    // The first view: the last 220 bars and five empty slots.
    EXPECT_DOUBLE_EQ(w->graphics->x_range().x0, static_cast<double>(n) - 221.5);
    EXPECT_DOUBLE_EQ(w->graphics->x_range().x1, static_cast<double>(n) + 4.5);
    // Every row is fitted to the bars in view: the last close lies inside the price range.
    const double last_close = bars.numbers("close").back();
    const auto py = w->graphics->y_range(w->ax_price);
    ASSERT_TRUE(py);
    EXPECT_LT(py->y0, last_close);
    EXPECT_GT(py->y1, last_close);
    EXPECT_DOUBLE_EQ(w->graphics->y_range(w->ax_volume)->y0, 0.0);
    EXPECT_TRUE(w->guards.edge_suppress);  // released on the next pass of the event loop
    QApplication::processEvents();
    EXPECT_FALSE(w->guards.edge_suppress);
}

TEST(KLineWidgetPlot, EmptyFrameChangesNothing) {
    KLineWidget w;
    w.plot(walk_frame(30));
    const auto price = w.price_item;
    const auto x = w.graphics->x_range();
    QApplication::processEvents();
    w.plot(frame::BarFrame{});
    EXPECT_EQ(w.price_item, price);
    EXPECT_EQ(w.current_df.rows(), 30u);
    EXPECT_EQ(w.graphics->x_range(), x);
    EXPECT_FALSE(w.guards.edge_suppress);
}

TEST(KLineWidgetPlot, ZeroLineFromTheFirstBar) {
    struct Case {
        std::size_t bars;
        bool zero_line;
    };
    for (const Case c : {Case{1, true}, Case{2, true}}) {
        KLineWidget w;
        w.plot(walk_frame(c.bars));
        EXPECT_EQ(w.zero_line_item.has_value(), c.zero_line) << c.bars;
        EXPECT_NE(w.graphics->series(w.macd_bar_item), nullptr);
        if (c.zero_line) {
            const OverlayItem* zero = w.graphics->overlays.find(*w.zero_line_item);
            ASSERT_NE(zero, nullptr);
            EXPECT_EQ(zero->row, "macd");
            EXPECT_EQ(zero->x0, c.bars == 1 ? -0.5 : 0.0);
            EXPECT_EQ(zero->x1, c.bars == 1 ? 0.5 : 1.0);
            EXPECT_EQ(zero->y0, 0.0);
            EXPECT_EQ(zero->y1, 0.0);
        }
        // The averages of so few bars are empty.
        for (const char* ma : {"ma10", "ma20", "ma60", "ma120"}) {
            for (double v : w.current_df.numbers(ma)) EXPECT_TRUE(std::isnan(v));
        }
    }
}

TEST(KLineWidgetPlot, BaseAveragesOnlyWithoutStrategy) {
    KLineWidget w;
    w.plot(walk_frame(200), std::nullopt, "double_ma");
    EXPECT_TRUE(w.ma_items.empty());
    EXPECT_TRUE(w.current_trades.empty());
    EXPECT_TRUE(w.main_chain_segments.empty());

    KLineWidget hidden;
    hidden.show_base_mas = false;
    hidden.plot(walk_frame(200));
    ASSERT_EQ(hidden.ma_items.size(), 4u);
    for (const auto& [name, id] : hidden.ma_items) EXPECT_FALSE(hidden.graphics->series(id)->visible) << name;
}

TEST(KLineWidgetPlot, EquityLineNeedsOneFiniteValuePerBar) {
    struct Case {
        const char* name;
        std::optional<std::vector<double>> values;
        bool shown_flag;
        bool drawn;
    };
    const std::vector<double> good(100, 1000.0);
    const Case cases[] = {
        {"matching", good, true, true},
        {"one short", std::vector<double>(99, 1000.0), true, false},
        {"all missing", std::vector<double>(100, kNaN), true, false},
        {"switched off", good, false, false},
        {"none", std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        KLineWidget w;
        w.show_equity_curve = c.shown_flag;
        w.equity_values = c.values;
        w.plot(walk_frame(100));
        EXPECT_EQ(w.graphics->series(w.equity_item) != nullptr, c.drawn) << c.name;
        EXPECT_EQ(w.range_cache.equity.size(), c.drawn ? 100u : 0u) << c.name;
        if (c.drawn) {
            EXPECT_EQ(w.graphics->series(w.equity_item)->axis, "equity");
        }
    }
}

TEST(KLineWidgetPlot, ReplotReplacesEveryItemOfThePreviousFrame) {
    KLineWidget w;
    w.plot(walk_frame(300));
    const std::size_t items = w.graphics->series_count();
    const std::size_t overlays = w.graphics->overlays.size();
    w.plot(walk_frame(150, 3000.0));
    EXPECT_EQ(w.graphics->series_count(), items);
    EXPECT_EQ(w.graphics->overlays.size(), overlays);
    EXPECT_EQ(w.current_df.rows(), 150u);
    EXPECT_EQ(w.graphics->view.bar_count, 150u);
}

// A replot reuses the columns of the frame on display: what it holds and draws must be exactly what a
// fresh chart plotting the same frame holds and draws, whatever the earlier frame was.
TEST(KLineWidgetPlot, ReplotHoldsWhatAFreshPlotHolds) {
    const frame::BarFrame next = walk_frame(300, 3000.0, 5);
    const std::vector<double> equity(300, 1000.0);
    const struct {
        const char* name;
        frame::BarFrame earlier;
        bool earlier_equity;
        bool next_equity;
    } cases[] = {
        {"same rows", walk_frame(300), false, false},
        {"same rows, equity dropped", walk_frame(300), true, false},
        {"same rows, equity added", walk_frame(300), false, true},
        {"fewer rows", walk_frame(120), true, true},
        {"more rows", walk_frame(500), false, false},
    };
    for (const auto& c : cases) {
        KLineWidget fresh;
        fresh.equity_values = c.next_equity ? std::optional(equity) : std::nullopt;
        fresh.plot(next);
        KLineWidget w;
        w.equity_values = c.earlier_equity ? std::optional(std::vector<double>(c.earlier.rows(), 5.0)) : std::nullopt;
        w.plot(c.earlier);
        w.equity_values = c.next_equity ? std::optional(equity) : std::nullopt;
        w.plot(next);

        EXPECT_TRUE(w.current_df == fresh.current_df) << c.name;
        EXPECT_EQ(w.current_df.column_names(), fresh.current_df.column_names()) << c.name;
        EXPECT_EQ(values(w.current_times), values(fresh.current_times)) << c.name;
        EXPECT_EQ(values(w.range_cache.high), values(fresh.range_cache.high)) << c.name;
        EXPECT_EQ(values(w.range_cache.low), values(fresh.range_cache.low)) << c.name;
        EXPECT_EQ(values(w.range_cache.volume), values(fresh.range_cache.volume)) << c.name;
        EXPECT_EQ(values(w.range_cache.position), values(fresh.range_cache.position)) << c.name;
        EXPECT_EQ(values(w.range_cache.equity), values(fresh.range_cache.equity)) << c.name;
        EXPECT_EQ(w.plot_frames.macd.diff, fresh.plot_frames.macd.diff) << c.name;
        EXPECT_EQ(w.plot_frames.macd.dea, fresh.plot_frames.macd.dea) << c.name;
        EXPECT_EQ(w.plot_frames.macd.macd, fresh.plot_frames.macd.macd) << c.name;
        EXPECT_EQ(w.plot_frames.macd_open, fresh.plot_frames.macd_open) << c.name;
        EXPECT_EQ(w.plot_frames.equity, fresh.plot_frames.equity) << c.name;
        EXPECT_EQ(w.graphics->series(w.equity_item) != nullptr, c.next_equity) << c.name;
        // The items draw the columns held now.
        const SeriesEntry* price = w.graphics->series(w.price_item);
        ASSERT_NE(price, nullptr) << c.name;
        EXPECT_EQ(price->candles.high.data(), w.range_cache.high.data()) << c.name;
        EXPECT_EQ(price->candles.close.data(), w.current_df.numbers("close").data()) << c.name;
        EXPECT_EQ(w.graphics->series(w.ma_items.at("ma60"))->line.data(), w.current_df.numbers("ma60").data())
            << c.name;
        EXPECT_EQ(w.graphics->series(w.macd_diff_item)->line.data(), w.plot_frames.macd.diff.data()) << c.name;
        EXPECT_EQ(w.graphics->times.data(), w.current_times.data()) << c.name;
    }
}

// A frame whose close is text is drawn with what it has (no closes, no averages, no MACD values)
// instead of failing; the surface points at that frame's columns and the next frame plots as usual.
TEST(KLineWidgetPlot, ReplotWithATextCloseShowsWhatItCan) {
    KLineWidget w;
    w.graphics->resize(400, 300);
    w.plot(walk_frame(200));
    frame::BarFrame bad = walk_frame(200);
    bad.set_texts("close", std::vector<std::string>(200, "1"));
    EXPECT_NO_THROW(w.plot(bad));
    EXPECT_EQ(w.current_df.rows(), 200u);
    EXPECT_FALSE(w.current_df.has_column("ma10"));
    EXPECT_EQ(w.graphics->times.data(), w.current_times.data());
    QApplication::processEvents();
    EXPECT_FALSE(w.guards.edge_suppress);
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    w.graphics->paint_to(p, QRectF(0, 0, 400, 300));
    p.end();
    w.plot(walk_frame(150));
    EXPECT_EQ(w.current_df.rows(), 150u);
    EXPECT_EQ(w.graphics->times.data(), w.current_times.data());
}

// Re-plotting the frame on display (current_df handed back in) draws that frame again.
TEST(KLineWidgetPlot, ReplotOfTheFrameOnDisplayKeepsItsBars) {
    KLineWidget w;
    const frame::BarFrame bars = walk_frame(200);
    w.plot(bars);
    w.plot(w.current_df);
    ASSERT_EQ(w.current_df.rows(), 200u);
    EXPECT_EQ(w.current_df.numbers("close"), bars.numbers("close"));
    EXPECT_EQ(values(w.current_times), bars.times());
    EXPECT_EQ(w.graphics->view.bar_count, 200u);
    const SeriesEntry* price = w.graphics->series(w.price_item);
    ASSERT_NE(price, nullptr);
    EXPECT_EQ(price->candles.close.size(), 200u);
    EXPECT_EQ(w.ma_items.size(), 4u);
}

TEST(KLineWidgetPlot, RangeCacheViewsTheColumnsOnDisplay) {
    // A new frame, the same frame again (plotted from a copy of the columns on display) and a
    // frame with its highs as text: the fits always read the columns now on display.
    const frame::BarFrame first = walk_frame(300);
    KLineWidget w;
    w.plot(first);
    EXPECT_EQ(w.range_cache.high.data(), w.current_df.numbers("high").data());
    EXPECT_EQ(w.range_cache.volume.data(), w.current_df.numbers("volume").data());
    w.plot(w.current_df);
    EXPECT_EQ(w.range_cache.high.data(), w.current_df.numbers("high").data());
    EXPECT_EQ(values(w.range_cache.high), first.numbers("high"));
    frame::BarFrame text_highs = walk_frame(200);
    std::vector<std::string> highs;
    for (const double v : text_highs.numbers("high")) highs.push_back(fmt::format("{}", v));
    text_highs.set_texts("high", highs);
    w.plot(text_highs);
    ASSERT_EQ(w.range_cache.high.size(), 200u);
    EXPECT_EQ(values(w.range_cache.high), walk_frame(200).numbers("high"));
    EXPECT_EQ(w.range_cache.low.data(), w.current_df.numbers("low").data());
    const auto y = w.graphics->y_range(w.ax_price);
    ASSERT_TRUE(y);
    EXPECT_TRUE(std::isfinite(y->y0) && y->y1 > y->y0);
}

TEST(KLineWidgetPlot, TailSliceIsDrawnFromBarZero) {
    const frame::BarFrame all = walk_frame(400);
    KLineWidget w;
    w.plot(all.tail(100));
    EXPECT_EQ(w.current_df.rows(), 100u);
    EXPECT_EQ(w.current_times.front(), all.times()[300]);
    EXPECT_DOUBLE_EQ(w.graphics->x_range().x0, -0.5);  // fewer bars than the first view holds
}

TEST(KLineWidgetPlot, FrameWithGapsAndMissingValues) {
    // Bars across a lunch break and a night gap, one bar without prices and one without a time.
    frame::BarFrame f = walk_frame(240);
    auto times = f.mutable_times();
    for (std::size_t i = 120; i < times.size(); ++i) times[i] = times[i].add_minutes(90);
    for (std::size_t i = 200; i < times.size(); ++i) times[i] = times[i].add_minutes(600);
    times[239] = support::NaiveTime::not_a_time();
    for (const char* col : {"open", "high", "low", "close"}) f.mutable_numbers(col)[150] = kNaN;

    auto w = shown_chart();
    w->plot(f);
    ASSERT_EQ(w->current_times.size(), 240u);
    EXPECT_TRUE(w->current_times[239].is_nat());
    EXPECT_TRUE(std::isnan(w->range_cache.high[150]));
    // The fit ignores the missing bar; every row got a finite range.
    for (const ChartAxis& ax : {w->ax_price, w->ax_volume, w->ax_macd}) {
        const auto y = w->graphics->y_range(ax);
        ASSERT_TRUE(y);
        EXPECT_TRUE(std::isfinite(y->y0) && std::isfinite(y->y1) && y->y1 > y->y0) << ax.row;
    }
    // Painting the whole frame works.
    QImage img(1000, 700, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    w->graphics->paint_to(p, QRectF(0, 0, 1000, 700));
}

// ---- strategy lines ----------------------------------------------------------------------------------------

TEST(KLineWidgetPlot, StrategyLinesFollowWhatWasHandedOver) {
    std::vector<double> ok(60, 5000.0);
    ok[10] = kNaN;
    const OverlayLine solid{"上轨", ok, "#ffff00", 1.0, "solid"};
    const OverlayLine dotted{"下轨", ok, "#00ffff", 2.0, "dot"};
    const OverlayLine other{"中轨", ok, "#ff00ff", 1.0, "dash"};
    const OverlayLine short_line{"短", std::vector<double>(59, 1.0), "#ffffff", 1.0, "solid"};

    KLineWidget w;
    w.set_strategy_overlays(std::vector<OverlayLine>{solid, short_line, dotted, other});
    w.plot(walk_frame(60), std::nullopt, "breakout");
    ASSERT_EQ(w.strategy_indicator_items.size(), 3u);  // the short line is skipped
    EXPECT_EQ(w.graphics->series(w.strategy_indicator_items[0])->line_style.pen_style, Qt::SolidLine);
    EXPECT_EQ(w.graphics->series(w.strategy_indicator_items[1])->line_style.pen_style, Qt::DotLine);
    EXPECT_EQ(w.graphics->series(w.strategy_indicator_items[2])->line_style.pen_style, Qt::SolidLine);
    EXPECT_EQ(w.graphics->series(w.strategy_indicator_items[1])->line_style.width, 2.0);
    EXPECT_TRUE(std::isnan(w.graphics->series(w.strategy_indicator_items[0])->line[10]));

    // An empty strategy id draws none, whatever was handed over.
    w.plot(walk_frame(60));
    EXPECT_TRUE(w.strategy_indicator_items.empty());
    // An empty list draws nothing and does not fall back to computing lines.
    w.set_strategy_overlays(std::vector<OverlayLine>{});
    w.plot(walk_frame(60), std::nullopt, "breakout");
    EXPECT_TRUE(w.strategy_indicator_items.empty());
}

TEST(KLineWidgetPlot, StrategyLinesFollowTheSwitchAndThePixelsPerBar) {
    auto w = shown_chart();
    w->show_strategy_indicators = false;
    w->set_strategy_overlays(std::vector<OverlayLine>{{"l", std::vector<double>(400, 5000.0), "#ffff00", 1.0, "solid"}});
    w->plot(walk_frame(400), std::nullopt, "s");
    ASSERT_EQ(w->strategy_indicator_items.size(), 1u);
    EXPECT_EQ(visible_series(*w, w->strategy_indicator_items), 0u);  // created hidden
    w->set_strategy_indicators_visible(true);
    EXPECT_EQ(visible_series(*w, w->strategy_indicator_items), 1u);  // 220 bars on ~935 px
    // Zoomed out to fewer than 2 pixels per bar the line hides; zoomed back in it returns.
    w->graphics->set_x_range(engine::XRange{-0.5, 1200.0});
    w->refresh_visible_overlays();
    EXPECT_EQ(visible_series(*w, w->strategy_indicator_items), 0u);
    w->graphics->set_x_range(engine::XRange{100.0, 300.0});
    w->refresh_visible_overlays();
    EXPECT_EQ(visible_series(*w, w->strategy_indicator_items), 1u);
}

TEST(KLineWidgetPlot, ClearingTwiceIsHarmless) {
    KLineWidget w;
    w.set_strategy_overlays(std::vector<OverlayLine>{{"l", std::vector<double>(40, 1.0), "#ffff00", 1.0, "solid"}});
    w.plot(walk_frame(40), std::nullopt, "s");
    w.selected_trade_focus = Json::object();
    w.clear_strategy_indicators();
    w.clear_strategy_indicators();
    w.clear_dynamic_overlays();
    w.clear_dynamic_overlays();
    EXPECT_TRUE(w.strategy_indicator_items.empty());
    EXPECT_FALSE(w.last_overlay_signature.has_value());
    w.clear_selected_trade_overlay();
    EXPECT_TRUE(w.selected_trade_focus.has_value());  // kept without forget
    w.clear_selected_trade_overlay(true);
    EXPECT_FALSE(w.selected_trade_focus.has_value());
}

// ---- info texts --------------------------------------------------------------------------------------------

TEST(KLineWidgetInfoTexts, LatestValuesWithTwoDecimalsAndDashesForMissing) {
    frame::BarFrame f = walk_frame(70);
    f.mutable_numbers("volume")[69] = 1520.0;
    KLineWidget w;
    w.plot(f);
    const std::string& price = w.axis_info_texts["price"];
    EXPECT_EQ(price.rfind("MA10 ", 0), 0u) << price;
    EXPECT_NE(price.find("  MA60 "), std::string::npos);
    EXPECT_TRUE(price.ends_with("  MA120 -")) << price;  // fewer than 120 bars
    EXPECT_EQ(w.axis_info_texts["volume"], "VOL 1520.00  持仓量 200069.00");
    EXPECT_EQ(w.axis_info_texts["macd"].rfind("DIFF ", 0), 0u);
    // The items show the texts, pinned 4 px right and 1 px down in their rows.
    for (const char* key : {"price", "volume", "macd"}) {
        const OverlayItem* item = w.graphics->overlays.find(w.axis_info_items.at(key));
        ASSERT_NE(item, nullptr) << key;
        EXPECT_EQ(item->text.toStdString(), w.axis_info_texts[key]);
        EXPECT_TRUE(item->pixel_pinned);
        EXPECT_EQ(item->x0, 4.0);
        EXPECT_EQ(item->y0, 1.0);
    }
}

TEST(KLineWidgetInfoTexts, MergedBarsNoticeLeadsThePriceText) {
    KLineWidget w;
    w.set_merged_bars_notice(QVariant(3), "5分钟");
    w.plot(walk_frame(30), std::nullopt, "s");
    EXPECT_EQ(w.axis_info_texts["price"], "⚠ 缩得太远：3 根5分钟 合并成一根画（放大即回原始K线）　");
    w.plot(walk_frame(30));
    EXPECT_EQ(w.axis_info_texts["price"].rfind("⚠ 缩得太远：3 根5分钟 合并成一根画（放大即回原始K线）　MA10 ", 0), 0u);
}

TEST(KLineWidgetInfoTexts, StrategyShowsNoPriceTextAndMissingColumnsReadAsDash) {
    frame::BarFrame f = walk_frame(30);
    f.drop_column("position");
    KLineWidget w;
    w.plot(f, std::nullopt, "s");
    EXPECT_EQ(w.axis_info_texts["price"], "");
    EXPECT_TRUE(w.axis_info_texts["volume"].ends_with("  持仓量 -")) << w.axis_info_texts["volume"];
    EXPECT_TRUE(w.range_cache.position.empty());
    EXPECT_EQ(w.axis_info_headroom_frac("price"), 0.0);
}

TEST(KLineWidgetInfoTexts, HeadroomComesFromTheTextHeightAndTheRow) {
    auto w = shown_chart();
    EXPECT_EQ(w->axis_info_headroom_frac("price"), 0.0);  // no item yet
    w->plot(walk_frame(50));
    const double row_h = w->graphics->row_geometry("price")->plot.height;
    const double frac = w->axis_info_headroom_frac("price");
    EXPECT_GT(frac, 0.0);
    EXPECT_LT(frac, 0.45);
    EXPECT_NEAR(frac * row_h, QFontMetricsF(w->graphics->renderer().look().font).height() + 4.0, 1e-6);
    EXPECT_EQ(w->axis_info_headroom_frac("equity"), 0.0);  // not a row key
}

// ---- axis windows -------------------------------------------------------------------------------------------

struct WindowCase {
    const char* name;
    std::vector<double> high, low, volume, position, equity;
    double left, right;
    std::optional<engine::YRange> price, volume_y, position_y, equity_y;
};

TEST(KLineWidgetAxisWindows, RowRulesOnTheRangeCache) {
    const WindowCase cases[] = {
        {"one flat bar at 500", {500}, {500}, {0}, {900}, {0}, 0, 0,
         engine::YRange{499.6, 500.4}, engine::YRange{0.0, 1.0}, engine::YRange{898.2, 901.8},
         engine::YRange{-1.0, 1.0}},
        {"fractional window uses bars 3 to 9", {1, 1, 1, 10, 11, 12, 13, 14, 15, 20, 99}, {0, 0, 0, 9, 9, 9, 9, 9, 9, 10, 0},
         {}, {}, {}, 3.7, 9.2, engine::YRange{9.0 - 1.1, 20.0 + 1.1}, std::nullopt, std::nullopt, std::nullopt},
        {"NaN ignored", {kNaN, 100, kNaN}, {kNaN, 90, kNaN}, {}, {}, {}, 0, 2, engine::YRange{89.0, 101.0},
         std::nullopt, std::nullopt, std::nullopt},
    };
    for (const WindowCase& c : cases) {
        KLineWidget w;  // no info texts: no headroom
        w.graphics->view.bar_count = c.high.size();
        w.range_cache.high = c.high;
        w.range_cache.low = c.low;
        w.range_cache.volume = c.volume;
        w.range_cache.position = c.position;
        w.range_cache.equity = c.equity;
        EXPECT_EQ(w.set_price_window(c.left, c.right), c.price.has_value()) << c.name;
        auto near = [&](const ChartAxis& ax, const std::optional<engine::YRange>& want) {
            if (!want) return;
            const auto y = w.graphics->y_range(ax);
            ASSERT_TRUE(y) << c.name;
            EXPECT_NEAR(y->y0, want->y0, 1e-9) << c.name << " " << ax.row << ax.axis;
            EXPECT_NEAR(y->y1, want->y1, 1e-9) << c.name << " " << ax.row << ax.axis;
        };
        near(w.ax_price, c.price);
        near(w.ax_equity, c.equity_y);
        EXPECT_EQ(w.set_volume_window(c.left, c.right), c.volume_y.has_value()) << c.name;
        near(w.ax_volume, c.volume_y);
        near(w.ax_position, c.position_y);
        EXPECT_EQ(w.graphics->x_range(), (engine::XRange{c.left, c.right})) << c.name;
    }
}

TEST(KLineWidgetAxisWindows, KeepXNeverMovesTheXRange) {
    KLineWidget w;
    w.plot(walk_frame(500));
    const engine::XRange x = w.graphics->x_range();
    for (const ChartAxis& ax : {w.ax_price, w.ax_volume, w.ax_macd}) {
        w.set_axis_window(ax, 10.0, 60.0, true);
        w.set_axis_window(ax, -50.0, -10.0, true);  // nothing in range
    }
    EXPECT_EQ(w.graphics->x_range(), x);
    w.set_axis_window(w.ax_macd, 10.0, 60.0);
    EXPECT_EQ(w.graphics->x_range(), (engine::XRange{10.0, 60.0}));
}

TEST(KLineWidgetAxisWindows, PinsAndLift) {
    EXPECT_EQ(KLineWidget::x_pins(1.0, 2.0, true), std::make_pair(std::optional<double>(), std::optional<double>()));
    EXPECT_EQ(KLineWidget::x_pins(1.0, 2.0, false), std::make_pair(std::optional(1.0), std::optional(2.0)));
    EXPECT_DOUBLE_EQ(KLineWidget::lift_top(100.0, 110.0, 0.2), 112.5);
    EXPECT_DOUBLE_EQ(KLineWidget::lift_top(100.0, 110.0, 0.0), 110.0);
    EXPECT_DOUBLE_EQ(KLineWidget::lift_top(100.0, 100.0, 0.3), 100.0);
}

}  // namespace
}  // namespace orrery::chart
