#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/workshop/code_view_dialog.h"
#include "orrery/ui/workshop/combo_card.h"
#include "orrery/ui/workshop/library_dialog.h"
#include "orrery/ui/workshop/workshop_panel.h"
#include "orrery/workshop/compiler.h"
#include "orrery/workshop/library.h"

namespace orrery::ui::workshop {
namespace {

namespace fs = std::filesystem;
namespace ws = orrery::workshop;
using support::to_qstring;
using testkit::InstallTree;

class TestLibraryDialog : public LibraryDialog {
public:
    using LibraryDialog::LibraryDialog;
    std::optional<QString> text_answer;
    bool delete_answer = false;
    QString shown_name, shown_source;

protected:
    std::optional<QString> ask_text(const QString&, const QString&, const QString&) override { return text_answer; }
    bool confirm_delete(const QString&) override { return delete_answer; }
    void show_code(const QString& name, const QString& source) override {
        shown_name = name;
        shown_source = source;
    }
};

QStringList card_names(const LibraryDialog& dialog) {
    QStringList names;
    for (const Json& item : dialog.filtered_items()) names << to_qstring(item.value("name", std::string()));
    return names;
}

QStringList entries(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

void select_tag(LibraryDialog& dialog, const QString& tag) {
    for (int i = 0; i < dialog.tag_list->count(); ++i) {
        if (dialog.tag_list->item(i)->text() == QStringLiteral("#") + tag) {
            dialog.tag_list->item(i)->setSelected(!dialog.tag_list->item(i)->isSelected());
        }
    }
}

const QStringList kTemplates = {QStringLiteral("经典海龟"), QStringLiteral("均线趋势"), QStringLiteral("抄底反弹"),
                                QStringLiteral("放量突破"), QStringLiteral("布林突破")};

TEST(LibraryDialog, ListsTheTemplatesWithSideListsAndFilters) {
    InstallTree tree;
    LibraryDialog dialog;
    EXPECT_EQ(dialog.size(), QSize(1000, 760));
    EXPECT_EQ(entries(dialog.category_list),
              (QStringList{QStringLiteral("全部（5）"), QStringLiteral("我的（0）"), QStringLiteral("系统模板（5）")}));
    EXPECT_EQ(dialog.tag_list->count(), 8);
    EXPECT_EQ(dialog.card_list->count(), 5);
    EXPECT_EQ(card_names(dialog), kTemplates);
    EXPECT_TRUE(dialog.footer_label->isHidden());

    dialog.category_list->setCurrentRow(1);
    EXPECT_EQ(dialog.card_list->count(), 0);
    EXPECT_EQ(dialog.footer_label->text(), QStringLiteral("双击左侧系统模板即可开始"));
    EXPECT_FALSE(dialog.footer_label->isHidden());

    dialog.category_list->setCurrentRow(0);
    select_tag(dialog, QStringLiteral("趋势"));
    select_tag(dialog, QStringLiteral("突破"));
    EXPECT_EQ(card_names(dialog), (QStringList{QStringLiteral("经典海龟"), QStringLiteral("放量突破")}));
    select_tag(dialog, QStringLiteral("突破"));
    EXPECT_TRUE(card_names(dialog).contains(QStringLiteral("均线趋势")));

    dialog.search_edit->setText(QStringLiteral("海龟 趋势"));
    EXPECT_EQ(card_names(dialog), QStringList{QStringLiteral("经典海龟")});
    dialog.reload();  // category back to all, no tag; the keyword stays
    EXPECT_TRUE(dialog.selected_tags().isEmpty());
    EXPECT_EQ(dialog.current_category(), QStringLiteral("全部"));
    EXPECT_EQ(dialog.search_edit->text(), QStringLiteral("海龟 趋势"));
}

TEST(LibraryDialog, UserCategoriesAndLastRunOrder) {
    InstallTree tree;
    ws::ComboLibrary library = ws::ComboLibrary::standard();
    for (const char* category : {"B", "A", "B", ""}) {
        Json item = ws::default_combo();
        item["name"] = std::string("组合") + category;
        item["category"] = category;
        library.upsert_item(item);
    }
    library.update_last_run("sys-boll-break", "RB9999", "15", -0.05);
    LibraryDialog dialog;
    EXPECT_EQ(entries(dialog.category_list),
              (QStringList{QStringLiteral("全部（9）"), QStringLiteral("我的（4）"), QStringLiteral("\u3000· B（2）"),
                           QStringLiteral("\u3000· A（1）"), QStringLiteral("\u3000· 未分类（1）"),
                           QStringLiteral("系统模板（5）")}));
    EXPECT_EQ(card_names(dialog).first(), QStringLiteral("布林突破"));  // the only one that ran
    dialog.category_list->setCurrentRow(4);
    EXPECT_EQ(card_names(dialog), QStringList{QStringLiteral("组合")});
    dialog.category_list->setCurrentRow(2);
    EXPECT_EQ(card_names(dialog), (QStringList{QStringLiteral("组合B"), QStringLiteral("组合B")}));
    dialog.search_edit->setText(QStringLiteral("nothing-like-this"));
    EXPECT_EQ(dialog.footer_label->text(), QStringLiteral("没有匹配的策略，换个筛选条件"));
}

TEST(ComboCard, ShowsNameChipTagsAndLastRun) {
    InstallTree tree;
    Json item = ws::default_combo();
    item["name"] = "六签";
    item["source"] = "system";
    item["tags"] = Json{"a", "b", "c", "d", "e", "f"};
    int loads = 0;
    Json loaded;
    ComboCard card(item, [&](const Json& chosen) { ++loads; loaded = chosen; }, [](const Json&) {});
    QStringList tags;
    for (const QLabel* label : card.findChildren<QLabel*>(QStringLiteral("cardTag"))) tags << label->text();
    EXPECT_EQ(tags, (QStringList{"#a", "#b", "#c", "#d"}));
    EXPECT_EQ(card.findChildren<QLabel*>(QStringLiteral("cardTagSys")).size(), 1);
    EXPECT_EQ(card.run_label->text(), QStringLiteral("还没跑过"));
    card.load_button->click();
    card.load_button->click();
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(loaded, item);

    item["last_run"] = Json{{"symbol", "RB9999"}, {"period", "15"}, {"return_rate", 0}};
    ComboCard ran(item, [](const Json&) {}, [](const Json&) {});
    EXPECT_EQ(ran.run_label->text(), QStringLiteral("上次 RB9999 15 +0.0%"));
}

TEST(LibraryDialog, ItemActionsChangeTheLibraryAndReload) {
    InstallTree tree;
    TestLibraryDialog dialog;
    ws::ComboLibrary library = ws::ComboLibrary::standard();
    const Json turtle = *library.get_item("sys-turtle");

    std::unique_ptr<QMenu> menu(dialog.build_context_menu(turtle));
    QStringList disabled;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator() && !action->isEnabled()) disabled << action->text();
    }
    EXPECT_EQ(disabled, (QStringList{QStringLiteral("改名"), QStringLiteral("改分类"), QStringLiteral("删除")}));

    dialog.run_action(LibraryAction::duplicate, turtle);
    ASSERT_EQ(library.all_items().size(), 6u);
    const Json copy = library.all_items().back();
    EXPECT_EQ(copy["name"], "经典海龟-副本");

    dialog.text_answer = QStringLiteral("我的海龟");
    dialog.run_action(LibraryAction::rename, copy);
    EXPECT_EQ(library.get_item(copy["id"].get<std::string>())->at("name"), "我的海龟");

    dialog.delete_answer = false;
    dialog.run_action(LibraryAction::remove, copy);
    EXPECT_EQ(library.all_items().size(), 6u);
    dialog.delete_answer = true;
    dialog.run_action(LibraryAction::remove, copy);
    EXPECT_EQ(library.all_items().size(), 5u);

    dialog.run_action(LibraryAction::view_code, turtle);
    EXPECT_EQ(dialog.shown_name, QStringLiteral("经典海龟"));
    EXPECT_TRUE(dialog.shown_source.contains(QStringLiteral("def strategy(df, progress_callback=None)")));
    Json broken = turtle;
    broken["modules"] = Json::array();
    dialog.run_action(LibraryAction::view_code, broken);
    EXPECT_TRUE(dialog.footer_label->text().startsWith(QStringLiteral("该组合当前无法编译：")));

    QSignalSpy formal(&dialog, &LibraryDialog::formal_requested);
    dialog.run_action(LibraryAction::make_formal, turtle);
    EXPECT_EQ(formal.size(), 1);
}

TEST(LibraryDialog, CardsAndListsTakeTheDarkLook) {
    InstallTree tree;
    LibraryDialog dialog;
    dialog.show();
    QApplication::processEvents();
    ASSERT_GT(dialog.card_list->count(), 0);
    auto* card = qobject_cast<ComboCard*>(dialog.card_list->itemWidget(dialog.card_list->item(0)));
    ASSERT_NE(card, nullptr);
    card->ensurePolished();
    dialog.card_list->ensurePolished();
    EXPECT_TRUE(dialog.styleSheet().contains(QStringLiteral("QWidget#comboCard")));
    EXPECT_EQ(dialog.styleSheet().count(QLatin1Char('{')), dialog.styleSheet().count(QLatin1Char('}')));
    EXPECT_EQ(card->name_label->objectName(), QStringLiteral("cardName"));
    EXPECT_EQ(card->name_label->window(), &dialog);
    EXPECT_EQ(card->name_label->palette().color(QPalette::WindowText).name(), QStringLiteral("#eef3f7"));
    EXPECT_EQ(dialog.card_list->palette().color(QPalette::Base).name(), QStringLiteral("#131c24"));
}

TEST(CodeViewDialog, ShowsTheSourceReadOnly) {
    InstallTree tree;
    CodeViewDialog dialog(QString(), QStringLiteral("x = 1\n"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("策略代码 · "));
    EXPECT_TRUE(dialog.editor->isReadOnly());
    EXPECT_EQ(dialog.size(), QSize(760, 560));
    EXPECT_TRUE(dialog.cancel_button->isHidden());
}

TEST(WorkshopPanel, LibraryWindowLoadsRunsAndPromotesItems) {
    InstallTree tree;
    WorkshopPanel panel([] { return QStringLiteral("15"); });
    panel.open_library();
    LibraryDialog* dialog = panel.library_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    const Json trend = *ws::ComboLibrary::standard().get_item("sys-ma-trend");

    QSignalSpy ready(&panel, &WorkshopPanel::preview_ready);
    emit dialog->run_requested(trend);
    ASSERT_EQ(ready.size(), 1);
    EXPECT_EQ(ready.at(0).at(1).toString(), QStringLiteral("工坊·均线趋势"));
    EXPECT_TRUE(dialog->isVisible());

    QSignalSpy formal(&panel, &WorkshopPanel::formal_created);
    emit dialog->formal_requested(trend);
    ASSERT_EQ(formal.size(), 1);
    EXPECT_EQ(formal.at(0).at(0).toString(), QStringLiteral("custom_code@sys-ma-trend"));

    emit dialog->load_requested(trend);
    EXPECT_EQ(panel.active_item_id(), std::optional<std::string>("sys-ma-trend"));
    EXPECT_FALSE(dialog->isVisible());
    panel.open_library();
    EXPECT_EQ(panel.library_dialog(), dialog);  // one window, reloaded
}

}  // namespace
}  // namespace orrery::ui::workshop
