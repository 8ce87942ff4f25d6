#include "orrery/ui/report/summary.h"

#include <gtest/gtest.h>

#include "../../backtest/report/report_fixture.h"

namespace orrery::ui::report {
namespace {

using namespace orrery::report_testing;

TEST(ReportSummary, DeltaTextsAndTheirArrows) {
    struct Case {
        std::string name;
        double current;
        double previous;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"收益", 1500, 1000, "▲500"},
        {"收益", 1000, 2234.5, "▼1,234"},         // halves to even after grouping
        {"盈亏比率", 1.2, 1.5, "▼0.30"},
        {"收益率", 12.5, 10.0, "▲2.50%"},
        {"信号/交易次数", 12, 10, "▲2"},
        {"胜率", 55.0, 55.004, ""},               // below the threshold
        {"收益", 1000.3, 1000.0, ""},             // rounds to zero: no arrow
        {"收益", 999.6, 1000.0, ""},
        {"信号/交易次数", 10.5, 10.0, ""},         // an int change of one half rounds to zero
        {"最大回撤", 2000, 1000, "▲1,000"},       // a rise is a rise, drawdown included
        {"不在表里", 0.01, 0.0, "▲0.01"},
        {"收益", NAN, 0.0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_metric_delta(c.name, c.current, c.previous), c.text) << c.name << " " << c.current;
}

TEST(ReportSummary, RowsOfASmallRun) {
    const frame::BarFrame df = daily_frame(420);
    const BacktestResult r = sample_result(df, 0);
    const auto rows = summary_rows(df, r, 3.0, "RB9999");
    ASSERT_EQ(rows.size(), 18u);
    EXPECT_EQ(rows[1], (SummaryPair{"数据年限", "3年"}));
    EXPECT_EQ(rows[2], (SummaryPair{"数据起点", "2024-01-01 00:00:00"}));
    EXPECT_EQ(rows[5], (SummaryPair{"信号/交易次数", "4"}));
    EXPECT_EQ(rows[6], (SummaryPair{"本金", "500,000"}));
    EXPECT_EQ(rows[7], (SummaryPair{"滑点", "0 跳（理想价，偏乐观）"}));
    EXPECT_EQ(rows[8], (SummaryPair{"收益", "1,940.00"}));
    EXPECT_EQ(rows[16], (SummaryPair{"平均盈利/亏损", "1,150 / -360"}));
    EXPECT_EQ(summary_rows(df, r).size(), 17u);
}

TEST(ReportSummary, EmptyFrameAndNoTrades) {
    const frame::BarFrame empty;
    BacktestResult r;
    r.strategy_name = "空";
    const auto rows = summary_rows(empty, r, std::nullopt, "RB9999");
    EXPECT_EQ(rows[1].second, "-");
    EXPECT_EQ(rows[9].second, "-");                      // 年化收益率
    EXPECT_EQ(rows[10], (SummaryPair{"收益率(5倍保证金)", "-"}));
    EXPECT_EQ(rows[15].second, "0 / 0");
    const MetricMap metrics = summary_metrics(empty, r);
    for (const auto& [label, value] : metrics) EXPECT_NE(label, "年化收益率");
}

TEST(ReportSummary, LosingStreakResetsOnAZeroAndSkipsOpenTrades) {
    BacktestResult r;
    for (const double pnl : {-1.0, -2.0, 0.0, -3.0})
        r.trades.push_back(trade(day(2024, 1, 1), day(2024, 1, 2), "多", 1, 1, pnl));
    r.trades.push_back(trade(day(2024, 1, 3), support::NaiveTime(), "多", 1, NAN, -50.0));
    EXPECT_EQ(closed_trade_stats(r).max_loss_streak, 2);
    EXPECT_DOUBLE_EQ(closed_trade_stats(r).avg_loss, -2.0);
}

TEST(ReportSummary, AnnualReturnNeedsMoreThanThreeDays) {
    BacktestResult r;
    r.trades.push_back(trade(day(2024, 1, 1), day(2024, 1, 2), "多", 1, 1, 5000.0));
    EXPECT_FALSE(annualized_return(daily_frame(4), r));  // 3 days apart
    EXPECT_TRUE(annualized_return(daily_frame(5), r));
}

}  // namespace
}  // namespace orrery::ui::report
