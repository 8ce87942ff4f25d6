#include <gtest/gtest.h>

#include <map>

#include "orrery/batch/metrics.h"

namespace orrery::batch {
namespace {

TEST(BatchRowMetrics, WorkedExamplesAndEdges) {
    const RowMetrics m = metrics_of_pnls({-100.0, 300.0, -50.0});
    EXPECT_DOUBLE_EQ(m.收益, 150.0);
    EXPECT_DOUBLE_EQ(m.回撤, 100.0) << "a loss before any gain counts from 0";
    EXPECT_EQ(m.笔数, 3);
    EXPECT_DOUBLE_EQ(m.胜率, 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(m.盈亏比, 4.0);
    EXPECT_DOUBLE_EQ(composite_score(m), 1.5);

    const RowMetrics none = metrics_of_pnls({});
    EXPECT_EQ(none.收益 + none.回撤 + none.胜率 + none.盈亏比, 0.0);
    EXPECT_EQ(none.笔数, 0);
    EXPECT_EQ(composite_score(none), 0.0);
    EXPECT_EQ(composite_score(RowMetrics{}), 0.0) << "the empty record of a row without result";

    const RowMetrics wins = metrics_of_pnls({10.0, 20.0});
    EXPECT_EQ(wins.回撤, 0.0);
    EXPECT_EQ(wins.盈亏比, 0.0);
    EXPECT_EQ(composite_score(wins), 30.0);

    const RowMetrics with_zero = metrics_of_pnls({10.0, 0.0, -5.0});
    EXPECT_EQ(with_zero.笔数, 3);
    EXPECT_DOUBLE_EQ(with_zero.胜率, 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(with_zero.盈亏比, 2.0) << "a zero is no loss";

    EXPECT_DOUBLE_EQ(composite_score(metrics_of_pnls({0.6, -0.4, 0.3})), 0.5) << "drawdown 0.4 floored to 1";
}

TEST(BatchTopN, ExponentialScale) {
    struct Case {
        std::size_t total;
        int position;
        std::optional<int> n;
    };
    const Case cases[] = {{100, 0, 1},     {100, 100, 2},    {100, 250, 3},    {100, 500, 10},   {100, 750, 32},
                          {100, 900, 63},  {100, 999, 100},  {100, 1000, {}},  {1234, 0, 1},     {1234, 100, 2},
                          {1234, 250, 6},  {1234, 500, 35},  {1234, 750, 208}, {1234, 900, 606}, {1234, 999, 1225},
                          {5000, 250, 8},  {5000, 500, 71},  {5000, 750, 595}, {5000, 900, 2133}, {5000, 999, 4958},
                          {0, 500, {}}};
    for (const Case& c : cases) EXPECT_EQ(current_topn(c.total, c.position), c.n) << c.total << " at " << c.position;
}

TEST(BatchTopN, GateFirstThenStableRankingByScoreThenProfit) {
    std::map<int, RowMetrics> table;
    const auto put = [&](int row, double profit, double drawdown, int64_t trades) {
        RowMetrics m;
        m.收益 = profit;
        m.回撤 = drawdown;
        m.笔数 = trades;
        m.has_result = true;
        table[row] = m;
    };
    put(0, 100, 10, 5);    // score 10
    put(1, 500, 10, 50);   // 50
    put(2, 200, 20, 50);   // 10, profit 200
    put(3, 100, 10, 50);   // 10, profit 100
    put(4, 9000, 1, 2);    // 9000 but too few trades
    put(5, 100, 10, 50);   // ties row 3 exactly
    const MetricsLookup lookup = [&](int row) -> const RowMetrics& { return table.at(row); };
    const std::vector<int> all = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(slider_filter_rows(all, 3, 20, lookup), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(slider_filter_rows(all, 4, 20, lookup), (std::vector<int>{1, 2, 3, 5}));
    EXPECT_EQ(slider_filter_rows(all, std::nullopt, 20, lookup), (std::vector<int>{1, 2, 3, 5})) << "no ranking";
    EXPECT_EQ(slider_filter_rows(all, 2, 0, lookup), (std::vector<int>{4, 1}));
    EXPECT_EQ(slider_filter_rows(all, 10, 0, lookup), all) << "no cut needed: list order";
    EXPECT_TRUE(slider_filter_rows(all, 3, 1000, lookup).empty());
}

TEST(BatchTopN, LabelTexts) {
    EXPECT_EQ(topn_label(current_topn(1234, 500)), "前 35 名");
    EXPECT_EQ(topn_label(current_topn(1234, 1000)), "全部");
    EXPECT_EQ(min_trades_label(0), "不限");
    EXPECT_EQ(min_trades_label(20), "20 笔");
    EXPECT_EQ(filter_count_label(35, 35, 0, 1234), "显示 35/1234 条");
    EXPECT_EQ(filter_count_label(0, std::nullopt, 20, 1234), "显示 0/1234 条");
    EXPECT_EQ(filter_count_label(1234, std::nullopt, 0, 1234), "");
    EXPECT_EQ(filter_count_label(std::nullopt, 35, 0, 1234), "");
}

}  // namespace
}  // namespace orrery::batch
