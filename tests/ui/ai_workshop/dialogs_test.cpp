// The AI workshop's dialogs over a temporary installation: diff, version history, large
// comparison, AI settings (with an in-memory credential store) and autopilot.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/ai/core/config.h"
#include "orrery/ai/core/gateway.h"
#include "orrery/ai/core/key_store.h"
#include "orrery/ai/core/provider.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"
#include "orrery/ui/ai_workshop/ai_settings_dialog.h"
#include "orrery/ui/ai_workshop/autopilot_dialog.h"
#include "orrery/ui/ai_workshop/big_compare_dialog.h"
#include "orrery/ui/ai_workshop/curve_canvas.h"
#include "orrery/ui/ai_workshop/diff_dialog.h"
#include "orrery/ui/ai_workshop/version_history_dialog.h"

namespace orrery::ui::ai_workshop {
namespace {

namespace aa = ai::assistant;
using testkit::InstallTree;

Json score(double ret, double dd, int trades, double stab, int points = 3) {
    Json eq = Json::array();
    for (int i = 0; i < points; ++i) eq.push_back(Json::array({"2024-01-0" + std::to_string(i + 1) + " 09:00:00", 500000.0 + i * 1000 * ret}));
    return Json{{"收益率", ret}, {"最大回撤", dd}, {"笔数", trades}, {"胜率", 0.5}, {"稳定度", stab}, {"equity", eq}};
}

// ---- diff dialog -------------------------------------------------------------------------------

TEST(DiffDialog, ShowsTheEscapedListingInTheWorkshopStyle) {
    DiffDialog dialog("a = 1\nif a < 2:\n    pass\n", "a = 2\nif a < 2:\n    pass\n", "AI 本次改动（旧 → 新）");
    EXPECT_EQ(dialog.windowTitle(), "AI 本次改动（旧 → 新）");
    EXPECT_EQ(dialog.size(), QSize(980, 720));
    const QString text = dialog.view()->toPlainText();
    EXPECT_TRUE(text.startsWith("--- 旧版\n+++ 新版\n@@ -1,3 +1,3 @@\n-a = 1\n+a = 2\n if a < 2:")) << text.toStdString();
    EXPECT_TRUE(dialog.view()->isReadOnly());

    DiffDialog same("x\r\n", "x");
    EXPECT_EQ(same.windowTitle(), "代码对照");
    EXPECT_EQ(same.view()->toPlainText(), "两版代码完全一致。");

    QString big;
    for (int i = 0; i < 1500; ++i) big += QString("line %1\n").arg(i);
    DiffDialog capped("", big);
    EXPECT_EQ(capped.view()->toPlainText().split('\n').size(), 1200);
}

// ---- version history ---------------------------------------------------------------------------

class LedgerDialogs : public testing::Test {
protected:
    InstallTree tree;
    const std::string sid = "custom_code@s1";
};

TEST_F(LedgerDialogs, HistoryListsNewestFirstWithFigures) {
    const auto v1 = aa::存新版本(sid, "a = 1\n", "原版", "起点");
    aa::记成绩(sid, v1.draft_id, score(0.1234, 0.185, 40, 0.5));
    aa::存新版本(sid, "a = 2\n", "ai", "<b>改了</b>");
    const auto v3 = aa::存新版本(sid, "a = 3\n", "manual", "手改");
    aa::记成绩(sid, v3.draft_id, Json{{"稳定度", 1.0}});
    aa::存新版本(sid, "a = 4\n", "迭代", "");

    VersionHistoryDialog dialog(QString::fromStdString(sid), "我的策略");
    EXPECT_EQ(dialog.windowTitle(), "版本历史 · 我的策略");
    EXPECT_EQ(dialog.size(), QSize(920, 560));
    ASSERT_EQ(dialog.table->rowCount(), 4);
    auto row = [&](int r) {
        QStringList cells;
        for (int c = 0; c < 8; ++c) cells << dialog.table->item(r, c)->text();
        return cells.join('|');
    };
    EXPECT_EQ(row(3), "V1|" + QString::fromStdString(v1.created_at) + "|原版|起点|+12.3%|18.5%|40|0.33");
    EXPECT_EQ(row(2).section('|', 2), "AI|<b>改了</b>|未跑|--|--|--");
    EXPECT_EQ(row(1).section('|', 2), "手动|手改|+0.0%|0.0%|--|0.00");
    EXPECT_EQ(row(0).section('|', 0, 0), "V4");
    EXPECT_EQ(row(0).section('|', 2, 2), "迭代");
    EXPECT_EQ(dialog.table->item(3, 0)->data(Qt::UserRole).toString().toStdString(), v1.draft_id);

    VersionHistoryDialog unnamed("", "");
    EXPECT_EQ(unnamed.windowTitle(), "版本历史 · ");
    EXPECT_EQ(unnamed.table->rowCount(), 0);
}

TEST_F(LedgerDialogs, HistoryRequestsAndDeletion) {
    const auto v1 = aa::存新版本(sid, "a = 1\n", "原版", "");
    const auto v2 = aa::存新版本(sid, "a = 2\n", "ai", "");
    const auto v3 = aa::存新版本(sid, "a = 3\n", "ai", "");

    {  // Nothing selected: no request, the dialog stays open.
        VersionHistoryDialog dialog(QString::fromStdString(sid));
        QSignalSpy base(&dialog, &VersionHistoryDialog::set_base_requested);
        dialog.show();
        dialog.base_button->click();
        dialog.rollback_button->click();
        dialog.delete_button->click();
        EXPECT_EQ(base.count(), 0);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(aa::读版本账(sid).size(), 3u);
    }
    for (auto [button, which] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}}) {
        VersionHistoryDialog dialog(QString::fromStdString(sid));
        QSignalSpy base(&dialog, &VersionHistoryDialog::set_base_requested);
        QSignalSpy rollback(&dialog, &VersionHistoryDialog::rollback_to_requested);
        dialog.show();
        dialog.table->setCurrentCell(2, 0);
        (button == 0 ? dialog.base_button : dialog.rollback_button)->click();
        QSignalSpy& fired = which == 0 ? base : rollback;
        QSignalSpy& silent = which == 0 ? rollback : base;
        ASSERT_EQ(fired.count(), 1);
        EXPECT_EQ(fired.at(0).at(0).toString().toStdString(), v1.draft_id);
        EXPECT_EQ(silent.count(), 0);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.isVisible());
    }

    VersionHistoryDialog dialog(QString::fromStdString(sid));
    dialog.show();
    // The current version is protected, with a notice that leaves the dialog usable.
    dialog.table->setCurrentCell(0, 0);
    dialog.delete_button->click();
    auto* notice = dialog.findChild<QMessageBox*>("current_version_notice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), "当前版本不能删（先回滚到别的版本）。");
    EXPECT_EQ(aa::读版本账(sid).size(), 3u);
    notice->close();
    // An older version goes at once; the rows renumber.
    dialog.table->setCurrentCell(1, 0);
    dialog.delete_button->click();
    const auto left = aa::读版本账(sid);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].draft_id, v1.draft_id);
    EXPECT_EQ(left[1].draft_id, v3.draft_id);
    ASSERT_EQ(dialog.table->rowCount(), 2);
    EXPECT_EQ(dialog.table->item(0, 0)->text(), "V2");
    EXPECT_EQ(dialog.table->item(0, 0)->data(Qt::UserRole).toString().toStdString(), v3.draft_id);
    (void)v2;

    // A version added meanwhile makes the top row deletable, and the diff compares with it.
    const auto v4 = aa::存新版本(sid, "a = 4\n", "ai", "");
    dialog.table->setCurrentCell(0, 0);
    QString shown;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* diff = qobject_cast<DiffDialog*>(w); diff && diff->isVisible()) {
                shown = diff->windowTitle() + "\n" + diff->view()->toPlainText();
                diff->accept();
            }
        }
    });
    dialog.diff_button->click();
    EXPECT_TRUE(shown.startsWith("所选版本 → 当前版本\n--- 旧版")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("-a = 3\n+a = 4")) << shown.toStdString();
    dialog.delete_button->click();
    EXPECT_EQ(aa::读版本账(sid).back().draft_id, v4.draft_id);
    EXPECT_EQ(aa::读版本账(sid).size(), 2u);
}

// ---- large comparison --------------------------------------------------------------------------

TEST_F(LedgerDialogs, LargeComparisonChecksAndCurves) {
    for (int i = 0; i < 6; ++i) {
        const auto v = aa::存新版本(sid, "x", "ai", "");
        if (i != 1) aa::记成绩(sid, v.draft_id, i == 5 ? Json{{"收益率", 0.1}} : score(0.1 * (i + 1), 0.1, 40, 0.5));
    }
    const Json hold = Json{{"收益率", 0.05}, {"equity", Json::array({Json::array({"t", 1.0}), Json::array({"t", 2.0})})}};
    BigCompareDialog dialog(QString::fromStdString(sid), "", hold);
    EXPECT_EQ(dialog.windowTitle(), "对比大图 · custom_code@s1");
    EXPECT_EQ(dialog.size(), QSize(1080, 640));
    EXPECT_EQ(dialog.canvas->minimumHeight(), 460);
    ASSERT_EQ(dialog.checks().size(), 5u);
    QStringList labels;
    for (const auto& [box, version] : dialog.checks()) labels << box->text() + (box->isChecked() ? "*" : "");
    EXPECT_EQ(labels.join(' '), "V1 V2 V3 V4* V5*");
    EXPECT_TRUE(dialog.hold_check->isChecked());
    // V5's score has no equity: it takes a colour but draws nothing.
    auto drawn = [&] {
        QStringList out;
        for (const auto& s : dialog.canvas->series()) out << s.label + s.colour.name();
        return out.join(' ');
    };
    EXPECT_EQ(drawn(), "V4#ff6e63 买入持有#d8c088");
    for (const auto& [box, version] : dialog.checks()) box->setChecked(true);
    EXPECT_EQ(drawn(), "V2#ff6e63 V3#7fd7ff V4#8fa8b8 买入持有#d8c088");
    dialog.checks()[3].first->setChecked(false);
    EXPECT_EQ(drawn(), "V1#ff6e63 V2#7fd7ff V3#8fa8b8 买入持有#d8c088");
    for (const auto& [box, version] : dialog.checks()) box->setChecked(false);
    dialog.hold_check->setChecked(false);
    EXPECT_TRUE(dialog.canvas->series().empty());

    BigCompareDialog without_hold(QString::fromStdString(sid), "名", Json());
    EXPECT_FALSE(without_hold.hold_check->isChecked());
    without_hold.hold_check->setChecked(true);
    EXPECT_EQ(without_hold.canvas->series().size(), 1u);  // V4 only
}

// ---- AI settings -------------------------------------------------------------------------------

class CountingClient : public ai::core::ChatClient {
public:
    ai::core::ChatReply chat_stream(const Json&, const ai::core::DeltaCallback&, const ai::core::StopCheck&,
                                    std::optional<int64_t>) override {
        return {};
    }
    ai::core::ToolReply chat_tools(const Json&, const Json&, std::optional<int64_t>) override { return {}; }
    std::string quota_text() override { return {}; }
};

class AiSettings : public testing::Test {
protected:
    AiSettings() {
        gateway = std::make_shared<ai::core::AIGateway>(nullptr, nullptr, [this] {
            ++clients_made;
            return std::make_shared<CountingClient>();
        });
        gateway->client();
    }
    Json file() { return support::json_loads(support::read_file(ai::core::AI_CONFIG_PATH())); }

    InstallTree tree;
    std::shared_ptr<ai::core::MemoryKeyStore> store = std::make_shared<ai::core::MemoryKeyStore>();
    std::shared_ptr<ai::core::AIGateway> gateway;
    int clients_made = 0;
};

TEST_F(AiSettings, SavesTheKeyToTheStoreAndEmptiesTheFileKey) {
    tree.write("config/ai.local.json",
               R"({"provider": "deepseek", "api_key": "sk-in-file", "model": "m0", "api_base": "https://a.example", "hourly_request_limit": 7, "extra": [1]})");
    AISettingsDialog dialog(nullptr, store, gateway);
    EXPECT_EQ(dialog.windowTitle(), "⚙ AI 设置");
    // A key that stood only in the file shows, masked.
    EXPECT_EQ(dialog.key_edit->text(), "sk-in-file");
    EXPECT_EQ(dialog.key_edit->echoMode(), QLineEdit::Password);
    dialog.show_key_button->click();
    EXPECT_EQ(dialog.key_edit->echoMode(), QLineEdit::Normal);
    dialog.show_key_button->click();
    EXPECT_EQ(dialog.key_edit->echoMode(), QLineEdit::Password);

    dialog.key_edit->setText("  sk-new  ");
    dialog.model_edit->setText("  ");
    dialog.base_edit->setText(" https://b.example/v1 ");
    dialog.save_button->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(store->read_key(), "sk-new");
    const Json saved = file();
    EXPECT_EQ(saved["api_key"], "");
    EXPECT_EQ(saved["model"], "deepseek-chat");
    EXPECT_EQ(saved["api_base"], "https://b.example/v1");
    EXPECT_EQ(saved["hourly_request_limit"], 7);
    EXPECT_EQ(saved["extra"], Json::array({1}));
    EXPECT_EQ(support::read_file(ai::core::AI_CONFIG_PATH()).find("sk-"), std::string::npos);
    gateway->client();
    EXPECT_EQ(clients_made, 2);  // the gateway dropped its client
    EXPECT_EQ(ai::core::load_ai_config(store).api_key, "sk-new");

    // An emptied key removes the stored one: offline replay from then on.
    AISettingsDialog again(nullptr, store, gateway);
    again.key_edit->clear();
    again.base_edit->clear();
    again.save_button->click();
    EXPECT_EQ(again.result(), QDialog::Accepted);
    EXPECT_FALSE(store->read_key().has_value());
    EXPECT_EQ(file()["api_base"], std::string(ai::core::DEFAULT_API_BASE));
    EXPECT_TRUE(ai::core::load_ai_config(store).offline());
}

TEST_F(AiSettings, DamagedFileStartsFromTheTemplate) {
    for (const char* text : {"[1, 2]", "{not json"}) {
        tree.write("config/ai.local.json", "{}");
        AISettingsDialog dialog(nullptr, store, gateway);
        tree.write("config/ai.local.json", text);
        dialog.key_edit->setText("k");
        dialog.model_edit->setText("m");
        dialog.save_button->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << text;
        Json expected = ai::core::CONFIG_TEMPLATE();
        expected["model"] = "m";
        EXPECT_EQ(file(), expected) << text;
    }
}

TEST_F(AiSettings, FailuresKeepTheDialogOpenAndChangeNothing) {
    tree.write("config/ai.local.json", R"({"api_key": "", "model": "m0", "api_base": "https://a.example"})");
    const std::string before = support::read_file(ai::core::AI_CONFIG_PATH());
    struct Case {
        const char* name;
        const char* base;
        bool keyring;
        const char* status_part;
    };
    for (const Case& c : std::vector<Case>{
             {"plain http", "http://proxy.example.com/v1", true, "不是 https 地址"},
             {"no scheme", "api.example.com", true, "不是 https 地址"},
             {"no keyring", "https://b.example", false, "保存失败："},
         }) {
        store->set_available(c.keyring);
        AISettingsDialog dialog(nullptr, store, gateway);
        dialog.show();
        dialog.key_edit->setText("sk-<b>x</b>");
        dialog.base_edit->setText(c.base);
        dialog.save_button->click();
        EXPECT_TRUE(dialog.isVisible()) << c.name;
        EXPECT_TRUE(dialog.status->text().startsWith("保存失败：")) << c.name;
        EXPECT_TRUE(dialog.status->text().contains(c.status_part)) << c.name << dialog.status->text().toStdString();
        EXPECT_EQ(dialog.status->textFormat(), Qt::PlainText);
        EXPECT_EQ(dialog.key_edit->text(), "sk-<b>x</b>") << c.name;
        EXPECT_EQ(support::read_file(ai::core::AI_CONFIG_PATH()), before) << c.name;
        store->set_available(true);
        EXPECT_FALSE(store->read_key().has_value()) << c.name;
        EXPECT_EQ(clients_made, 1) << c.name;
    }
    // http to this machine is allowed.
    AISettingsDialog local(nullptr, store, gateway);
    local.base_edit->setText("http://127.0.0.1:8080");
    local.save_button->click();
    EXPECT_EQ(local.result(), QDialog::Accepted);
}

TEST_F(AiSettings, CancelStoresNothing) {
    AISettingsDialog dialog(nullptr, store, gateway);
    const std::string before = support::read_file(ai::core::AI_CONFIG_PATH());
    dialog.key_edit->setText("sk-typed");
    dialog.findChild<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    for (auto* b : dialog.findChildren<QPushButton*>()) {
        if (b->text() == "取消") b->click();
    }
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(store->read_key().has_value());
    EXPECT_EQ(support::read_file(ai::core::AI_CONFIG_PATH()), before);
    EXPECT_EQ(clients_made, 1);
}

// ---- autopilot ---------------------------------------------------------------------------------

TEST(AutopilotDialog, CollectsGoalAndBudget) {
    AutopilotDialog dialog("<b>海龟</b>");
    EXPECT_EQ(dialog.windowTitle(), "🤖 自动驾驶");
    auto* head = dialog.findChildren<QLabel*>().front();
    EXPECT_EQ(head->textFormat(), Qt::PlainText);
    EXPECT_TRUE(head->text().startsWith("给「<b>海龟</b>」一个目标"));
    EXPECT_EQ(dialog.values().versions, 4);
    EXPECT_EQ(dialog.values().minutes, 10);
    dialog.versions_spin->setValue(99);
    dialog.minutes_spin->setValue(1);
    EXPECT_EQ(dialog.values().versions, 8);
    EXPECT_EQ(dialog.values().minutes, 3);

    dialog.show();
    dialog.goal_edit->setPlainText("  \n ");
    dialog.go();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.goal_edit->placeholderText(), "先写一句目标再出发…");
    dialog.goal_edit->setPlainText("\n 压回撤\n到 20% \n");
    dialog.go();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.values().goal, "压回撤\n到 20%");
}

}  // namespace
}  // namespace orrery::ui::ai_workshop
