// The K-line chart widget with 1,000,000 one-minute bars: a full repaint of its chart surface into a
// 1600 x 900 offscreen image with 2,000 bars in view and with every bar in view, and `plot` of the
// whole frame (moving averages, MACD, range caches, block indexes, items and the first view); and
// with 20,000 trades and two strategy lines, a repaint with trade marks in view and the overlay
// refresh after a pan.
#include "orrery/chart/kline_widget.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/naive_time.h"
#include "qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using orrery::support::NaiveTime;
namespace chart = orrery::chart;
namespace engine = orrery::chart::engine;

constexpr std::size_t kBars = 1'000'000;
constexpr int kWidth = 1600;
constexpr int kHeight = 900;

// A deterministic random walk with every column the chart draws.
const orrery::frame::BarFrame& frame() {
    static const orrery::frame::BarFrame f = [] {
        std::vector<NaiveTime> times(kBars);
        std::vector<double> open(kBars), high(kBars), low(kBars), close(kBars), volume(kBars), position(kBars);
        uint64_t seed = 0x9e3779b97f4a7c15ULL;
        double price = 5000.0;
        const NaiveTime t0 = NaiveTime::from_fields(2020, 1, 2, 9, 0);
        for (std::size_t i = 0; i < kBars; ++i) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            const double move = static_cast<double>(seed % 21) - 10.0;
            times[i] = t0.add_minutes(static_cast<int64_t>(i));
            open[i] = price;
            close[i] = price + move;
            high[i] = std::max(open[i], close[i]) + static_cast<double>(seed % 5);
            low[i] = std::min(open[i], close[i]) - static_cast<double>((seed >> 8) % 5);
            volume[i] = 1000.0 + static_cast<double>(seed % 900);
            position[i] = 200000.0 + static_cast<double>(i % 5000);
            price = close[i];
        }
        orrery::frame::BarFrame out;
        out.set_times(std::move(times));
        out.set_numbers("open", std::move(open));
        out.set_numbers("high", std::move(high));
        out.set_numbers("low", std::move(low));
        out.set_numbers("close", std::move(close));
        out.set_numbers("volume", std::move(volume));
        out.set_numbers("position", std::move(position));
        return out;
    }();
    return f;
}

// One chart with the frame plotted (and an equity line), laid out at the image size.
// Widgets go before the application object (main() below clears this one first).
std::unique_ptr<chart::KLineWidget>& plotted_chart_holder() {
    static std::unique_ptr<chart::KLineWidget> w;
    return w;
}

chart::KLineWidget& plotted_chart() {
    std::unique_ptr<chart::KLineWidget>& w = plotted_chart_holder();
    if (w) return *w;
    w = std::make_unique<chart::KLineWidget>();
    std::vector<double> equity(kBars);
    for (std::size_t i = 0; i < kBars; ++i) equity[i] = 100000.0 + static_cast<double>(i % 7919);
    w->set_equity_series(std::move(equity));
    w->graphics->resize(kWidth, kHeight);
    w->plot(frame());
    return *w;
}

void repaint_with(benchmark::State& state, double visible_bars) {
    chart::KLineWidget& w = plotted_chart();
    const double n = static_cast<double>(kBars);
    const engine::XRange x{n - visible_bars - 0.5, n + 4.5};
    w.graphics->set_x_range(x);
    for (const auto& ax : w.crosshair_axes()) w.set_axis_window(ax, x.x0 + 0.5, n - 1.0, true);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&image);
        w.graphics->paint_to(p, QRectF(0, 0, kWidth, kHeight));
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_RepaintTwoThousandVisible(benchmark::State& state) { repaint_with(state, 2000.0); }
void BM_RepaintAllVisible(benchmark::State& state) { repaint_with(state, static_cast<double>(kBars)); }

// 20,000 trades spread over the bars, each held 20 bars, long and short in turn.
std::vector<orrery::backtest::Trade> trades() {
    const auto& f = frame();
    const auto& t = f.times();
    const auto& close = f.numbers("close");
    std::vector<orrery::backtest::Trade> out;
    for (std::size_t i = 10; out.size() < 20'000 && i + 20 < kBars; i += kBars / 20'000) {
        orrery::backtest::Trade x;
        x.direction = out.size() % 2 == 0 ? "多" : "空";
        x.entry_time = t[i];
        x.entry_price = close[i];
        x.exit_time = t[i + 20];
        x.exit_price = close[i + 20];
        x.pnl = x.exit_price - x.entry_price;
        out.push_back(x);
    }
    return out;
}

std::unique_ptr<chart::KLineWidget>& trades_chart_holder() {
    static std::unique_ptr<chart::KLineWidget> w;
    return w;
}

chart::KLineWidget& trades_chart() {
    std::unique_ptr<chart::KLineWidget>& w = trades_chart_holder();
    if (w) return *w;
    w = std::make_unique<chart::KLineWidget>();
    w->graphics->resize(kWidth, kHeight);
    const auto& close = frame().numbers("close");
    std::vector<double> upper(close.size()), lower(close.size());
    for (std::size_t i = 0; i < close.size(); ++i) {
        upper[i] = close[i] + 15.0;
        lower[i] = close[i] - 15.0;
    }
    w->set_strategy_overlays(std::vector<chart::OverlayLine>{{"上", std::move(upper), "#00c8ff", 1.0, "dot"},
                                                             {"下", std::move(lower), "#00c8ff", 1.0, "dot"}});
    w->plot(frame(), trades(), QStringLiteral("custom_code@bench"));
    return *w;
}

void show_last(chart::KLineWidget& w, double visible_bars, double shift) {
    const double n = static_cast<double>(kBars) - shift;
    const engine::XRange x{n - visible_bars - 0.5, n + 4.5};
    w.graphics->set_x_range(x);
    for (const auto& ax : w.crosshair_axes()) w.set_axis_window(ax, x.x0 + 0.5, n - 1.0, true);
}

// The chart draws trade marks while at most 1,000 bars are in view; the window shows 900 (plus the
// right margin), so every trade in it is drawn.
constexpr double kTradeWindowBars = 900.0;

void BM_RepaintWithTradeMarks(benchmark::State& state) {
    chart::KLineWidget& w = trades_chart();
    show_last(w, kTradeWindowBars, 0.0);
    w.last_overlay_signature.reset();
    w.refresh_visible_overlays();
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&image);
        w.graphics->paint_to(p, QRectF(0, 0, kWidth, kHeight));
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["trade_items"] = static_cast<double>(w.trade_overlay_items.size());
}

void BM_OverlayRefreshAfterPan(benchmark::State& state) {
    chart::KLineWidget& w = trades_chart();
    double shift = 0.0;
    for (auto _ : state) {
        shift = shift >= 50'000.0 ? 0.0 : shift + 37.0;  // a pan by 37 bars
        show_last(w, kTradeWindowBars, shift);
        w.refresh_visible_overlays();
    }
    state.counters["trade_items"] = static_cast<double>(w.trade_overlay_items.size());
}

double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The first iteration is the first plot on a new widget (every column freshly allocated); the
// later ones plot the same frame again over the columns on display. Both are counted apart too.
void BM_PlotMillionBars(benchmark::State& state) {
    const orrery::frame::BarFrame& f = frame();
    chart::KLineWidget w;
    w.graphics->resize(kWidth, kHeight);
    double first_ms = 0.0;
    double first_cpu_ms = 0.0;
    double again_ms = 0.0;
    int64_t n = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = process_cpu_ms();
        w.plot(f);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (n == 0) first_cpu_ms = process_cpu_ms() - c0;
        (n++ == 0 ? first_ms : again_ms) += ms;
    }
    state.counters["first_plot_ms"] = first_ms;
    // Processor time of every thread of the program over the first plot: on a machine shared with
    // other work it varies far less than the elapsed time.
    state.counters["first_plot_cpu_ms"] = first_cpu_ms;
    if (n > 1) state.counters["replot_ms"] = again_ms / static_cast<double>(n - 1);
}

}  // namespace

BENCHMARK(BM_RepaintTwoThousandVisible)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintAllVisible)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlotMillionBars)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RepaintWithTradeMarks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayRefreshAfterPan)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return orrery::bench::run_with_qt<QApplication>(argc, argv, [] {
        plotted_chart_holder().reset();
        trades_chart_holder().reset();
    });
}
