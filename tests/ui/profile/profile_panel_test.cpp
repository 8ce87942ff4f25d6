#include "orrery/ui/profile/profile_panel.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "../../backtest/report/report_fixture.h"
#include "orrery/ui/profile/bars_widget.h"
#include "orrery/ui/profile/mini_curve.h"
#include "orrery/ui/profile/profile_palette.h"
#include "orrery/ui/profile/radar_widget.h"

namespace orrery::ui::profile {
namespace {

using namespace orrery::report_testing;

TEST(ProfilePalette, SignColourAndChipTones) {
    EXPECT_STREQ(pct_color(0.0), RED);
    EXPECT_STREQ(pct_color(-0.0), RED);
    EXPECT_STREQ(pct_color(-0.001), GREEN);
    EXPECT_STREQ(pct_color(NAN), GREEN);
    struct Case {
        QString text, border;
    };
    const QString line = QString::fromLatin1(LINE);
    const std::vector<Case> cases = {{QStringLiteral("逆势·顺势"), QStringLiteral("#a8503f")},
                                     {QStringLiteral("逆势"), QStringLiteral("#2a5c8a")},
                                     {QStringLiteral("V型反转"), QStringLiteral("#2e7d5b")},
                                     {QStringLiteral("可实盘"), QStringLiteral("#2e7d5b")},
                                     {QStringLiteral("v型"), line},
                                     {QString(), line}};
    for (const Case& c : cases)
        EXPECT_EQ(chip_tone(c.text).border, c.border) << c.text.toStdString();
}

TEST(ProfileBars, RectanglesAroundTheZeroLine) {
    using R = BarsWidget::BarRect;
    EXPECT_EQ(BarsWidget::bar_rects({{"2024", 0.05}}, 300, 120), (std::vector<R>{{1, 14, 298, 46, true}}));
    EXPECT_EQ(BarsWidget::bar_rects({{"2024", -0.05}}, 300, 120), (std::vector<R>{{1, 60, 298, 46, false}}));
    EXPECT_EQ(BarsWidget::bar_rects({{"a", 0.0}}, 300, 120), (std::vector<R>{{1, 60, 298, 1, true}}));
    const auto nan_bar = BarsWidget::bar_rects({{"a", NAN}, {"b", 0.1}}, 300, 120);
    EXPECT_EQ(nan_bar[0].height, 1);  // a missing figure draws no made-up height
}

TEST(ProfileRadar, ScoresAreHeldWithinTheScale) {
    RadarWidget radar;
    radar.set_values({{"盈利力", 150.0}, {"胜率", -3.0}, {"未知", 50.0}, {"活跃度", NAN}});
    EXPECT_EQ(radar.axis_scores(), (std::vector<double>{100, 0, 0, 0, 0, 0}));
    EXPECT_DOUBLE_EQ(RadarWidget::outer_radius(210, 200), 68.0);
}

TEST(ProfilePanel, WaitingResultAndFrequency) {
    ProfilePanel panel;
    EXPECT_EQ(panel.title_text(), QStringLiteral("等待回测"));
    EXPECT_TRUE(panel.freq_button(BarFreq::Year)->isChecked());
    panel.show_waiting("RB9999", "15", 2.9);
    EXPECT_EQ(panel.title_text(), QStringLiteral("螺纹钢主连 15 · 2年 · 等待回测"));

    const frame::BarFrame df = daily_frame(420);
    auto result = std::make_shared<BacktestResult>(sample_result(df));
    panel.set_strategy_id("");
    panel.show_result("RB9999", "15", result, 3.0);
    EXPECT_EQ(panel.title_text(), QStringLiteral("螺纹钢主连 15 · 3年 · 策略画像"));
    EXPECT_EQ(panel.ratio_label("dd")->styleSheet().left(13), QStringLiteral("color:#3fbf76"));
    EXPECT_EQ(panel.tile_label("total")->text(), QStringLiteral("+0.4%"));  // 1940 / 500000
    EXPECT_EQ(panel.bars_meta_text(), QStringLiteral("共 2 年　盈 1 / 亏 1　合计 +0%"));
    EXPECT_EQ(panel.mini_curve()->point_count(), df.rows());
    EXPECT_TRUE(panel.chip_texts().isEmpty());

    panel.set_freq(BarFreq::Month);
    EXPECT_FALSE(panel.bars()->show_labels());
    EXPECT_TRUE(panel.bars_meta_text().contains(QStringLiteral(" 月　")));

    panel.show_waiting("RB9999", "15");
    EXPECT_EQ(panel.tile_label("total")->text(), QStringLiteral("-"));
    EXPECT_EQ(panel.freq(), BarFreq::Month);
    EXPECT_TRUE(panel.bars()->bars().empty());
}

TEST(ProfilePanel, ResultWithoutClosedTradesOrCurve) {
    ProfilePanel panel;
    auto result = std::make_shared<BacktestResult>();
    panel.show_result("RB9999", "15", result);
    EXPECT_EQ(panel.bars_meta_text(), QStringLiteral("共 0 年　盈 0 / 亏 0　合计 +0%"));
    EXPECT_EQ(panel.mini_curve()->point_count(), 0u);
    EXPECT_EQ(panel.tile_label("week")->text(), QStringLiteral("+0.0%"));
}

}  // namespace
}  // namespace orrery::ui::profile
