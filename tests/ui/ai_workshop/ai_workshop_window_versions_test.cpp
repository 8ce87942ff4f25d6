// The workshop window's version strip, viewing, base cycling and rollback, the saves with the
// dirty mark, and the iteration button.
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/ui/ai_chat/chat_widget.h"
#include "orrery/ui/ai_workshop/ai_workshop_window.h"
#include "orrery/ui/ai_workshop/verify_bar.h"
#include "orrery/ui/kit/code_editor.h"

namespace orrery::ui::ai_workshop {
namespace {

namespace as = orrery::ai::assistant;

AIWorkshopContext quiet() {
    AIWorkshopContext c;
    c.list_symbols = [] { return std::vector<std::string>{"RB9999"}; };
    c.modal_dialogs = false;
    return c;
}

std::vector<QPushButton*> strip(AIWorkshopWindow& w) {
    std::vector<QPushButton*> out;
    for (int i = 0; i < w.version_row->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(w.version_row->itemAt(i)->widget())) out.push_back(b);
    return out;
}

TEST(WorkshopVersions, StripViewingBaseCyclingAndRollback) {
    testkit::InstallTree tree;
    const std::string id = "custom_code@c1";
    for (int i = 1; i <= 10; ++i) {
        const auto v = as::存新版本(id, "code " + std::to_string(i), "ai", i == 4 ? "" : "第" + std::to_string(i) + "版");
        if (i >= 7) as::记成绩(id, v.draft_id, Json{{"收益率", 0.01 * i}, {"最大回撤", 0.05}, {"笔数", i}});
    }
    AIWorkshopWindow w(quiet());
    ASSERT_TRUE(w.load_strategy(QString::fromStdString(id)));
    auto buttons = strip(w);
    ASSERT_EQ(buttons.size(), 8u);
    EXPECT_EQ(buttons.front()->text(), "V3");
    EXPECT_EQ(buttons.back()->text(), "V10");
    EXPECT_TRUE(buttons.back()->styleSheet().contains("#125d96"));
    EXPECT_TRUE(buttons[1]->toolTip().contains(" · ai · --"));  // V4 has no summary
    EXPECT_EQ(w.journey->text(), "🧭 本轮旅程：V1 → V10 · 与基准比 收益+1.0% / 回撤+0.0%");

    buttons.back()->click();  // the newest: viewed, the base stays
    EXPECT_EQ(w.status_text(), "当前版本 V10");
    EXPECT_EQ(w.verify->base_button->text(), "基准：上一版 ▾");
    buttons[5]->click();  // V8 becomes the base
    EXPECT_EQ(w.editor->toPlainText(), "code 8");
    EXPECT_EQ(w.verify->base_button->text(), "基准：V8 ▾");
    EXPECT_TRUE(w.status_text().startsWith("正在查看 V8（旧版）"));
    EXPECT_EQ(w.journey->text(), "🧭 本轮旅程：V1 → V10 · 与基准比 收益+2.0% / 回撤+0.0%");

    // Cycling from the chosen base V8 (candidates V7, V8, V9) moves to V9, then wraps to V7.
    w.cycle_base();
    EXPECT_EQ(w.verify->base_button->text(), "基准：V9 ▾");
    w.cycle_base();
    EXPECT_EQ(w.verify->base_button->text(), "基准：V7 ▾");

    // Rollback goes to the chosen base, as a new version carrying its score.
    w.rollback();
    EXPECT_EQ(w.status_text(), "已回滚到 V7（作为新版本 V11）");
    const auto ledger = as::读版本账(id);
    ASSERT_EQ(ledger.size(), 11u);
    EXPECT_EQ(ledger.back().code, "code 7");
    EXPECT_EQ(ledger.back().成绩["笔数"], 7);
    EXPECT_EQ(w.editor->toPlainText(), "code 7");
    EXPECT_EQ(strip(w).back()->text(), "V11");
}

TEST(WorkshopVersions, SavesDirtyMarkAndIteration) {
    testkit::InstallTree tree;
    AIWorkshopWindow w(quiet());
    w.save_current_code();
    EXPECT_EQ(w.status_text(), "保存：先在左侧树里选一个策略。");
    ASSERT_TRUE(w.load_strategy(QStringLiteral("custom_code@c1")));
    EXPECT_EQ(w.save_code_button->text(), "💾 保存");
    w.editor->appendPlainText(QStringLiteral("\n\n   "));  // only white space at the end: no change
    QTest::qWait(450);
    EXPECT_EQ(w.save_code_button->text(), "💾 保存");
    w.save_current_code();
    EXPECT_EQ(w.status_text(), "代码没变，不重复存版本");
    w.editor->setPlainText(QStringLiteral("def strategy(df, progress_callback=None):\n    return [\n"));
    QTest::qWait(450);
    EXPECT_EQ(w.save_code_button->text(), "💾 保存 ●");
    w.save_current_code();  // a syntax error is stored all the same
    EXPECT_TRUE(w.status_text().startsWith("已存 V2｜检查未过：语法错误")) << w.status_text().toStdString();
    EXPECT_EQ(as::读版本账("custom_code@c1").back().摘要, "手动保存（检查未过，待修）");
    EXPECT_EQ(w.save_code_button->text(), "💾 保存");
    EXPECT_EQ(w.iterate_button->text(), "♻ 迭代：生成 V3");
    w.save_manual_version();  // the gate refuses: nothing stored, nothing runs
    EXPECT_TRUE(w.status_text().startsWith("安全检查未通过："));
    EXPECT_EQ(as::读版本账("custom_code@c1").size(), 2u);
    EXPECT_FALSE(w.backtest_running());

    w.iterate_new_version();
    EXPECT_EQ(w.status_text(), "V3 已建好，等你的想法");
    EXPECT_EQ(w.iterate_button->text(), "♻ 迭代：生成 V4");
    w.iterate_new_version();  // still blank: nothing stored
    EXPECT_EQ(as::读版本账("custom_code@c1").size(), 3u);
    EXPECT_TRUE(QString::fromStdString(w.chat->history().back().content).startsWith("♻ V3 还是空白迭代版"));
}

}  // namespace
}  // namespace orrery::ui::ai_workshop
