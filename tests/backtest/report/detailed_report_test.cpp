#include "orrery/backtest/report/detailed_report.h"

#include <gtest/gtest.h>

#include "orrery/backtest/report/report_tables.h"
#include "report_fixture.h"

namespace orrery::backtest::report {
namespace {

using namespace orrery::report_testing;

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
    return n;
}

TEST(ReportTables, YearTableCountsClosedTradesOnly) {
    const frame::BarFrame df = daily_frame(420);
    const BacktestResult r = sample_result(df);
    const std::string year = 按年表(r.trades);
    EXPECT_NE(year.find(">2024<"), std::string::npos);
    EXPECT_NE(year.find(">-210<"), std::string::npos);  // 150 − 360 closed in 2024
    EXPECT_NE(year.find(">+2,150<"), std::string::npos);
    EXPECT_NE(year.find(">50%<"), std::string::npos);
    EXPECT_NE(year.find(">+1,940</b>"), std::string::npos);

    std::vector<Trade> open_only{r.trades.back()};
    EXPECT_EQ(按年表(open_only), "<div style='color:#8fa3af;'>没有平掉的交易。</div>");
    EXPECT_EQ(按月表(open_only), 按年表(open_only));
}

TEST(ReportTables, MonthGridShowsMagnitudesColouredBySign) {
    std::vector<Trade> trades{trade(day(2024, 12, 31, 21, 30), day(2024, 12, 31, 21, 30), "多", 1, 1, -12345.6)};
    const std::string grid = 按月表(trades);
    EXPECT_NE(grid.find("<span style='color:#35d3c0;'>12,346</span>"), std::string::npos);
    EXPECT_EQ(count(grid, "月</td>"), 13);  // 年＼月, then 1月 to 12月
    EXPECT_NE(grid.find("红＝当月赚、绿＝当月亏（数字不带符号）"), std::string::npos);
}

TEST(ReportTables, SlippageRowsOfAnUnregisteredProductShowTheErrorNotFigures) {
    const frame::BarFrame df = daily_frame(420, "ZZ9999");
    const BacktestResult r = sample_result(df);
    const std::string table = 滑点对比表("ZZ9999", "1d", df, r);
    EXPECT_EQ(count(table, "换算失败："), 2);
    EXPECT_NE(table.find("1 跳（本报告）"), std::string::npos);
    EXPECT_THROW(registered_price_tick("ZZ9999"), std::exception);
}

TEST(ReportTables, SlippageRepricingMovesEachClosedTradeByTheTickDifference) {
    const frame::BarFrame df = daily_frame(420);
    const BacktestResult r = sample_result(df, 1);
    const BacktestResult zero = 换到滑点(r, df, "RB9999", 0);
    const double tick = registered_price_tick("RB9999");
    const double mult = 真实乘数(df);
    EXPECT_DOUBLE_EQ(zero.trades[0].entry_price, r.trades[0].entry_price - tick);
    EXPECT_DOUBLE_EQ(zero.trades[0].pnl, r.trades[0].pnl + 2 * tick * mult);
    EXPECT_DOUBLE_EQ(zero.trades[1].entry_price, r.trades[1].entry_price + tick);  // short
    EXPECT_DOUBLE_EQ(zero.trades[3].pnl, 0.0);                                     // still open
    const BacktestResult back = 换到滑点(zero, df, "RB9999", 1);
    EXPECT_NEAR(back.trades[2].pnl, r.trades[2].pnl, 1e-6);

    const std::string table = 滑点对比表("RB9999", "1d", df, r);
    EXPECT_EQ(count(table, "background:#1b2a36;"), 6);  // one shaded row of six cells
}

ReportInputs inputs(const frame::BarFrame& df, const BacktestResult& r, std::string symbol = "RB9999") {
    ReportInputs in;
    in.symbol = std::move(symbol);
    in.period = "1d";
    in.df = &df;
    in.result = &r;
    in.generated_at = day(2026, 12, 17, 9, 30);
    return in;
}

TEST(DetailedReport, WholeDocumentFromASmallResult) {
    const frame::BarFrame df = daily_frame(420);
    const BacktestResult r = sample_result(df, 0);
    const std::string html = detailed_report_html(inputs(df, r));
    for (const char* chapter : {"一、基本信息", "二、资金与权益", "三、风险与回撤", "四、成本", "五、滑点敏感性", "六、交易统计",
                                "七、持仓与周期", "八、多空拆分", "九、按年收益", "十、按月收益", "十一、策略病历"})
        EXPECT_NE(html.find(chapter), std::string::npos) << chapter;
    EXPECT_NE(html.find("生成时间 2026-12-17 09:30"), std::string::npos);
    EXPECT_NE(html.find("0 跳</b>（理想价成交，数字偏乐观）"), std::string::npos);
    EXPECT_NE(html.find("4（平掉 3）"), std::string::npos);
    EXPECT_NE(html.find("策略病历尚未开放。"), std::string::npos);
    EXPECT_NE(html.find("★ 本报告全部现算"), std::string::npos);
}

TEST(DetailedReport, LongShortSplitReadsDirectionsTheOneWay) {
    const frame::BarFrame df = daily_frame(420);
    const BacktestResult r = sample_result(df);  // "多", "空", "long": two long trades
    const std::string html = detailed_report_html(inputs(df, r));
    EXPECT_NE(html.find("多单</td><td width='18%' align='right' style='color:#e8f3f9;'>2</td>"), std::string::npos);
    EXPECT_NE(html.find("空单</td><td width='18%' align='right' style='color:#e8f3f9;'>1</td>"), std::string::npos);
}

TEST(DetailedReport, OutsideTextsAreEscaped) {
    const frame::BarFrame df = daily_frame(420);
    BacktestResult r = sample_result(df);
    r.strategy_name = "<img src=x>";
    ReportInputs in = inputs(df, r);
    in.diagnose = [](const std::vector<Trade>&, std::string_view) -> std::vector<诊断项> {
        return {{"<维度>", "a&b", "<script>"}};
    };
    std::string html = detailed_report_html(in);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&lt;img src=x&gt;"), std::string::npos);
    EXPECT_NE(html.find("a&amp;b"), std::string::npos);

    in.diagnose = [](const std::vector<Trade>&, std::string_view) -> std::vector<诊断项> {
        throw std::runtime_error("坏了<b>");
    };
    html = detailed_report_html(in);
    EXPECT_NE(html.find("病历生成失败：坏了&lt;b&gt;"), std::string::npos);
    EXPECT_NE(html.find("★ 本报告全部现算"), std::string::npos);
}

TEST(DetailedReport, ResultsWithoutClosedTradesStillGiveTheDocument) {
    const frame::BarFrame df = daily_frame(420);
    BacktestResult none;
    none.strategy_name = "空跑";
    none.equity = equity_from_trades(df, none.trades, none.initial_cash);
    std::string html = detailed_report_html(inputs(df, none));
    EXPECT_NE(html.find("0（平掉 0）"), std::string::npos);
    EXPECT_NE(html.find("没有平掉的交易。"), std::string::npos);

    BacktestResult open_only = sample_result(df);
    open_only.trades = {open_only.trades.back()};
    html = detailed_report_html(inputs(df, open_only));
    EXPECT_NE(html.find("1（平掉 0）"), std::string::npos);
}

}  // namespace
}  // namespace orrery::backtest::report
