#pragma once
// The combo library window ("已有策略"): categories and a tag filter in a narrow left column, combo
// cards on the right, a keyword box in the title row. Items are ordered by their last run, newest
// first. Loading, running and promoting an item leave the window as signals for the workshop
// panel; renaming, recategorising, copying and deleting change the library here and reload.
//
// The window is modeless and kept by its panel: closing only hides it, reload() refreshes it.
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "orrery/support/json_fwd.h"
#include "orrery/ui/kit/styled_dialog.h"

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;

namespace orrery::workshop {
class ComboLibrary;
}

namespace orrery::ui::workshop {

// The actions of a card's context menu, in menu order.
enum class LibraryAction { load, run, rename, recategorize, duplicate, remove, view_code, make_formal };

class LibraryDialog : public StyledDialog {
    Q_OBJECT
public:
    explicit LibraryDialog(QWidget* parent = nullptr);
    ~LibraryDialog() override;

    // Rebuilds the side lists (category back to "全部", no tag selected) and the card list.
    void reload();
    // Rebuilds the card list from the current filters.
    void refresh();
    // The items shown, in display order.
    std::vector<Json> filtered_items() const;
    // The current category entry's name ("全部", "我的", "系统模板" or a user category).
    QString current_category() const;
    QStringList selected_tags() const;

    // The context menu of an item (entries disabled as a system template needs them); the caller
    // owns it. Each entry's data is its LibraryAction.
    QMenu* build_context_menu(const Json& item);
    // Carries out one menu entry on an item.
    void run_action(LibraryAction action, const Json& item);

    QLineEdit* search_edit = nullptr;
    QListWidget* category_list = nullptr;
    QListWidget* tag_list = nullptr;
    QListWidget* card_list = nullptr;
    HintLabel* footer_label = nullptr;

signals:
    void load_requested(const Json& item);
    void run_requested(const Json& item);
    void formal_requested(const Json& item);

protected:
    // The modal questions; tests may override them to answer without a modal loop.
    virtual std::optional<QString> ask_text(const QString& title, const QString& label, const QString& text);
    virtual bool confirm_delete(const QString& name);
    virtual void show_code(const QString& name, const QString& source);

private:
    void rebuild_side_lists();
    void open_context_menu(const QPoint& pos);
    void on_double_clicked(QListWidgetItem* row);
    std::optional<Json> item_at(QListWidgetItem* row) const;
    void edit_text_field(const Json& item, const char* field, const QString& title, const QString& label);

    std::unique_ptr<orrery::workshop::ComboLibrary> library_;
};

}  // namespace orrery::ui::workshop
