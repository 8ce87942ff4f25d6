// Drawdown episodes, closed trades and the facts sheet (a golden text and its edge cases).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orrery/ai/assistant/equity_facts.h"
#include "orrery/support/utf8.h"

namespace orrery::ai::assistant {
namespace {

using support::NaiveTime;

backtest::EquitySeries curve(const std::vector<double>& values, const char* start = "2024-01-01 15:00:00") {
    backtest::EquitySeries s;
    const NaiveTime t0 = NaiveTime::parse(start);
    for (std::size_t i = 0; i < values.size(); ++i) s.index.push_back(t0.add_days(static_cast<int64_t>(i)));
    s.values = values;
    return s;
}

backtest::Trade trade(const char* direction, double pnl, int64_t bars, const char* exit = "2024-06-03 15:00:00") {
    backtest::Trade t;
    t.direction = direction;
    t.pnl = pnl;
    t.bars = bars;
    t.exit_time = NaiveTime::parse(exit);
    return t;
}

TEST(DrawdownEpisodes, CasesOfTheRunningMaximum) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Expect {
        double depth;
        int64_t peak, trough, total;
        bool recovered;
    };
    const struct {
        std::vector<double> values;
        std::vector<Expect> episodes;
    } cases[] = {
        {{}, {}},
        {{5, 5, 5}, {}},
        {{1, 2, 3}, {}},
        {{100, 100 - 5e-10, 100}, {}},
        {{100, 90, 95, 80, 100, 110}, {{20, 0, 3, 4, true}}},
        {{100, 90, 80}, {{20, 0, 2, 2, false}}},
        {{100, 90, 120}, {{10, 0, 1, 2, true}}},
        {{100, 90, 95, 90, 100}, {{10, 0, 1, 4, true}}},
        {{100, 90, 100, 80, 100, 90, 100}, {{20, 2, 3, 2, true}, {10, 0, 1, 2, true}, {10, 4, 5, 2, true}}},
        {{100, 110, 90, nan, 50, 40}, {{20, 1, 2, 2, true}}},  // NaN closes, nothing opens after
    };
    for (const auto& c : cases) {
        const backtest::EquitySeries s = curve(c.values);
        const auto got = drawdown_episodes(s);
        ASSERT_EQ(got.size(), c.episodes.size()) << ::testing::PrintToString(c.values);
        for (std::size_t i = 0; i < got.size(); ++i) {
            const Expect& e = c.episodes[i];
            EXPECT_DOUBLE_EQ(got[i].depth, e.depth);
            EXPECT_EQ(got[i].peak_time, s.index[e.peak]);
            EXPECT_EQ(got[i].trough_time, s.index[e.trough]);
            EXPECT_EQ(got[i].bars_to_trough, e.trough - e.peak);
            EXPECT_EQ(got[i].bars_total, e.total);
            EXPECT_EQ(got[i].recovered, e.recovered);
            EXPECT_EQ(got[i].recover_time.has_value(), e.recovered);
            if (e.recovered) EXPECT_EQ(*got[i].recover_time, s.index[e.peak + e.total]);
        }
    }
}

TEST(ClosedTrades, OnlyTradesWithAnExitTime) {
    backtest::BacktestResult r;
    r.trades = {trade("多", 0.0, 1), trade("空", 5.0, 1, ""), trade("多", -1.0, 1, "2024-01-02 09:00:00")};
    const auto closed = closed_trades(r);
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0].pnl, 0.0);
    EXPECT_EQ(closed[1].pnl, -1.0);
    EXPECT_TRUE(closed_trades(backtest::BacktestResult{}).empty());
}

TEST(EquityFactsText, GoldenSheet) {
    backtest::BacktestResult r;
    const char* times[] = {"2024-01-31 15:00:00", "2024-02-01 15:00:00", "2024-02-15 15:00:00",
                           "2024-03-01 15:00:00", "2024-12-31 15:00:00", "2025-01-02 15:00:00"};
    for (const char* t : times) r.equity.index.push_back(NaiveTime::parse(t));
    r.equity.values = {500000, 510000, 490000, 505000, 520000, 515000};
    r.trades = {trade("多", 12000, 5), trade("空", -3000, 3), trade("多", -1000, 2), trade("多", 0.0, 4, "")};
    const std::string expected =
        "策略：双均线  品种：螺纹钢  周期：1交易日  数据年限：5年\n"
        "策略参数：fast=5, slow=20\n"
        "本金 500,000；总收益 8,000.00（收益率 1.60%）；最大回撤 20,000.00；胜率 33.33%；盈亏比 6.00\n"
        "\n【回撤事件】共 2 次，前 2 大：\n"
        "1. 深度 20,000：2024-02-01 15:00 见顶 → 2024-02-15 15:00 见底（1 根K线），2024-12-31 15:00 修复（全程 3 根K线）\n"
        "2. 深度 5,000：2024-12-31 15:00 见顶 → 2025-01-02 15:00 见底（1 根K线），至今未修复（已 1 根K线）\n"
        "最长水下期：3 根K线（起于 2024-02-01 15:00）\n"
        "\n【收益分布】覆盖 4 个月，盈利月 2 个（50%）\n"
        "最好月份 2024-03: 15,000；最差月份 2024-02: -10,000\n"
        "分年收益：2024: 20,000，2025: -5,000\n"
        "\n【交易统计】平仓 3 笔；平均盈利 12,000（1笔）\n"
        "平均亏损 -2,000（2笔）；最大连亏 2 次\n"
        "平均持仓 3 根K线；多单胜率 50%（2笔），空单胜率 0%（1笔）\n"
        "盈利集中度：前 1 笔（约10%）贡献了全部盈利的 100%";
    EXPECT_EQ(equity_facts_text(r, "双均线", "螺纹钢", "1交易日", "5", "fast=5, slow=20"), expected);
}

std::vector<std::string> lines_of(const std::string& text) { return support::split(text, "\n"); }

bool has_line_starting(const std::string& text, std::string_view start) {
    for (const std::string& line : lines_of(text)) {
        if (line.rfind(start, 0) == 0) return true;
    }
    return false;
}

TEST(EquityFactsText, SectionsComeAndGoWithTheirConditions) {
    // No equity: the episode header with zeros, no distribution; the trades still written.
    backtest::BacktestResult r;
    r.initial_cash = 500000;
    r.trades = {trade("long", -10, 2), trade("short", -20, 3)};
    std::string text = equity_facts_text(r, "s", "x", "5", "");
    auto lines = lines_of(text);
    EXPECT_EQ(lines[0], "策略：s  品种：x  周期：5  数据年限：年");
    EXPECT_EQ(lines[1].rfind("本金 500,000；", 0), 0u);  // no parameter line
    EXPECT_NE(text.find("\n\n【回撤事件】共 0 次，前 0 大：\n\n【交易统计】平仓 2 笔；无盈利交易\n"), std::string::npos);
    EXPECT_FALSE(has_line_starting(text, "最长水下期"));
    EXPECT_EQ(text.find("收益分布"), std::string::npos);
    // Directions naming neither 多 nor 空; a half-even average (2.5 bars gives 2).
    EXPECT_TRUE(has_line_starting(text, "平均持仓 2 根K线；多单胜率 0%（0笔），空单胜率 0%（0笔）"));
    // Without a profitable trade the concentration line says so instead of a share of losses.
    EXPECT_EQ(lines.back(), "盈利集中度：没有盈利的交易，无从谈起");

    // Seven episodes, five lines; a single bar has no distribution; no losses, no loss line.
    r.equity = curve({100, 90, 100, 91, 100, 92, 100, 93, 100, 94, 100, 95, 100, 96, 100});
    r.trades = {trade("多", 10, 1), trade("多", 0, 1)};
    text = equity_facts_text(r, "s", "x", "5", "3");
    EXPECT_TRUE(has_line_starting(text, "【回撤事件】共 7 次，前 5 大："));
    EXPECT_TRUE(has_line_starting(text, "5. 深度 6："));
    EXPECT_FALSE(has_line_starting(text, "6. "));
    EXPECT_FALSE(has_line_starting(text, "平均亏损"));
    EXPECT_TRUE(has_line_starting(text, "最长水下期：2 根K线（起于 2024-01-01 15:00）"));
    r.equity = curve({100});
    EXPECT_EQ(equity_facts_text(r, "s", "x", "5", "3").find("收益分布"), std::string::npos);

    // The top count grows with every ten trades; a zero pnl ends a losing run.
    for (const auto& [count, top] : {std::pair{19, 1}, std::pair{20, 2}, std::pair{29, 2}, std::pair{105, 10}}) {
        r.trades.assign(static_cast<std::size_t>(count), trade("多", 1, 1));
        EXPECT_TRUE(has_line_starting(equity_facts_text(r, "s", "x", "5", "3"),
                                      "盈利集中度：前 " + std::to_string(top) + " 笔"))
            << count;
    }
    r.trades = {trade("多", -1, 1), trade("多", -1, 1), trade("多", 0, 1), trade("多", -1, 1), trade("多", 3, 1)};
    EXPECT_TRUE(has_line_starting(equity_facts_text(r, "s", "x", "5", "3"), "平均亏损 -1（3笔）；最大连亏 2 次"));
}

TEST(EquityFactsText, FiguresRoundHalfToEvenAndGroup) {
    backtest::BacktestResult r;
    r.initial_cash = 1234567.5;  // ,.0f of an exact half: the even neighbour
    r.trades = {trade("多", 0.5, 1), trade("多", 2.5, 4)};  // return 3.0 / 1234567.5
    const std::string text = equity_facts_text(r, "s", "x", "5", "3");
    EXPECT_EQ(lines_of(text)[1].rfind("本金 1,234,568；总收益 3.00（收益率 0.00%）", 0), 0u) << text;
    EXPECT_NE(text.find("【交易统计】平仓 2 笔；平均盈利 2（2笔）"), std::string::npos);  // 1.5 gives 2
    EXPECT_NE(text.find("平均持仓 2 根K线"), std::string::npos);  // 2.5 gives 2
    EXPECT_NE(text.find("贡献了全部盈利的 83%"), std::string::npos);
}

}  // namespace
}  // namespace orrery::ai::assistant
