// Loading a canonical 1-minute CSV file into a BarFrame: about 345,000 rows of one symbol, 1,000
// trading days with a night session to 23:00, generated once by the demo data generator into a
// temporary installation whose 1-minute market-history database holds the last 20 trading days
// (the recent stretch a data pack brings; the older years come from the CSV file).
//
//   BM_ReadCanonicalCsv       the reader alone (tokenise, parse times and numbers, join the pieces)
//   BM_LoadCsvBars            the first load of the file on an empty slice cache: read, merge
//                             shared times, normalise (the slice is written in the background,
//                             after the rows are returned)
//   BM_LoadCsvBarsFromCutoff  the same from a cut-off one year before the last bar
//   BM_LoadCsvBarsSliceHit    the loader served from its slice file
//   BM_LoadMarketDataFirstYear the full first load of one year of 1-minute bars in a fresh process
//                             state on an empty slice cache: load_market_data(symbol, "1",
//                             years = 1): year cut-off, database rows, the CSV's first-bar probe,
//                             the CSV from the cut-off, the merge, realtime bars, de-duplication
//
// The readers run on several threads, so the figures that count are elapsed times (UseRealTime);
// tools/bench/pandas_baseline.py sets them against pandas' processor time, which for pandas' one
// thread is never more than its elapsed time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "demo_data/demo_data.h"
#include "orrery/support/paths.h"
#include "orrery/marketdata/csv_loader.h"
#include "orrery/marketdata/csv_slice_cache.h"
#include "orrery/marketdata/market_data.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/install_root.h"
#include "orrery/trading/runtime_env.h"

namespace {

namespace fs = std::filesystem;
using orrery::frame::BarFrame;
using orrery::support::NaiveTime;

constexpr const char* kSymbol = "RB9999";
constexpr int kTradingDays = 1000;
constexpr int kDatabaseDays = 20;

// A clock standing a day after the last bar, so that no bar counts as lying in the future.
class AfterTheData final : public orrery::support::Clock {
public:
    explicit AfterTheData(NaiveTime now) : now_(now) {}
    NaiveTime now() const override { return now_; }

private:
    NaiveTime now_;
};

// A temporary installation holding the CSV file and the database; removed when the program ends.
class Installation {
public:
    Installation() {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("orrery-bench-csv-" + std::to_string(rd()));
        fs::create_directories(root_ / "runtime");
        fs::create_directories(root_ / "1m-整理后");
        ::setenv("OR_PROJECT_DIR", root_.c_str(), 1);
        ::setenv("OR_DATA_1M_DIR", (root_ / "1m-整理后").c_str(), 1);
        ::unsetenv("OR_REPLAY_SANDBOX_DIR");
        orrery::support::reset_process_state();

        const orrery::demo::SeriesSpec* spec = orrery::demo::find_series(kSymbol);
        const auto days = orrery::demo::trading_days_ending(NaiveTime::from_fields(2026, 12, 11), kTradingDays);
        const BarFrame bars = orrery::demo::generate_minute_bars(*spec, days);
        rows_ = bars.rows();
        last_ = bars.times().back();
        csv_ = root_ / "1m-整理后" / (std::string(kSymbol) + ".csv");
        orrery::support::write_file_atomic(csv_, orrery::demo::canonical_csv(bars));

        const std::vector<NaiveTime> recent(days.end() - kDatabaseDays, days.end());
        const fs::path db = orrery::support::paths().MARKET_1M_DB_PATH;
        fs::create_directories(db.parent_path());
        orrery::demo::write_market_table(db, "market_bars_1m", {orrery::demo::generate_minute_bars(*spec, recent)});

        auto clock = std::make_shared<AfterTheData>(last_.add_days(1));
        orrery::trading::runtime_env::update([&](orrery::trading::RuntimeEnv& env) { env.clock = clock; });
    }
    ~Installation() {
        orrery::marketdata::wait_for_csv_slice_writes();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    const fs::path& csv() const { return csv_; }
    std::size_t rows() const { return rows_; }
    NaiveTime last() const { return last_; }
    void drop_slices() const {
        orrery::marketdata::wait_for_csv_slice_writes();
        std::error_code ec;
        fs::remove_all(orrery::marketdata::csv_1m_slice_cache_dir(), ec);
    }

private:
    fs::path root_;
    fs::path csv_;
    std::size_t rows_ = 0;
    NaiveTime last_;
};

const Installation& installation() {
    static const Installation inst;
    return inst;
}

void report(benchmark::State& state, std::size_t rows) {
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(installation().csv())) / (1024.0 * 1024.0);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rows));
}

void BM_ReadCanonicalCsv(benchmark::State& state) {
    const Installation& inst = installation();
    std::size_t rows = 0;
    for (auto _ : state) {
        const BarFrame frame = orrery::marketdata::read_canonical_csv(inst.csv());
        rows = frame.rows();
        benchmark::DoNotOptimize(frame.times().data());
    }
    report(state, rows);
}
BENCHMARK(BM_ReadCanonicalCsv)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadCsvBars(benchmark::State& state) {
    const Installation& inst = installation();
    std::size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        inst.drop_slices();
        state.ResumeTiming();
        const BarFrame frame = orrery::marketdata::load_csv_1m_bars(kSymbol);
        rows = frame.rows();
        benchmark::DoNotOptimize(frame.times().data());
    }
    if (rows != inst.rows()) state.SkipWithError("the loaded rows differ from the generated rows");
    report(state, rows);
}
BENCHMARK(BM_LoadCsvBars)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadCsvBarsFromCutoff(benchmark::State& state) {
    const Installation& inst = installation();
    const NaiveTime cutoff = inst.last().add_months(-12);
    std::size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        inst.drop_slices();
        state.ResumeTiming();
        const BarFrame frame = orrery::marketdata::load_csv_1m_bars(kSymbol, cutoff);
        rows = frame.rows();
        benchmark::DoNotOptimize(frame.times().data());
    }
    report(state, rows);
}
BENCHMARK(BM_LoadCsvBarsFromCutoff)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadCsvBarsSliceHit(benchmark::State& state) {
    const Installation& inst = installation();
    inst.drop_slices();
    orrery::marketdata::load_csv_1m_bars(kSymbol);  // writes the slice
    orrery::marketdata::wait_for_csv_slice_writes();
    std::size_t rows = 0;
    for (auto _ : state) {
        const BarFrame frame = orrery::marketdata::load_csv_1m_bars(kSymbol);
        rows = frame.rows();
        benchmark::DoNotOptimize(frame.times().data());
    }
    report(state, rows);
}
BENCHMARK(BM_LoadCsvBarsSliceHit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadMarketDataFirstYear(benchmark::State& state) {
    const Installation& inst = installation();
    std::size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        inst.drop_slices();
        orrery::support::reset_process_state();  // the caches of a fresh process: first-bar probe included
        state.ResumeTiming();
        const BarFrame frame = orrery::marketdata::load_market_data(kSymbol, "1", {}, 1.0);
        rows = frame.rows();
        benchmark::DoNotOptimize(frame.times().data());
    }
    if (rows == 0 || rows >= inst.rows()) state.SkipWithError("one year of bars was not loaded");
    report(state, rows);
}
BENCHMARK(BM_LoadMarketDataFirstYear)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
