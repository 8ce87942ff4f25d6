// Loading a canonical 1-minute CSV file into a BarFrame: about 345,000 rows of one symbol, 1,000
// trading days with a night session to 23:00, generated once by the demo data generator into a
// temporary installation.
//
//   BM_ReadCanonicalCsv      the chunked reader alone (tokenise, parse times and numbers)
//   BM_LoadCsvBars           the loader without a slice: read, merge shared times, normalise
//   BM_LoadCsvBarsFromCutoff the same from a cut-off one year before the last bar
//   BM_LoadCsvBarsSliceHit   the loader served from its slice file
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "demo_data/demo_data.h"
#include "orrery/data/csv_loader.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/install_root.h"

namespace {

namespace fs = std::filesystem;
using orrery::frame::BarFrame;
using orrery::support::NaiveTime;

constexpr const char* kSymbol = "RB9999";
constexpr int kTradingDays = 1000;

// A temporary installation holding the CSV file; removed when the program ends.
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
    }
    ~Installation() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    const fs::path& csv() const { return csv_; }
    std::size_t rows() const { return rows_; }
    NaiveTime last() const { return last_; }
    void drop_slices() const {
        std::error_code ec;
        fs::remove_all(orrery::data::csv_1m_slice_cache_dir(), ec);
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
        const BarFrame frame = orrery::data::read_canonical_csv(inst.csv());
        rows = frame.rows();
        benchmark::DoNotOptimize(frame.times().data());
    }
    report(state, rows);
}
BENCHMARK(BM_ReadCanonicalCsv)->Unit(benchmark::kMillisecond);

void BM_LoadCsvBars(benchmark::State& state) {
    const Installation& inst = installation();
    std::size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        inst.drop_slices();
        state.ResumeTiming();
        const BarFrame frame = orrery::data::load_csv_1m_bars(kSymbol);
        rows = frame.rows();
        benchmark::DoNotOptimize(frame.times().data());
    }
    if (rows != inst.rows()) state.SkipWithError("the loaded rows differ from the generated rows");
    report(state, rows);
}
BENCHMARK(BM_LoadCsvBars)->Unit(benchmark::kMillisecond);

void BM_LoadCsvBarsFromCutoff(benchmark::State& state) {
    const Installation& inst = installation();
    const NaiveTime cutoff = inst.last().add_months(-12);
    std::size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        inst.drop_slices();
        state.ResumeTiming();
        const BarFrame frame = orrery::data::load_csv_1m_bars(kSymbol, cutoff);
        rows = frame.rows();
        benchmark::DoNotOptimize(frame.times().data());
    }
    report(state, rows);
}
BENCHMARK(BM_LoadCsvBarsFromCutoff)->Unit(benchmark::kMillisecond);

void BM_LoadCsvBarsSliceHit(benchmark::State& state) {
    const Installation& inst = installation();
    inst.drop_slices();
    orrery::data::load_csv_1m_bars(kSymbol);  // writes the slice
    std::size_t rows = 0;
    for (auto _ : state) {
        const BarFrame frame = orrery::data::load_csv_1m_bars(kSymbol);
        rows = frame.rows();
        benchmark::DoNotOptimize(frame.times().data());
    }
    report(state, rows);
}
BENCHMARK(BM_LoadCsvBarsSliceHit)->Unit(benchmark::kMillisecond);

}  // namespace
