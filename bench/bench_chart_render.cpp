// Full repaints of the K-line chart's three rows (candles with four moving averages and an equity
// line, volume bars with open interest, MACD bars with two lines, axes, grid) into a 1600 x 900
// offscreen image, with 1,000,000 bars loaded: 2,000 of them in view, and all of them in view.
#include "orrery/chart/engine/bar_axis.h"
#include "orrery/chart/engine/chart_view.h"
#include "orrery/chart/engine/navigation.h"
#include "orrery/chart/engine/tasks.h"
#include "orrery/chart/engine/y_fit.h"
#include "orrery/chart/render/renderer.h"
#include "orrery/support/naive_time.h"
#include "qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace {

using orrery::support::NaiveTime;
namespace engine = orrery::chart::engine;
namespace chart = orrery::chart;

constexpr std::size_t kBars = 1'000'000;
constexpr int kWidth = 1600;
constexpr int kHeight = 900;

// Columns are allocated as the chart widget allocates its own (with the large-page hint).
std::vector<double> column(std::size_t n, double value) {
    std::vector<double> out;
    engine::reserve_large(out, n);
    out.assign(n, value);
    return out;
}

std::vector<double> rolling_mean(const std::vector<double>& v, std::size_t window) {
    std::vector<double> out = column(v.size(), std::numeric_limits<double>::quiet_NaN());
    double sum = 0.0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        sum += v[i];
        if (i >= window) sum -= v[i - window];
        if (i + 1 >= window) out[i] = sum / static_cast<double>(window);
    }
    return out;
}

std::vector<double> ema(const std::vector<double>& v, double span) {
    std::vector<double> out = column(v.size(), 0.0);
    const double a = 2.0 / (span + 1.0);
    double e = v.empty() ? 0.0 : v[0];
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = e = a * v[i] + (1.0 - a) * e;
    return out;
}

// A deterministic random walk of one-minute bars with everything the K-line chart draws.
struct Data {
    std::vector<NaiveTime> times;
    std::vector<double> open, high, low, close, volume, position, equity;
    std::vector<double> ma10, ma20, ma60, ma120;
    std::vector<double> diff, dea, hist, zero;
    engine::RangeColumns cache;  // views of the columns above
    // Block indexes and bar directions built once with the data, as a chart does when it takes a new
    // frame (first positions only for the bar series).
    chart::MinMaxIndex i_high, i_low, i_volume, i_position, i_equity, i_ma10, i_ma20, i_ma60, i_ma120, i_diff,
        i_dea, i_hist;
    chart::RisingBits volume_rising, hist_rising;

    Data() {
        uint64_t seed = 0x9e3779b97f4a7c15ULL;
        auto next = [&] {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            return static_cast<double>(seed % 10000) / 10000.0 - 0.5;
        };
        engine::reserve_large(times, kBars);
        for (auto* c : {&open, &high, &low, &close, &volume, &position, &equity}) engine::reserve_large(*c, kBars);
        NaiveTime t = NaiveTime::from_fields(2020, 1, 2, 9, 0);
        double price = 3500.0;
        double oi = 200000.0;
        double eq = 1e6;
        for (std::size_t i = 0; i < kBars; ++i) {
            const double o = price;
            price = std::max(100.0, price + next() * 6.0);
            const double c = price;
            times.push_back(t.add_minutes(static_cast<int64_t>(i)));
            open.push_back(o);
            close.push_back(c);
            high.push_back(std::max(o, c) + std::fabs(next()) * 4.0);
            low.push_back(std::min(o, c) - std::fabs(next()) * 4.0);
            volume.push_back(1000.0 + std::fabs(next()) * 4000.0);
            oi += next() * 50.0;
            position.push_back(oi);
            eq += next() * 500.0;
            equity.push_back(eq);
        }
        ma10 = rolling_mean(close, 10);
        ma20 = rolling_mean(close, 20);
        ma60 = rolling_mean(close, 60);
        ma120 = rolling_mean(close, 120);
        const auto fast = ema(close, 12);
        const auto slow = ema(close, 26);
        diff = column(kBars, 0.0);
        for (std::size_t i = 0; i < kBars; ++i) diff[i] = fast[i] - slow[i];
        dea = ema(diff, 9);
        hist = column(kBars, 0.0);
        for (std::size_t i = 0; i < kBars; ++i) hist[i] = 2.0 * (diff[i] - dea[i]);
        zero = column(kBars, 0.0);
        cache.high = high;
        cache.low = low;
        cache.volume = volume;
        cache.position = position;
        cache.equity = equity;
        i_high.rebuild(high, false);
        i_low.rebuild(low, false);
        i_volume.rebuild(volume);
        i_position.rebuild(position, false);
        i_equity.rebuild(equity, false);
        i_ma10.rebuild(ma10, false);
        i_ma20.rebuild(ma20, false);
        i_ma60.rebuild(ma60, false);
        i_ma120.rebuild(ma120, false);
        i_diff.rebuild(diff, false);
        i_dea.rebuild(dea, false);
        i_hist.rebuild(hist);
        volume_rising.rebuild(open, close);
        hist_rising.rebuild(zero, hist);
    }
};

const Data& data() {
    static const Data d;
    return d;
}

struct Chart {
    engine::ChartView view = engine::ChartView::kline();
    chart::Scene scene;
    chart::Renderer renderer;
    QImage image{kWidth, kHeight, QImage::Format_RGB32};

    explicit Chart(engine::XRange x) {
        const Data& d = data();
        view.bar_count = kBars;
        engine::FitInputs in;
        in.cache = &d.cache;
        in.row_columns["macd"] = {d.zero, d.hist, d.diff, d.dea};
        const auto bars = engine::visible_fit_bars(x, kBars);
        engine::set_all_axis_windows(view, static_cast<double>(bars->left), static_cast<double>(bars->right), false, in);
        view.x = x;
        scene.view = &view;
        scene.times = d.times;
        using chart::LineStyle;
        using chart::SeriesEntry;
        auto& s = scene.series;
        s.push_back(SeriesEntry::make_candles(
            "price", {d.open, d.high, d.low, d.close, &d.i_high, &d.i_low}, chart::candle_style()));
        s.push_back(SeriesEntry::make_line("price", d.ma10, LineStyle{QColor("#ffff00"), 1}, {}, &d.i_ma10));
        s.push_back(SeriesEntry::make_line("price", d.ma20, LineStyle{QColor("#00d15a"), 1}, {}, &d.i_ma20));
        s.push_back(SeriesEntry::make_line("price", d.ma60, LineStyle{QColor("#ff00ce"), 2}, {}, &d.i_ma60));
        s.push_back(SeriesEntry::make_line("price", d.ma120, LineStyle{QColor("#9944ff"), 1}, {}, &d.i_ma120));
        s.push_back(SeriesEntry::make_line("price", d.equity, LineStyle{QColor("#ff8f3c"), 1}, "equity", &d.i_equity));
        s.push_back(SeriesEntry::make_bars("volume", {d.open, d.close, d.volume, 0.0, &d.i_volume, &d.volume_rising}, chart::volume_style()));
        s.push_back(
            SeriesEntry::make_line("volume", d.position, LineStyle{QColor("#ffffff"), 1}, "position", &d.i_position));
        s.push_back(SeriesEntry::make_bars("macd", {d.zero, d.hist, d.hist, 0.0, &d.i_hist, &d.hist_rising}, chart::volume_style()));
        s.push_back(SeriesEntry::make_line("macd", d.diff, LineStyle{QColor("#ffffff"), 1}, {}, &d.i_diff));
        s.push_back(SeriesEntry::make_line("macd", d.dea, LineStyle{QColor("#ffff00"), 1}, {}, &d.i_dea));
    }

    void repaint() {
        QPainter p(&image);
        renderer.paint(p, QRectF(0, 0, kWidth, kHeight), scene);
        p.end();
    }
};

void BM_RepaintMillionBars2000Visible(benchmark::State& state) {
    const double n = static_cast<double>(kBars);
    Chart chart(engine::XRange{n - 2000.0 - 0.5, n - 0.5});
    for (auto _ : state) {
        chart.repaint();
        benchmark::DoNotOptimize(chart.image.constBits());
    }
}
BENCHMARK(BM_RepaintMillionBars2000Visible)->Unit(benchmark::kMillisecond);

void BM_RepaintMillionBarsAllVisible(benchmark::State& state) {
    Chart chart(engine::x_limits(kBars));
    for (auto _ : state) {
        chart.repaint();
        benchmark::DoNotOptimize(chart.image.constBits());
    }
}
BENCHMARK(BM_RepaintMillionBarsAllVisible)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orrery::bench::run_with_qt<QGuiApplication>(argc, argv); }
