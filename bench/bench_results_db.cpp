// Saving a backtest run into the results database: 10,000 trades and 300,000 equity points, stored
// in one transaction together with the run row and its research score, into a fresh file each time.
//
//   BM_SaveRun            the whole save, reported as rows per second (trades + equity points)
//   BM_SaveRunReplacing   the same save replacing the previous copy of the same identity
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "orrery/backtest/database.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/install_root.h"
#include "orrery/support/paths.h"

namespace {

namespace fs = std::filesystem;
using orrery::backtest::BacktestResult;
using orrery::backtest::Trade;
using orrery::support::NaiveTime;

constexpr int kTrades = 10'000;
constexpr int kPoints = 300'000;

// A temporary installation whose database folder receives the results file; removed at the end.
class Installation {
public:
    Installation() {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("orrery-bench-results-db-" + std::to_string(rd()));
        fs::create_directories(root_ / "runtime");
        ::setenv("OR_PROJECT_DIR", root_.c_str(), 1);
        ::unsetenv("OR_REPLAY_SANDBOX_DIR");
        orrery::support::reset_process_state();
    }
    ~Installation() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void drop_database() const {
        std::error_code ec;
        fs::remove(orrery::support::paths().BACKTEST_DB_PATH, ec);
    }

private:
    fs::path root_;
};

// 300,000 one-minute bars with an equity point each and 10,000 round trips spread over them.
struct Run {
    orrery::frame::BarFrame df;
    BacktestResult result;

    Run() {
        std::mt19937_64 rng(20260101);
        std::normal_distribution<double> move(0.0, 40.0);
        const NaiveTime first = NaiveTime::from_fields(2020, 1, 2, 9, 0);
        std::vector<NaiveTime> times;
        times.reserve(kPoints);
        result.equity.index.reserve(kPoints);
        result.equity.values.reserve(kPoints);
        double equity = 500000.0;
        for (int i = 0; i < kPoints; ++i) {
            times.push_back(first.add_minutes(i));
            result.equity.index.push_back(times.back());
            result.equity.values.push_back(equity);
            if (i % (kPoints / kTrades) == kPoints / kTrades - 1) {
                const double pnl = move(rng);
                equity += pnl;
                Trade trade;
                trade.entry_time = times[static_cast<std::size_t>(i - 20)];
                trade.exit_time = times.back();
                trade.direction = (i / 30) % 2 == 0 ? "多" : "空";
                trade.entry_price = 3500.0 + static_cast<double>(i % 300);
                trade.exit_price = trade.entry_price + pnl / 10.0;
                trade.pnl = pnl;
                trade.bars = 20;
                trade.reason = "止盈";
                trade.entry_reason = "突破";
                trade.signal_time = trade.entry_time;
                trade.signal_price = trade.entry_price;
                result.trades.push_back(trade);
            }
        }
        df.set_times(std::move(times));
        result.strategy_name = "海龟突破";
    }
};

const Installation& installation() {
    static const Installation instance;
    return instance;
}

const Run& run() {
    static const Run instance;
    return instance;
}

std::string save(const Run& run) {
    return orrery::backtest::save_backtest_result({.symbol = "RB9999",
                                                   .symbol_name = "螺纹钢主连",
                                                   .period = "1",
                                                   .strategy_id = "turtle_breakout",
                                                   .strategy_name = "海龟突破",
                                                   .parameters = {{"window", 20}, {"atr", 2.5}},
                                                   .df = run.df,
                                                   .result = run.result,
                                                   .equity_points = std::nullopt});
}

void BM_SaveRun(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        installation().drop_database();
        orrery::backtest::ensure_backtest_database();
        state.ResumeTiming();
        benchmark::DoNotOptimize(save(run()));
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * (kTrades + kPoints),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SaveRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveRunReplacing(benchmark::State& state) {
    installation().drop_database();
    save(run());
    for (auto _ : state) benchmark::DoNotOptimize(save(run()));
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * (kTrades + kPoints),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SaveRunReplacing)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
