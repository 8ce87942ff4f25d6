#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/workshop/drawer_section.h"
#include "orrery/ui/workshop/module_row.h"
#include "orrery/ui/workshop/save_combo_dialog.h"
#include "orrery/ui/workshop/workshop_panel.h"
#include "orrery/workshop/compiler.h"
#include "orrery/workshop/library.h"
#include "orrery/workshop/modules.h"

namespace orrery::ui::workshop {
namespace {

namespace fs = std::filesystem;
namespace ws = orrery::workshop;
using support::to_qstring;
using testkit::InstallTree;

QString period_15() { return QStringLiteral("15"); }

// ---------------------------------------------------------------------------------------------
// Drawer

TEST(DrawerSection, HeaderShowsArrowTitleAndCount) {
    DrawerSection drawer(QStringLiteral("进场条件"));
    EXPECT_EQ(drawer.header->text(), QStringLiteral("▾ 进场条件"));
    drawer.set_count(2);
    EXPECT_EQ(drawer.header->text(), QStringLiteral("▾ 进场条件（已选2）"));
    QTest::mouseClick(drawer.header, Qt::LeftButton);
    EXPECT_EQ(drawer.header->text(), QStringLiteral("▸ 进场条件（已选2）"));
    EXPECT_TRUE(drawer.content->isHidden());
    drawer.set_expanded(true);
    EXPECT_EQ(drawer.header->text(), QStringLiteral("▾ 进场条件（已选2）"));
    EXPECT_FALSE(drawer.content->isHidden());
    drawer.set_count(0);
    EXPECT_EQ(drawer.header->text(), QStringLiteral("▾ 进场条件"));

    DrawerSection fixed(QStringLiteral("方向"), new QLabel(QStringLiteral("x")), false);
    fixed.content->hide();
    EXPECT_EQ(fixed.header->text(), QStringLiteral("\u3000 方向"));
    fixed.set_expanded(true);
    QTest::mouseClick(fixed.header, Qt::LeftButton);
    EXPECT_TRUE(fixed.content->isHidden());
    EXPECT_EQ(fixed.header->text(), QStringLiteral("\u3000 方向"));
    EXPECT_FALSE(fixed.header->isCheckable());
}

// ---------------------------------------------------------------------------------------------
// Module row

TEST(ModuleRow, ChecksParametersAndCallbacks) {
    const ws::WorkshopModule* module = ws::find_module("entry_boll_break");
    ASSERT_NE(module, nullptr);
    int calls = 0;
    ModuleRow row(*module, [&calls] { ++calls; });
    EXPECT_FALSE(row.is_checked());
    EXPECT_EQ(row.params(), (Json{{"N", 20}, {"K", 2.0}}));
    EXPECT_TRUE(row.params()["N"].is_number_integer());
    EXPECT_TRUE(row.params()["K"].is_number_float());
    for (const auto& entry : row.spins) EXPECT_FALSE(entry.second->isEnabled());
    EXPECT_EQ(calls, 0);

    row.checkbox->setChecked(true);
    EXPECT_EQ(calls, 1);
    for (const auto& entry : row.spins) EXPECT_TRUE(entry.second->isEnabled());
    qobject_cast<QSpinBox*>(row.spins[0].second)->setValue(30);
    EXPECT_EQ(calls, 2);

    row.apply_state(true, Json{{"N", 999}, {"K", "abc"}, {"zz", 1}});
    EXPECT_EQ(row.params(), (Json{{"N", 250}, {"K", 2.0}}));  // clamped; a text that spells no number skipped
    row.apply_state(true, Json{{"N", 3.7}, {"K", "1.5"}});
    EXPECT_EQ(row.params(), (Json{{"N", 5}, {"K", 1.5}}));  // 3 cut toward zero, then clamped to 5
    row.apply_state(false, Json{});
    EXPECT_EQ(row.params(), (Json{{"N", 5}, {"K", 1.5}}));  // no entry: the box keeps its value
    EXPECT_EQ(calls, 2);

    EXPECT_TRUE(row.matches(QString()));
    EXPECT_TRUE(row.matches(QStringLiteral("布林")));
    EXPECT_FALSE(row.matches(QStringLiteral("均线")));
}

TEST(ModuleRow, MinuteBlockKeepsTheCheckButCountsAsUnchecked) {
    const ws::WorkshopModule* module = ws::find_module("filter_skip_open");
    ASSERT_NE(module, nullptr);
    int calls = 0;
    ModuleRow row(*module, [&calls] { ++calls; });
    row.apply_state(true, Json());
    ASSERT_TRUE(row.is_checked());
    row.set_minute_blocked(true);
    EXPECT_FALSE(row.is_checked());
    EXPECT_TRUE(row.checkbox->isChecked());
    EXPECT_FALSE(row.checkbox->isEnabled());
    EXPECT_FALSE(row.spins[0].second->isEnabled());
    EXPECT_EQ(row.name_label->text(), QStringLiteral("跳过每日前N根（仅分钟周期）"));
    EXPECT_TRUE(row.matches(QStringLiteral("N")));
    EXPECT_FALSE(row.matches(QStringLiteral("n")));
    EXPECT_FALSE(row.matches(QStringLiteral("仅分钟")));
    row.set_minute_blocked(false);
    EXPECT_TRUE(row.is_checked());
    EXPECT_TRUE(row.spins[0].second->isEnabled());
    EXPECT_EQ(row.name_label->text(), QStringLiteral("跳过每日前N根"));
    EXPECT_EQ(calls, 0);
}

TEST(ModuleRow, WheelChangesOnlyAFocusedBox) {
    const ws::WorkshopModule* module = ws::find_module("entry_break_high");
    ModuleRow row(*module, [] {});
    row.apply_state(true, Json());
    row.show();
    auto* spin = qobject_cast<QSpinBox*>(row.spins[0].second);
    auto wheel = [spin] {
        QWheelEvent event(QPointF(5, 5), spin->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(spin, &event);
        return event.isAccepted();
    };
    EXPECT_FALSE(wheel());
    EXPECT_EQ(spin->value(), 20);
    spin->setFocus();
    QApplication::processEvents();
    if (spin->hasFocus()) {  // focus needs an active window, which some platforms withhold
        wheel();
        EXPECT_EQ(spin->value(), 21);
    }
}

// ---------------------------------------------------------------------------------------------
// Panel

class TestPanel : public WorkshopPanel {
public:
    using WorkshopPanel::WorkshopPanel;
    std::optional<Json> save_answer;  // what the save dialog returns (nothing: cancelled)
    bool overwrite = true;
    int overwrite_questions = 0;

protected:
    std::optional<Json> ask_save_item(const Json& combo) override {
        if (!save_answer) return std::nullopt;
        Json item = combo;
        for (const auto& [key, value] : save_answer->items()) item[key] = value;
        return item;
    }
    bool confirm_overwrite(const QString&) override {
        ++overwrite_questions;
        return overwrite;
    }
};

std::vector<std::string> checked_ids(const WorkshopPanel& panel) {
    std::vector<std::string> ids;
    const Json combo = panel.current_combo();
    for (const Json& entry : combo["modules"]) ids.push_back(entry["id"].get<std::string>());
    return ids;
}

TEST(WorkshopPanel, StartsOnTheDefaultCombo) {
    InstallTree tree;
    WorkshopPanel panel(period_15);
    EXPECT_EQ(panel.rows().size(), ws::MODULES().size());
    EXPECT_EQ(panel.groups().size(), 11u);
    for (size_t i = 0; i < panel.groups().size(); ++i) {
        const bool first_of_drawer = i == 0 || i == 4 || i == 7;
        EXPECT_EQ(panel.groups()[i].divider == nullptr, first_of_drawer) << i;
    }
    EXPECT_EQ(checked_ids(panel), (std::vector<std::string>{"entry_break_high", "exit_stop_atr", "exit_reverse_signal"}));
    EXPECT_EQ(panel.current_combo()["name"], "");
    EXPECT_EQ(panel.direction(), QStringLiteral("both"));
    EXPECT_TRUE(panel.mode_buttons.at(QStringLiteral("and"))->isChecked());
    EXPECT_EQ(panel.summary_label->text(), QStringLiteral("已选：进1 · 滤0 · 出2　·　双向反手"));
    EXPECT_TRUE(panel.warn_label->isHidden());
    EXPECT_TRUE(panel.error_label->isHidden());
    EXPECT_TRUE(panel.entry_section->expanded());
    EXPECT_FALSE(panel.filter_section->expanded());
    EXPECT_TRUE(panel.exit_section->expanded());
    EXPECT_EQ(panel.active_item_id(), std::nullopt);
    EXPECT_EQ(panel.lib_button->text(), QStringLiteral("📁 已有策略（%1）　　打开策略库 ›").arg(ws::SYSTEM_TEMPLATES().size()));
    EXPECT_EQ(panel.entry_section->header->text(), QStringLiteral("▾ 进场条件（已选1）"));
}

TEST(WorkshopPanel, LoadingLinksAndEditsUnlink) {
    InstallTree tree;
    WorkshopPanel panel(period_15);
    panel.row("entry_ma_cross")->apply_state(false, Json{{"快", 7}});  // an earlier edit of the box
    panel.load_combo(Json{{"id", "ws-1"},
                          {"direction", "short"},
                          {"entry_mode", "OR"},
                          {"modules", Json::array({Json{{"id", "exit_time"}, {"params", Json{{"N", 5}}}},
                                                   Json{{"id", "entry_ma_cross"}, {"params", Json{{"慢", 40}}}},
                                                   Json{{"id", "gone_module"}}})}});
    EXPECT_EQ(panel.active_item_id(), std::optional<std::string>("ws-1"));
    EXPECT_EQ(panel.direction(), QStringLiteral("short"));
    EXPECT_EQ(panel.entry_mode(), QStringLiteral("and"));  // only "or" exactly is "or"
    EXPECT_EQ(checked_ids(panel), (std::vector<std::string>{"entry_ma_cross", "exit_time"}));  // row order
    EXPECT_EQ(panel.row("entry_ma_cross")->params(), (Json{{"快", 7}, {"慢", 40}}));
    EXPECT_FALSE(panel.filter_section->expanded());
    EXPECT_TRUE(panel.summary_label->text().endsWith(QStringLiteral("只做空")));

    panel.load_combo(Json{{"direction", "sideways"}, {"modules", Json::array()}});
    EXPECT_EQ(panel.direction(), QStringLiteral("short"));  // an unknown direction keeps the current one
    EXPECT_EQ(panel.active_item_id(), std::nullopt);
    EXPECT_TRUE(checked_ids(panel).empty());
    EXPECT_TRUE(panel.entry_section->expanded());
    EXPECT_FALSE(panel.exit_section->expanded());

    panel.load_combo(Json{{"id", "ws-2"}, {"direction", ""}, {"modules", Json::array()}});
    EXPECT_EQ(panel.direction(), QStringLiteral("both"));
    ASSERT_TRUE(panel.active_item_id());
    panel.direction_buttons.at(QStringLiteral("both"))->click();  // even the checked button unlinks
    EXPECT_EQ(panel.active_item_id(), std::nullopt);

    panel.load_combo(Json{{"id", "ws-3"}, {"modules", Json::array()}});
    panel.mode_buttons.at(QStringLiteral("or"))->click();
    EXPECT_EQ(panel.entry_mode(), QStringLiteral("or"));
    EXPECT_EQ(panel.active_item_id(), std::nullopt);
}

TEST(WorkshopPanel, WarningsErrorsAndTheReverseOnlyExit) {
    InstallTree tree;
    WorkshopPanel panel(period_15);
    panel.row("exit_stop_atr")->checkbox->setChecked(false);
    EXPECT_FALSE(panel.warn_label->isHidden());
    EXPECT_EQ(panel.warn_label->text(),
              QStringLiteral("⚠ 双向反手只靠反向信号出场：持仓将常在场，注意回撤"));

    QSignalSpy ready(&panel, &WorkshopPanel::preview_ready);
    panel.row("entry_break_high")->checkbox->setChecked(false);
    panel.row("exit_reverse_signal")->checkbox->setChecked(false);
    panel.run_current();
    EXPECT_EQ(ready.size(), 0);
    EXPECT_FALSE(panel.error_label->isHidden());
    EXPECT_EQ(panel.error_label->text(),
              QStringLiteral("还没选进场条件（至少勾1个）；还没选出场条件（至少勾1个；双向反手也请勾上“反向信号出场”）"));
    EXPECT_FALSE(fs::exists(backtest::custom_strategy_path(ws::PREVIEW_INSTANCE_ID)));
    panel.row("entry_break_high")->checkbox->setChecked(true);  // any edit clears the error line
    EXPECT_TRUE(panel.error_label->isHidden());
}

TEST(WorkshopPanel, PeriodGateBlocksMinuteOnlyModules) {
    InstallTree tree;
    QString period = QStringLiteral("15");
    WorkshopPanel panel([&period] { return period; });
    ModuleRow* skip = panel.row("filter_skip_open");
    ASSERT_NE(skip, nullptr);
    skip->checkbox->setChecked(true);
    EXPECT_EQ(panel.filter_section->count(), 1);
    period = QStringLiteral("1交易日");
    panel.refresh_period_gate();
    EXPECT_TRUE(skip->minute_blocked());
    EXPECT_EQ(panel.filter_section->count(), 0);
    EXPECT_TRUE(skip->checkbox->isChecked());
    EXPECT_EQ(checked_ids(panel).size(), 3u);
    period = QStringLiteral("1小时");
    panel.refresh_period_gate();
    EXPECT_EQ(panel.filter_section->count(), 1);

    WorkshopPanel unsupplied;
    EXPECT_TRUE(unsupplied.row("filter_skip_open")->minute_blocked());
}

TEST(WorkshopPanel, SearchShowsMatchingRowsAndTheirGroups) {
    InstallTree tree;
    WorkshopPanel panel(period_15);
    panel.search_edit->setText(QStringLiteral("zzz"));
    for (const ModuleRow* r : panel.rows()) EXPECT_TRUE(r->isHidden());
    for (const auto& group : panel.groups()) EXPECT_TRUE(group.caption->isHidden());
    EXPECT_FALSE(panel.entry_section->expanded());
    EXPECT_FALSE(panel.exit_section->expanded());

    panel.search_edit->setText(QStringLiteral(" 止损 "));
    EXPECT_FALSE(panel.row("exit_stop_atr")->isHidden());
    EXPECT_TRUE(panel.row("entry_break_high")->isHidden());
    EXPECT_TRUE(panel.exit_section->expanded());
    EXPECT_FALSE(panel.filter_section->expanded());
    EXPECT_EQ(checked_ids(panel).size(), 3u);  // hidden checked rows stay in the combo

    panel.search_edit->setText(QStringLiteral("   "));
    for (const ModuleRow* r : panel.rows()) EXPECT_FALSE(r->isHidden());
    EXPECT_FALSE(panel.entry_section->expanded());  // drawers stay as the search left them
}

TEST(WorkshopPanel, PreviewRunEmitsAndRecordsTheLinkedItemsLastRun) {
    InstallTree tree;
    TestPanel panel(period_15);
    ws::ComboLibrary library = ws::ComboLibrary::standard();
    const Json template_item = *library.get_item("sys-turtle");
    panel.load_combo(template_item);

    QSignalSpy ready(&panel, &WorkshopPanel::preview_ready);
    panel.run_current();
    ASSERT_EQ(ready.size(), 1);
    EXPECT_EQ(ready.at(0).at(0).toString(), to_qstring(ws::PREVIEW_INSTANCE_ID));
    EXPECT_EQ(ready.at(0).at(1).toString(),
              QStringLiteral("工坊·") + to_qstring(ws::auto_name(panel.current_combo())));
    EXPECT_TRUE(fs::exists(backtest::custom_strategy_path(ws::PREVIEW_INSTANCE_ID)));
    EXPECT_EQ(panel.pending_run_item_id(), std::optional<std::string>("sys-turtle"));

    EXPECT_FALSE(panel.notify_backtest_finished(QStringLiteral("turtle_breakout"), "RB9999", "15", 0.1));
    EXPECT_TRUE(panel.notify_backtest_finished(to_qstring(ws::PREVIEW_INSTANCE_ID), "RB9999", "15", 0.125));
    EXPECT_EQ(library.get_item("sys-turtle")->at("last_run")["return_rate"], 0.125);

    // After an edit the run belongs to no item.
    panel.row("exit_time")->checkbox->setChecked(true);
    panel.run_current();
    EXPECT_EQ(panel.pending_run_item_id(), std::nullopt);
    EXPECT_FALSE(panel.notify_backtest_finished(to_qstring(ws::PREVIEW_INSTANCE_ID), "RB9999", "15", 0.5));

    // A library item runs under its own name.
    panel.run_library_item(template_item);
    EXPECT_EQ(ready.last().at(1).toString(), QStringLiteral("工坊·经典海龟"));
    EXPECT_EQ(panel.pending_run_item_id(), std::optional<std::string>("sys-turtle"));
}

TEST(WorkshopPanel, StoringAddsLinksAndMakesAFormalStrategy) {
    InstallTree tree;
    TestPanel panel(period_15);
    QSignalSpy formal(&panel, &WorkshopPanel::formal_created);
    const int before = static_cast<int>(ws::ComboLibrary::standard().all_items().size());

    panel.save_current();  // cancelled: nothing stored
    EXPECT_EQ(formal.size(), 0);

    panel.save_answer = Json{{"name", "我的海龟"}, {"category", "趋势"}, {"tags", Json::array()}, {"note", ""}};
    panel.save_current();
    ASSERT_EQ(formal.size(), 1);
    const std::string id = *panel.active_item_id();
    EXPECT_EQ(id.rfind("ws-", 0), 0u);
    EXPECT_EQ(formal.at(0).at(0).toString(), QStringLiteral("custom_code@") + to_qstring(id));
    EXPECT_EQ(formal.at(0).at(1).toString(), QStringLiteral("我的海龟"));
    EXPECT_EQ(panel.summary_label->text(), QStringLiteral("已存入策略库并进入策略树·策略工坊：「我的海龟」"));
    EXPECT_TRUE(panel.lib_button->text().contains(QString::number(before + 1)));
    EXPECT_TRUE(fs::exists(backtest::custom_strategy_path("custom_code@" + id)));

    // The same name again asks; refusing changes nothing, consenting replaces under the same id.
    panel.save_answer = Json{{"name", " 我的海龟 "}};
    panel.overwrite = false;
    panel.save_current();
    EXPECT_EQ(panel.overwrite_questions, 1);
    EXPECT_EQ(formal.size(), 1);
    panel.overwrite = true;
    panel.save_current();
    EXPECT_EQ(formal.size(), 2);
    EXPECT_EQ(*panel.active_item_id(), id);
    EXPECT_EQ(ws::ComboLibrary::standard().all_items().size(), static_cast<size_t>(before + 1));

    // A system template's name is refused.
    panel.save_answer = Json{{"name", "经典海龟"}};
    panel.save_current();
    EXPECT_EQ(panel.error_label->text(), QStringLiteral("与系统模板重名，请换个名称"));
    EXPECT_EQ(formal.size(), 2);
}

TEST(WorkshopPanel, AnUnwritablePreviewIsToldAndNothingElseChanges) {
    InstallTree tree;
    TestPanel panel(period_15);
    fs::create_directories(backtest::custom_strategy_path(ws::PREVIEW_INSTANCE_ID));  // a folder in the file's place
    QSignalSpy ready(&panel, &WorkshopPanel::preview_ready);
    panel.run_current();
    EXPECT_EQ(ready.size(), 0);
    EXPECT_FALSE(panel.error_label->isHidden());
    EXPECT_EQ(panel.pending_run_item_id(), std::nullopt);
}

TEST(WorkshopPanel, RowNamesGreyOnlyWhileBlocked) {
    InstallTree tree;
    QString period = QStringLiteral("15");
    WorkshopPanel panel([&period] { return period; });
    panel.show();
    QApplication::processEvents();
    auto colour = [](QLabel* label) {
        label->ensurePolished();
        return label->palette().color(QPalette::WindowText).name();
    };
    EXPECT_EQ(colour(panel.row("entry_break_high")->name_label), QStringLiteral("#dce7ee"));
    EXPECT_EQ(colour(panel.row("filter_skip_open")->name_label), QStringLiteral("#dce7ee"));
    period = QStringLiteral("1交易日");
    panel.refresh_period_gate();
    EXPECT_EQ(colour(panel.row("filter_skip_open")->name_label), QStringLiteral("#566572"));
    EXPECT_EQ(colour(panel.row("entry_break_high")->name_label), QStringLiteral("#dce7ee"));
}

TEST(WorkshopPanel, StyleSheetTakesOrDropsTheTickImage) {
    EXPECT_TRUE(panel_qss(QStringLiteral("/r/tick.svg")).contains(QStringLiteral("image: url(/r/tick.svg);")));
    const QString without = panel_qss(QString());
    EXPECT_FALSE(without.contains(QStringLiteral("__CHECK_URI__")));
    EXPECT_FALSE(without.contains(QStringLiteral("image:")));
}

// ---------------------------------------------------------------------------------------------
// Save dialog

TEST(SaveComboDialog, TagsCategoriesAndResult) {
    InstallTree tree;
    EXPECT_EQ(parse_tags(QStringLiteral("a, b，c  #d")), (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(parse_tags(QStringLiteral("x x")), (QStringList{"x", "x"}));
    EXPECT_EQ(parse_tags(QStringLiteral("\u3000长 线\u3000")), (QStringList{"长", "线"}));
    EXPECT_EQ(parse_tags(QStringLiteral("长\u3000线")), (QStringList{QStringLiteral("长\u3000线")}));

    ws::ComboLibrary library = ws::ComboLibrary::standard();
    const Json combo = ws::default_combo();
    {
        SaveComboDialog dialog(Json{{"name", ""}, {"direction", "both"}, {"modules", combo["modules"]}}, library);
        EXPECT_EQ(dialog.category_combo->count(), 1);
        EXPECT_EQ(dialog.category_combo->currentText(), QStringLiteral("趋势突破"));
        EXPECT_EQ(dialog.name_edit->text(), to_qstring(ws::auto_name(combo)));
        dialog.tags_edit->setText(QStringLiteral("趋势"));
        dialog.append_tag(QStringLiteral("趋势"));
        EXPECT_EQ(dialog.tags_edit->text(), QStringLiteral("趋势"));
        dialog.tags_edit->setText(QStringLiteral("a,,#b"));
        dialog.append_tag(QStringLiteral("突破"));
        EXPECT_EQ(dialog.tags_edit->text(), QStringLiteral("a、b、突破"));
        dialog.name_edit->clear();
        const Json item = dialog.result_item();
        EXPECT_EQ(item["name"], ws::auto_name(combo));
        EXPECT_EQ(item["tags"], (Json{"a", "b", "突破"}));
        EXPECT_EQ(item["direction"], "both");
        EXPECT_EQ(item["category"], "趋势突破");
    }
    for (const char* category : {"B", "A", "B", ""}) {
        Json item = combo;
        item["name"] = std::string("n") + category;
        item["category"] = category;
        library.upsert_item(item);
    }
    SaveComboDialog dialog(Json{{"name", "x"}, {"category", "新类"}}, library);
    QStringList items;
    for (int i = 0; i < dialog.category_combo->count(); ++i) items << dialog.category_combo->itemText(i);
    EXPECT_EQ(items, (QStringList{"B", "A", QStringLiteral("未分类")}));
    EXPECT_EQ(dialog.category_combo->currentText(), QStringLiteral("新类"));
    EXPECT_EQ(dialog.result_item()["category"], "新类");
}

}  // namespace
}  // namespace orrery::ui::workshop
