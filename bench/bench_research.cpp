// The research core's hot paths, each on a fresh ledger database in a temporary installation.
//
//   BM_BookCellsInBatch     10,000 cells written through 记一格 inside 攒批, flushed every 200 cells
//                           (target: under 2 s)
//   BM_RunBatchBooking      the batch loop over 100 strategies × 100 symbols with a one-cell runner
//                           that returns at once: 10,000 cells, each with its two sibling books
//   BM_AssembleMatrix/N     the matrix of 50 strategies × 40 symbols from a ledger holding 3 segments
//                           × 3 slippage books × 2 versions of them (36,000 records); N = 1 assembles
//                           one segment's book, N = 3 all three in turn (target: under 100 ms)
//   BM_RunCells/W           the batch loop with the default one-cell runner on 15 years of daily bars
//                           (built-in strategies, bars held in memory), 8 strategies × 24 symbols, W
//                           cells computed at once; items per second are cells per second
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/market/products.h"
#include "orrery/research/matrix.h"
#include "orrery/research/runner.h"
#include "orrery/research/store.h"
#include "orrery/support/install_root.h"

namespace {

namespace fs = std::filesystem;
using namespace orrery::research;
using orrery::support::NaiveTime;

class Installation {
public:
    Installation() {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("orrery-bench-research-" + std::to_string(rd()));
        fs::create_directories(root_ / "runtime");
        ::setenv("OR_PROJECT_DIR", root_.c_str(), 1);
        ::unsetenv("OR_REPLAY_SANDBOX_DIR");
        orrery::support::reset_process_state();
    }
    ~Installation() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path fresh_ledger() {
        const fs::path file = root_ / ("ledger-" + std::to_string(++count_) + ".sqlite3");
        return file;
    }

private:
    fs::path root_;
    int count_ = 0;
};

std::vector<std::string> names(const char* prefix, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

// Symbols spread over every sector: roots of the sector table with a registered multiplier,
// followed by "9999".
std::vector<std::string> symbols(int n) {
    std::vector<std::string> out;
    for (const auto& [sector, roots] : 品种板块) {
        for (std::string_view root : roots) {
            const bool registered = orrery::market::table_lookup(orrery::market::CONTRACT_MULTIPLIERS, root).has_value();
            if (registered && static_cast<int>(out.size()) < n) out.push_back(std::string(root) + "9999");
        }
    }
    return out;
}

格子 cell_of(const std::string& strategy, const std::string& symbol, double value) {
    格子 cell;
    cell.策略id = strategy;
    cell.品种 = symbol;
    cell.周期 = "1交易日";
    cell.收益率 = value;
    cell.最大回撤 = 0.05 + value / 10.0;
    cell.笔数 = 40;
    cell.胜率 = 0.5;
    cell.稳定度 = 0.8;
    cell.数据起点 = "2010-01-04";
    cell.数据终点 = "2024-12-31";
    return cell;
}

void BM_BookCellsInBatch(benchmark::State& state) {
    Installation installation;
    const std::vector<std::string> strategies = names("strategy_", 100);
    const std::vector<std::string> markets = names("SYM", 100);
    for (auto _ : state) {
        state.PauseTiming();
        账本 ledger(installation.fresh_ledger());
        state.ResumeTiming();
        ledger.攒批([&](账本& book) {
            int written = 0;
            for (const std::string& s : strategies) {
                for (const std::string& m : markets) {
                    格子 cell = cell_of(s, m, 0.01 * (written % 37));
                    book.记一格(cell);
                    if (++written % 200 == 0) book.落盘();
                }
            }
        });
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_BookCellsInBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunBatchBooking(benchmark::State& state) {
    Installation installation;
    跑批任务 task;
    task.策略ids = names("strategy_", 100);
    task.品种们 = names("SYM", 100);
    跑批选项 options;
    options.跑一格 = [](const std::string& s, const std::string& m, const 跑批任务&, 行情缓存&) {
        格子 cell = cell_of(s, m, 0.1);
        for (int ticks : {1, 2}) {
            格子 sibling = cell;
            sibling.滑点 = ticks;
            cell.兄弟格.push_back(sibling);
        }
        return cell;
    };
    for (auto _ : state) {
        state.PauseTiming();
        账本 ledger(installation.fresh_ledger());
        state.ResumeTiming();
        benchmark::DoNotOptimize(跑(task, ledger, options));
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_RunBatchBooking)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AssembleMatrix(benchmark::State& state) {
    Installation installation;
    账本 ledger(installation.fresh_ledger());
    const std::vector<std::string> strategies = names("strategy_", 50);
    const std::vector<std::string> markets = symbols(40);
    const char* segments[] = {"研究", "验证", "全量"};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> figure(-0.2, 0.6);
    ledger.攒批([&](账本& book) {
        for (const char* segment : segments) {
            for (int ticks = 0; ticks < 3; ++ticks) {
                for (const char* version : {"v1", "v2"}) {
                    for (const std::string& s : strategies) {
                        for (const std::string& m : markets) {
                            格子 cell = cell_of(s, m, figure(rng));
                            cell.段 = segment;
                            cell.滑点 = ticks;
                            cell.版本 = version;
                            book.记一格(cell);
                        }
                    }
                }
            }
        }
    });
    std::vector<orrery::Json> listing;
    for (std::size_t i = 0; i < strategies.size(); ++i) {
        listing.push_back(orrery::Json{{"id", strategies[i]}, {"名字", strategies[i]}, {"分组", "族" + std::to_string(i % 7) + "·组"}});
    }
    const int books = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int b = 0; b < books; ++b) {
            const 矩阵 matrix = 组装(listing, markets, "1交易日", ledger, 0, segments[b]);
            benchmark::DoNotOptimize(matrix.总格子());
        }
    }
    state.SetItemsProcessed(state.iterations() * books * 2'000);
}
BENCHMARK(BM_AssembleMatrix)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// 15 years of daily bars of a symbol, swinging enough for the built-ins to trade.
orrery::frame::BarFrame daily_bars(const std::string& symbol, int seed) {
    std::vector<NaiveTime> times;
    std::vector<double> open, high, low, close;
    std::mt19937 rng(static_cast<unsigned>(seed));
    std::normal_distribution<double> step(0.0, 25.0);
    double price = 3000.0;
    for (NaiveTime day = NaiveTime::parse_date("2010-01-01"); day <= NaiveTime::parse_date("2024-12-31");
         day = day.add_days(1)) {
        if (day.weekday() >= 5) continue;
        const double next = std::max(100.0, std::round(price + step(rng)));
        times.push_back(day);
        open.push_back(price);
        close.push_back(next);
        high.push_back(std::max(price, next) + 10.0);
        low.push_back(std::min(price, next) - 10.0);
        price = next;
    }
    orrery::frame::BarFrame df;
    const std::size_t n = times.size();
    df.set_times(std::move(times));
    df.set_numbers("open", std::move(open));
    df.set_numbers("high", std::move(high));
    df.set_numbers("low", std::move(low));
    df.set_numbers("close", std::move(close));
    df.set_numbers("volume", std::vector<double>(n, 1000.0));
    df.set_numbers("position", std::vector<double>(n, 5000.0));
    df.set_texts("symbol", std::vector<std::string>(n, symbol));
    return df;
}

void BM_RunCells(benchmark::State& state) {
    Installation installation;
    跑批任务 task;
    task.策略ids = {"turtle_breakout", "turtle_close20_reversal", "candle_color_test", "pullback_ma",
                   "volume_position_pullback", "vp_pullback_standard", "deep_pullback_reconfirm",
                   "pullback_quality_score"};
    task.品种们 = symbols(24);
    task.重跑 = true;
    std::map<std::string, orrery::frame::BarFrame> bars;
    for (std::size_t i = 0; i < task.品种们.size(); ++i) bars[task.品种们[i]] = daily_bars(task.品种们[i], static_cast<int>(i));
    跑批选项 options;
    options.并行 = static_cast<int>(state.range(0));
    options.加载行情 = [&](std::string_view symbol, std::string_view, std::optional<double>) {
        return bars.at(std::string(symbol));
    };
    账本 ledger(installation.fresh_ledger());
    for (auto _ : state) benchmark::DoNotOptimize(跑(task, ledger, options));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(task.策略ids.size() * task.品种们.size()));
}
BENCHMARK(BM_RunCells)
    ->Arg(1)
    ->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
