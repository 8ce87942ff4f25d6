#include "orrery/research/verify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/research/multiple_testing.h"
#include "research/research_testing.h"

namespace {

using orrery::Json;
using namespace orrery::research;
using orrery::research::testing::run_cell;
using orrery::research::testing::trade;
using orrery::research::testing::trades_of;
using orrery::testkit::TempDir;

// `early` trades of profit `a` followed by `late` trades of profit `b`, one day apart.
std::vector<Trade> split_trades(int early, double a, int late, double b) {
    std::vector<double> profits(static_cast<std::size_t>(early), a);
    profits.insert(profits.end(), static_cast<std::size_t>(late), b);
    return trades_of(profits);
}

TEST(VerificationSheet, CountsAndVerdicts) {
    验收单 sheet{"s", "RB9999", "15", {}, {}};
    EXPECT_EQ(sheet.判定(), "还没验收");
    EXPECT_EQ(sheet.摘要(), "还没验收（0/0 过）");
    sheet.题们 = {{"a", "没做", "", {}}, {"b", "没做", "", {}}};
    EXPECT_EQ(sheet.判定(), "还没验收");
    sheet.题们 = {{"a", "过", "", {}}, {"b", "过", "", {}}, {"c", "过", "", {}},
                 {"d", "悬", "", {}}, {"e", "没做", "", {}}, {"f", "没做", "", {}}};
    EXPECT_EQ(sheet.做过的(), 4);
    EXPECT_EQ(sheet.摘要(), "1 个疑点（3/4 过）");
    sheet.题们.push_back({"g", "悬", "", {}});
    EXPECT_EQ(sheet.判定(), "2 个疑点");
    sheet.题们.push_back({"h", "悬", "", {}});
    EXPECT_EQ(sheet.判定(), "3 个疑点——问题不小");
    const 拆台题 odd{"x", "也许", "", {}};
    EXPECT_EQ(odd.图标(), "—");
    EXPECT_EQ((拆台题{"x", "过", "", {}}).图标(), "✅");
    EXPECT_EQ((拆台题{"x", "悬", "", {}}).图标(), "⚠");
    sheet.题们 = {odd};
    EXPECT_EQ(sheet.做过的(), 1);
    EXPECT_EQ(sheet.过了() + sheet.悬着(), 0);
}

TEST(VerificationSheet, TradePreparation) {
    std::vector<Trade> trades = trades_of(std::vector<double>(36, 10.0));
    trades.push_back(trade("", 0.0));  // the open row a run ending in a position leaves
    EXPECT_EQ(只要平掉的(trades).size(), 36u);
    EXPECT_EQ(时间们(trades).size(), 37u);
    EXPECT_TRUE(时间们(trades).back().is_nat());

    const std::vector<Trade> shuffled = {trade("2020-03-01", 3), trade("", 9), trade("2020-01-01", 1),
                                         trade("2020-02-01", 2)};
    const auto [times, profits] = 按时间排(shuffled);
    EXPECT_EQ(profits, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(times.front().to_string(), "2020-01-01 00:00:00");
    EXPECT_TRUE(按时间排({trade("", 1), trade("", 2)}).first.empty());
}

TEST(TradeQuestions, OneLuckyTrade) {
    拆台题 q = 靠一笔还是靠多笔(trades_of({500, -100, -200}));
    EXPECT_EQ(q.结果, "悬");
    EXPECT_EQ(q.结论, "最赚的一笔占了全部盈利的 100%——**去掉那一笔它就不行了**");
    EXPECT_EQ(q.证据["占比"], 1.0);
    q = 靠一笔还是靠多笔(trades_of({40, 30, 30, -500}));
    EXPECT_EQ(q.结果, "过");
    EXPECT_EQ(q.结论, "最赚一笔占 40%，盈利来源够分散");
    EXPECT_EQ(靠一笔还是靠多笔(trades_of({50, 50})).结果, "过");
    q = 靠一笔还是靠多笔(trades_of({-1, 0}));
    EXPECT_EQ(q.结果, "悬");
    EXPECT_EQ(q.结论, "一笔都没赚过");
    EXPECT_TRUE(q.证据.empty());
}

TEST(TradeQuestions, EveryYear) {
    拆台题 q = 每年都赚吗({trade("2019-03-01", 100), trade("2020-03-01", -50)});
    EXPECT_EQ(q.结果, "过");
    EXPECT_EQ(q.结论, "2 年里 1 年赚");
    EXPECT_EQ(q.证据, (Json{{"赚钱年", 1}, {"总年", 2}}));
    q = 每年都赚吗({trade("2018-03-01", 100), trade("2019-03-01", 0), trade("2020-03-01", -50)});
    EXPECT_EQ(q.结果, "悬");
    EXPECT_EQ(q.结论, "3 年里只有 1 年赚——**多数年份是亏的**");
    q = 每年都赚吗({trade("2019-03-01", 100), trade("2019-08-01", -50)});
    EXPECT_EQ(q.结论, "只有一年的数据，看不出来");
    EXPECT_TRUE(q.证据.empty());
    EXPECT_EQ(每年都赚吗({trade("2019-03-01", 100), trade("", -50)}).结论, "交易时间读不出来");
}

TEST(TradeQuestions, OutOfSample) {
    EXPECT_EQ(样本外还行吗(trades_of(std::vector<double>(9, 1.0))).结论, "只有 9 笔，切不开");
    std::vector<Trade> some_unreadable = trades_of(std::vector<double>(9, 1.0));
    for (int i = 0; i < 3; ++i) some_unreadable.push_back(trade("", 1.0));
    EXPECT_EQ(样本外还行吗(some_unreadable).结论, "能用的只有 9 笔，切不开");

    拆台题 q = 样本外还行吗(split_trades(14, 100, 6, 100));
    EXPECT_EQ(q.证据["前段笔数"], 14);
    EXPECT_EQ(q.证据["后段笔数"], 6);
    EXPECT_EQ(样本外还行吗(split_trades(62, 100, 28, 100)).证据["前段笔数"], 62);

    q = 样本外还行吗(split_trades(7, 100, 3, 0));
    EXPECT_EQ(q.结果, "悬");
    EXPECT_EQ(q.结论, "**后 30% 的时间里是亏的**（前段每笔 +100，后段 +0）");
    q = 样本外还行吗(split_trades(7, 100, 3, 40));
    EXPECT_EQ(q.结果, "过");
    EXPECT_EQ(q.结论, "后段每笔 +40，前段 +100——没明显衰减");
    q = 样本外还行吗(split_trades(7, 100, 3, 39));
    EXPECT_EQ(q.结果, "悬");
    EXPECT_EQ(q.结论, "后段每笔只剩 +39，比前段 +100 **衰减 61%**");
    q = 样本外还行吗(split_trades(7, -50, 3, 10));
    EXPECT_EQ(q.结论, "后段每笔 +10，前段 -50——没明显衰减");
    q = 样本外还行吗(split_trades(7, 10, 3, -0.3));
    EXPECT_EQ(q.结论, "**后 30% 的时间里是亏的**（前段每笔 +10，后段 -0）");
    EXPECT_EQ(样本外还行吗(split_trades(7, 1, 3, 1), 1.0).结论, "切不开");
}

TEST(TradeQuestions, WalkForward) {
    EXPECT_EQ(滚动前进(trades_of(std::vector<double>(14, 1.0))).结论, "只有 14 笔，切 5 段太碎");
    拆台题 q = 滚动前进(trades_of(std::vector<double>(16, 1.0)));
    EXPECT_EQ(q.证据["各段"], (Json{4.0, 3.0, 3.0, 3.0, 3.0}));
    EXPECT_EQ(q.结论, "5 段里 5 段赚");
    // Three of five stretches profitable, then two.
    q = 滚动前进(trades_of({1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(q.结果, "过");
    EXPECT_EQ(q.结论, "5 段里 3 段赚");
    EXPECT_EQ(q.证据["正的段"], 3);
    EXPECT_EQ(q.证据["总段"], 5);
    q = 滚动前进(trades_of({1, 1, 1, 1, 1, 1, 0, 0, 0, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(q.结果, "悬");
    EXPECT_EQ(q.结论, "5 段里只有 2 段赚——**成绩集中在少数时段**");
}

class EvidenceQuestions : public ::testing::Test {
protected:
    // Run cells of strategy s in the daily book: the current symbol, and others with the given scores
    // (return = score / 10 at drawdown 0.1 and stability 1 gives the score itself).
    void book_row(const std::vector<double>& scores, const std::string& segment = "全量") {
        ledger.记一格(with_segment(run_cell("s", "CUR"), segment));
        for (std::size_t i = 0; i < scores.size(); ++i) {
            ledger.记一格(with_segment(run_cell("s", "X" + std::to_string(i), scores[i] / 10.0, 0.1, 40, 1.0), segment));
        }
    }
    static 格子 with_segment(格子 cell, const std::string& segment) {
        cell.段 = segment;
        return cell;
    }
    TempDir dir;
    账本 ledger{dir / "l.sqlite3"};
};

TEST_F(EvidenceQuestions, OtherSymbolsOfTheSameBook) {
    book_row({1, 1, 1, 0, 0});
    ledger.记一格(run_cell("s", "CUR", 0.5, 0.1, 40, 1.0, "v2"));  // the current symbol in another version
    ledger.记跑失败("s", "F", "1交易日", "坏");
    ledger.标记不用试("s", "N", "1交易日");
    EXPECT_EQ(换别的品种(ledger, "s", "1交易日", "CUR").结论, "另外 5 个品种里有 3 个也还行（60%）");

    TempDir other_dir;
    账本 thin(other_dir / "l.sqlite3");
    thin.记一格(run_cell("s", "A"));
    EXPECT_EQ(换别的品种(thin, "s", "1交易日", "CUR").结论, "这一行只跑过 1 个别的品种，先把这行跑满");
}

TEST_F(EvidenceQuestions, ShareOfSymbolsThatAlsoWork) {
    book_row({1, 1, 1, 0.5, 0, 0, 0, 0, 0, 0});
    拆台题 q = 换别的品种(ledger, "s", "1交易日", "CUR");
    EXPECT_EQ(q.结果, "过");
    EXPECT_EQ(q.结论, "另外 10 个品种里有 3 个也还行（30%）");
    EXPECT_EQ(q.证据, (Json{{"别的品种", 10}, {"也还行的", 3}, {"比例", 0.3}}));
    ledger.记一格(run_cell("s", "X0", 0.0, 0.1, 40, 1.0));
    q = 换别的品种(ledger, "s", "1交易日", "CUR");
    EXPECT_EQ(q.结果, "悬");
    EXPECT_EQ(q.结论, "另外 10 个品种里只有 2 个也还行（20%）——**很可能只是这个品种的历史喂出来的**");
}

TEST_F(EvidenceQuestions, ASegmentCellComparesWithinItsSegment) {
    book_row({1, 1, 1, 1, 1});            // the whole-data book: all fine
    book_row({0, 0, 0, 0, 0}, "研究");    // the research book: none fine
    EXPECT_EQ(换别的品种(ledger, "s", "1交易日", "CUR", 0, std::nullopt, "研究").结果, "悬");
    EXPECT_EQ(换别的品种(ledger, "s", "1交易日", "CUR").结果, "过");
}

TEST_F(EvidenceQuestions, HowManyTries) {
    ledger.记一格(run_cell("s", "A"));
    EXPECT_EQ(试过多少次(ledger, 5.0).结论, "账本还是空的");
    ledger.记一格(run_cell("s", "B"));
    拆台题 q = 试过多少次(ledger, 0.36);
    EXPECT_EQ(q.结果, "过");
    EXPECT_EQ(q.结论, "从 2 格里挑出，分 0.36 超过抬高后的门槛 0.35");
    EXPECT_EQ(q.证据["门槛"], 0.3532);
    ledger.攒批([](账本& book) {
        for (int i = 2; i < 1000; ++i) book.记一格(run_cell("s", "S" + std::to_string(i)));
    });
    q = 试过多少次(ledger, 1.10);
    EXPECT_EQ(q.结果, "悬");
    EXPECT_EQ(q.结论, "你是从 **1,000 个格子**里挑出它的。这么多次里撞上一个好看的本来就不难——抬高后的门槛是 1.12，它只有 1.10");
    EXPECT_EQ(q.证据["试验次数"], 1000);
}

TEST(MultipleTesting, TheBarRisesWithTheAttempts) {
    const std::pair<int64_t, double> bars[] = {{0, 0.02},      {1, 0.02},      {2, 0.0235}, {3, 0.0296},
                                               {10, 0.0429},   {100, 0.0607},  {1000, 0.0743}};
    for (const auto& [n, bar] : bars) EXPECT_EQ(multiple_testing_warning(n, 0.0).门槛, bar) << n;
    EXPECT_EQ(multiple_testing_warning(0, 0.5).试验次数, 1);
    EXPECT_EQ(multiple_testing_warning(10, 0.05).白话, "试了 10 次，这个提升 +5.0% 超过了抬高后的门槛 4.3%，值得你看一眼。");
    EXPECT_EQ(multiple_testing_warning(10, 0.03).白话,
              "★泼盆冷水：试了 10 次，随便捞一个好看的结果本来就不难。这个提升 +3.0% 没过抬高后的门槛 4.3%，"
              "**很可能是噪音**，我不建议采纳。");
    EXPECT_FALSE(multiple_testing_warning(2, 0.0235).够格);
    const double exact = 0.3 * std::sqrt(2.0 * std::log(1000.0));
    EXPECT_TRUE(multiple_testing_warning(1000, exact, 0.3).够格);
    EXPECT_NE(multiple_testing_warning(10, -0.01).白话.find("-1.0%"), std::string::npos);
}

TEST(EvidenceQuestion, BeatBuyAndHold) {
    orrery::frame::BarFrame prices;
    prices.set_times({orrery::research::testing::at("2020-01-01"), orrery::research::testing::at("2020-06-01")});
    prices.set_numbers("close", {3500, 3600});
    EXPECT_EQ(跑赢持有了吗(trades_of({1000}), nullptr, 10.0).结论, "要有行情和乘数才能比（这次没给）");
    EXPECT_EQ(跑赢持有了吗(trades_of({1000}), &prices, std::nullopt).结果, "没做");
    拆台题 q = 跑赢持有了吗(trades_of({600, 400}), &prices, 10.0);
    EXPECT_EQ(q.结果, "过");
    EXPECT_EQ(q.结论, "策略 +1,000　vs　持有 1 手 +1,000——跑赢了");
    EXPECT_EQ(q.证据, (Json{{"策略盈亏", 1000.0}, {"持有盈亏", 1000.0}, {"首价", 3500.0}, {"末价", 3600.0}}));
    q = 跑赢持有了吗(trades_of({999.6}), &prices, 10.0);
    EXPECT_EQ(q.结果, "悬");
    EXPECT_EQ(q.结论, "买 1 手放着不动赚 +1,000，策略折腾 1 笔才 +1,000——**跑输了不动如山**。它多半只是蹭上了这个品种的行情");
    prices.mutable_numbers("close")[1] = 3400;
    EXPECT_EQ(跑赢持有了吗(trades_of({-500}), &prices, 10.0).结果, "过");
    orrery::frame::BarFrame one = prices.head(1);
    EXPECT_EQ(跑赢持有了吗(trades_of({1}), &one, 10.0).结果, "没做");
}

TEST(EvidenceQuestion, OneMoreTick) {
    EXPECT_EQ(加一跳还赚吗(trades_of({1}), {}, 0).结论, "这次没给重跑通道（要重跑一次才知道）");
    int asked = -1;
    const auto rerun_giving = [&](std::vector<double> profits) {
        return 重跑函数([&asked, profits](int ticks) {
            asked = ticks;
            std::vector<Trade> trades = trades_of(profits);
            trades.push_back(trade("", 1.0e9));  // an open row never counts
            return trades;
        });
    };
    拆台题 q = 加一跳还赚吗(trades_of({1200}), rerun_giving({-300}), 1);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(q.结果, "悬");
    EXPECT_EQ(q.结论, "滑点从 1 跳加到 2 跳就**由赚转亏**（+1,200 → -300）——利润是纸糊的");
    EXPECT_EQ(q.证据, (Json{{"当前跳数", 1}, {"旧利", 1200.0}, {"加一跳后", -300.0}}));
    q = 加一跳还赚吗(trades_of({1000}), rerun_giving({400}), 1);
    EXPECT_EQ(q.结论, "多 1 跳滑点利润掉 60%（+1,000 → +400）——大半利润其实是成本假设");
    q = 加一跳还赚吗(trades_of({1000}), rerun_giving({500}), 1);
    EXPECT_EQ(q.结果, "过");
    EXPECT_EQ(q.结论, "1跳 +1,000 → 2跳 +500，扛得住");
    EXPECT_EQ(加一跳还赚吗(trades_of({-10}), rerun_giving({-1000}), 0).结果, "过");
    const auto repeated = [](const char* text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += text;
        return out;
    };
    q = 加一跳还赚吗(trades_of({10}), [&](int) -> std::vector<Trade> { throw orrery::Error(repeated("错", 100)); }, 0);
    EXPECT_EQ(q.结果, "没做");
    EXPECT_EQ(q.结论, "重跑失败：" + repeated("错", 60));
    EXPECT_TRUE(q.证据.empty());
}

TEST(VerificationEntry, FillsTheSheetInItsFixedOrder) {
    TempDir dir;
    账本 ledger(dir / "l.sqlite3");
    验收单 empty = 验收({trade("", 0.0)}, ledger, "s", "RB9999", "1交易日", 3.0);
    ASSERT_EQ(empty.题们.size(), 3u);
    EXPECT_EQ(empty.题们[0].题, "样本");
    EXPECT_EQ(empty.题们[0].结论, "一笔平掉的交易都没有，没什么可拆的");
    EXPECT_EQ(empty.判定(), "1 个疑点");
    EXPECT_EQ(empty.摘要(), "1 个疑点（0/1 过）");
    EXPECT_EQ(empty.时间, "");

    int asked = -1;
    验收输入 input;
    input.滑点 = 2;
    input.再跑一次 = [&](int ticks) {
        asked = ticks;
        return trades_of({1});
    };
    const std::vector<Trade> trades = trades_of(std::vector<double>(20, 5.0));
    const 验收单 sheet = 验收(trades, ledger, "s", "RB9999", "1交易日", 3.0, input);
    std::vector<std::string> titles;
    for (const 拆台题& q : sheet.题们) titles.push_back(q.题);
    EXPECT_EQ(titles, (std::vector<std::string>{"试过多少次", "跑赢买入持有", "样本外还行吗", "滚动前进检验", "换别的品种",
                                                "成本再加一跳", "靠一笔还是靠多笔", "每年都赚吗", "参数动一动",
                                                "开仓改成瞎猜"}));
    EXPECT_EQ(sheet.题们[1].结果, "没做");  // no market data given
    EXPECT_EQ(sheet.题们[9].结论, "蒙特卡洛，一格要跑 100+ 次（还没做）");
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(sheet.时间.size(), 16u);
    EXPECT_EQ(验收(trades, ledger, "s", "RB9999", "1交易日", 3.0).题们[5].结果, "没做");
}

}  // namespace
