#include "orrery/research/matrix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "research/research_testing.h"

namespace {

using orrery::Json;
using namespace orrery::research;
using orrery::research::testing::run_cell;
using orrery::testkit::TempDir;

TEST(Sectors, PutEachSymbolIntoOneSector) {
    const std::pair<const char*, const char*> cases[] = {
        {"RB9999", "黑色"}, {"rb2405", "黑色"}, {"i2409", "黑色"},      {"IF9999", "贵金属·金融"},
        {"T9999", "贵金属·金融"}, {"SC2412", "能化"}, {"CJ9999", "农产品"}, {"ZZ9999", "其他"},
        {"", "其他"},       {"SR501C5000", "其他"}, {"SHFE.rb2405", "其他"}, {"AO9999", "其他"},
        {"BC9999", "其他"}, {"RB中9999", "其他"},  {"RB·9999", "黑色"},
    };
    for (const auto& [symbol, sector] : cases) EXPECT_EQ(板块归属(symbol), sector) << symbol;
    std::size_t roots = 0;
    for (const auto& entry : 品种板块) roots += entry.second.size();
    EXPECT_EQ(roots, 55u);

    EXPECT_EQ(按板块排列({"AU9999", "CU9999", "ZZ1", "RB9999", "AL9999"}),
              (std::vector<列组>{{"有色", {"CU9999", "AL9999"}}, {"黑色", {"RB9999"}}, {"贵金属·金融", {"AU9999"}},
                                 {"其他", {"ZZ1"}}}));
    EXPECT_EQ(按板块排列({"AL9999", "CU9999", "AL9999"}), (std::vector<列组>{{"有色", {"AL9999", "CU9999", "AL9999"}}}));
    EXPECT_TRUE(按板块排列({}).empty());
}

矩阵格 cell_of(double return_rate, double drawdown, int64_t trades, double stability, Json stamp = nullptr) {
    格子 cell = run_cell("s", "RB9999", return_rate, drawdown, trades, stability);
    cell.验收 = std::move(stamp);
    return 矩阵格{"s", "RB9999", cell};
}

TEST(MatrixCell, SaysWhatTheLedgerHolds) {
    const 矩阵格 blank{"s", "RB9999", std::nullopt};
    EXPECT_EQ(blank.状态(), "没试过");
    EXPECT_EQ(blank.显示文本(), "·");
    EXPECT_TRUE(blank.是空格());
    EXPECT_FALSE(blank.分());
    EXPECT_EQ(blank.验收标(), "");

    格子 marked = run_cell("s", "RB9999");
    marked.状态 = "不用试";
    const 矩阵格 slash{"s", "RB9999", marked};
    EXPECT_EQ(slash.显示文本(), "");
    EXPECT_TRUE(slash.画斜杠());
    EXPECT_FALSE(slash.是空格());
    marked.状态 = "跑失败";
    EXPECT_EQ((矩阵格{"s", "RB9999", marked}).显示文本(), "×");
    EXPECT_FALSE((矩阵格{"s", "RB9999", marked}).分());
    marked.状态 = "排队中";
    EXPECT_EQ((矩阵格{"s", "RB9999", marked}).显示文本(), "·");

    const Json doubtful{{"判定", "1 个疑点"}, {"过", 6}, {"悬", 1}, {"做过", 7}};
    const Json clean{{"判定", "经得起拆"}, {"过", 7}, {"悬", 0}, {"做过", 7}};
    const Json nothing_done{{"判定", "还没验收"}, {"过", 0}, {"悬", 0}, {"做过", 0}};
    struct Case {
        矩阵格 cell;
        const char* text;
        bool star;
    };
    // Scores: return / max(drawdown, 0.001) × stability.
    const Case cases[] = {
        {cell_of(0.5, 0.8, 40, 1.0), "爆", false},
        {cell_of(0.5, 0.7999, 40, 0.0), "0", false},
        {cell_of(0.8, 0.1, 30, 1.0), "★8.0", true},
        {cell_of(0.8, 0.1, 29, 1.0), "8.0?", false},
        {cell_of(0.796, 0.1, 40, 1.0), "8.0", false},
        {cell_of(0.996, 0.1, 40, 1.0), "★10.0", true},
        {cell_of(1.25, 0.1, 40, 1.0), "★12", true},
        {cell_of(1.35, 0.1, 40, 1.0), "★14", true},
        {cell_of(-1.53, 0.1, 40, 1.0), "-15", false},
        {cell_of(-0.327, 0.1, 40, 1.0), "-3.3", false},
        {cell_of(0.0049, 0.1, 40, 1.0), "0", false},
        {cell_of(-0.004, 0.1, 40, 1.0), "0", false},
        {cell_of(0.05, 0.1, 40, 0.1), "0.1", false},
        {cell_of(0.02, 0.0, 40, 0.5), "★10", true},
        {cell_of(0.324, 0.1, 12, 1.0, doubtful), "⚠3.2?", false},
        {cell_of(0.324, 0.1, 12, 1.0, clean), "✓3.2?", false},
        {cell_of(2.0, 0.1, 40, 1.0, clean), "✓20", true},
        {cell_of(2.0, 0.1, 40, 1.0, nothing_done), "★20", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.cell.显示文本(), c.text) << c.cell.cell->收益率;
        EXPECT_EQ(c.cell.是星(), c.star) << c.text;
    }
    EXPECT_TRUE(cell_of(0.5, 0.8, 40, 1.0).爆了());
    EXPECT_TRUE(cell_of(0.1, 0.1, 29, 1.0).不确定());
    EXPECT_FALSE(cell_of(0.1, 0.1, 30, 1.0).不确定());
}

矩阵行 row_of(const std::string& id, std::vector<std::optional<格子>> cells) {
    矩阵行 row{id, id, "g", {}};
    for (auto& cell : cells) row.格子们.push_back({id, cell ? cell->品种 : "x", std::move(cell)});
    return row;
}

TEST(MatrixGroups, CountAndCaption) {
    格子 marked = run_cell("a", "y");
    marked.状态 = "不用试";
    格子 failed = run_cell("a", "z");
    failed.状态 = "跑失败";
    const 矩阵行 row = row_of("a", {std::nullopt, marked, failed, run_cell("a", "w")});
    EXPECT_EQ(row.空格数(), 1);
    const 矩阵组 group{"均线", {row, row_of("b", {std::nullopt, std::nullopt, std::nullopt, std::nullopt})}};
    EXPECT_EQ(group.格子数(), 8);
    EXPECT_EQ(group.已试(), 3);
    EXPECT_EQ(group.标题(), "均线（2 个策略 · 8 格 · 已试 3 · 5 空格）");
    EXPECT_EQ(group.策略ids(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ((矩阵组{"均线", {row_of("a", {run_cell("a", "w")})}}).标题(), "均线（1 个策略 · 1 格 · 已试 1）");
    EXPECT_EQ((矩阵组{"空", {}}).标题(), "空（0 个策略 · 0 格 · 已试 0 · 全是空格）");
    EXPECT_EQ((矩阵组{"空", {row_of("a", {}), row_of("b", {}), row_of("c", {})}}).标题(),
              "空（3 个策略 · 0 格 · 已试 0 · 全是空格）");

    矩阵 matrix;
    EXPECT_EQ(matrix.周期, "1交易日");
    EXPECT_EQ(matrix.段, "全量");
    EXPECT_EQ(matrix.总格子(), 0);
    EXPECT_TRUE(matrix.品种们().empty());
    matrix.列 = {{"有色", {"CU9999", "AL9999"}}, {"其他", {"ZZ1"}}};
    EXPECT_EQ(matrix.品种们(), (std::vector<std::string>{"CU9999", "AL9999", "ZZ1"}));
}

std::vector<std::string> names_of(const std::vector<矩阵组>& groups) {
    std::vector<std::string> names;
    for (const 矩阵组& g : groups) names.push_back(g.名字);
    return names;
}

std::vector<矩阵组> groups_named(const std::vector<std::string>& names) {
    std::vector<矩阵组> groups;
    for (const std::string& name : names) groups.push_back({name, {}});
    return groups;
}

TEST(MatrixAssembly, FamilyOrder) {
    EXPECT_EQ(names_of(按族聚合排序(groups_named({"A·1", "B·1", "A·2", "C", "B·2"}))),
              (std::vector<std::string>{"A·1", "A·2", "B·1", "B·2", "C"}));
    EXPECT_EQ(names_of(按族聚合排序(groups_named({"C", "A·1", "C·1"}))), (std::vector<std::string>{"C", "C·1", "A·1"}));
    EXPECT_EQ(族("A·b·c"), "A");
    EXPECT_EQ(族("A.b"), "A.b");
    EXPECT_EQ(族("A•b"), "A•b");
}

TEST(MatrixAssembly, BuildsTheNewestVersionOfEveryPairFromOneBook) {
    TempDir dir;
    账本 ledger(dir / "l.sqlite3");
    for (const char* version : {"v1", "v9", "v10"}) {
        ledger.记一格(run_cell("ma", "RB9999", version == std::string("v10") ? 0.9 : 0.1, 0.05, 40, 0.9, version));
    }
    ledger.记一格(run_cell("ma", "CU9999", 0.3));
    ledger.记跑失败("ma", "CU9999", "1交易日", "坏了", "v2");
    ledger.记一格(run_cell("turtle", "ZZ1"));
    格子 other_book = run_cell("turtle", "RB9999");
    other_book.段 = "研究";
    ledger.记一格(other_book);

    const std::vector<Json> strategies = {
        Json{{"id", "ma"}, {"名字", "均线回踩"}, {"分组", "均线·均线回踩"}},
        Json{{"id", "turtle"}, {"名字", "海龟"}, {"分组", "通道"}},
        Json{{"id", "plain"}},
        Json{{"id", "ma2"}, {"分组", "均线"}},
        Json{{"id", "empty"}, {"分组", ""}},
    };
    const 矩阵 matrix = 组装(strategies, {"ZZ1", "RB9999", "CU9999"}, "1交易日", ledger, 0, "全量", 0.0);
    EXPECT_FALSE(matrix.年限);
    EXPECT_EQ(matrix.品种们(), (std::vector<std::string>{"CU9999", "RB9999", "ZZ1"}));
    EXPECT_EQ(names_of(matrix.组们), (std::vector<std::string>{"均线·均线回踩", "均线", "通道", "未分组"}));
    const 矩阵行& ma = matrix.组们[0].行们[0];
    EXPECT_EQ(ma.策略名, "均线回踩");
    ASSERT_EQ(ma.格子们.size(), 3u);
    EXPECT_EQ(ma.格子们[0].品种, "CU9999");
    EXPECT_EQ(ma.格子们[0].显示文本(), "×");  // the failed newer version, not the older run
    EXPECT_EQ(ma.格子们[1].cell->版本, "v10");
    EXPECT_TRUE(ma.格子们[2].是空格());
    const 矩阵行& turtle = matrix.组们[2].行们[0];
    EXPECT_TRUE(turtle.格子们[1].是空格());  // its 研究 cell is another book
    EXPECT_FALSE(turtle.格子们[2].是空格());
    EXPECT_EQ(matrix.组们[3].行们.size(), 2u);
    EXPECT_EQ(matrix.组们[3].行们[0].策略名, "");
    EXPECT_EQ(matrix.总格子(), 15);
    EXPECT_EQ(matrix.空格数(), 12);

    EXPECT_THROW(组装({Json{{"名字", "无 id"}}}, {"RB9999"}, "1交易日", ledger), 组装错误);
    EXPECT_TRUE(组装({}, {"RB9999"}, "1交易日", ledger).组们.empty());
    EXPECT_EQ(组装({}, {"RB9999"}, "1交易日", ledger).列.size(), 1u);
    EXPECT_TRUE(组装(strategies, {}, "1交易日", ledger).组们[0].行们[0].格子们.empty());
}

TEST(RunCaptions, TopBarAndGroupButtons) {
    TempDir dir;
    账本 ledger(dir / "l.sqlite3");
    ledger.记一格(run_cell("a", "RB9999"));
    ledger.标记不用试("b", "RB9999", "1交易日");
    const std::vector<Json> strategies = {Json{{"id", "a"}, {"分组", "g"}}, Json{{"id", "b"}, {"分组", "g"}}};
    const 矩阵 matrix = 组装(strategies, {"RB9999", "CU9999"}, "1交易日", ledger);
    const 顶栏说法结果 top = 顶栏说法(matrix, ledger);
    EXPECT_EQ(top.跑全部空格, "▶ 跑全部空格（2 格 · 约 7 秒）");
    EXPECT_TRUE(top.有空格);
    EXPECT_EQ(top.重跑全部, "⟳ 重跑全部（4 格 · 约 14 秒）");
    EXPECT_EQ(top.统计, (统计数{4, 2, 2, 1, 1, 0, 1}));
    const 组按钮说法结果 group = 组按钮说法(matrix.组们[0]);
    EXPECT_EQ(group.跑本组空格, "▶ 跑本组空格 2");
    EXPECT_TRUE(group.有空格);
    EXPECT_EQ(group.重跑本组, "⟳ 重跑本组");

    ledger.记一格(run_cell("a", "CU9999"));
    ledger.记一格(run_cell("b", "CU9999"));
    const 矩阵 full = 组装(strategies, {"RB9999", "CU9999"}, "1交易日", ledger);
    EXPECT_EQ(顶栏说法(full, ledger).跑全部空格, "▶ 跑全部空格（无空格）");
    EXPECT_FALSE(顶栏说法(full, ledger).有空格);
    EXPECT_EQ(组按钮说法(full.组们[0]).跑本组空格, "无空格");
    EXPECT_EQ(顶栏说法(组装({}, {"RB9999"}, "1交易日", ledger), ledger).重跑全部, "⟳ 重跑全部（0 格 · 约 0 秒）");

    矩阵组 many{"g", {}};
    for (int i = 0; i < 1000; ++i) many.行们.push_back(row_of("s", {std::nullopt}));
    EXPECT_EQ(组按钮说法(many).跑本组空格, "▶ 跑本组空格 1,000");
}

}  // namespace
