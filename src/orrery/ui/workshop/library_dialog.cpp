#include "orrery/ui/workshop/library_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "orrery/support/utf8.h"
#include "orrery/ui/workshop/code_view_dialog.h"
#include "orrery/ui/workshop/combo_card.h"
#include "orrery/workshop/compiler.h"
#include "orrery/workshop/library.h"
#include "orrery/workshop/library_view.h"

namespace orrery::ui::workshop {

namespace ws = orrery::workshop;
using support::from_qstring;
using support::to_qstring;

namespace {

// The category entry's identity, kept beside its display text so that a user category named like a
// fixed entry, or holding "（", still selects itself.
constexpr int kChoiceRole = Qt::UserRole;
constexpr int kCategoryRole = Qt::UserRole + 1;
constexpr int kItemRole = Qt::UserRole;

QString field_text(const Json& item, const char* key) {
    const auto it = item.find(key);
    if (it == item.end() || it->is_null()) return {};
    return it->is_string() ? to_qstring(it->get<std::string>()) : to_qstring(it->dump());
}

bool is_system(const Json& item) { return item.value("source", std::string()) == "system"; }

}  // namespace

LibraryDialog::LibraryDialog(QWidget* parent)
    : StyledDialog(QStringLiteral("已有策略"), QString(), parent, QStringLiteral("WorkshopLibraryDialog")),
      library_(std::make_unique<ws::ComboLibrary>(ws::ComboLibrary::standard())) {
    setStyleSheet(styleSheet() + QString::fromUtf8(CARD_QSS));
    const QString list_qss = QString::fromUtf8(CARD_QSS);  // set on the lists too: their own sheet wins
    search_edit = new QLineEdit;
    search_edit->setPlaceholderText(QStringLiteral("🔍 搜名称 / 标签 / 备注"));
    search_edit->setFixedWidth(260);
    connect(search_edit, &QLineEdit::textChanged, this, &LibraryDialog::refresh);
    add_title_widget(search_edit);

    auto* body = new QHBoxLayout;
    body->setSpacing(10);
    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    category_list = new QListWidget;
    category_list->setFixedWidth(158);
    category_list->setStyleSheet(list_qss);
    connect(category_list, &QListWidget::currentRowChanged, this, &LibraryDialog::refresh);
    left->addWidget(category_list, 1);
    auto* tag_title = new QLabel(QStringLiteral("标签筛选"));
    tag_title->setObjectName(QStringLiteral("sectionTitle"));
    left->addWidget(tag_title);
    tag_list = new QListWidget;
    tag_list->setFixedWidth(158);
    tag_list->setStyleSheet(list_qss);
    tag_list->setMaximumHeight(150);
    tag_list->setSelectionMode(QAbstractItemView::MultiSelection);
    connect(tag_list, &QListWidget::itemSelectionChanged, this, &LibraryDialog::refresh);
    left->addWidget(tag_list);
    body->addLayout(left);

    card_list = new QListWidget;
    card_list->setObjectName(QStringLiteral("cardList"));
    card_list->setSpacing(6);
    card_list->setStyleSheet(list_qss);
    card_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(card_list, &QListWidget::itemDoubleClicked, this, &LibraryDialog::on_double_clicked);
    connect(card_list, &QListWidget::customContextMenuRequested, this, &LibraryDialog::open_context_menu);
    body->addWidget(card_list, 1);
    body_layout->addLayout(body, 1);

    footer_label = new HintLabel(QString());
    footer_label->setTextFormat(Qt::PlainText);
    footer_label->hide();
    body_layout->addWidget(footer_label);

    add_buttons(QStringLiteral("关闭"), QString());
    cancel_button->hide();
    resize(1000, 760);
    rebuild_side_lists();
    refresh();
}

LibraryDialog::~LibraryDialog() = default;

void LibraryDialog::reload() {
    rebuild_side_lists();
    refresh();
}

void LibraryDialog::rebuild_side_lists() {
    const QSignalBlocker block_categories(category_list);
    const QSignalBlocker block_tags(tag_list);
    category_list->clear();
    const std::vector<Json> items = library_->all_items();
    int user = 0;
    for (const Json& item : items) user += is_system(item) ? 0 : 1;
    const int all = static_cast<int>(items.size());
    auto add = [this](const QString& text, ws::CategoryChoice choice, const QString& category) {
        auto* entry = new QListWidgetItem(text, category_list);
        entry->setData(kChoiceRole, static_cast<int>(choice));
        entry->setData(kCategoryRole, category);
    };
    add(QStringLiteral("全部（%1）").arg(all), ws::CategoryChoice::all, QStringLiteral("全部"));
    add(QStringLiteral("我的（%1）").arg(user), ws::CategoryChoice::mine, QStringLiteral("我的"));
    for (const auto& [category, count] : library_->user_categories()) {
        add(QStringLiteral("\u3000· %1（%2）").arg(to_qstring(category)).arg(count), ws::CategoryChoice::category,
            to_qstring(category));
    }
    add(QStringLiteral("系统模板（%1）").arg(all - user), ws::CategoryChoice::system, QStringLiteral("系统模板"));
    category_list->setCurrentRow(0);
    tag_list->clear();
    for (const std::string& tag : library_->all_tags()) tag_list->addItem(QStringLiteral("#") + to_qstring(tag));
}

QString LibraryDialog::current_category() const {
    const QListWidgetItem* entry = category_list->currentItem();
    return entry == nullptr ? QStringLiteral("全部") : entry->data(kCategoryRole).toString();
}

QStringList LibraryDialog::selected_tags() const {
    QStringList tags;
    for (int i = 0; i < tag_list->count(); ++i) {
        const QListWidgetItem* entry = tag_list->item(i);
        if (!entry->isSelected()) continue;
        QString tag = entry->text();
        while (tag.startsWith(QLatin1Char('#'))) tag.remove(0, 1);
        tags << tag;
    }
    return tags;
}

std::vector<Json> LibraryDialog::filtered_items() const {
    ws::LibraryFilter filter;
    if (const QListWidgetItem* entry = category_list->currentItem()) {
        filter.choice = static_cast<ws::CategoryChoice>(entry->data(kChoiceRole).toInt());
        filter.category = from_qstring(entry->data(kCategoryRole).toString());
    }
    for (const QString& tag : selected_tags()) filter.tags.push_back(from_qstring(tag));
    filter.keyword = from_qstring(search_edit->text());
    return ws::filter_library_items(library_->all_items(), filter);
}

void LibraryDialog::refresh() {
    const std::vector<Json> items = filtered_items();
    card_list->clear();
    for (const Json& item : items) {
        auto* card = new ComboCard(
            item, [this](const Json& chosen) { emit load_requested(chosen); },
            [this](const Json& chosen) { emit run_requested(chosen); });
        auto* row = new QListWidgetItem;
        row->setSizeHint(card->sizeHint());
        row->setData(kItemRole, QVariant::fromValue(item));
        card_list->addItem(row);
        card_list->setItemWidget(row, card);
    }
    if (!items.empty()) {
        footer_label->hide();
        return;
    }
    bool has_user_items = false;
    for (const Json& item : library_->all_items()) has_user_items |= !is_system(item);
    footer_label->setText(has_user_items ? QStringLiteral("没有匹配的策略，换个筛选条件")
                                         : QStringLiteral("双击左侧系统模板即可开始"));
    footer_label->show();
}

std::optional<Json> LibraryDialog::item_at(QListWidgetItem* row) const {
    if (row == nullptr) return std::nullopt;
    const QVariant data = row->data(kItemRole);
    if (!data.canConvert<Json>()) return std::nullopt;
    Json item = data.value<Json>();
    if (!item.is_object()) return std::nullopt;
    return item;
}

void LibraryDialog::on_double_clicked(QListWidgetItem* row) {
    if (const auto item = item_at(row)) emit load_requested(*item);
}

QMenu* LibraryDialog::build_context_menu(const Json& item) {
    const bool system = is_system(item);
    auto* menu = new QMenu(this);
    auto add = [menu](const QString& text, LibraryAction action, bool enabled) {
        QAction* entry = menu->addAction(text);
        entry->setData(static_cast<int>(action));
        entry->setEnabled(enabled);
    };
    add(QStringLiteral("载入工坊"), LibraryAction::load, true);
    add(QStringLiteral("▶ 直接运行"), LibraryAction::run, true);
    menu->addSeparator();
    add(QStringLiteral("改名"), LibraryAction::rename, !system);
    add(QStringLiteral("改分类"), LibraryAction::recategorize, !system);
    add(system ? QStringLiteral("复制成我的") : QStringLiteral("复制"), LibraryAction::duplicate, true);
    add(QStringLiteral("删除"), LibraryAction::remove, !system);
    menu->addSeparator();
    add(QStringLiteral("导出代码查看"), LibraryAction::view_code, true);
    add(QStringLiteral("转为正式策略（进策略树）"), LibraryAction::make_formal, true);
    style_context_menu(menu);
    return menu;
}

void LibraryDialog::open_context_menu(const QPoint& pos) {
    const auto item = item_at(card_list->itemAt(pos));
    if (!item) return;
    std::unique_ptr<QMenu> menu(build_context_menu(*item));
    QAction* chosen = menu->exec(card_list->viewport()->mapToGlobal(pos));
    if (chosen == nullptr) return;
    run_action(static_cast<LibraryAction>(chosen->data().toInt()), *item);
}

void LibraryDialog::run_action(LibraryAction action, const Json& item) {
    const std::string id = from_qstring(field_text(item, "id"));
    try {
        switch (action) {
            case LibraryAction::load: emit load_requested(item); return;
            case LibraryAction::run: emit run_requested(item); return;
            case LibraryAction::make_formal: emit formal_requested(item); return;
            case LibraryAction::rename:
                edit_text_field(item, "name", QStringLiteral("改名"), QStringLiteral("新名称："));
                return;
            case LibraryAction::recategorize:
                edit_text_field(item, "category", QStringLiteral("改分类"), QStringLiteral("分类："));
                return;
            case LibraryAction::duplicate:
                library_->duplicate_item(id);
                reload();
                return;
            case LibraryAction::remove:
                if (!confirm_delete(field_text(item, "name"))) return;
                library_->delete_item(id);
                reload();
                return;
            case LibraryAction::view_code: {
                std::string source;
                try {
                    source = ws::compile_combo(item);
                } catch (const ws::ComboError& error) {
                    footer_label->setText(QStringLiteral("该组合当前无法编译：") + to_qstring(error.what()));
                    footer_label->show();
                    return;
                }
                show_code(field_text(item, "name"), to_qstring(source));
                return;
            }
        }
    } catch (const std::exception& error) {
        // A library file that cannot be written, an item gone meanwhile: told, and the list reloaded.
        reload();
        footer_label->setText(QStringLiteral("操作没有完成：") + to_qstring(error.what()));
        footer_label->show();
    }
}

void LibraryDialog::edit_text_field(const Json& item, const char* field, const QString& title, const QString& label) {
    const auto text = ask_text(title, label, field_text(item, field));
    if (!text) return;
    Json changed = item;
    changed[field] = from_qstring(*text);
    library_->upsert_item(changed);
    reload();
}

std::optional<QString> LibraryDialog::ask_text(const QString& title, const QString& label, const QString& text) {
    const auto [value, accepted] = TextInputDialog::get_text(this, title, QString(), label, text);
    if (!accepted) return std::nullopt;
    return value;
}

bool LibraryDialog::confirm_delete(const QString& name) {
    return ConfirmDialog::ask(this, QStringLiteral("删除策略"),
                              QStringLiteral("确定删除「") + name + QStringLiteral("」？此操作不可恢复。"),
                              QStringLiteral("删除"), true);
}

void LibraryDialog::show_code(const QString& name, const QString& source) {
    CodeViewDialog dialog(name, source, this);
    dialog.exec();
}

}  // namespace orrery::ui::workshop
