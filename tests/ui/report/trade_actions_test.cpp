#include "orrery/ui/report/trade_actions.h"

#include <gtest/gtest.h>

#include "../../backtest/report/report_fixture.h"

namespace orrery::ui::report {
namespace {

using namespace orrery::report_testing;

TEST(TradeActions, FoldsIdenticalNeighboursAndOrdersClosingsBeforeOpenings) {
    std::vector<backtest::Trade> trades;
    for (const double pnl : {10.0, 20.0, 30.0})
        trades.push_back(trade(day(2024, 1, 2, 9), day(2024, 1, 3, 9), "多", 100, 110, pnl));
    trades.push_back(trade(day(2024, 1, 3, 9), support::NaiveTime(), "空", 110, NAN, 0.0, "", ""));
    const auto actions = build_trade_actions(trades);
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(trade_action_cells(actions[0])[0], "1-3");
    EXPECT_EQ(trade_action_cells(actions[0])[1], "开仓 3手");
    EXPECT_EQ(actions[1].action, "平仓");
    EXPECT_DOUBLE_EQ(*actions[1].pnl, 60.0);
    EXPECT_EQ(actions[2].reason, "持仓中");  // the open trade after trade 3's closing at the same time
    EXPECT_EQ(trade_action_copy_text(actions[1]), "1\t平仓\t多\t2024-01-03 09:00:00\t110.00\t60.00\t止盈");
}

TEST(TradeActions, CsvBytes) {
    std::vector<backtest::Trade> trades{
        trade(day(2024, 1, 2, 9), day(2024, 1, 3, 9), "long", 3500, 3490.5, -1234.5, "=HYPERLINK(\"x\"),再说", "@开"),
    };
    const std::string csv = trade_actions_csv(build_trade_actions(trades));
    EXPECT_EQ(csv,
              "\xEF\xBB\xBF序号,动作,方向,时间,价格,盈亏,原因\r\n"
              "1,开仓,多,2024-01-02 09:00:00,3500.00,,'@开\r\n"
              "1,平仓,多,2024-01-03 09:00:00,3490.50,-1234.50,\"'=HYPERLINK(\"\"x\"\"),再说\"\r\n");
}

TEST(TradeActions, CsvFieldsThatASpreadsheetWouldRun) {
    struct Case {
        std::string in, out;
    };
    for (const Case& c : std::vector<Case>{{"-80.00", "-80.00"},
                                           {"+1", "+1"},
                                           {"-止损", "'-止损"},
                                           {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
                                           {"@SUM(A1)", "'@SUM(A1)"},
                                           {"a,b", "\"a,b\""},
                                           {"说\"明", "\"说\"\"明\""},
                                           {"", ""}})
        EXPECT_EQ(csv_field(c.in), c.out) << c.in;
}

TEST(TradeActions, NearestTimestamp) {
    const std::vector<support::NaiveTime> times{day(2024, 1, 1, 9), day(2024, 1, 1, 10), day(2024, 1, 1, 10),
                                                day(2024, 1, 1, 11)};
    struct Case {
        support::NaiveTime target;
        std::size_t index;
    };
    for (const Case& c : std::vector<Case>{{day(2024, 1, 1, 10, 30), 2},
                                           {day(2024, 1, 1, 10, 31), 3},
                                           {day(2024, 1, 1, 8), 0},
                                           {day(2024, 1, 1, 12), 3},
                                           {day(2024, 1, 1, 10), 1}})
        EXPECT_EQ(nearest_timestamp_index(times, c.target), c.index) << c.target.to_string();
    EXPECT_FALSE(nearest_timestamp_index({}, day(2024, 1, 1)));
}

}  // namespace
}  // namespace orrery::ui::report
