// The batch window's core with many rows: re-costing 1,000 finished results after a cost click
// (each row's event curve and figures under the new costs, without running any strategy); one step
// of the result filters (top-N by composite score after a minimum-trade gate) over 10,000 rows whose
// figures are cached; the arrays of a light redraw (400 step curves picked by final value and the
// aggregate) over a shared axis of 200,000 positions; the task list of 46 symbols x 6 periods x 40
// strategies.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orrery/batch/metrics.h"
#include "orrery/batch/records.h"
#include "orrery/batch/result_book.h"
#include "orrery/batch/task_matrix.h"
#include "orrery/market/products.h"

namespace batch = orrery::batch;
namespace bt = orrery::backtest;
using orrery::support::NaiveTime;

namespace {

// One symbol's 15-minute bars over about a year, shared by the rows' frames.
orrery::frame::BarFrame year_of_bars(const std::string& symbol, int bars) {
    orrery::frame::BarFrame df;
    std::vector<NaiveTime> times;
    std::vector<double> close;
    NaiveTime t = NaiveTime::from_fields(2025, 1, 2, 9);
    for (int i = 0; i < bars; ++i) {
        times.push_back(t);
        close.push_back(3500.0 + 50.0 * std::sin(i / 40.0));
        t = t.add_minutes(15);
    }
    df.set_texts("symbol", std::vector<std::string>(times.size(), symbol));
    df.set_times(times);
    for (const char* name : {"open", "high", "low", "close"}) df.set_numbers(name, close);
    return df;
}

// `rows` results, each with `trades` alternating long and short round trips on the bars.
batch::ResultBook book_of(int rows, int trades, int bars) {
    const char* symbols[] = {"RB9999", "NI9999", "IF9999", "L9999"};
    batch::ResultBook book;
    for (int row = 0; row < rows; ++row) {
        const std::string symbol = symbols[row % 4];
        auto result = std::make_shared<batch::BatchResult>();
        result->task = batch::BatchTask{symbol, "15", "s", "S", symbol + " 15 S"};
        result->bars = batch::share_bars(year_of_bars(symbol, bars));
        const auto& times = result->df().times();
        for (int k = 0; k < trades; ++k) {
            const std::size_t entry = static_cast<std::size_t>((k * 2 + row) % (bars - 2));
            bt::Trade t;
            t.entry_time = times[entry];
            t.exit_time = times[entry + 1];
            t.direction = k % 2 ? "多" : "空";
            t.entry_price = 3500.0;
            t.exit_price = 3500.0 + ((k * 7 + row) % 13 - 6);
            t.pnl = (t.exit_price - t.entry_price) * 10.0 * (k % 2 ? 1 : -1);
            result->result.trades.push_back(t);
        }
        book.add(row, result);
    }
    return book;
}

void BM_RecostThousandResults(benchmark::State& state) {
    batch::ResultBook book = book_of(1000, 60, 500);
    std::vector<int> rows;
    for (const auto& [row, _] : book.results()) rows.push_back(row);
    int ticks = 0;
    for (auto _ : state) {
        ticks = ticks == 1 ? 2 : 1;
        book.set_cost({ticks, 1.5});
        for (int row : rows) {
            benchmark::DoNotOptimize(book.curve(row));
            benchmark::DoNotOptimize(book.metrics(row));
        }
        benchmark::DoNotOptimize(book.axis());
    }
}
BENCHMARK(BM_RecostThousandResults)->Unit(benchmark::kMillisecond);

void BM_SliderStepTenThousandRows(benchmark::State& state) {
    batch::ResultBook book = book_of(10000, 12, 60);
    std::vector<int> rows;
    for (const auto& [row, _] : book.results()) {
        rows.push_back(row);
        book.metrics(row);  // the figures are cached before any slider moves
    }
    int position = 400;
    for (auto _ : state) {
        position = position == 400 ? 600 : 400;
        const auto topn = batch::current_topn(rows.size(), position);
        const auto passing = book.filter_rows(rows, topn, 5);
        const auto label = batch::filter_count_label(passing.size(), topn, 5, rows.size());
        benchmark::DoNotOptimize(passing);
        benchmark::DoNotOptimize(label);
    }
}
BENCHMARK(BM_SliderStepTenThousandRows)->Unit(benchmark::kMillisecond);

void BM_LightRedrawArrays(benchmark::State& state) {
    // 1,000 rows of 200 points each on one axis of 200,000 positions.
    std::map<int, batch::EventCurve> curves;
    std::vector<int> rows;
    const NaiveTime start = NaiveTime::from_fields(2020, 1, 2, 9);
    for (int row = 0; row < 1000; ++row) {
        batch::EventCurve curve;
        for (int k = 0; k < 200; ++k) {
            curve.times.push_back(start.add_minutes((static_cast<int64_t>(k) * 1000 + row) % 200000));
            curve.values.push_back(static_cast<double>((k * 31 + row * 17) % 997) - 400.0);
        }
        std::sort(curve.times.begin(), curve.times.end());
        curves[row] = std::move(curve);
        rows.push_back(row);
    }
    const auto axis = batch::build_shared_axis(curves);
    for (auto _ : state) {
        const auto plan = batch::plan_drawn_rows(*axis, rows);
        for (int row : plan.drawn) benchmark::DoNotOptimize(batch::row_step_xy(*axis, row));
        benchmark::DoNotOptimize(batch::aggregate_on_axis(*axis, plan.drawable));
    }
    state.counters["axis"] = static_cast<double>(axis->all_ns.size());
}
BENCHMARK(BM_LightRedrawArrays)->Unit(benchmark::kMillisecond);

void BM_TaskMatrix11040(benchmark::State& state) {
    std::vector<std::string> symbols(orrery::market::LIQUID_SYMBOLS.begin(), orrery::market::LIQUID_SYMBOLS.end());
    std::vector<std::string> periods(orrery::market::PERIODS.begin(), orrery::market::PERIODS.end());
    std::vector<batch::StrategyPair> strategies;
    for (int i = 0; i < 40; ++i) strategies.emplace_back("s" + std::to_string(i), "策略" + std::to_string(i));
    for (auto _ : state) {
        const auto tasks = batch::build_task_matrix(symbols, periods, strategies);
        benchmark::DoNotOptimize(tasks);
    }
}
BENCHMARK(BM_TaskMatrix11040)->Unit(benchmark::kMillisecond);

}  // namespace
