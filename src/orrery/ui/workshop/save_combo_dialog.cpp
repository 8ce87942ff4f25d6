#include "orrery/ui/workshop/save_combo_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "orrery/support/utf8.h"
#include "orrery/workshop/compiler.h"
#include "orrery/workshop/library.h"

namespace orrery::ui::workshop {

using support::from_qstring;
using support::to_qstring;

namespace {

QString text_of(const Json& combo, const char* key) {
    const auto it = combo.find(key);
    if (it == combo.end() || it->is_null()) return {};
    return it->is_string() ? to_qstring(it->get<std::string>()) : to_qstring(it->dump());
}

// Trims white space in the Unicode sense (the ideographic space included) from both ends.
QString trim_unicode(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).isSpace()) ++begin;
    while (end > begin && text.at(end - 1).isSpace()) --end;
    return text.mid(begin, end - begin);
}

QHBoxLayout* field_row(const QString& label_text, QWidget* widget) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(label_text);
    label->setFixedWidth(44);
    row->addWidget(label);
    row->addWidget(widget, 1);
    return row;
}

}  // namespace

QStringList parse_tags(const QString& text) {
    QString normal = text;
    normal.replace(QStringLiteral("，"), QStringLiteral("、"));
    normal.replace(QLatin1Char(','), QStringLiteral("、"));
    normal.replace(QLatin1Char(' '), QStringLiteral("、"));
    QStringList tags;
    for (const QString& piece : normal.split(QStringLiteral("、"))) {
        QString tag = trim_unicode(piece);
        while (tag.startsWith(QLatin1Char('#'))) tag.remove(0, 1);
        if (!tag.isEmpty()) tags << tag;
    }
    return tags;
}

SaveComboDialog::SaveComboDialog(const Json& combo, const orrery::workshop::ComboLibrary& library, QWidget* parent)
    : StyledDialog(QStringLiteral("存储当前策略"), QStringLiteral("存进已有策略库，下次从面板顶部「已有策略」找回"), parent,
                   QStringLiteral("WorkshopSaveDialog")),
      combo_(std::make_unique<Json>(combo)) {
    auto* form = new QVBoxLayout;
    form->setSpacing(8);

    QString name = text_of(combo, "name");
    if (name.isEmpty()) name = to_qstring(orrery::workshop::auto_name(combo));
    name_edit = new QLineEdit(name);
    form->addLayout(field_row(QStringLiteral("名称"), name_edit));

    category_combo = new QComboBox;
    category_combo->setEditable(true);
    QStringList categories;
    for (const auto& [category, count] : library.user_categories()) categories << to_qstring(category);
    if (categories.isEmpty()) categories << QStringLiteral("趋势突破");
    category_combo->addItems(categories);
    const QString category = text_of(combo, "category");
    category_combo->setCurrentText(category.isEmpty() ? categories.first() : category);
    category_combo->lineEdit()->setPlaceholderText(QStringLiteral("选择或输入新分类"));
    form->addLayout(field_row(QStringLiteral("分类"), category_combo));

    QStringList tags;
    if (const auto it = combo.find("tags"); it != combo.end() && it->is_array()) {
        for (const Json& tag : *it) tags << (tag.is_string() ? to_qstring(tag.get<std::string>()) : to_qstring(tag.dump()));
    }
    tags_edit = new QLineEdit(tags.join(QStringLiteral("、")));
    tags_edit->setPlaceholderText(QStringLiteral("多个标签用、或空格分开"));
    form->addLayout(field_row(QStringLiteral("标签"), tags_edit));

    auto* quick = new QHBoxLayout;
    quick->addSpacing(48);
    quick->addWidget(new QLabel(QStringLiteral("常用：")));
    for (std::string_view tag : QUICK_TAGS) {
        const QString text = to_qstring(tag);
        auto* button = new QPushButton(text);
        button->setFixedHeight(22);
        button->setStyleSheet(QStringLiteral("QPushButton{min-width:0;padding:1px 8px;font-size:11px;}"));
        connect(button, &QPushButton::clicked, this, [this, text] { append_tag(text); });
        quick->addWidget(button);
    }
    quick->addStretch(1);
    form->addLayout(quick);

    note_edit = new QLineEdit(text_of(combo, "note"));
    note_edit->setPlaceholderText(QStringLiteral("选填，一句话记下你的想法"));
    form->addLayout(field_row(QStringLiteral("备注"), note_edit));

    body_layout->addLayout(form);
    auto* snapshot = new HintLabel(QStringLiteral("组合快照：") + to_qstring(orrery::workshop::combo_summary(combo)));
    snapshot->setTextFormat(Qt::PlainText);
    body_layout->addWidget(snapshot);
    body_layout->addStretch(1);
    add_buttons(QStringLiteral("存 储"));
    setMinimumWidth(430);
}

SaveComboDialog::~SaveComboDialog() = default;

QStringList SaveComboDialog::tags() const { return parse_tags(tags_edit->text()); }

void SaveComboDialog::append_tag(const QString& tag) {
    QStringList current = tags();
    if (current.contains(tag)) return;
    current << tag;
    tags_edit->setText(current.join(QStringLiteral("、")));
}

Json SaveComboDialog::result_item() const {
    Json item = *combo_;
    QString name = trim_unicode(name_edit->text());
    if (name.isEmpty()) name = to_qstring(orrery::workshop::auto_name(*combo_));
    item["name"] = from_qstring(name);
    item["category"] = from_qstring(trim_unicode(category_combo->currentText()));
    Json tag_list = Json::array();
    for (const QString& tag : tags()) tag_list.push_back(from_qstring(tag));
    item["tags"] = std::move(tag_list);
    item["note"] = from_qstring(trim_unicode(note_edit->text()));
    return item;
}

}  // namespace orrery::ui::workshop
