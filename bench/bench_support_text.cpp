// Time parsing and formatting, float repr and fixed formats: the per-row costs of loading and
// writing millions of bars.
#include "orrery/support/naive_time.h"
#include "orrery/support/pytext.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using orrery::support::NaiveTime;

std::vector<NaiveTime> sample_times(size_t n) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int64_t> minutes(-10'000'000, 40'000'000);
    std::vector<NaiveTime> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(NaiveTime::from_nanos(minutes(rng) * NaiveTime::kNanosPerMinute));
    }
    return out;
}

std::vector<double> sample_doubles(size_t n) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    std::uniform_int_distribution<int> exponent(-6, 8);
    std::vector<double> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        double x = mantissa(rng);
        for (int e = exponent(rng); e > 0; --e) x *= 10;
        for (int e = exponent(rng); e < 0; ++e) x /= 10;
        out.push_back(i % 3 == 0 ? -x : x);
    }
    return out;
}

// Prices as bars carry them: whole ticks of a few thousand.
std::vector<double> sample_prices(size_t n) {
    std::mt19937_64 rng(13);
    std::uniform_int_distribution<int> ticks(2000, 80000);
    std::vector<double> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(ticks(rng) * 0.5);
    return out;
}

constexpr size_t kSample = 4096;

void BM_ParseDatetime(benchmark::State& state) {
    std::vector<std::string> texts;
    for (NaiveTime t : sample_times(kSample)) texts.push_back(t.to_string());
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(NaiveTime::parse_datetime(texts[i++ % kSample]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseDatetime);

void BM_ParseLenient(benchmark::State& state) {
    std::vector<std::string> texts;
    for (NaiveTime t : sample_times(kSample)) {
        std::string s = t.to_string();
        s[10] = 'T';
        texts.push_back(s + ".250");
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(NaiveTime::parse(texts[i++ % kSample]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseLenient);

void BM_FormatDatetime(benchmark::State& state) {
    const std::vector<NaiveTime> times = sample_times(kSample);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(times[i++ % kSample].to_string());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatDatetime);

void BM_PyRepr(benchmark::State& state) {
    const std::vector<double> values = sample_doubles(kSample);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(orrery::support::py_repr(values[i++ % kSample]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PyRepr);

void BM_PyReprPrices(benchmark::State& state) {
    const std::vector<double> values = sample_prices(kSample);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(orrery::support::py_repr(values[i++ % kSample]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PyReprPrices);

void BM_PyFormatFixed(benchmark::State& state) {
    const std::vector<double> values = sample_doubles(kSample);
    const int decimals = static_cast<int>(state.range(0));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(orrery::support::py_format_fixed(values[i++ % kSample], decimals));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PyFormatFixed)->Arg(2)->Arg(6);

void BM_PyFormatGrouped(benchmark::State& state) {
    const std::vector<double> values = sample_doubles(kSample);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(orrery::support::py_format_grouped(values[i++ % kSample], 2));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PyFormatGrouped);

}  // namespace
