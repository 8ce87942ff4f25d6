#include "orrery/ui/workshop/code_view_dialog.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orrery::ui::workshop {

CodeViewDialog::CodeViewDialog(const QString& title, const QString& source, QWidget* parent)
    : StyledDialog(QStringLiteral("策略代码 · ") + title, QStringLiteral("由模块组合自动生成，转为正式策略后可在策略树里继续迭代"),
                   parent, QStringLiteral("WorkshopCodeView")) {
    editor = new QPlainTextEdit(source);
    editor->setReadOnly(true);
    editor->setStyleSheet(QStringLiteral("font-family: Consolas, 'Microsoft YaHei'; font-size: 12px;"));
    body_layout->addWidget(editor, 1);
    add_buttons(QStringLiteral("关闭"), QString());
    cancel_button->hide();
    resize(760, 560);
}

}  // namespace orrery::ui::workshop
