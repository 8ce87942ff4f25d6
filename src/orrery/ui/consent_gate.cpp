#include "orrery/ui/consent_gate.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "orrery/auxiliary/consent_log.h"
#include "orrery/env_guard.h"
#include "orrery/platform/message_box.h"
#include "orrery/support/identity.h"
#include "orrery/support/log.h"

namespace orrery::ui {

AgreementDialog::AgreementDialog(QWidget* parent)
    : StyledDialog(QStringLiteral("用户协议与风险揭示"), QStringLiteral("首次使用需阅读并同意以下条款（同意记录将留痕保存）"),
                   parent, QStringLiteral("ConsentGate")) {
    text_view = new QPlainTextEdit(this);
    text_view->setReadOnly(true);
    text_view->setPlainText(QString::fromStdString(auxiliary::AGREEMENT_TEXT()));
    text_view->setMinimumSize(560, 380);
    body_layout->addWidget(text_view);
    agree_box = new QCheckBox(QStringLiteral("我已阅读并同意上述全部条款"), this);
    body_layout->addWidget(agree_box);
    add_buttons(QStringLiteral("同意并继续"), QStringLiteral("不同意（退出）"));
    primary_button->setEnabled(false);
    connect(agree_box, &QCheckBox::toggled, primary_button, &QPushButton::setEnabled);
}

bool ensure_user_agreement(QWidget* parent) {
    const std::string version(auxiliary::AGREEMENT_VERSION);
    if (auxiliary::has_consent(auxiliary::CONSENT_USER_AGREEMENT, version)) return true;
    AgreementDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted || !dialog.agree_box->isChecked()) return false;
    try {
        auxiliary::record_consent(auxiliary::CONSENT_USER_AGREEMENT, version);
    } catch (const std::exception& e) {
        // Agreeing without a record would leave no evidence of the consent: the start stops here,
        // told in a sentence the user can act on, and not as a crash.
        qCWarning(support::lcUi, "同意记录无法保存：%s", e.what());
        platform::show_message_box(support::APP_TITLE,
                                   std::string("同意记录无法保存，程序将退出。\n\n原因：") + e.what() +
                                       "\n\n请检查程序所在文件夹下的 runtime 文件夹是否可以写入，然后重新启动。",
                                   platform::MB_ICONERROR);
        throw env_guard::ExitRequest(CONSENT_NOT_RECORDED_STATUS);
    }
    return true;
}

}  // namespace orrery::ui
