#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/backtest/slippage.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/kit/styled_dialog.h"
#include "orrery/ui/studio/slippage_dialog.h"
#include "orrery/ui/studio/strategy_dialogs.h"
#include "orrery/ui/studio/strategy_parameter_dialog.h"
#include "studio_testing.h"

namespace orrery::ui::studio {
namespace {

namespace fs = std::filesystem;
using testing::close_next_box;
using testing::when_modal;
using testkit::InstallTree;

// ---------------------------------------------------------------------------------------------
// Slippage

TEST(SlippageCapsule, TextAndStyleFollowTheCount) {
    EXPECT_EQ(胶囊文字(0), QStringLiteral("滑点 0 跳"));
    EXPECT_EQ(胶囊文字(2), QStringLiteral("滑点 2 跳"));
    const QString zero = 胶囊样式(0);
    EXPECT_TRUE(zero.startsWith(QStringLiteral("QPushButton { background:#e0862c; border:1px solid #e0862c; "
                                               "color:#1a1206; font-weight:bold;")));
    EXPECT_TRUE(zero.endsWith(QStringLiteral("QPushButton:hover { border-color:#7fd7ff; }")));
    EXPECT_EQ(胶囊样式(1), 胶囊样式(2));
    EXPECT_TRUE(胶囊样式(1).contains(QStringLiteral("background:#1b2530; border:1px solid #3a4a54; color:#cfe0ec; "
                                                    "font-weight:normal")));
}

struct Subscriber {
    std::vector<int> heard;
    Subscriber() {
        backtest::订阅(this, [this](int ticks) { heard.push_back(ticks); });
    }
    ~Subscriber() { backtest::退订(this); }
};

TEST(SlippageDialog, OpensOnTheStoredValueAndChoosingStoresNothing) {
    InstallTree tree;
    Subscriber subscriber;
    SlippageDialog dialog;
    EXPECT_EQ(dialog.chosen(), 0);  // no settings file
    EXPECT_EQ(dialog.size(), QSize(560, 300));
    EXPECT_TRUE(dialog.tick_button(0)->isChecked());
    EXPECT_TRUE(dialog.tick_button(0)->styleSheet().contains(QStringLiteral("#e0862c")));
    EXPECT_EQ(dialog.explanation_label()->text(), support::to_qstring(backtest::滑点说法(0)));

    for (int click = 0; click < 2; ++click) {  // a second click on the selected button keeps it checked
        QTest::mouseClick(dialog.tick_button(1), Qt::LeftButton);
        EXPECT_EQ(dialog.chosen(), 1);
        EXPECT_TRUE(dialog.tick_button(1)->isChecked());
        EXPECT_FALSE(dialog.tick_button(0)->isChecked());
        EXPECT_FALSE(dialog.tick_button(2)->isChecked());
        EXPECT_TRUE(dialog.tick_button(1)->styleSheet().contains(QStringLiteral("#125d96")));
    }
    EXPECT_EQ(dialog.explanation_label()->text(), support::to_qstring(backtest::滑点说法(1)));
    dialog.reject();
    EXPECT_FALSE(fs::exists(backtest::设置路径()));
    EXPECT_TRUE(subscriber.heard.empty());
}

TEST(SlippageDialog, ConfirmingStoresAndTellsSubscribersEvenWhenUnchanged) {
    InstallTree tree;
    backtest::存全局滑点(2);
    Subscriber subscriber;
    when_modal([](QWidget* widget) {
        auto* dialog = qobject_cast<SlippageDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->chosen(), 2);
        QTest::keyClick(dialog, Qt::Key_Return);  // the primary button is the default button
    });
    EXPECT_EQ(open_slippage_dialog(), 2);
    EXPECT_EQ(subscriber.heard, std::vector<int>{2});

    when_modal([](QWidget* widget) {
        auto* dialog = qobject_cast<SlippageDialog*>(widget);
        QTest::mouseClick(dialog->tick_button(1), Qt::LeftButton);
        dialog->reject();
    });
    EXPECT_EQ(open_slippage_dialog(), std::nullopt);
    EXPECT_EQ(backtest::读全局滑点(), 2);
    EXPECT_EQ(subscriber.heard, std::vector<int>{2});
}

TEST(SlippageDialog, AFailedWriteWarnsAndKeepsTheDialogOpen) {
    InstallTree tree;
    fs::create_directories(backtest::设置路径());  // a folder where the file belongs: the replace fails
    Subscriber subscriber;
    SlippageDialog dialog;
    dialog.show();
    dialog.choose(1);
    QString title, text;
    close_next_box(&title, &text);
    dialog.confirm();
    EXPECT_EQ(title, QStringLiteral("滑点没保存成功"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("设置文件写入失败，本次修改**没有生效**：\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n\n回测按文件里的旧跳数跑。请重试或检查 config 目录是否被占用。")));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_EQ(dialog.chosen(), 1);
    EXPECT_TRUE(subscriber.heard.empty());
}

// ---------------------------------------------------------------------------------------------
// New and iterate

TEST(IterateStrategyDialog, NeedsANameAndANote) {
    InstallTree tree;
    IterateStrategyDialog dialog(QStringLiteral("海龟A"));
    EXPECT_EQ(dialog.name_edit->text(), QStringLiteral("海龟A-迭代"));
    EXPECT_EQ(dialog.name_edit->selectedText(), QStringLiteral("海龟A-迭代"));
    EXPECT_EQ(dialog.subtitle_label->text(),
              QStringLiteral("基于「海龟A」创建子策略：代码完整复制成独立文件，血缘挂在父策略之下。"));
    EXPECT_GE(dialog.width(), 480);
    EXPECT_GE(dialog.height(), 340);
    struct Case {
        QString name, note, message;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("海龟A-迭代"), QString(), QStringLiteral("请填写迭代说明：这个分支想验证什么")},
        {QStringLiteral("   "), QStringLiteral("试试"), QStringLiteral("子策略名称不能为空")},
        {QString(), QString(), QStringLiteral("子策略名称不能为空")},
        {QStringLiteral(" 子 "), QStringLiteral("  \n "), QStringLiteral("请填写迭代说明：这个分支想验证什么")},
        {QStringLiteral(" 子 "), QStringLiteral(" 换出场\n再试 "), QString()},
    };
    for (const Case& c : cases) {
        dialog.name_edit->setText(c.name);
        dialog.note_edit->setPlainText(c.note);
        EXPECT_EQ(dialog.error_label->text(), c.message) << c.name.toStdString();
        EXPECT_EQ(dialog.primary_button->isEnabled(), c.message.isEmpty());
    }
    const IterateResult result = dialog.result_tuple();
    EXPECT_EQ(result.name, QStringLiteral("子"));
    EXPECT_EQ(result.note, QStringLiteral("换出场\n再试"));

    IterateStrategyDialog unnamed{QString()};
    EXPECT_EQ(unnamed.name_edit->text(), QStringLiteral("-迭代"));
    EXPECT_TRUE(unnamed.subtitle_label->text().startsWith(QStringLiteral("基于「」")));
}

TEST(NewStrategyDialog, TemplatesFillDescriptionPreviewAndSuggestedName) {
    InstallTree tree;
    NewStrategyDialog dialog;
    ASSERT_EQ(dialog.choices.size(), 11u);
    EXPECT_EQ(dialog.template_combo->count(), 11);
    EXPECT_EQ(dialog.template_combo->itemText(0), QStringLiteral("海龟突破策略"));
    EXPECT_EQ(dialog.blurb_label->text(), template_blurb("turtle_breakout"));
    EXPECT_EQ(dialog.name_edit->text(), QStringLiteral("海龟突破策略-新"));
    EXPECT_TRUE(dialog.primary_button->isEnabled());
    const int turtle_rows = dialog.preview_table->rowCount();
    EXPECT_GT(turtle_rows, 0);
    EXPECT_GE(dialog.height(), 560);

    auto select = [&](std::string_view id) {
        for (size_t i = 0; i < dialog.choices.size(); ++i) {
            if (dialog.choices[i].first == support::to_qstring(id)) dialog.template_combo->setCurrentIndex(static_cast<int>(i));
        }
    };
    select("vp_pullback_research");  // described, but no parameter row
    EXPECT_EQ(dialog.preview_table->rowCount(), 0);
    EXPECT_EQ(dialog.blurb_label->text(), QStringLiteral("量仓价回踩参数研究版，用于批量参数实验。"));
    EXPECT_EQ(dialog.name_edit->text(), QStringLiteral("量仓价回踩-参数研究-新"));

    dialog.name_edit->setText(QStringLiteral("  我的海龟 "));
    select("turtle_breakout");
    EXPECT_EQ(dialog.name_edit->text(), QStringLiteral("  我的海龟 "));  // typed names stay
    EXPECT_EQ(dialog.preview_table->rowCount(), turtle_rows);
    EXPECT_EQ(dialog.preview_table->item(0, 0)->text().isEmpty(), false);

    dialog.name_edit->clear();
    EXPECT_FALSE(dialog.primary_button->isEnabled());
    select("volume_position_pullback");
    EXPECT_EQ(dialog.name_edit->text(), QStringLiteral("量仓价回踩策略-新"));
    EXPECT_TRUE(dialog.primary_button->isEnabled());
    // A whole real keeps one zero after the point, as the template table prints it.
    QStringList values;
    for (int row = 0; row < dialog.preview_table->rowCount(); ++row) values << dialog.preview_table->item(row, 1)->text();
    EXPECT_TRUE(values.contains(QStringLiteral("2.0")));
    EXPECT_TRUE(values.contains(QStringLiteral("1.2")));
    EXPECT_TRUE(values.contains(QStringLiteral("60")));
    select("pullback_quality_score");

    dialog.note_edit->setPlainText(QStringLiteral("  备注\n第二行 "));
    const NewStrategyResult result = dialog.result_tuple();
    EXPECT_EQ(result.base_id, QStringLiteral("pullback_quality_score"));
    EXPECT_EQ(result.name, QStringLiteral("回踩质量评分策略-新"));
    EXPECT_EQ(result.note, QStringLiteral("备注\n第二行"));
}

// ---------------------------------------------------------------------------------------------
// Parameters

const QString kScored = QStringLiteral("pullback_quality_score@p1");

TEST(StrategyParameterDialog, AStrategyWithoutParametersExplainsAndAcceptsAtOnce) {
    InstallTree tree;
    StrategyParameterDialog dialog(QStringLiteral("turtle_breakout@t1"), QStringLiteral("海龟"), Json());
    EXPECT_TRUE(dialog.definitions().empty());
    EXPECT_EQ(dialog.primary_button->text(), QStringLiteral("确定"));
    EXPECT_EQ(dialog.height(), 220);
    EXPECT_GE(dialog.width(), 460);
    EXPECT_EQ(dialog.parameters(), Json::object());
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(StrategyParameterDialog, RowsGroupsMarksAndReset) {
    InstallTree tree;
    StrategyParameterDialog dialog(kScored, QStringLiteral("评分"),
                                   Json{{"min_score", 65.0}, {"light_max_hold", 9999}, {"gone", 1}});
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("调节参数 · 评分"));
    EXPECT_GE(dialog.width(), 560);
    EXPECT_GE(dialog.height(), 640);
    QStringList sections;
    for (auto* section : dialog.findChildren<FormSection*>()) {
        if (auto* title = section->findChild<QLabel*>(QStringLiteral("sectionTitle"))) sections << title->text();
    }
    EXPECT_EQ(sections, (QStringList{QStringLiteral("入场条件"), QStringLiteral("风控与持仓")}));

    EXPECT_EQ(dialog.state_label("min_score")->text(), QString());  // 65.0 equals 65
    EXPECT_EQ(dialog.editor_value("light_max_hold"), 500);           // clamped into the range
    EXPECT_EQ(dialog.state_label("light_max_hold")->text(), QStringLiteral("已修改"));
    EXPECT_EQ(dialog.editor("gone"), nullptr);
    EXPECT_TRUE(qobject_cast<QCheckBox*>(dialog.editor("require_fast_break")));
    EXPECT_TRUE(qobject_cast<QDoubleSpinBox*>(dialog.editor("min_pullback_atr")));

    auto* spin = qobject_cast<QSpinBox*>(dialog.editor("min_score"));
    spin->setValue(70);
    EXPECT_EQ(dialog.state_label("min_score")->text(), QStringLiteral("已修改"));
    spin->setValue(65);
    EXPECT_EQ(dialog.state_label("min_score")->text(), QString());

    dialog.reset_to_defaults();
    EXPECT_EQ(dialog.editor_value("light_max_hold"), 36);
    for (const auto& definition : dialog.definitions())
        EXPECT_EQ(dialog.state_label(definition.key)->text(), QString()) << definition.key;
    const Json values = dialog.parameters();
    EXPECT_EQ(values.size(), dialog.definitions().size());
    EXPECT_EQ(values.begin().key(), "min_score");
    EXPECT_TRUE(values["require_fast_break"].is_boolean());
    EXPECT_TRUE(values["min_pullback_atr"].is_number_float());
    EXPECT_TRUE(values["entry_window"].is_number_integer());
}

TEST(StrategyParameterDialog, HintTextsFollowTheStoredNumbers) {
    using backtest::ParameterDefinition;
    ParameterDefinition number{"k", "K", "float", 5.0, 0.3, int64_t{10}, std::nullopt, 1, "说明"};
    EXPECT_EQ(parameter_hint_text(number), QStringLiteral("说明（范围 0.3 ~ 10，默认 5.0）"));
    ParameterDefinition flag{"b", "B", "bool", true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""};
    EXPECT_EQ(parameter_hint_text(flag), QStringLiteral("（默认开启）"));
    flag.default_value = false;
    EXPECT_EQ(parameter_hint_text(flag), QStringLiteral("（默认关闭）"));
    ParameterDefinition other{"o", "O", "text", int64_t{1}, int64_t{0}, int64_t{3}, std::nullopt, std::nullopt, "只有说明"};
    EXPECT_EQ(parameter_hint_text(other), QStringLiteral("只有说明"));
}

TEST(StrategyParameterDialog, NormalScoreBelowMinScoreIsRefusedAndTheDialogStaysOpen) {
    InstallTree tree;
    struct Case {
        int normal, minimum;
        bool accepted;
    };
    for (const Case c : {Case{70, 65, true}, Case{60, 65, false}, Case{65, 65, true}}) {
        StrategyParameterDialog dialog(kScored, QStringLiteral("评分"), Json());
        dialog.show();
        qobject_cast<QSpinBox*>(dialog.editor("normal_score"))->setValue(c.normal);
        qobject_cast<QSpinBox*>(dialog.editor("min_score"))->setValue(c.minimum);
        QString title, text;
        if (!c.accepted) close_next_box(&title, &text);
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.normal << "/" << c.minimum;
        if (!c.accepted) {
            EXPECT_EQ(title, QStringLiteral("参数不合理"));
            EXPECT_EQ(text, QStringLiteral("正常仓评分线不能低于最低入场评分。"));
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(dialog.editor_value("normal_score"), c.normal);
        }
    }
}

}  // namespace
}  // namespace orrery::ui::studio
