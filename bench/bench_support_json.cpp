// Python-compatible JSON: writing and reading a large trade record, as the state and result files
// of a long backtest hold it, and the binary payload format beside it.
#include "orrery/support/binary_io.h"
#include "orrery/support/pyjson.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace {

using orrery::Json;
using namespace orrery::support;

// 10,000 trade-like objects with Chinese keys and values, floats of trading magnitudes.
Json sample_record(int trades) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> price(2000.0, 80000.0);
    std::uniform_real_distribution<double> pnl(-5000.0, 5000.0);
    const char* symbols[] = {"RB2410", "螺纹钢主连", "IF2409", "沪铜L9999"};
    const char* reasons[] = {"止损", "止盈", "信号反转", "收盘平仓"};
    Json list = Json::array();
    for (int k = 0; k < trades; ++k) {
        Json t = Json::object();
        t["序号"] = k + 1;
        t["合约"] = symbols[k % 4];
        t["方向"] = k % 2 ? "多" : "空";
        t["开仓时间"] = fmt::format("2024-06-{:02d} 09:{:02d}:00", k % 28 + 1, k % 60);
        t["开仓价"] = price(rng);
        t["平仓价"] = price(rng);
        t["盈亏"] = pnl(rng);
        t["手数"] = static_cast<int>(rng() % 10) + 1;
        t["原因"] = reasons[k % 4];
        t["标签"] = Json::array({"趋势", "突破"});
        list.push_back(std::move(t));
    }
    Json record = Json::object();
    record["strategy_id"] = "双均线";
    record["trades"] = std::move(list);
    return record;
}

const Json& record() {
    static const Json r = sample_record(10'000);
    return r;
}

void BM_JsonDumpsIndent2(benchmark::State& state) {
    const DumpOptions options{.indent = 2, .ensure_ascii = false};
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = json_dumps(record(), options);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_JsonDumpsIndent2)->Unit(benchmark::kMillisecond);

void BM_JsonDumpsCompactAscii(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = json_dumps(record());
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_JsonDumpsCompactAscii)->Unit(benchmark::kMillisecond);

void BM_JsonLoads(benchmark::State& state) {
    const std::string text = json_dumps(record(), {.indent = 2, .ensure_ascii = false});
    for (auto _ : state) {
        Json value = json_loads(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonLoads)->Unit(benchmark::kMillisecond);

// The same trades as columns in the binary payload format, sealed with a checksum.
void BM_BinaryRoundTrip(benchmark::State& state) {
    constexpr BinaryFileKind kind{{'B', 'E', 'N', 'C'}, 1};
    std::vector<double> prices;
    std::vector<std::int64_t> times;
    for (const Json& t : record().at("trades")) {
        prices.push_back(t.at("开仓价").get<double>());
        times.push_back(t.at("序号").get<std::int64_t>() * 60'000'000'000LL);
    }
    for (auto _ : state) {
        BinaryWriter w;
        w.write_f64_vector(prices);
        w.write_i64_vector(times);
        const auto file = seal_binary(kind, w.data());
        BinaryReader r(unseal_binary(kind, file));
        auto p = r.read_f64_vector();
        auto t = r.read_i64_vector();
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_BinaryRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
