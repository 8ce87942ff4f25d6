#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableWidgetItem>

#include <gtest/gtest.h>

#include "center_testing.h"
#include "orrery/ui/research_center/center_look.h"

namespace orrery::ui::research_center {
namespace {

using testing::figures;

TEST(ScoreColour, BandsTestTheirBoundsInOrder) {
    const std::vector<std::pair<double, const char*>> cases = {
        {3.0, "#5e2420"}, {2.999, "#47201c"}, {1.5, "#47201c"}, {0.3, "#331d1a"}, {0.0, "#1b2530"},
        {-0.3, "#17402a"}, {-1.4, "#17402a"}, {-1.5, "#1c5a34"}, {std::nan(""), "#1c5a34"}};
    for (const auto& [score, colour] : cases) EXPECT_EQ(score_colour(score).name(), colour) << score;
}

TEST(WindowName, NamesEveryChoiceOfTheControl) {
    EXPECT_EQ(window_name(std::nullopt), "全部");
    EXPECT_EQ(window_name(0.5), "半年");
    EXPECT_EQ(window_name(3.0), "3年");
    EXPECT_EQ(window_name(2.5), "2.5年");
    EXPECT_EQ(window_name(0.25), "0.25年");
    EXPECT_EQ(window_choices().size(), 14u);
}

TEST(StatusTexts, LineNamesTheBookAndItsCounts) {
    research::统计数 s;
    s.总格子 = 2640;
    s.已试 = 24;
    s.空格 = 2616;
    s.跑过 = 20;
    s.赚钱的 = 9;
    EXPECT_EQ(status_line("15", 1, "研究", 3.0, s, QStringLiteral("ignored")),
              "15m · 滑点1跳 · 研究段 · 近3年　│　共 2,640 格　已试 24　空格 2,616　跑过 20　赚钱 9");
    s.跑失败 = 1;
    EXPECT_TRUE(status_line("1交易日", 0, "全量", std::nullopt, s, {}).endsWith("赚钱 9　跑失败 1"));
    EXPECT_TRUE(status_line("1交易日", 0, "全量", 0.5, s, {}).startsWith("1D · 滑点0跳 · 近半年　│　共 "));
    research::统计数 empty;
    EXPECT_TRUE(status_line("1交易日", 0, "全量", std::nullopt, empty, QStringLiteral("「3年」账里有 5 格成绩"))
                    .endsWith("　│　这本账还没跑过；「3年」账里有 5 格成绩"));
    EXPECT_FALSE(status_line("1交易日", 0, "全量", std::nullopt, empty, {}).contains("还没跑过"));
    EXPECT_EQ(hover_statistics("1交易日", 0, "全量", std::nullopt, s).section('\n', 0, 0), "【1D · 滑点0跳】");
}

TEST(StatusTexts, OtherWindowHintSkipsTheShownWindowAndTakesTheFullest) {
    std::map<std::optional<double>, int64_t> counts = {{std::nullopt, 10}, {0.5, 3}, {3.0, 1234}};
    EXPECT_EQ(other_window_hint(counts, std::nullopt), "「3年」账里有 1,234 格成绩");
    EXPECT_EQ(other_window_hint(counts, 3.0), "「全部」账里有 10 格成绩");
    EXPECT_EQ(other_window_hint({{0.5, 4}}, std::nullopt), "「0.5年」账里有 4 格成绩");
    EXPECT_EQ(other_window_hint({{3.0, 7}}, 3.0), "");
}

TEST(StatusTexts, RangeTooltipCountsBackTheWindowAndSaysWhenDataIsShort) {
    const auto bounds = std::optional<std::pair<std::string, std::string>>({"2015-03-02", "2026-07-20"});
    EXPECT_TRUE(range_tooltip(bounds, 3.0, {}).startsWith("这一档实际考的行情：2023-07-20 → 2026-07-20（约3.0年）\n"));
    const QString short_data = range_tooltip(std::make_pair(std::string("2024-01-02"), std::string("2026-07-20")), 5.0, {});
    EXPECT_TRUE(short_data.contains("这一档实际考的行情：2024-01-02 → 2026-07-20（约2.5年）"));
    EXPECT_TRUE(short_data.contains("库里这个周期的数据一共就这么长，选5年也只能考2.5年"));
    EXPECT_FALSE(range_tooltip(bounds, 2.0, {}).contains("一共就这么长"));
    EXPECT_TRUE(range_tooltip(bounds, std::nullopt, QStringLiteral("【1D】")).endsWith("\n\n【1D】"));
    EXPECT_EQ(range_tooltip(std::nullopt, 3.0, QStringLiteral("x")), "这一档实际考哪段行情：暂时查不到库存范围");
}

TEST(StatusTexts, ProgressAndNotices) {
    EXPECT_EQ(progress_format(QStringLiteral("全部"), 12, 340, "NI9999"), "全部：12/340（%p%）　正在跑 沪镍");
    research::跑批结果 result;
    result.要跑的 = 2;
    result.跑成功 = 2;
    const QString done = run_done_text(QStringLiteral("全部"), result, "1交易日", 0, "验证", std::nullopt);
    EXPECT_TRUE(done.endsWith("\n已记进【1D · 滑点0跳 · 验证段】这本账。"));
    research::验收计数 stats{3, 1, 2, 1, true};
    EXPECT_EQ(verify_done_text(stats), "验了 3 格（中途停了）：2 个经得起拆、1 个有疑点、1 个没验成。矩阵里 ✓＝没疑点，⚠＝有疑点，点格子看详情。");
}

// The painter's decision per cell state: text, background, foreground and the tooltip's start.
TEST(CellItem, PaintsEachStateItsOwnWay) {
    research::格子 marked = figures("a", "RB9999", 0, 0, 0, 0);
    marked.状态 = research::不用试;
    research::格子 failed = figures("a", "RB9999", 0, 0, 0, 0);
    failed.状态 = research::跑失败;
    failed.备注 = "没有数据";
    research::格子 verified = figures("a", "RB9999", 0.9, 0.1, 40, 1.0);
    verified.验收 = Json{{"判定", "经得起拆"}, {"过", 8}, {"悬", 0}, {"做过", 8}, {"时间", "t"}};
    research::格子 doubted = verified;
    doubted.验收["悬"] = 1;
    struct Case {
        const char* name;
        std::optional<research::格子> cell;
        int col;
        QString text;
        QString bg;
        QString fg;  // empty: not set
        QString tip_start;
    };
    const std::vector<Case> cases = {
        {"marked", marked, 1, "", "#1b2028", "", "标记为不用试：人已判断过"},
        {"blank odd", std::nullopt, 1, "·", "#0b1216", "#7ab8ff", "还没试过——这是待办"},
        {"blank even", std::nullopt, 2, "·", "#0e151b", "#7ab8ff", "还没试过"},
        {"failed", failed, 1, "×", "#3a2418", "", "跑失败：没有数据"},
        {"blown", figures("a", "RB9999", 0.5, 0.85, 40, 0.9), 1, "爆", "#2a0d0b", "#ff9a90", "【爆】最大回撤 85%"},
        {"verified star", verified, 1, "✓9.0", "#17492f", "#b8f0cf", "分 9.00"},
        {"doubted star", doubted, 1, "⚠9.0", "#5c4a12", "#ffe9a3", "分 9.00"},
        {"uncertain", figures("a", "RB9999", 0.1, 0.05, 12, 0.9), 1, "1.8?", "#47201c", "#93a3ad", "分 1.80"},
        {"zero drawdown", figures("a", "RB9999", 0.0, 0.0, 40, 0.5), 1, "0", "#1b2530", "", "分 0.00 ＝ 收益+0.0% ÷ 回撤0.10%"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QTableWidgetItem> item(make_cell_item({"a", "RB9999", c.cell}, c.col));
        EXPECT_EQ(item->text(), c.text) << c.name;
        EXPECT_EQ(item->background().color().name(), c.bg) << c.name;
        EXPECT_EQ(item->foreground().style() == Qt::NoBrush ? QString() : item->foreground().color().name(), c.fg) << c.name;
        EXPECT_TRUE(item->toolTip().startsWith(c.tip_start)) << c.name << " " << item->toolTip().toStdString();
        EXPECT_EQ(item->data(ROLE_STRATEGY_ID).toString(), "a");
        EXPECT_EQ(item->data(ROLE_SYMBOL).toString(), "RB9999");
        EXPECT_EQ(item->data(ROLE_SLASH).toBool(), std::string(c.name) == "marked") << c.name;
    }
    std::unique_ptr<QTableWidgetItem> star(make_cell_item({"a", "RB9999", verified}, 1));
    EXPECT_TRUE(star->toolTip().contains("★ 又高又直又稳"));
    EXPECT_TRUE(star->toolTip().contains("✓ 验收：经得起拆（8/8 过）　t"));
}

TEST(CellItem, NotesThatLookLikeMarkupStayText) {
    research::格子 marked = figures("a", "RB9999", 0, 0, 0, 0);
    marked.状态 = research::不用试;
    marked.备注 = "<b>假的</b>";
    std::unique_ptr<QTableWidgetItem> item(make_cell_item({"a", "RB9999", marked}, 1));
    EXPECT_TRUE(item->toolTip().contains("&lt;b&gt;假的&lt;/b&gt;"));
    EXPECT_FALSE(item->toolTip().contains("<b>"));
}

TEST(SlashDelegate, DrawsTheDiagonalOnlyOnMarkedItems) {
    QStandardItemModel model(1, 2);
    model.setData(model.index(0, 1), true, ROLE_SLASH);
    SlashDelegate delegate;
    auto paint = [&](int col) {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 40, 30);
        const QPen before = painter.pen();
        delegate.paint(&painter, option, model.index(0, col));
        EXPECT_EQ(painter.pen(), before);
        painter.end();
        return image;
    };
    EXPECT_EQ(paint(0).pixelColor(15, 15), QColor(Qt::black));
    const QImage marked = paint(1);
    EXPECT_EQ(marked.pixelColor(3, 3).name(), "#6c7480");
    EXPECT_EQ(marked.pixelColor(2, 2), QColor(Qt::black));
}

}  // namespace
}  // namespace orrery::ui::research_center
