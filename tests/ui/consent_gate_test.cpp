#include "orrery/ui/consent_gate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "fixtures/install_tree.h"
#include "orrery/auxiliary/consent_log.h"
#include "orrery/env_guard.h"
#include "orrery/platform/message_box.h"
#include "orrery/support/atomic_file.h"

namespace orrery::ui {
namespace {
namespace fs = std::filesystem;

// Runs `act` on the agreement dialog once it is shown modally; records whether it was shown.
struct DialogDriver {
    bool shown = false;
    explicit DialogDriver(std::function<void(AgreementDialog&)> act) {
        QTimer::singleShot(0, qApp, [this, act] {
            auto* dialog = qobject_cast<AgreementDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            shown = true;
            act(*dialog);
        });
    }
};

TEST(AgreementGate, AcceptingNeedsTheTickAndRecordsOnce) {
    testkit::InstallTree tree;
    fs::remove_all(tree.runtime_dir());
    DialogDriver driver([](AgreementDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("用户协议与风险揭示"));
        EXPECT_TRUE(dialog.text_view->isReadOnly());
        EXPECT_TRUE(dialog.text_view->toPlainText().startsWith(QStringLiteral("栖梧量化策略研究中心 · ")));
        EXPECT_FALSE(dialog.primary_button->isEnabled());
        EXPECT_EQ(dialog.primary_button->text(), QStringLiteral("同意并继续"));
        EXPECT_EQ(dialog.cancel_button->text(), QStringLiteral("不同意（退出）"));
        dialog.agree_box->setChecked(true);
        EXPECT_TRUE(dialog.primary_button->isEnabled());
        dialog.agree_box->setChecked(false);
        EXPECT_FALSE(dialog.primary_button->isEnabled());
        dialog.agree_box->setChecked(true);
        dialog.primary_button->click();
    });
    EXPECT_TRUE(ensure_user_agreement());
    EXPECT_TRUE(driver.shown);
    const Json log = auxiliary::load_consents();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["kind"], "user_agreement");
    EXPECT_EQ(log[0]["version"], "v1.0-draft-20260803");

    // The next start passes silently.
    DialogDriver again([](AgreementDialog& dialog) { dialog.reject(); });
    EXPECT_TRUE(ensure_user_agreement());
    EXPECT_FALSE(again.shown);
    QApplication::processEvents();
}

TEST(AgreementGate, RefusingClosingOrEscapeWritesNothing) {
    testkit::InstallTree tree;
    const std::vector<std::function<void(AgreementDialog&)>> ways = {
        [](AgreementDialog& d) { d.cancel_button->click(); },
        [](AgreementDialog& d) { d.close(); },
        [](AgreementDialog& d) {
            d.agree_box->setChecked(true);
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&d, &escape);
        },
    };
    for (const auto& way : ways) {
        DialogDriver driver(way);
        EXPECT_FALSE(ensure_user_agreement());
        EXPECT_TRUE(driver.shown);
        EXPECT_FALSE(fs::exists(auxiliary::CONSENTS_PATH()));
    }
}

// A consent that cannot be written is told in Chinese and ends the start with a non-zero status.
TEST(AgreementGate, UnrecordableConsentEndsTheStartWithAMessage) {
    testkit::InstallTree tree;
    fs::create_directories(auxiliary::consents_temp_path());
    std::string shown;
    platform::set_message_box_presenter([&](const std::string&, const std::string& text, unsigned) {
        shown = text;
        return true;
    });
    DialogDriver driver([](AgreementDialog& d) {
        d.agree_box->setChecked(true);
        d.primary_button->click();
    });
    try {
        ensure_user_agreement();
        ADD_FAILURE() << "the start must not go on without the record";
    } catch (const env_guard::ExitRequest& request) {
        EXPECT_EQ(request.status(), CONSENT_NOT_RECORDED_STATUS);
    }
    platform::set_message_box_presenter({});
    EXPECT_TRUE(shown.starts_with("同意记录无法保存，程序将退出。")) << shown;
    EXPECT_FALSE(fs::exists(auxiliary::CONSENTS_PATH()));
}

}  // namespace
}  // namespace orrery::ui
