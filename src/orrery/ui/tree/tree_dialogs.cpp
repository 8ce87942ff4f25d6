#include "orrery/ui/tree/tree_dialogs.h"

#include <QComboBox>
#include <QCursor>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolTip>

#include "orrery/strategies_catalog.h"
#include "orrery/backtest/strategy_tables.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/kit/styled_dialog.h"

namespace orrery::ui::tree {

std::pair<QString, bool> TreeDialogs::get_text(QWidget* parent, const QString& title, const QString& subtitle,
                                               const QString& label, const QString& text, Validator validator) {
    return TextInputDialog::get_text(parent, title, subtitle, label, text, std::move(validator));
}

std::pair<QString, bool> TreeDialogs::get_multiline(QWidget* parent, const QString& title, const QString& text,
                                                    const QString& meta_text) {
    return MultilineDialog::get_text(parent, title, QString(), text, meta_text);
}

bool TreeDialogs::ask(QWidget* parent, const QString& title, const QString& message, const QString& confirm_text,
                      bool danger) {
    return ConfirmDialog::ask(parent, title, message, confirm_text, danger);
}

void TreeDialogs::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

std::optional<NewStrategyChoice> TreeDialogs::new_strategy(QWidget* parent) {
    // The catalogue's built-in strategies as templates, their parameters, a required name and an
    // optional note.
    StyledDialog dialog(QStringLiteral("新建策略"), QString(), parent, QStringLiteral("NewStrategyDialog"));
    auto* form = new QFormLayout;
    auto* templates = new QComboBox;
    for (const strategies_catalog::CatalogGroup& group : strategies_catalog::STRATEGY_GROUPS) {
        for (const strategies_catalog::CatalogChild& child : group.children) {
            templates->addItem(support::to_qstring(child.name), support::to_qstring(child.id));
        }
    }
    auto* params = new HintLabel(QString());
    auto* name = new QLineEdit;
    auto* note = new QLineEdit;
    form->addRow(QStringLiteral("模板："), templates);
    form->addRow(QString(), params);
    form->addRow(QStringLiteral("名称："), name);
    form->addRow(QStringLiteral("备注："), note);
    dialog.body_layout->addLayout(form);
    QPushButton* create = dialog.add_buttons(QStringLiteral("创建"));
    auto refresh = [&] {
        const std::string id = support::from_qstring(templates->currentData().toString());
        params->setText(support::to_qstring(backtest::strategy_parameter_text(id)));
        create->setEnabled(!name->text().trimmed().isEmpty());
    };
    QObject::connect(templates, &QComboBox::currentIndexChanged, &dialog, refresh);
    QObject::connect(name, &QLineEdit::textChanged, &dialog, refresh);
    refresh();
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return NewStrategyChoice{templates->currentData().toString(), name->text().trimmed(), note->text().trimmed()};
}

void TreeDialogs::tip(QWidget* parent, const QString& text) { QToolTip::showText(QCursor::pos(), text, parent); }

}  // namespace orrery::ui::tree
