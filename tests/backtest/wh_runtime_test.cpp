// Bar-formula runtime: series functions on small hand-checked series, the contract lookup, the
// position state machine WH_RUN and the extraction of the runtime source block.
#include "orrery/backtest/wh_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>

#include "orrery/market/products.h"
#include "orrery/frame/bar_frame.h"

namespace orrery::backtest::wh {
namespace {

using testing::HasSubstr;

constexpr double N = std::numeric_limits<double>::quiet_NaN();
constexpr double T = 1.0;
constexpr double F = 0.0;

Series num(std::vector<double> v) { return Series(std::move(v)); }
Series truth(std::vector<double> v) { return Series(std::move(v), true); }

// NaN-aware equality within a few units in the last place.
::testing::AssertionResult same_values(const std::vector<double>& got, const std::vector<double>& want) {
    if (got.size() != want.size()) {
        return ::testing::AssertionFailure() << "length " << got.size() << " != " << want.size();
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        const bool nan_got = std::isnan(got[i]), nan_want = std::isnan(want[i]);
        if (nan_got != nan_want ||
            (!nan_got && got[i] != want[i] && std::fabs(got[i] - want[i]) > 1e-12 * std::max(1.0, std::fabs(want[i])))) {
            return ::testing::AssertionFailure() << "at " << i << ": " << got[i] << " != " << want[i];
        }
    }
    return ::testing::AssertionSuccess();
}

struct SeriesCase {
    const char* what;
    std::function<Series()> call;
    std::vector<double> want;
    bool truth;
};

void run_cases(const std::vector<SeriesCase>& cases) {
    for (const SeriesCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Series got = c.call();
        EXPECT_TRUE(same_values(got.values, c.want));
        EXPECT_EQ(got.truth, c.truth);
    }
}

TEST(WhFormulaFunctions, ReferencesCrossesWindowsAndBarCounts) {
    const Series x = num({1, 3, 2, 5});
    run_cases({
        {"REF 1", [] { return REF(num({1, 2, 3}), 1); }, {N, 1, 2}, false},
        {"REF -1", [] { return REF(num({1, 2, 3}), -1); }, {2, 3, N}, false},
        {"REF 1.9", [] { return REF(num({1, 2, 3}), 1.9); }, {N, 1, 2}, false},
        {"REF -2.9", [] { return REF(num({1, 2, 3}), -2.9); }, {3, N, N}, false},
        {"REF 5 on three bars", [] { return REF(num({1, 2, 3}), 5); }, {N, N, N}, false},
        {"REF of truths", [] { return REF(truth({T, F, T}), 1); }, {N, T, F}, true},
        {"CROSS up through 2", [] { return CROSS(num({1, 2, 3}), 2.0); }, {F, F, T}, true},
        {"CROSS from below", [] { return CROSS(num({1, 3, 3}), 2.0); }, {F, T, F}, true},
        {"CROSS with a missing value", [] { return CROSS(num({N, 3}), 2.0); }, {F, F}, true},
        {"CROSS number first", [] { return CROSS(2.0, num({3, 1, 1})); }, {F, T, F}, true},
        {"CROSSDOWN through 2", [] { return CROSSDOWN(num({3, 2, 1}), 2.0); }, {F, F, T}, true},
        {"HHV 3", [x] { return HHV(x, 3); }, {1, 3, 3, 5}, false},
        {"HV 3", [x] { return HV(x, 3); }, {N, 1, 3, 3}, false},
        {"LLV 2", [x] { return LLV(x, 2); }, {1, 1, 2, 2}, false},
        {"LV 2", [x] { return LV(x, 2); }, {N, 1, 1, 2}, false},
        {"HHV over missing values", [] { return HHV(num({N, N, 4}), 2); }, {N, N, 4}, false},
        {"COUNT 3", [] { return COUNT(truth({T, T, F, T}), 3); }, {1, 2, 2, 2}, false},
        {"COUNT sums numbers", [] { return COUNT(num({2, N, 3}), 2); }, {2, 2, 3}, false},
        {"EXIST 2", [] { return EXIST(truth({F, F, T, F, F}), 2); }, {F, F, T, T, F}, true},
        {"EVERY 3", [] { return EVERY(truth({T, T, T, F}), 3); }, {F, F, T, F}, true},
        {"EVERY 3 with a missing value", [] { return EVERY(truth({N, T, T, T}), 3); }, {F, F, F, T}, true},
        {"EVERY 0", [] { return EVERY(truth({T, T}), 0); }, {F, F}, true},
        {"LAST 2 1", [] { return LAST(truth({T, T, F, T}), 2, 1); }, {F, F, T, F}, true},
        {"LAST 0 0 is the condition", [] { return LAST(truth({T, N, F, T}), 0, 0); }, {T, F, F, T}, true},
        {"LAST n1 < n2 tests one bar", [] { return LAST(truth({T, F, F, F}), 0, 2); }, {F, F, T, F}, true},
        {"LAST negative n2 reads ahead", [] { return LAST(truth({F, T, T}), 0, -1); }, {F, T, F}, true},
        {"BARSLAST", [] { return BARSLAST(truth({F, T, F, F, T})); }, {N, 0, 1, 2, 0}, false},
        {"BARSSINCE", [] { return BARSSINCE(truth({F, T, F, F, T})); }, {N, 0, 1, 2, 3}, false},
        {"BARSLAST never true", [] { return BARSLAST(truth({F, F})); }, {N, N}, false},
        {"BARSSINCE never true", [] { return BARSSINCE(truth({F, N})); }, {N, N}, false},
    });
}

TEST(WhFormulaFunctions, AccumulatorsSmoothingAndArithmetic) {
    run_cases({
        {"MA 3", [] { return MA(num({1, 2, 3, 4}), 3); }, {N, N, 2, 3}, false},
        {"MA 2.9 is the 2-bar mean", [] { return MA(num({1, 2, 3, 4}), 2.9); }, {N, 1.5, 2.5, 3.5}, false},
        {"MA 0", [] { return MA(num({1, 2, 3}), 0); }, {N, N, N}, false},
        {"SUM 0 running total", [] { return SUM(num({1, N, 2}), 0); }, {1, N, 3}, false},
        {"SUM 2 needs full windows", [] { return SUM(num({1, N, 2, 3}), 2); }, {N, N, N, 5}, false},
        {"STD 1", [] { return STD(num({1, 2, 3}), 1); }, {N, N, N}, false},
        {"STD 0", [] { return STD(num({1, 2, 3}), 0); }, {N, N, N}, false},
        {"STD 2", [] { return STD(num({1, 3, 3}), 2); }, {N, std::sqrt(2.0), 0}, false},
        {"AVEDEV 0", [] { return AVEDEV(num({1, 2, 3}), 0); }, {N, N, N}, false},
        {"AVEDEV 3", [] { return AVEDEV(num({1, 2, 6, N, 1}), 3); }, {N, N, 2.0, N, N}, false},
        {"AVEDEV with infinity", [] { return AVEDEV(num({1, INFINITY, 3}), 2); }, {N, N, N}, false},
        {"EMA over a gap", [] { return EMA(num({10, N, 20}), 3); }, {10, 10, 10 + 10.0 * 0.5 / 0.75}, false},
        {"EMA from the first value", [] { return EMA(num({N, 10, 20}), 3); }, {N, 10, 15}, false},
        {"EMA 1 holds over gaps", [] { return EMA(num({1, N, 3}), 1); }, {1, 1, 3}, false},
        {"SMA 3 1", [] { return SMA(num({10, 20}), 3, 1); }, {10, 10 + 10.0 / 3}, false},
        {"TRMA 4", [] { return TRMA(num({0, 1, 2, 3, 4, 5}), 4); }, {N, N, N, N, 2, 3}, false},
        {"SUMBARS 5", [] { return SUMBARS(num({1, 2, 3}), 5); }, {N, N, 2}, false},
        {"SUMBARS stops at a gap", [] { return SUMBARS(num({1, N, 4, 1}), 5); }, {N, N, N, 2}, false},
        {"SUMBARS 0", [] { return SUMBARS(num({0, 1, -1}), 0); }, {1, 1, 2}, false},
        {"FILTER 2", [] { return FILTER(truth({T, T, T, T, T}), 2); }, {T, F, F, T, F}, true},
        {"FILTER 0", [] { return FILTER(truth({T, F, T, T}), 0); }, {T, F, T, T}, true},
        {"VALUEWHEN", [] { return VALUEWHEN(truth({F, T, F, T, F}), num({1, 2, 3, N, 5})); }, {N, 2, 2, 2, 2}, false},
        {"VALUEWHEN of a number", [] { return VALUEWHEN(truth({F, T, F}), 7.0); }, {N, 7, 7}, false},
        {"DMA 0.5", [] { return DMA(num({10, 20, 30}), 0.5); }, {10, 15, 22.5}, false},
        {"DMA 2 counts as 1", [] { return DMA(num({10, 20, 30}), 2.0); }, {10, 20, 30}, false},
        {"DMA -1 holds", [] { return DMA(num({10, 20, 30}), -1.0); }, {10, 10, 10}, false},
        {"DMA NaN holds", [] { return DMA(num({10, 20, 30}), N); }, {10, 10, 10}, false},
        {"DMA over a gap", [] { return DMA(num({10, N, 30}), 0.5); }, {10, N, 20}, false},
        {"DMA per-bar weights", [] { return DMA(num({10, 20, 30}), Array{9, 1, 0.5}); }, {10, 20, 25}, false},
        {"WH_TR", [] { return WH_TR(num({5, 6, N}), num({4, 5, 5}), num({4.5, 4, 6})); }, {N, 1.5, N}, false},
        {"SAR", [] { return SAR(num({10, 11, 12, 11, 9, 10, 13}), num({9, 10, 11, 9, 8, 8.5, 11})); },
         {N, 9, 9, 12, 12, 11.84, 8}, false},
        {"SAR no bars", [] { return SAR(Array{}, Array{}); }, {}, false},
        {"SAR one bar", [] { return SAR(Array{1}, Array{1}); }, {N}, false},
        {"SAR missing first low", [] { return SAR(num({1, 2, 3}), num({N, 1, 2})); }, {N, N, N}, false},
    });
}

TEST(WhFormulaFunctions, ElementWiseResultsKeepTheKindOfTheirInputs) {
    const Value both = MAX(num({1, N, 3}), num({2, 0, N}));
    ASSERT_TRUE(std::holds_alternative<Series>(both));
    EXPECT_TRUE(same_values(std::get<Series>(both).values, {2, N, N}));
    EXPECT_TRUE(std::isnan(std::get<double>(MAX(N, 0.0))));
    EXPECT_TRUE(std::isnan(std::get<double>(MIN(0.0, N))));
    EXPECT_TRUE(same_values(std::get<Array>(MIN(Array{1, 5}, 3.0)), {1, 3}));
    EXPECT_TRUE(same_values(std::get<Array>(ABS(Array{-1, N})), {1, N}));
    EXPECT_TRUE(same_values(std::get<Series>(WH_SQRT(num({-1, 4}))).values, {N, 2}));
    EXPECT_TRUE(std::isinf(std::get<double>(WH_POW(0.0, -1.0))));
    EXPECT_TRUE(same_values(std::get<Series>(WH_POW(num({-8, 4}), 0.5)).values, {N, 2}));

    // IFELSE reads its condition as a plain truth value: NaN selects a.
    const Value picked = IFELSE(num({N, 0, 1}), num({1, 1, 1}), 2.0);
    ASSERT_TRUE(std::holds_alternative<Series>(picked));
    EXPECT_TRUE(same_values(std::get<Series>(picked).values, {1, 2, 1}));
    const Value plain = IFELSE(Array{1, 0}, 1.0, num({5, 6}));
    ASSERT_TRUE(std::holds_alternative<Array>(plain));
    EXPECT_TRUE(same_values(std::get<Array>(plain), {1, 6}));
    EXPECT_EQ(std::get<double>(IFELSE(0.0, 1.0, 2.0)), 2.0);
}

TEST(WhFormulaFunctions, ResultsCarryTheIndexOfTheirSeriesOrPositions) {
    const Series labelled(std::vector<double>{1, 2, 3}, SeriesIndex::labelled({10, 20, 30}));
    EXPECT_EQ(REF(labelled, 1).index, labelled.index);
    EXPECT_EQ(MA(labelled, 2).index, labelled.index);
    EXPECT_EQ(BARSLAST(labelled).index, labelled.index);
    EXPECT_EQ(SAR(labelled, labelled).index, labelled.index);
    EXPECT_EQ(VALUEWHEN(Array{1, 0, 1}, labelled).index, labelled.index);
    EXPECT_EQ(VALUEWHEN(Array{1, 0, 1}, 4.0).index, SeriesIndex::positions(3));
    EXPECT_EQ(BARSLAST(Array{0, 1}).index, SeriesIndex::positions(2));
    EXPECT_EQ(SUMBARS(Array{1, 2}, 1).index, SeriesIndex::positions(2));
    EXPECT_FALSE(SeriesIndex::labelled({0, 1, 2}) == SeriesIndex::labelled({0, 2, 1}));
    EXPECT_TRUE(SeriesIndex::labelled({0, 1, 2}) == SeriesIndex::positions(3));

    // Every function gives a result without bars for a series without bars.
    const Series empty;
    for (const Series& s : {REF(empty, 1), HHV(empty, 3), HV(empty, 3), COUNT(empty, 2), EVERY(empty, 2),
                            LAST(empty, 1, 0), BARSLAST(empty), BARSSINCE(empty), SUMBARS(empty, 1),
                            FILTER(empty, 1), SUM(empty, 3), SUM(empty, 0), AVEDEV(empty, 3), MA(empty, 3),
                            EMA(empty, 3), SMA(empty, 3, 1), STD(empty, 3), TRMA(empty, 4), DMA(empty, 0.5),
                            VALUEWHEN(empty, empty), WH_TR(empty, empty, empty), SAR(empty, empty)}) {
        EXPECT_EQ(s.size(), 0u);
    }
}

TEST(WhFormulaFunctions, AlignmentHelpers) {
    const Series ref(std::vector<double>(5, 0.0), SeriesIndex::labelled({5, 6, 7, 8, 9}));
    const Series three = S(3.0, ref);
    EXPECT_TRUE(same_values(three.values, {3, 3, 3, 3, 3}));
    EXPECT_EQ(three.index, ref.index);
    const Series other = num({1, 2});
    EXPECT_TRUE(same_values(S(other, ref).values, {1, 2}));  // a series is returned as it is
    EXPECT_EQ(S(other, ref).index, other.index);
    EXPECT_THROW(S(Array{1, 2}, ref), WhSeriesError);

    const Series on_index(std::vector<double>{1.0, N, 0.0}, SeriesIndex::labelled({4, 5, 6}));
    const Series from_series = to_bool_series(on_index);
    EXPECT_TRUE(same_values(from_series.values, {T, F, F}));
    EXPECT_EQ(from_series.index, on_index.index);
    const Series from_array = to_bool_series(Array{1.0, N, 0.0});
    EXPECT_TRUE(same_values(from_array.values, {T, F, F}));
    EXPECT_EQ(from_array.index, SeriesIndex::positions(3));
    EXPECT_EQ(index_of(7.0), SeriesIndex::positions(1));
    EXPECT_EQ(index_of(on_index), on_index.index);
}

TEST(WhFormulaFunctions, RefusedArguments) {
    const Series x = num({1, 2, 3});
    const Series other(std::vector<double>{1, 2, 3}, SeriesIndex::labelled({7, 8, 9}));
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"HHV 0", [&] { HHV(x, 0); }},
        {"LV -1", [&] { LV(x, -1); }},
        {"COUNT 0", [&] { COUNT(x, 0); }},
        {"EXIST 0", [&] { EXIST(x, 0); }},
        {"EVERY -1", [&] { EVERY(x, -1); }},
        {"MA -1", [&] { MA(x, -1); }},
        {"STD -2", [&] { STD(x, -2); }},
        {"AVEDEV -1", [&] { AVEDEV(x, -1); }},
        {"EMA 0", [&] { EMA(x, 0); }},
        {"EMA -1", [&] { EMA(x, -1); }},
        {"SMA n 0", [&] { SMA(x, 0, 1); }},
        {"SMA m > n", [&] { SMA(x, 3, 4); }},
        {"SMA m 0", [&] { SMA(x, 3, 0); }},
        {"REF by NaN", [&] { REF(x, N); }},
        {"MA by infinity", [&] { MA(x, INFINITY); }},
        {"CROSS without a series", [&] { CROSS(1.0, Array{1, 2, 3}); }},
        {"CROSS on two indexes", [&] { CROSS(x, other); }},
        {"CROSS array of another length", [&] { CROSS(x, Array{1, 2}); }},
        {"VALUEWHEN lengths differ", [&] { VALUEWHEN(Array{1, 0}, x); }},
        {"DMA weights too short", [&] { DMA(x, Array{0.5, 0.5}); }},
        {"DMA array weights too short", [&] { DMA(Array{1, 2, 3}, Array{0.5, 0.5}); }},
        {"MAX on two indexes", [&] { MAX(x, other); }},
        {"SAR low shorter", [&] { SAR(Array{1, 2, 3}, Array{1, 2}); }},
    };
    for (const auto& [what, call] : cases) {
        SCOPED_TRACE(what);
        EXPECT_THROW(call(), WhSeriesError);
    }
    // TRMA, SUM and FILTER accept any number.
    EXPECT_EQ(TRMA(x, -5).size(), 3u);
    EXPECT_TRUE(same_values(SUM(x, -3).values, {1, 3, 6}));
    EXPECT_TRUE(same_values(FILTER(truth({T, T}), -1).values, {T, T}));
}

// ---- contract table ----------------------------------------------------------------------------

frame::BarFrame symbol_frame(std::vector<std::string> symbols) {
    frame::BarFrame df;
    df.set_numbers("close", std::vector<double>(symbols.size(), 1.0));
    df.set_texts("symbol", std::move(symbols));
    return df;
}

TEST(WhContractSpecs, LookupByTheLettersOfTheSymbol) {
    EXPECT_EQ(WH_SPECS(symbol_frame({"rb2410", "ag2412"})), std::make_pair(10, 1.0));
    EXPECT_EQ(WH_SPECS(symbol_frame({"rb2410"}), "NI9999"), std::make_pair(1, 10.0));
    EXPECT_EQ(WH_SPECS(symbol_frame({"x"}), "TA501"), std::make_pair(5, 2.0));
    EXPECT_EQ(WH_SPECS(symbol_frame({"au2506"})), std::make_pair(1000, 0.02));

    struct Refused {
        frame::BarFrame df;
        std::string hint;
        std::string message;
    };
    frame::BarFrame no_symbol;
    no_symbol.set_numbers("close", {1.0});
    const Refused refused[] = {
        {symbol_frame({}), "", "品种规格未登记：''（root=''）——在 WH_CONTRACT_SPECS 登记后重跑"},
        {no_symbol, "", "品种规格未登记：''（root=''）——在 WH_CONTRACT_SPECS 登记后重跑"},
        {symbol_frame({"SHFE.rb2410"}), "", "品种规格未登记：'SHFE.rb2410'（root='SHFERB'）——在 WH_CONTRACT_SPECS 登记后重跑"},
        {symbol_frame({"ao2501"}), "", "品种规格未登记：'ao2501'（root='AO'）——在 WH_CONTRACT_SPECS 登记后重跑"},
        {symbol_frame({"rb2410"}), "沪镍2409", "品种规格未登记：'沪镍2409'（root='沪镍'）——在 WH_CONTRACT_SPECS 登记后重跑"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.message);
        try {
            WH_SPECS(r.df, r.hint);
            ADD_FAILURE() << "no error";
        } catch (const WhValueError& e) {
            EXPECT_EQ(e.message(), r.message);
        }
    }
}

TEST(WhContractSpecs, TableAgreesWithTheConfigurationWhereBothKnowARoot) {
    std::set<std::string_view> roots;
    for (const WhContractSpec& spec : WH_CONTRACT_SPECS) {
        SCOPED_TRACE(std::string(spec.root));
        EXPECT_TRUE(roots.insert(spec.root).second) << "twice";
        if (const auto multiplier = market::table_lookup(market::CONTRACT_MULTIPLIERS, spec.root)) {
            EXPECT_EQ(*multiplier, spec.multiplier);
        }
        if (const auto tick = market::table_lookup(market::CONTRACT_PRICE_TICKS, spec.root)) {
            EXPECT_DOUBLE_EQ(*tick, spec.price_tick);
        }
    }
    EXPECT_EQ(roots.size(), 56u);
    EXPECT_EQ(roots.count("AO"), 0u);
    EXPECT_EQ(WH_CONTRACT_SPECS.front().root, "RB");
    EXPECT_EQ(WH_CONTRACT_SPECS.back().root, "TS");
    EXPECT_EQ(WH_CONTRACT_SPECS.back().multiplier, 20000);
}

// ---- position state machine --------------------------------------------------------------------

constexpr int64_t kMinute = support::NaiveTime::kNanosPerMinute;
const support::NaiveTime kStart = support::NaiveTime::from_fields(2024, 3, 4, 9, 0);

support::NaiveTime bar_time(int64_t i) { return kStart.add_nanos(i * kMinute); }

// n bars: open 100+i, high open+2, low open-2, close open+1.
frame::BarFrame bars(std::size_t n) {
    frame::BarFrame df;
    std::vector<support::NaiveTime> times(n);
    std::vector<double> open(n), high(n), low(n), close(n);
    for (std::size_t i = 0; i < n; ++i) {
        times[i] = bar_time(static_cast<int64_t>(i));
        open[i] = 100.0 + static_cast<double>(i);
        high[i] = open[i] + 2;
        low[i] = open[i] - 2;
        close[i] = open[i] + 1;
    }
    df.set_times(std::move(times));
    df.set_numbers("open", std::move(open));
    df.set_numbers("high", std::move(high));
    df.set_numbers("low", std::move(low));
    df.set_numbers("close", std::move(close));
    return df;
}

// A condition true on the given bars only.
Array on(std::size_t n, std::initializer_list<std::size_t> true_bars) {
    Array a(n, 0.0);
    for (const std::size_t i : true_bars) a[i] = 1.0;
    return a;
}

std::vector<int> progress_of(const frame::BarFrame& df, const std::vector<WhRule>& rules = {}) {
    std::vector<int> seen;
    WH_RUN(df, rules, 10, [&](int p) { seen.push_back(p); });
    return seen;
}

TEST(WhRun, ProgressAtEveryThousandthBarAndTheLast) {
    EXPECT_TRUE(progress_of(bars(0)).empty());
    EXPECT_EQ(progress_of(bars(1)), std::vector<int>({0}));
    EXPECT_EQ(progress_of(bars(2)), std::vector<int>({0, 100}));
    EXPECT_EQ(progress_of(bars(5000)), std::vector<int>({0, 20, 40, 60, 80, 100}));
    EXPECT_EQ(progress_of(bars(1001)), std::vector<int>({0, 100}));
    EXPECT_TRUE(WH_RUN(bars(0), {}, 10).empty());
}

TEST(WhRun, WorkedExampleLongFromSignalToStop) {
    const frame::BarFrame df = bars(100);
    const auto trades = WH_RUN(df, {{"BK", "金叉", on(100, {10})}, {"SP", "止损", on(100, {14})}}, 10);
    ASSERT_EQ(trades.size(), 1u);
    const Trade& t = trades[0];
    EXPECT_EQ(t.entry_time, bar_time(11));
    EXPECT_EQ(t.exit_time, bar_time(15));
    EXPECT_EQ(t.direction, "多");
    EXPECT_EQ(t.entry_price, 111.0);
    EXPECT_EQ(t.exit_price, 115.0);
    EXPECT_EQ(t.pnl, 40.0);
    EXPECT_EQ(t.bars, 4);
    EXPECT_EQ(t.reason, "止损");
    EXPECT_EQ(t.entry_reason, "金叉");
    EXPECT_EQ(t.signal_time, bar_time(10));
    EXPECT_EQ(t.signal_price, 111.0);
    EXPECT_EQ(t.exit_signal_time, bar_time(14));
    EXPECT_EQ(t.exit_signal_price, 115.0);
}

TEST(WhRun, LastBarsAndTheForcedClose) {
    const frame::BarFrame df = bars(6);
    EXPECT_TRUE(WH_RUN(df, {{"BK", "a", on(6, {5})}}, 10).empty());  // true only on the last bar

    const auto trades = WH_RUN(df, {{"SK", "空头", on(6, {4})}}, 10);
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_EQ(trades[0].direction, "空");
    EXPECT_EQ(trades[0].entry_price, 105.0);
    EXPECT_EQ(trades[0].exit_price, 106.0);  // last close
    EXPECT_EQ(trades[0].pnl, -10.0);
    EXPECT_EQ(trades[0].bars, 0);
    EXPECT_EQ(trades[0].reason, "数据末端强平");
    EXPECT_EQ(trades[0].signal_time, bar_time(4));
    EXPECT_FALSE(trades[0].exit_signal_time.has_value());
    EXPECT_FALSE(trades[0].exit_signal_price.has_value());
}

TEST(WhRun, FirstPermittedRuleWinsAndLaterRulesAreNotAsked) {
    const frame::BarFrame df = bars(6);
    int later_calls = 0;
    const auto trades = WH_RUN(df,
                               {{"SP", "平多", on(6, {1})},  // true but flat: passed over
                                {"SK", "开空", on(6, {1})},
                                {"BK", "开多", on(6, {1})},
                                {"BP", "平空", [&](int64_t, WhState&) { ++later_calls; return false; }}},
                               1);
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_EQ(trades[0].direction, "空");
    EXPECT_EQ(trades[0].entry_reason, "开空");
    // Bars 0, 2, 3 and 4 reach the last rule; on bar 1 the scan stopped at SK; bar 5 is never scanned.
    EXPECT_EQ(later_calls, 4);
}

TEST(WhRun, ExitOnTheFillBarGivesOneBarAndStateShowsThePosition) {
    const frame::BarFrame df = bars(8);
    std::vector<std::tuple<int64_t, int, double, double, int64_t>> seen;
    const DynamicCondition stop = [&](int64_t i, WhState& st) {
        seen.emplace_back(i, st.pos, st.bkprice, st.bkhigh, st.entry_i);
        return st.pos == 1;
    };
    const auto trades = WH_RUN(df, {{"BK", "进", on(8, {1})}, {"SP", "出", stop}}, 10);
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_EQ(trades[0].bars, 1);
    EXPECT_EQ(trades[0].entry_time, bar_time(2));
    EXPECT_EQ(trades[0].exit_time, bar_time(3));
    // Bar 0: flat, prices NaN. Bar 2: long since bar 2's open, bkhigh already its high.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(std::get<1>(seen[0]), 0);
    EXPECT_TRUE(std::isnan(std::get<2>(seen[0])));
    EXPECT_TRUE(std::isnan(std::get<3>(seen[0])));
    EXPECT_EQ(std::get<0>(seen[1]), 2);
    EXPECT_EQ(std::get<1>(seen[1]), 1);
    EXPECT_EQ(std::get<2>(seen[1]), 102.0);
    EXPECT_EQ(std::get<3>(seen[1]), 104.0);
    EXPECT_EQ(std::get<4>(seen[1]), 2);
}

TEST(WhRun, ReversalsCloseAndOpenAtOnePrice) {
    const frame::BarFrame df = bars(10);
    const auto trades = WH_RUN(df,
                               {{"BPK", "多翻", on(10, {1, 5})}, {"SPK", "空翻", on(10, {3})}}, 10);
    // Bar 2: BPK while flat opens a long. Bar 4: SPK closes it and opens a short. Bar 6: BPK closes
    // the short and opens a long, which the end of data closes.
    ASSERT_EQ(trades.size(), 3u);
    EXPECT_EQ(trades[0].direction, "多");
    EXPECT_EQ(trades[0].reason, "空翻（反手平多）");
    EXPECT_EQ(trades[0].exit_price, 104.0);
    EXPECT_EQ(trades[1].direction, "空");
    EXPECT_EQ(trades[1].entry_price, 104.0);
    EXPECT_EQ(trades[1].entry_reason, "空翻");
    EXPECT_EQ(trades[1].reason, "多翻（反手平空）");
    EXPECT_EQ(trades[1].pnl, (104.0 - 106.0) * 10);
    EXPECT_EQ(trades[1].exit_signal_time, bar_time(5));
    EXPECT_EQ(trades[2].entry_reason, "多翻");
    EXPECT_EQ(trades[2].signal_time, bar_time(5));
    EXPECT_EQ(trades[2].entry_time, bar_time(6));
    EXPECT_EQ(trades[2].reason, "数据末端强平");
}

TEST(WhRun, ExtremesIgnoreMissingHighs) {
    frame::BarFrame df = bars(6);
    df.mutable_numbers("high")[3] = N;
    df.mutable_numbers("high")[2] = 120.0;
    std::vector<double> highs;
    // The exit rule comes first so that it is asked on every bar, the signal bar 0 included.
    WH_RUN(df, {{"SP", "出", [&](int64_t, WhState& st) {
                    highs.push_back(st.bkhigh);
                    return false;
                }},
                {"BK", "进", on(6, {0})}},
           1);
    EXPECT_TRUE(same_values(highs, {N, 103, 120, 120, 120}));
}

TEST(WhRun, StaticConditionsAndFailures) {
    const frame::BarFrame df = bars(5);
    // A NaN in a static condition is false; a series may be longer than the frame.
    EXPECT_TRUE(WH_RUN(df, {{"BK", "x", Array{N, N, N, N, N}}}, 1).empty());
    EXPECT_EQ(WH_RUN(df, {{"BK", "x", num({0, 0, 0, 1, 0, 1, 1})}}, 1).size(), 1u);

    try {
        WH_RUN(df, {{"BK", "x", Array{1, 0, 1}}}, 1);
        ADD_FAILURE() << "no error";
    } catch (const WhValueError& e) {
        EXPECT_EQ(e.message(), "信号长度3与K线数5不一致");
    }
    EXPECT_EQ(wh_cond_array(num({1, N}), 5), std::vector<bool>({true, false}));  // series: no length check
    EXPECT_THROW(WH_RUN(df, {{"BK", "x", num({0, 0})}}, 1), WhSeriesError);

    int calls = 0;
    const DynamicCondition counted = [&](int64_t, WhState&) { return ++calls > 0; };
    int progress_calls = 0;
    try {
        WH_RUN(df, {{"BK", "x", counted}, {"BKVOL", "加仓", on(5, {})}}, 1, [&](int) { ++progress_calls; });
        ADD_FAILURE() << "no error";
    } catch (const WhValueError& e) {
        EXPECT_EQ(e.message(), "不支持的指令：BKVOL（加仓/减仓类暂未支持）");
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(progress_calls, 0);

    frame::BarFrame no_open = bars(3);
    no_open.drop_column("open");
    EXPECT_THROW(WH_RUN(no_open, {}, 1), frame::ColumnError);

    EXPECT_THROW(WH_RUN(df, {{"BK", "x", [](int64_t i, WhState&) -> bool {
                                  if (i == 2) throw std::runtime_error("boom");
                                  return false;
                              }}},
                        1),
                 std::runtime_error);
}

// ---- runtime source block ----------------------------------------------------------------------

TEST(WhStamp, ExtractionRules) {
    EXPECT_EQ(extract_stamp_block("head\n# ==== WH_RUNTIME v1.1 STAMP BEGIN\nx = 1\n# STAMP END ====\ntail\n"),
              "# ==== WH_RUNTIME v1.1 STAMP BEGIN\nx = 1\n# STAMP END ====");
    // The first end line below the begin line closes the block; a second begin-like line is text.
    EXPECT_EQ(extract_stamp_block("# ==== WH_RUNTIME v1 BEGIN\r\n# ==== WH_RUNTIME v2 BEGIN\r\nSTAMP END ====a\r"
                                  "STAMP END ====b"),
              "# ==== WH_RUNTIME v1 BEGIN\n# ==== WH_RUNTIME v2 BEGIN\nSTAMP END ====a");
    // The begin line itself is never the end, even when it carries the end marker.
    EXPECT_EQ(extract_stamp_block("# ==== WH_RUNTIME v1 BEGIN STAMP END ====\u2028y\u2029# STAMP END ===="),
              "# ==== WH_RUNTIME v1 BEGIN STAMP END ====\ny\n# STAMP END ====");

    const char* refused[] = {
        "# STAMP END ====\n# ==== WH_RUNTIME v1.1 STAMP BEGIN\nx = 1\n",  // end only above the begin
        "# ==== WH_RUNTIME v1.1 STAMP\nx = 1\n# STAMP END ====\n",        // begin line without BEGIN
        " # ==== WH_RUNTIME v1.1 BEGIN\n# STAMP END ====\n",                // not at the line start
        "",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        try {
            extract_stamp_block(text);
            ADD_FAILURE() << "no error";
        } catch (const WhRuntimeError& e) {
            EXPECT_EQ(e.message(), "wh_runtime.py 未找到 STAMP 标记");
        }
    }
}

TEST(WhStamp, ShippedBlockHasItsMarkersAndDefinitionsInOrder) {
    const std::string block = wh_stamp_source();
    EXPECT_EQ(block, wh_stamp_source());
    EXPECT_TRUE(block.starts_with("# ==== WH_RUNTIME v1.1"));
    EXPECT_THAT(block.substr(0, block.find('\n')), HasSubstr("STAMP BEGIN"));
    EXPECT_THAT(block.substr(block.rfind('\n')), HasSubstr("STAMP END ===="));
    EXPECT_NE(block.back(), '\n');
    EXPECT_THAT(wh_runtime_file_text(), HasSubstr(block));

    const char* order[] = {
        "WH_CONTRACT_SPECS = ", "def WH_SPECS(", "def _S(", "def REF(", "def CROSS(", "def CROSSDOWN(",
        "def HHV(", "def LLV(", "def HV(", "def LV(", "def COUNT(", "def EVERY(", "def BARSLAST(",
        "def BARSSINCE(", "def EXIST(", "def LAST(", "def VALUEWHEN(", "def SUMBARS(", "def FILTER(",
        "def SUM(", "def AVEDEV(", "def DMA(", "def TRMA(", "def _to_bool_series(", "def _index_of(",
        "def MA(", "def EMA(", "def SMA(", "def STD(", "def MAX(", "def MIN(", "def ABS(", "def IFELSE(",
        "def WH_TR(", "def WH_POW(", "def WH_SQRT(", "def SAR(high, low, step=0.02, limit=0.2)",
        "_WH_ACTION_OK = ", "def _wh_cond_array(", "def WH_RUN(df, rules, multiplier, progress_callback=None)",
    };
    std::size_t last = 0;
    for (const char* name : order) {
        SCOPED_TRACE(name);
        const std::size_t at = block.find(std::string("\n") + name);
        ASSERT_NE(at, std::string::npos);
        EXPECT_GT(at, last);
        last = at;
    }

    // Nothing in the block, comments included, may trip the code gate's fragment scan.
    std::string lower = block;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const char* fragments[] = {
        "import os",      "import sys",  "import subprocess", "import socket",   "import requests",
        "import urllib",  "import shutil", "import pathlib",  "import ctypes",   "import importlib",
        "from os",        "from sys",    "from subprocess",   "from socket",     "from requests",
        "from urllib",    "from shutil", "from pathlib",      "from ctypes",     "from importlib",
        "__import__",     "eval(",       "exec(",             "open(",           "compile(",
        "globals(",       "locals(",
    };
    for (const char* fragment : fragments) EXPECT_EQ(lower.find(fragment), std::string::npos) << fragment;
}

}  // namespace
}  // namespace orrery::backtest::wh
