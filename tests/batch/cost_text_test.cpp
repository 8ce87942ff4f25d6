#include <gtest/gtest.h>

#include "batch_testing.h"
#include "orrery/batch/cost_text.h"
#include "orrery/batch/recost.h"
#include "orrery/support/naive_time.h"

namespace orrery::batch {
namespace {

using testing::at;

SpanDays span_of(const char* first, const char* last, int day_count) {
    SpanDays span{at(first), at(last), {}};
    const int64_t d0 = support::days_from_civil(2024, 1, 2);
    for (int i = 0; i < day_count; ++i) span.days.insert(d0 + i);
    return span;
}

CostTextRow row(const char* symbol, const char* name, int64_t n, double fee, double tick, double mult,
                const char* period = "15", SpanDays span = {}) {
    return CostTextRow{RowCostStats{symbol, n, fee}, SymbolMeta{name, tick, mult}, {symbol, period}, std::move(span)};
}

TEST(BatchCostText, WorkedExample) {
    const auto span = span_of("2024-01-02 09:01:00", "2024-12-31 15:00:00", 250);
    const std::string text =
        compose_cost_text({row("XX9999", "某品种", 40, 480.0, 5.0, 10.0, "15", span), row("XX9999", "某品种", 60, 720.0, 5.0, 10.0)}, 1);
    EXPECT_EQ(text,
              "区间 2024-01-02 → 2024-12-31 · 1.0年\n"
              "成交 100 笔 · 交易日 250 天 · 0.40 笔/交易日\n"
              "滑点合计 ¥10,000 · 手续费合计 ¥1,200\n"
              "某品种  一手手续费 ¥12.0/往返 · 一手滑点 ¥100.0/往返(1跳)");
}

TEST(BatchCostText, EdgesOfTheFigures) {
    EXPECT_EQ(compose_cost_text({}, 1), "");
    // 0 ticks, no closed trade, no span: no rate, no span line, fee per contract 0.0
    EXPECT_EQ(compose_cost_text({row("A9999", "甲", 0, 0.0, 1.0, 10.0)}, 0),
              "成交 0 笔 · 交易日 0 天\n滑点合计 ¥0 · 手续费合计 ¥0\n甲  一手手续费 ¥0.0/往返 · 一手滑点 ¥0.0/往返(0跳)");
    // rate decimals follow the unrounded rate; symbols in first-met order; one span per (symbol, period)
    struct RateCase {
        int64_t n;
        int days;
        const char* suffix;
    };
    for (const RateCase& c : {RateCase{10, 1, " · 10 笔/交易日"}, RateCase{1, 1, " · 1.0 笔/交易日"},
                              RateCase{999, 1000, " · 1.00 笔/交易日"}, RateCase{999, 100, " · 10.0 笔/交易日"}}) {
        const auto text = compose_cost_text({row("B9999", "乙", c.n, 0.0, 1.0, 1.0, "15",
                                                 span_of("2024-01-02 09:00:00", "2024-01-02 10:00:00", c.days))},
                                            0);
        EXPECT_NE(text.find(c.suffix), std::string::npos) << text;
        EXPECT_NE(text.find("· 0.0年"), std::string::npos) << "a span shorter than a day";
    }
    const auto two = compose_cost_text({row("B9999", "乙", 1, 10.0, 1.0, 1.0, "15", span_of("2024-01-02 09:00:00", "2024-01-03 09:00:00", 2)),
                                        row("A9999", "甲", 1, 1234567.8, 1.0, 1.0, "15"),
                                        row("B9999", "乙", 1, 2469.12, 1.0, 1.0, "15", span_of("2023-01-02 09:00:00", "2025-01-03 09:00:00", 400))},
                                       1);
    EXPECT_NE(two.find("区间 2024-01-02 → 2024-01-03"), std::string::npos) << "a second row of a merged pair adds no span";
    EXPECT_LT(two.find("乙  一手"), two.find("甲  一手"));
    EXPECT_NE(two.find("乙  一手手续费 ¥1,239.6/往返"), std::string::npos) << two;
    EXPECT_NE(two.find("手续费合计 ¥1,237,047"), std::string::npos) << two;
}

TEST(BatchCostText, GroupedNumbersRoundTiesToEven) {
    EXPECT_EQ(grouped_number(1234567.8, 0), "1,234,568");
    EXPECT_EQ(grouped_number(1234.56, 1), "1,234.6");
    EXPECT_EQ(grouped_number(2.5, 0), "2");
    EXPECT_EQ(grouped_number(999.0, 0), "999");
    EXPECT_EQ(grouped_number(-1234.0, 0), "-1,234");
}

TEST(BatchCostStats, RowFiguresAndCaches) {
    using testing::trade;
    std::vector<NaiveTime> times;
    for (int d = 2; d <= 4; ++d)
        for (int h : {9, 10, 21}) times.push_back(NaiveTime::from_fields(2024, 1, d, h));
    auto open = trade("2024-01-03 09:00:00", "2024-01-03 09:00:00", 0.0);
    open.exit_time = NaiveTime::not_a_time();
    open.exit_price = NAN;
    frame::BarFrame bars = testing::bars_at("", times);
    bars.set_texts("symbol", std::vector<std::string>(times.size(), "RB9999"));
    BatchResult result{make_task(" RB9999 ", "15", "s", "S"), share_bars(bars),
                       backtest::BacktestResult{"S", {trade("2024-01-02 09:00:00", "2024-01-02 10:00:00", 10.0), open}}};
    const RowCostStats stats = compute_row_cost_stats(result, {1, 1.0});
    EXPECT_EQ(stats.symbol, "RB9999");
    EXPECT_EQ(stats.closed_trades, 1) << "the open trade is not counted";
    EXPECT_DOUBLE_EQ(stats.fees, costed_trades(result, {1, 1.0}).second);

    const SpanDays span = compute_span_days(result.df());
    EXPECT_EQ(span.first, times.front());
    EXPECT_EQ(span.last, times.back());
    EXPECT_EQ(span.days.size(), 3u);
    EXPECT_FALSE(compute_span_days(frame::BarFrame{}).first);

    EXPECT_EQ(compute_symbol_meta("CJ9999", testing::bars_at("CJ9999", times)).mult, 0.0) << "unregistered: 0, 0";

    CostCaches caches;
    const RowCostStats& first = caches.row_stats(3, result, {1, 1.0});
    result.result.trades.clear();  // a cached basis is not re-costed
    EXPECT_EQ(caches.row_stats(3, result, {1, 1}).closed_trades, 1);
    EXPECT_EQ(&caches.row_stats(3, result, {1, 1.0}), &first);
    EXPECT_EQ(caches.row_stats(3, result, {2, 1.0}).closed_trades, 0);
    caches.clear();
    EXPECT_EQ(caches.row_stats(3, result, {1, 1.0}).closed_trades, 0);
}

}  // namespace
}  // namespace orrery::batch
