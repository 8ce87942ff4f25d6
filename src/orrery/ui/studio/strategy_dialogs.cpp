#include "orrery/ui/studio/strategy_dialogs.h"

#include <algorithm>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "orrery/backtest/strategy_tables.h"
#include "orrery/strategies_catalog.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::ui::studio {

using support::to_qstring;

const std::array<std::pair<std::string_view, std::string_view>, 11> TEMPLATE_BLURBS = {{
    {"turtle_breakout", "经典海龟：量仓齐升时突破20周期高/低点入场，10周期反向极值出场。"},
    {"turtle_close20_reversal", "海龟反手版：收盘价突破20周期收盘极值入场，反向突破平仓并反手，始终在场。"},
    {"candle_color_test", "阳线开多、阴线开空的联调测试策略，用于验证链路。"},
    {"pullback_ma", "上升趋势中回踩 MA20 收复后做多，2R 止盈 + ATR 止损。"},
    {"volume_position_pullback", "量仓价齐升确认趋势，大反向K回踩时顺势入场（多组信号窗口）。"},
    {"vp_pullback_standard", "量仓价回踩标准版：10窗口6次确认，ATR+通道出场。"},
    {"vp_pullback_strict", "量仓价回踩严格版：3窗口3次连续确认，信号更少更严。"},
    {"vp_pullback_ma20_exit", "量仓价回踩 MA20 出场版：破 MA20 即离场，持仓更短。"},
    {"vp_pullback_research", "量仓价回踩参数研究版，用于批量参数实验。"},
    {"deep_pullback_reconfirm", "深回踩反确认：跌得深但没破坏结构，恢复后再进场。"},
    {"pullback_quality_score", "回踩质量评分：趋势/深度/恢复/量仓/位置/风险六维打分，高分正常做、中分轻仓。"},
}};

QString template_blurb(std::string_view base_id) {
    for (const auto& [id, text] : TEMPLATE_BLURBS) {
        if (id == base_id) return to_qstring(text);
    }
    return {};
}

namespace {

// A plain multi-line editor on which Tab moves the focus.
QPlainTextEdit* note_editor(int height) {
    auto* edit = new QPlainTextEdit;
    edit->setFixedHeight(height);
    edit->setTabChangesFocus(true);
    return edit;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Iterate

IterateStrategyDialog::IterateStrategyDialog(const QString& parent_name, QWidget* parent)
    : StyledDialog(QStringLiteral("迭代此策略"),
                   QStringLiteral("基于「") + parent_name + QStringLiteral("」创建子策略：代码完整复制成独立文件，血缘挂在父策略之下。"),
                   parent, QStringLiteral("IterateStrategyDialog")) {
    auto* section = new FormSection(QStringLiteral("子策略"));
    section->add_widget(new QLabel(QStringLiteral("子策略名称：")));
    name_edit = new QLineEdit(parent_name + QStringLiteral("-迭代"));
    section->add_widget(name_edit);
    section->add_widget(new QLabel(QStringLiteral("迭代说明：")));
    note_edit = note_editor(72);
    note_edit->setPlaceholderText(QStringLiteral("一句话：为什么要这个分支"));
    section->add_widget(note_edit);
    error_label = new HintLabel(QString());
    error_label->setTextFormat(Qt::PlainText);
    section->add_widget(error_label);
    body_layout->addWidget(section);

    add_buttons(QStringLiteral("创建子策略"));
    connect(name_edit, &QLineEdit::textChanged, this, &IterateStrategyDialog::validate);
    connect(note_edit, &QPlainTextEdit::textChanged, this, &IterateStrategyDialog::validate);
    name_edit->selectAll();
    validate();
    resize(std::max(width(), 480), std::max(height(), 340));
}

void IterateStrategyDialog::validate() {
    QString message;
    if (name_edit->text().trimmed().isEmpty()) {
        message = QStringLiteral("子策略名称不能为空");
    } else if (note_edit->toPlainText().trimmed().isEmpty()) {
        message = QStringLiteral("请填写迭代说明：这个分支想验证什么");
    }
    error_label->setText(message);
    primary_button->setEnabled(message.isEmpty());
}

IterateResult IterateStrategyDialog::result_tuple() const {
    return {name_edit->text().trimmed(), note_edit->toPlainText().trimmed()};
}

// ---------------------------------------------------------------------------------------------
// New

NewStrategyDialog::NewStrategyDialog(QWidget* parent)
    : StyledDialog(QStringLiteral("新建策略"),
                   QStringLiteral("以内置策略为模板创建自己的策略实例：参数独立可调，回测/仿真与内置策略完全同权。"), parent,
                   QStringLiteral("NewStrategyDialog")) {
    for (const auto& group : strategies_catalog::STRATEGY_GROUPS) {
        for (const auto& child : group.children) choices.emplace_back(to_qstring(child.id), to_qstring(child.name));
    }

    auto* templates = new FormSection(QStringLiteral("模板"));
    template_combo = new QComboBox;
    for (const auto& choice : choices) template_combo->addItem(choice.second);
    templates->add_widget(template_combo);
    blurb_label = new HintLabel(QString());
    blurb_label->setTextFormat(Qt::PlainText);
    templates->add_widget(blurb_label);
    preview_table = new QTableWidget(0, 2);
    preview_table->setHorizontalHeaderLabels({QStringLiteral("参数"), QStringLiteral("模板默认值")});
    preview_table->horizontalHeader()->setStretchLastSection(true);
    preview_table->verticalHeader()->setVisible(false);
    preview_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    preview_table->setSelectionMode(QAbstractItemView::NoSelection);
    preview_table->setFocusPolicy(Qt::NoFocus);
    preview_table->setFixedHeight(150);
    templates->add_widget(preview_table);
    body_layout->addWidget(templates);

    auto* naming = new FormSection(QStringLiteral("命名"));
    naming->add_widget(new QLabel(QStringLiteral("策略名称：")));
    name_edit = new QLineEdit;
    naming->add_widget(name_edit);
    naming->add_widget(new QLabel(QStringLiteral("备注（可空）：")));
    note_edit = note_editor(64);
    naming->add_widget(note_edit);
    body_layout->addWidget(naming);

    add_buttons(QStringLiteral("创建"));
    connect(template_combo, &QComboBox::currentIndexChanged, this, &NewStrategyDialog::on_template_changed);
    connect(name_edit, &QLineEdit::textChanged, this, &NewStrategyDialog::validate);
    on_template_changed();
    resize(std::max(width(), 520), std::max(height(), 560));
}

void NewStrategyDialog::on_template_changed() {
    const int index = template_combo->currentIndex();
    if (index < 0 || index >= static_cast<int>(choices.size())) return;
    const auto& [base_id, display_name] = choices[static_cast<size_t>(index)];
    const std::string id = support::from_qstring(base_id);
    blurb_label->setText(template_blurb(id));

    const Json parameters = backtest::strategy_parameters(id);
    preview_table->setRowCount(static_cast<int>(parameters.size()));
    int row = 0;
    for (const auto& [label, value] : parameters.items()) {
        preview_table->setItem(row, 0, new QTableWidgetItem(to_qstring(label)));
        preview_table->setItem(row, 1, new QTableWidgetItem(to_qstring(support::py_str_json(value))));
        preview_table->setRowHeight(row, 22);
        ++row;
    }

    const QString name = name_edit->text().trimmed();
    if (name.isEmpty() || name.endsWith(QStringLiteral("-新"))) name_edit->setText(display_name + QStringLiteral("-新"));
    validate();
}

void NewStrategyDialog::validate() { primary_button->setEnabled(!name_edit->text().trimmed().isEmpty()); }

NewStrategyResult NewStrategyDialog::result_tuple() const {
    const int index = std::max(template_combo->currentIndex(), 0);
    return {choices.at(static_cast<size_t>(index)).first, name_edit->text().trimmed(),
            note_edit->toPlainText().trimmed()};
}

}  // namespace orrery::ui::studio
