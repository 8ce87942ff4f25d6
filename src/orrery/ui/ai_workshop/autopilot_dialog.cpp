#include "orrery/ui/ai_workshop/autopilot_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "orrery/ui/ai_workshop/workshop_dialog_style.h"

namespace orrery::ui::ai_workshop {

AutopilotDialog::AutopilotDialog(const QString& strategy_name, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("🤖 自动驾驶"));
    resize(560, 360);
    setStyleSheet(workshop_dialog_qss() +
                  QStringLiteral("QPlainTextEdit { background:#0b1216; border:1px solid #2e3f4a; }"
                                 "QSpinBox { background:#1b2530; border:1px solid #3a4a54; padding:2px 6px; }"));
    auto* layout = new QVBoxLayout(this);
    auto* head = new QLabel(QStringLiteral("给「") + strategy_name +
                                QStringLiteral("」一个目标，AI 后台自己干：改代码→存版→回测→再改，到目标或预算用完就交收工汇报。"
                                               "全程可叫停，产物全是草稿版本、随时撤销。"),
                            this);
    head->setTextFormat(Qt::PlainText);  // the strategy name is the user's text
    head->setWordWrap(true);
    layout->addWidget(head);

    goal_edit = new QPlainTextEdit(this);
    goal_edit->setFixedHeight(110);
    goal_edit->setPlaceholderText(QStringLiteral("例：把最大回撤压到 20% 以内，收益别掉太多\n"
                                                 "例：试试把20日均线换成30/40/60日，哪个最好\n"
                                                 "例：给这个策略加一个ATR移动止损"));
    layout->addWidget(goal_edit);

    auto* budget = new QHBoxLayout;
    budget->addWidget(new QLabel(QStringLiteral("最多试几版："), this));
    versions_spin = new QSpinBox(this);
    versions_spin->setRange(1, 8);
    versions_spin->setValue(4);
    budget->addWidget(versions_spin);
    budget->addSpacing(16);
    budget->addWidget(new QLabel(QStringLiteral("最多几分钟："), this));
    minutes_spin = new QSpinBox(this);
    minutes_spin->setRange(3, 30);
    minutes_spin->setValue(10);
    budget->addWidget(minutes_spin);
    budget->addStretch(1);
    layout->addLayout(budget);

    auto* tip = new QLabel(QStringLiteral("提示：试的版越多，最好那版越可能是运气——收工汇报会自带这盆冷水。"), this);
    tip->setWordWrap(true);
    tip->setStyleSheet(QStringLiteral("color:#8fa8b8;"));
    layout->addWidget(tip);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* start = new QPushButton(QStringLiteral("🤖 出发"), this);
    start->setDefault(true);
    start->setStyleSheet(QStringLiteral(
        "QPushButton { background:#1a7a4c; border:1px solid #27b06e; color:#fff; font-weight:bold; }"));
    connect(start, &QPushButton::clicked, this, &AutopilotDialog::go);
    buttons->addWidget(cancel);
    buttons->addWidget(start);
    layout->addLayout(buttons);
}

AutopilotRequest AutopilotDialog::values() const {
    return {goal_edit->toPlainText().trimmed(), versions_spin->value(), minutes_spin->value()};
}

void AutopilotDialog::go() {
    if (goal_edit->toPlainText().trimmed().isEmpty()) {
        goal_edit->setPlaceholderText(QStringLiteral("先写一句目标再出发…"));
        goal_edit->setFocus();
        return;
    }
    accept();
}

}  // namespace orrery::ui::ai_workshop
