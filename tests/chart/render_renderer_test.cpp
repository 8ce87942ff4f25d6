#include "orrery/chart/render/renderer.h"

#include "orrery/chart/engine/crosshair.h"
#include "orrery/chart/render/palette.h"
#include "orrery/support/utf8.h"

#include "chart_test_util.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace orrery::chart {
namespace {

bool region_has(const QImage& img, const QRectF& r, const QColor& c) {
    for (int y = static_cast<int>(r.top()); y < static_cast<int>(r.bottom()); ++y) {
        for (int x = static_cast<int>(r.left()); x < static_cast<int>(r.right()); ++x) {
            if (x >= 0 && y >= 0 && x < img.width() && y < img.height() && QColor(img.pixel(x, y)) == c) return true;
        }
    }
    return false;
}

// Text is antialiased: its colour shows exactly only on some pixels, nearly on many.
bool region_has_near(const QImage& img, const QRectF& r, const QColor& c, int tolerance = 48) {
    for (int y = static_cast<int>(r.top()); y < static_cast<int>(r.bottom()); ++y) {
        for (int x = static_cast<int>(r.left()); x < static_cast<int>(r.right()); ++x) {
            if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) continue;
            const QColor p(img.pixel(x, y));
            if (std::abs(p.red() - c.red()) <= tolerance && std::abs(p.green() - c.green()) <= tolerance &&
                std::abs(p.blue() - c.blue()) <= tolerance) {
                return true;
            }
        }
    }
    return false;
}

QRectF rect_of(const engine::PixelRect& r) { return QRectF(r.left, r.top, r.width, r.height); }

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::size_t n = 60;
        times = chart::testing::regular_times("2024-10-08 09:00:00", n, 1);
        for (std::size_t i = 0; i < n; ++i) {
            const double mid = 3500 + 20 * std::sin(static_cast<double>(i) * 0.3);
            open.push_back(mid - 3);
            close.push_back(i % 3 == 0 ? mid - 6 : mid + 3);
            high.push_back(mid + 8);
            low.push_back(mid - 9);
            volume.push_back(1000 + 50.0 * static_cast<double>(i % 7));
            hist.push_back(std::sin(static_cast<double>(i) * 0.5));
        }
        zero.assign(n, 0.0);
        view = engine::ChartView::kline();
        view.bar_count = n;
        view.x = {-0.5, 64.5};
        view.row("price")->y = {3470, 3530};
        view.row("volume")->y = {0, 1500};
        view.row("macd")->y = {-1.2, 1.2};
        scene.view = &view;
        scene.times = times;
        scene.series.push_back(SeriesEntry::make_candles("price", CandleData{open, high, low, close}, candle_style()));
        scene.series.push_back(SeriesEntry::make_bars("volume", BarData{open, close, volume, 0.0}, volume_style()));
        scene.series.push_back(SeriesEntry::make_bars("macd", BarData{zero, hist, hist, 0.0}, volume_style()));
        scene.overlays = &overlays;
    }
    QImage render(int w = 800, int h = 600) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::magenta);
        QPainter p(&img);
        renderer.paint(p, QRectF(0, 0, w, h), scene);
        p.end();
        // For looking at the pictures: ORRERY_CHART_TEST_DUMP=/some/dir/prefix saves each one.
        if (const char* dump = std::getenv("ORRERY_CHART_TEST_DUMP")) {
            static int count = 0;
            img.save(QString::fromUtf8(dump) + QString::number(++count) + QStringLiteral(".png"));
        }
        return img;
    }
    std::vector<support::NaiveTime> times;
    std::vector<double> open, high, low, close, volume, hist, zero;
    engine::ChartView view;
    OverlayList overlays;
    Scene scene;
    Renderer renderer;
};

TEST_F(RendererTest, PaintsEveryRowOnTheDarkBackground) {
    const QImage img = render();
    const auto rows = renderer.layout(view, QRectF(0, 0, 800, 600));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(QColor(img.pixel(795, 595)), QColor("#050505"));  // below the value strips
    EXPECT_FALSE(region_has(img, QRectF(0, 0, 800, 600), Qt::magenta));  // the whole area is painted
    EXPECT_TRUE(region_has(img, rect_of(rows[0].plot), QColor(UP_COLOR.data())));
    EXPECT_TRUE(region_has(img, rect_of(rows[0].plot), QColor(DOWN_COLOR.data())));
    EXPECT_TRUE(region_has(img, rect_of(rows[1].plot), QColor(UP_COLOR.data())));
    EXPECT_TRUE(region_has(img, rect_of(rows[2].plot), QColor(DOWN_COLOR.data())));
    // Axis texts in the value strips and on the time strip.
    const QColor text(style::kAxisText.data());
    EXPECT_TRUE(region_has_near(img, rect_of(rows[0].value_strip), text));
    ASSERT_TRUE(rows[2].time_strip);
    EXPECT_TRUE(region_has_near(img, rect_of(*rows[2].time_strip), text));
    // The empty right margin after the last bar holds no candle.
    const engine::Viewport vp = engine::row_viewport(view, rows[0]);
    const QRectF margin(vp.x_to_px(60.0), rows[0].plot.top + 2, vp.x_to_px(64.0) - vp.x_to_px(60.0), rows[0].plot.height - 4);
    EXPECT_FALSE(region_has(img, margin, QColor(UP_COLOR.data())));
    EXPECT_FALSE(region_has(img, margin, QColor(DOWN_COLOR.data())));
}

TEST_F(RendererTest, HiddenRowTakesNoSpaceAndTheTimeAxisMovesUp) {
    view.row("macd")->visible = false;
    const auto rows = renderer.layout(view, QRectF(0, 0, 800, 600));
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_TRUE(rows[1].time_strip);
    EXPECT_EQ(rows[1].key, "volume");
    const QImage img = render();
    EXPECT_TRUE(region_has_near(img, rect_of(*rows[1].time_strip), QColor(style::kAxisText.data())));
}

TEST_F(RendererTest, CrosshairDrawsLinesAndAxisLabels) {
    const auto rows = renderer.layout(view, QRectF(0, 0, 800, 600));
    scene.crosshair.visible = true;
    scene.crosshair.x = 30;
    scene.crosshair.row = "price";
    scene.crosshair.y = 3500;
    scene.crosshair.time_text = support::to_qstring(engine::crosshair_time_text(times, 30, engine::median_bar_spacing(times)));
    scene.crosshair.value_text = "3500.0";
    const QImage img = render();
    const QColor line(style::kCrosshair.data());
    const engine::Viewport vp = engine::row_viewport(view, rows[1]);
    const double x = std::floor(vp.x_to_px(30));
    EXPECT_TRUE(region_has(img, QRectF(x, rows[1].plot.top, 1, rows[1].plot.height), line));  // through every row
    EXPECT_TRUE(region_has(img, QRectF(x, rows[2].plot.top, 1, rows[2].plot.height), line));
    const QColor fill(style::kLabelFill.data());
    EXPECT_TRUE(region_has(img, rect_of(*rows[2].time_strip), fill));
    EXPECT_TRUE(region_has(img, rect_of(rows[0].value_strip), fill));
    EXPECT_FALSE(region_has(img, rect_of(rows[1].value_strip), fill));  // no value label on other rows

    // A value outside the row's range hides the value label; a bar far outside the view hides the time label.
    scene.crosshair.y = 9999;
    scene.crosshair.x = 200;
    const QImage img2 = render();
    EXPECT_FALSE(region_has(img2, rect_of(rows[0].value_strip), fill));
    EXPECT_FALSE(region_has(img2, rect_of(*rows[2].time_strip), fill));
}

TEST_F(RendererTest, PointerMapsToRowValueAndBar) {
    const auto rows = renderer.layout(view, QRectF(0, 0, 800, 600));
    const engine::Viewport vp = engine::row_viewport(view, rows[1]);
    const auto hit = Renderer::pointer_at(view, rows, QPointF(vp.x_to_px(12.3), vp.y_to_px(750)));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->row, "volume");
    EXPECT_NEAR(hit->x, 12.3, 1e-9);
    EXPECT_NEAR(hit->y, 750, 1e-9);
    EXPECT_EQ(hit->bar, 12);
    // In the empty margin there is no bar; outside the rows there is no hit.
    const auto margin = Renderer::pointer_at(view, rows, QPointF(vp.x_to_px(62), vp.y_to_px(750)));
    ASSERT_TRUE(margin);
    EXPECT_FALSE(margin->bar);
    EXPECT_FALSE(Renderer::pointer_at(view, rows, QPointF(rows[0].value_strip.left + 5, 10)));
}

TEST_F(RendererTest, OverlaysAreDrawnOverTheirRow) {
    OverlayItem nav;
    nav.shape = OverlayShape::VLine;
    nav.row = "macd";
    nav.x0 = 40;
    nav.color = QColor("#ffff00");
    nav.z = 310;
    overlays.add(nav);
    const auto rows = renderer.layout(view, QRectF(0, 0, 800, 600));
    const QImage img = render();
    const double x = std::floor(engine::row_viewport(view, rows[2]).x_to_px(40));
    EXPECT_TRUE(region_has(img, QRectF(x, rows[2].plot.top + 1, 1, rows[2].plot.height - 2), QColor("#ffff00")));
    EXPECT_FALSE(region_has(img, QRectF(x, rows[0].plot.top + 1, 1, rows[0].plot.height - 2), QColor("#ffff00")));
}

}  // namespace
}  // namespace orrery::chart
