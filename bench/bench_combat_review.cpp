// The combat review: one review over 140,000 one-minute bars with 200 real fills (the strategy run
// left out: its trades are handed in), with the fills from memory and from a trading database;
// a paint of the compare chart over 140,000 bars; an overlay of 30 segments of 140,000 bars.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "demo_data/fake_trading_daemon.h"
#include "orrery/backtest/engine.h"
#include "orrery/combat/verdict.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/ui/combat_review/compare_chart.h"
#include "orrery/ui/combat_review/overlay_chart.h"
#include "orrery/ui/combat_review/table_cells.h"

namespace {

using namespace orrery;
using support::NaiveTime;

constexpr int kBars = 140'000;
constexpr int kRoundTrips = 100;  // 200 fills

// The application object lives until the process ends (never destroyed after the other statics).
void ensure_app() {
    static QApplication* app = nullptr;
    if (app != nullptr) return;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "bench_combat_review";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
}

const NaiveTime kStart = NaiveTime::from_fields(2026, 1, 5, 9);

// A random walk of RB closes on consecutive minutes.
const frame::BarFrame& bars() {
    static const frame::BarFrame frame = [] {
        std::vector<NaiveTime> times(kBars);
        std::vector<double> closes(kBars);
        double price = 3500.0;
        unsigned state = 12345;
        for (int i = 0; i < kBars; ++i) {
            state = state * 1103515245u + 12345u;
            price += static_cast<double>((state >> 16) % 5) - 2.0;
            times[static_cast<std::size_t>(i)] = kStart.add_minutes(i);
            closes[static_cast<std::size_t>(i)] = price;
        }
        frame::BarFrame df;
        df.set_times(std::move(times));
        df.set_numbers("close", std::move(closes));
        df.set_texts("symbol", std::vector<std::string>(kBars, "RB9999"));
        df.set_attribute("period", std::string("1"));
        return df;
    }();
    return frame;
}

// Theoretical round trips over the last part of the bars, and the real fills that followed them a
// minute later and a tick worse.
std::vector<backtest::Trade> trades() {
    std::vector<backtest::Trade> out;
    const auto& closes = bars().numbers("close");
    for (int k = 0; k < kRoundTrips; ++k) {
        const int entry = 40'000 + k * 900;
        backtest::Trade t;
        t.direction = k % 2 == 0 ? "多" : "空";
        t.entry_time = kStart.add_minutes(entry);
        t.entry_price = closes[static_cast<std::size_t>(entry)];
        t.exit_time = kStart.add_minutes(entry + 600);
        t.exit_price = closes[static_cast<std::size_t>(entry + 600)];
        out.push_back(t);
    }
    return out;
}

std::vector<combat::CombatFill> fills() {
    std::vector<combat::CombatFill> out;
    for (const backtest::Trade& t : trades()) {
        const bool buy = t.direction == "多";
        out.push_back({t.entry_time.add_minutes(1).to_string(), "rb2605", buy ? "BUY" : "SELL", "OPEN",
                       t.entry_price + (buy ? 1 : -1), 1});
        out.push_back({t.exit_time.add_minutes(1).to_string(), "rb2605", buy ? "SELL" : "BUY", "CLOSE",
                       t.exit_price + (buy ? -1 : 1), 1});
    }
    return out;
}

const combat::CombatSegment kSegment{"turtle_breakout|RB9999|1", "turtle_breakout", "RB9999", "1",
                                     "", "", 2 * kRoundTrips, true, "海龟突破策略"};

combat::ReviewSources memory_sources() {
    return {[f = fills()](const std::string&) { return f; },
            [t = trades()](const combat::CombatSegment&, const frame::BarFrame&) {
                backtest::BacktestResult result;
                result.trades = t;
                return result;
            }};
}

void BM_ReviewFillsFromMemory(benchmark::State& state) {
    const frame::BarFrame& df = bars();
    const combat::ReviewSources sources = memory_sources();
    for (auto _ : state) {
        combat::ReviewResult r = combat::build_review(kSegment, df, sources);
        benchmark::DoNotOptimize(r.matched);
    }
}
BENCHMARK(BM_ReviewFillsFromMemory)->Unit(benchmark::kMillisecond);

// The same review with the fills read from a trading database (connection, attribution pass, query).
void BM_ReviewFillsFromTradingDatabase(benchmark::State& state) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "orrery-bench-combat";
    std::filesystem::remove_all(folder);
    const combat::StorePaths paths{folder / "trading.sqlite3", folder / "state.json"};
    {
        demo::FakeTradingDaemon daemon(paths.trading_db);
        int id = 0;
        for (const combat::CombatFill& f : fills()) {
            daemon.add_fill({.created_at = f.time, .symbol = f.symbol, .direction = f.direction, .offset = f.offset,
                             .price = f.price, .task_key = kSegment.task_key, .trade_id = "t" + std::to_string(++id)});
        }
    }
    combat::ReviewSources sources = memory_sources();
    sources.load_fills = [paths](const std::string& key) { return combat::load_fills(key, paths); };
    const frame::BarFrame& df = bars();
    for (auto _ : state) {
        combat::ReviewResult r = combat::build_review(kSegment, df, sources);
        benchmark::DoNotOptimize(r.matched);
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReviewFillsFromTradingDatabase)->Unit(benchmark::kMillisecond);

// A curve over every one of the 140,000 bars.
std::shared_ptr<const combat::EquityCurve> full_curve(double scale) {
    auto curve = std::make_shared<combat::EquityCurve>();
    curve->times = bars().times();
    const auto& closes = bars().numbers("close");
    curve->equity.resize(closes.size());
    for (std::size_t i = 0; i < closes.size(); ++i) curve->equity[i] = (closes[i] - closes[0]) * scale;
    return curve;
}

void BM_ComparePaint140kBars(benchmark::State& state) {
    ensure_app();
    ui::combat_review::CompareChart chart;
    chart.resize(900, 400);
    chart.set_data(full_curve(10.0), full_curve(9.5));
    QImage image(900, 400, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        chart.render(&image);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ComparePaint140kBars)->Unit(benchmark::kMillisecond);

void BM_CompareSetData140kBars(benchmark::State& state) {
    ensure_app();
    ui::combat_review::CompareChart chart;
    const auto real = full_curve(10.0);
    const auto theory = full_curve(9.5);
    for (auto _ : state) chart.set_data(real, theory);
}
BENCHMARK(BM_CompareSetData140kBars)->Unit(benchmark::kMillisecond);

std::vector<ui::combat_review::OverlaySeries> thirty_series() {
    std::vector<ui::combat_review::OverlaySeries> series;
    for (int k = 0; k < 30; ++k) {
        series.push_back({QStringLiteral("RB"), full_curve(1.0 + k * 0.1), 35000.0,
                          QColor(QString::fromLatin1(ui::combat_review::OVERLAY_COLORS[static_cast<std::size_t>(k) % 6]))});
    }
    return series;
}

// Handing 30 segments the overlay has not seen (their value range read over every point) and painting.
void BM_Overlay30NewSegments(benchmark::State& state) {
    ensure_app();
    ui::combat_review::OverlayChart chart;
    chart.resize(1500, 300);
    const std::vector<ui::combat_review::OverlaySeries> sets[2] = {thirty_series(), thirty_series()};
    QImage image(1500, 300, QImage::Format_ARGB32_Premultiplied);
    std::size_t turn = 0;
    for (auto _ : state) {
        chart.set_series(sets[turn++ % 2]);  // the other set was dropped by the last call
        chart.render(&image);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Overlay30NewSegments)->Unit(benchmark::kMillisecond);

// The same 30 segments handed over again (as when another review arrives) and painted.
void BM_Overlay30SegmentsAgain(benchmark::State& state) {
    ensure_app();
    ui::combat_review::OverlayChart chart;
    chart.resize(1500, 300);
    const std::vector<ui::combat_review::OverlaySeries> series = thirty_series();
    chart.set_series(series);
    QImage image(1500, 300, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        chart.set_series(series);
        chart.render(&image);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Overlay30SegmentsAgain)->Unit(benchmark::kMillisecond);

void BM_OverlayPaint30Segments(benchmark::State& state) {
    ensure_app();
    ui::combat_review::OverlayChart chart;
    chart.resize(1500, 300);
    chart.set_series(thirty_series());
    QImage image(1500, 300, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        chart.render(&image);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OverlayPaint30Segments)->Unit(benchmark::kMillisecond);

}  // namespace
