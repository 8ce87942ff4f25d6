// The verify bar: empty state, comparison drawing, the escaped change summary and its requests.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <nlohmann/json.hpp>

#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/ui/ai_workshop/curve_canvas.h"
#include "orrery/ui/ai_workshop/verify_bar.h"

namespace orrery::ui::ai_workshop {
namespace {

namespace aa = ai::assistant;

aa::草稿版本 version_with(Json score) {
    aa::草稿版本 v;
    v.draft_id = "0123456789";
    v.成绩 = std::move(score);
    return v;
}

Json record(double ret, double dd, int trades) {
    return Json{{"收益率", ret},
                {"最大回撤", dd},
                {"笔数", trades},
                {"胜率", 0.5},
                {"稳定度", 0.5},
                {"equity", Json::array({Json::array({"2024-01-02 09:00:00", 1.0}), Json::array({"2024-12-31 15:00:00", 1.0 + ret})})}};
}

TEST(VerifyBar, EmptyStateAndComparison) {
    VerifyBar bar;
    EXPECT_TRUE(bar.canvas->series().empty());
    EXPECT_TRUE(bar.table->text().contains("还没有可对比的成绩。"));
    EXPECT_TRUE(bar.verdict->text().contains("判决区：等一版成绩"));
    EXPECT_EQ(bar.table->textFormat(), Qt::RichText);

    const auto 本 = version_with(record(0.2, 0.05, 40));
    const auto 基 = version_with(record(0.1, 0.1, 40));
    const auto 原 = version_with(record(0.05, 0.1, 40));
    const Json hold = Json{{"收益率", 0.03}, {"equity", Json::array({Json::array({"t", 1.0}), Json::array({"u", 1.1})})}};
    bar.show_comparison(&本, &基, &原, &hold, "换成 <i>ATR</i> 止损 & 加仓");
    QStringList labels;
    for (const auto& s : bar.canvas->series()) labels << s.label;
    EXPECT_EQ(labels.join(' '), "本版 基准 原版 买入持有");
    EXPECT_TRUE(bar.verdict->text().contains("真改善"));
    EXPECT_TRUE(bar.verdict->text().contains("换成 &lt;i&gt;ATR&lt;/i&gt; 止损 &amp; 加仓"));
    EXPECT_FALSE(bar.verdict->text().contains("<i>"));
    EXPECT_TRUE(bar.table->text().contains("vs 买入持有"));

    // A version whose score is empty counts as none; the curves of this version and buy-and-hold stay.
    const auto unscored = version_with(Json::object());
    bar.show_comparison(&本, &unscored, nullptr, &hold);
    EXPECT_EQ(bar.canvas->series().size(), 2u);
    EXPECT_TRUE(bar.verdict->text().contains("判决区：等两版成绩才能对比"));

    bar.clear();
    EXPECT_TRUE(bar.canvas->series().empty());
    EXPECT_TRUE(bar.verdict->text().contains("判决区：等一版成绩"));
}

TEST(VerifyBar, ButtonsOnlyEmitTheirRequests) {
    VerifyBar bar;
    QSignalSpy big(&bar, &VerifyBar::big_compare_requested);
    QSignalSpy base(&bar, &VerifyBar::base_change_requested);
    QSignalSpy segment(&bar, &VerifyBar::validation_segment_requested);
    QSignalSpy tree(&bar, &VerifyBar::tree_promotion_requested);
    QSignalSpy rollback(&bar, &VerifyBar::rollback_requested);
    const std::vector<std::pair<QPushButton*, QSignalSpy*>> pairs{{bar.big_button, &big},
                                                                  {bar.base_button, &base},
                                                                  {bar.segment_button, &segment},
                                                                  {bar.tree_button, &tree},
                                                                  {bar.rollback_button, &rollback}};
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        pairs[i].first->click();
        for (std::size_t j = 0; j < pairs.size(); ++j) EXPECT_EQ(pairs[j].second->count(), j <= i ? 1 : 0) << i << j;
    }
    EXPECT_EQ(bar.base_button->text(), "基准：上一版 ▾");
}

}  // namespace
}  // namespace orrery::ui::ai_workshop
