#include "orrery/ui/combat_review/review_cells.h"

#include <gtest/gtest.h>

#include "orrery/ui/combat_review/table_cells.h"

namespace orrery::ui::combat_review {
namespace {

// A review with the given figures; `actions` 0 with `theory` means the replay ran and found nothing.
combat::ReviewResult review(double real, std::optional<double> theory, int actions, int matched, const char* verdict,
                            double nominal = 0.0, bool anomaly = false) {
    combat::ReviewResult r{};
    r.real.equity = {real};
    if (theory) {
        r.theory = combat::EquityCurve{};
        r.theory->equity = {*theory};
    }
    r.n_theory_actions = actions;
    r.matched = matched;
    r.verdict = verdict;
    r.nominal = nominal;
    if (anomaly) r.real.anomalies = {"平仓2手超过持仓"};
    return r;
}

TEST(ReviewCellsTest, UnreliableWhenFewActionsArePairedOrTheBooksDisagree) {
    EXPECT_TRUE(unreliable(review(0, 0.0, 10, 6, "低")));
    EXPECT_FALSE(unreliable(review(0, 0.0, 4, 3, "中")));      // exactly 0.75
    EXPECT_TRUE(unreliable(review(0, 0.0, 5, 0, "低")));       // every theoretical action missed
    EXPECT_TRUE(unreliable(review(0, 0.0, 0, 0, "低")));       // the replay ran and gave nothing
    EXPECT_FALSE(unreliable(review(0, std::nullopt, 0, 0, "低")));  // no replay: no pair rate to judge
    EXPECT_TRUE(unreliable(review(0, 0.0, 20, 19, "高", 0, true)));
    EXPECT_TRUE(unreliable(review(0, std::nullopt, 0, 0, "低", 0, true)));
}

TEST(ReviewCellsTest, CellsTextsColoursAndSortKeys) {
    const struct {
        const char* what;
        combat::ReviewResult r;
        const char* real;
        const char* theory;
        const char* deviation;
        std::optional<double> deviation_key;
    } cases[] = {
        {"agreement in points", review(1500, 1000.0, 10, 10, "高", 20000), "+1,500", "+1,000", "+2.5pp 吻合", 2.5},
        {"deviation", review(1500, 1000.0, 10, 10, "中", 20000), "+1,500", "+1,000", "+2.5pp 偏离", 2.5},
        {"apart, in money without a nominal value", review(-700, 1000.0, 10, 10, "低"), "-700", "+1,000", "-1,700 劈叉", -1700},
        {"no data", review(0, 0.0, 10, 10, "无数据"), "+0", "+0", "—", std::nullopt},
        {"unreliable though high", review(10, 5.0, 10, 6, "高", 1000), "⚠+10", "+5", "不可信", std::nullopt},
        {"replay failed", review(-30, std::nullopt, 0, 0, "低", 0, true), "⚠-30", "重放失败", "—", std::nullopt},
    };
    for (const auto& c : cases) {
        const ReviewCell real = real_cell(c.r);
        const ReviewCell theory = theory_cell(c.r);
        const ReviewCell deviation = deviation_cell(c.r);
        EXPECT_EQ(real.text.toStdString(), c.real) << c.what;
        EXPECT_EQ(theory.text.toStdString(), c.theory) << c.what;
        EXPECT_EQ(deviation.text.toStdString(), c.deviation) << c.what;
        EXPECT_EQ(real.sort_key, c.r.real_pnl()) << c.what;
        EXPECT_EQ(deviation.sort_key, c.deviation_key) << c.what;
    }
    const ReviewCell apart = deviation_cell(review(-700, 1000.0, 10, 10, "低"));
    EXPECT_EQ(apart.foreground, QColor("#ffb3b3"));
    EXPECT_EQ(apart.background, QColor("#4d2b2b"));
    const ReviewCell warned = real_cell(review(10, 5.0, 10, 6, "高"));
    EXPECT_EQ(warned.foreground, QColor("#e8a33d"));
    EXPECT_EQ(warned.tooltip.toStdString(), "配对率过低/记账异常：结论不可用（详见右侧详情），数字含历史串户或多手怪账");
    EXPECT_EQ(theory_cell(review(1, 2.0, 1, 1, "高")).foreground, COLOR_MUTED());  // never coloured by sign
    EXPECT_EQ(real_cell(review(0, 2.0, 1, 1, "高")).foreground, COLOR_WIN());
}

}  // namespace
}  // namespace orrery::ui::combat_review
