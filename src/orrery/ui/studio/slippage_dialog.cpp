#include "orrery/ui/studio/slippage_dialog.h"

#include <filesystem>

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "orrery/backtest/slippage.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/utf8.h"

namespace orrery::ui::studio {

using support::to_qstring;

QString 胶囊文字(int 跳数) { return QStringLiteral("滑点 %1 跳").arg(跳数); }

QString 胶囊样式(int 跳数) {
    const bool zero = 跳数 == 0;
    const QString background = zero ? QString::fromLatin1(警告橙) : QStringLiteral("#1b2530");
    const QString border = zero ? QString::fromLatin1(警告橙) : QStringLiteral("#3a4a54");
    const QString color = zero ? QStringLiteral("#1a1206") : QStringLiteral("#cfe0ec");
    const QString weight = zero ? QStringLiteral("bold") : QStringLiteral("normal");
    return QStringLiteral("QPushButton { background:") + background + QStringLiteral("; border:1px solid ") + border +
           QStringLiteral("; color:") + color + QStringLiteral("; font-weight:") + weight +
           QStringLiteral("; padding:3px 10px; border-radius:10px; }QPushButton:hover { border-color:#7fd7ff; }");
}

SlippageDialog::SlippageDialog(QWidget* parent)
    : StyledDialog(QStringLiteral("回测滑点（口径）"), QStringLiteral("所有回测数字都是按某个滑点算的——跳数不同就是另一本账"),
                   parent, QStringLiteral("SlippageDialog")) {
    chosen_ = backtest::读全局滑点();
    resize(560, 300);

    auto* hint = new HintLabel(
        QStringLiteral("滑点＝下单价和实际成交价的差。**0 跳＝假设想什么价成交就什么价成交**——真下单不是这样，所以 0 "
                       "跳的数字偏乐观（这也是它标橙色的原因）。\n改这里只影响**新跑**的回测；研究中心里已跑的账不会被改，0/1/2 "
                       "跳是三本并存的账，随时切回去对比。"));
    hint->setTextFormat(Qt::PlainText);
    body_layout->addWidget(hint);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    for (int ticks : backtest::允许的跳数) {
        auto* button = new QPushButton(QStringLiteral("%1 跳").arg(ticks));
        button->setCheckable(true);
        button->setMinimumHeight(40);
        button->setToolTip(to_qstring(backtest::滑点说法(ticks)));
        connect(button, &QPushButton::clicked, this, [this, ticks] { choose(ticks); });
        buttons_[ticks] = button;
        row->addWidget(button, 1);
    }
    body_layout->addLayout(row);

    explanation_ = new QLabel;
    explanation_->setWordWrap(true);
    explanation_->setTextFormat(Qt::PlainText);
    explanation_->setStyleSheet(QStringLiteral("QLabel { color:#98a6b3; background:transparent; }"));
    body_layout->addWidget(explanation_);
    body_layout->addStretch(1);

    add_buttons(QStringLiteral("用这个跳数"), QStringLiteral("取消"));
    disconnect(primary_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(primary_button, &QPushButton::clicked, this, &SlippageDialog::confirm);
    refresh_style();
}

QPushButton* SlippageDialog::tick_button(int ticks) const {
    const auto it = buttons_.find(ticks);
    return it == buttons_.end() ? nullptr : it->second;
}

void SlippageDialog::choose(int ticks) {
    chosen_ = ticks;
    refresh_style();
}

void SlippageDialog::refresh_style() {
    for (const auto& [ticks, button] : buttons_) {
        const bool selected = ticks == chosen_;
        button->setChecked(selected);
        if (selected) {
            const QString colour = QString::fromLatin1(ticks == 0 ? 警告橙 : 正常蓝);
            button->setStyleSheet(QStringLiteral("QPushButton { background:") + colour +
                                  QStringLiteral("; border:1px solid ") + colour +
                                  QStringLiteral("; color:#fff; font-weight:bold; border-radius:4px; }"));
        } else {
            button->setStyleSheet(QStringLiteral(
                "QPushButton { background:#1b2530; border:1px solid #3a4a54; color:#cfe0ec; border-radius:4px; "
                "}QPushButton:hover { border-color:#7fd7ff; }"));
        }
    }
    explanation_->setText(to_qstring(backtest::滑点说法(chosen_)));
}

void SlippageDialog::confirm() {
    QString failure;
    try {
        backtest::存全局滑点(chosen_);
    } catch (const support::FileError& error) {
        failure = to_qstring(error.what());
    } catch (const std::filesystem::filesystem_error& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    if (failure.isNull()) {
        accept();
        return;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("滑点没保存成功"),
                    QStringLiteral("设置文件写入失败，本次修改**没有生效**：\n") + failure +
                        QStringLiteral("\n\n回测按文件里的旧跳数跑。请重试或检查 config 目录是否被占用。"),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::optional<int> open_slippage_dialog(QWidget* parent) {
    SlippageDialog dialog(parent);
    if (dialog.exec() == QDialog::Accepted) return dialog.chosen();
    return std::nullopt;
}

}  // namespace orrery::ui::studio
