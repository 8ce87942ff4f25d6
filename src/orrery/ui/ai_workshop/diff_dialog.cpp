#include "orrery/ui/ai_workshop/diff_dialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "orrery/ai/assistant/code_diff.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/ai_workshop/workshop_dialog_style.h"

namespace orrery::ui::ai_workshop {

DiffDialog::DiffDialog(const QString& old_text, const QString& new_text, const QString& title, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(title);
    resize(980, 720);
    setStyleSheet(workshop_dialog_qss());
    auto* layout = new QVBoxLayout(this);
    view_ = new QTextBrowser(this);
    view_->setStyleSheet(QStringLiteral("QTextBrowser { background:#0b1216; border:1px solid #2e3f4a; }"));
    view_->setOpenLinks(false);
    const auto lines = ai::assistant::code_diff_lines(support::from_qstring(old_text), support::from_qstring(new_text));
    view_->setHtml(support::to_qstring(ai::assistant::code_diff_html(lines)));
    layout->addWidget(view_, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    layout->addLayout(row);
}

}  // namespace orrery::ui::ai_workshop
