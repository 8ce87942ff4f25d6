// Search, expansion memory, drag and drop and every operation of the context menu, through their
// effect on the tree state, the tree file and the code files.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <fstream>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/ui/tree/tree_services.h"
#include "tree_fixture.h"

namespace orrery::ui::tree::testing {
namespace {

class Actions : public TreeFixture {
protected:
    void SetUp() override {
        Json a = entry("custom_code@c1", "Alpha");
        a["tags"] = Json::array({"t1", "t2"});
        Json child = entry("custom_code@c2", "Beta child", "custom_code@c1");
        child["iteration_note"] = "faster exit";
        Json hidden_builtin = entry("turtle_breakout", "海龟突破策略", "", "turtle_breakout");
        hidden_builtin["builtin"] = true;
        hidden_builtin["hidden"] = true;
        Json state = {{"groups", Json::array({group("Mine", {a, child, entry("custom_code@c3", "Gamma")}),
                                              group("Other", {entry("custom_code@c4", "Delta", "custom_code@c1"),
                                                              hidden_builtin}),
                                              group("Fam·quiet", {})})}};
        write_state(state);
        for (const char* id : {"custom_code@c1", "custom_code@c2", "custom_code@c3", "custom_code@c4"}) {
            write_code(id, std::string("# code of ") + id + "\n");
        }
    }
    void write_code(const std::string& id, const std::string& text) {
        install.write(std::filesystem::relative(backtest::custom_strategy_path(id), install.root()), text);
    }
    static std::vector<QString> menu_texts(QMenu* menu) {
        std::vector<QString> texts;
        for (QAction* a : menu->actions()) texts.push_back(a->isSeparator() ? "---" : a->text());
        return texts;
    }
};

TEST_F(Actions, SearchShowsHitsWithAncestorsAndClearingRestores) {
    StrategyTree& t = make_tree();
    t.search_edit()->setText("  FASTER ");
    EXPECT_EQ(outline().size(), 8);  // the parent's references in the favourites stay too
    EXPECT_EQ(outline().mid(5), (QStringList{"Mine  (3)", "  Alpha", "    Beta child"}));
    t.search_edit()->setText("alpha");
    EXPECT_EQ(outline().mid(0, 6), (QStringList{"🏷 收藏夹  (2)", "  t1  (1)", "    Alpha", "  t2  (1)", "    Alpha",
                                                "Mine  (3)"}));
    EXPECT_TRUE(node("Beta child")->isHidden());
    t.commit();  // a rebuild keeps the filter
    EXPECT_TRUE(node("Beta child")->isHidden());
    t.search_edit()->setText("\u3000");
    EXPECT_FALSE(node("Beta child")->isHidden());
    t.search_edit()->setText("no such strategy");
    EXPECT_TRUE(outline().isEmpty());
}

TEST_F(Actions, ExpansionIsRememberedAcrossRebuilds) {
    StrategyTree& t = make_tree();
    node("Alpha", 2)->setExpanded(false);  // the family-view node of Alpha (after two references)
    EXPECT_EQ(read_file()["expanded_ids"], Json::array());
    node("Mine  (3)")->setExpanded(false);
    EXPECT_EQ(read_file()["collapsed_keys"], Json::array({"group:Mine"}));
    t.search_edit()->setText("gamma");  // searching records nothing
    node("🏷 收藏夹  (2)")->setExpanded(false);
    t.search_edit()->clear();
    EXPECT_EQ(read_file()["collapsed_keys"], Json::array({"group:Mine"}));
    make_tree();
    EXPECT_FALSE(node("Mine  (3)")->isExpanded());
    EXPECT_FALSE(node("Alpha", 2)->isExpanded());
    EXPECT_TRUE(node("🏷 收藏夹  (2)")->isExpanded());
}

TEST_F(Actions, DropsMoveEntriesAndKeepGroupsWithoutNodes) {
    StrategyTree& t = make_tree();
    // Gamma dragged into Other, before Delta
    QTreeWidgetItem* mine = node("Mine  (3)");
    QTreeWidgetItem* gamma = mine->takeChild(mine->indexOfChild(node("Gamma")));
    node("Other  (1)")->insertChild(0, gamma);
    ASSERT_TRUE(t.finish_drop());
    Json saved = read_file();
    EXPECT_EQ(group_ids(saved, "Other"), (std::vector<std::string>{"custom_code@c3", "turtle_breakout"}));
    // Delta, drawn under its parent, is read into its parent's group
    EXPECT_EQ(group_ids(saved, "Mine"),
              (std::vector<std::string>{"custom_code@c1", "custom_code@c2", "custom_code@c4"}));
    // the group without a node (an empty family member) came through in its place
    EXPECT_NE(model::find_group(saved, "Fam·quiet"), nullptr);
    std::vector<std::string> names;
    for (const Json& g : saved["groups"]) names.push_back(g["name"]);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"Mine", "Other", "Fam·quiet"}));

    // a group moved to the top keeps the unshown group after its own predecessor
    const int other_at = t.indexOfTopLevelItem(node("Other  (1)"));
    QTreeWidgetItem* other = t.takeTopLevelItem(other_at);
    t.insertTopLevelItem(t.indexOfTopLevelItem(node("Mine  (3)")), other);
    ASSERT_TRUE(t.finish_drop());
    names.clear();
    saved = read_file();
    for (const Json& g : saved["groups"]) names.push_back(g["name"]);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"Other", "Fam·quiet", "Mine"}));
}

TEST_F(Actions, RefusedDropsRestoreTheTreeAndSaySo) {
    StrategyTree& t = make_tree();
    const Json before = t.state();
    QTreeWidgetItem* mine = node("Mine  (3)");
    QTreeWidgetItem* gamma = mine->takeChild(mine->indexOfChild(node("Gamma")));
    t.addTopLevelItem(gamma);  // a strategy between top-level nodes
    EXPECT_FALSE(t.finish_drop());
    EXPECT_EQ(t.state(), before);
    EXPECT_EQ(log->tips.size(), 1);
    EXPECT_NE(node("Mine  (3)"), nullptr);
    // a drop that moves nothing stores the same arrangement, except that an entry drawn under its
    // parent in another group is read into that group
    EXPECT_TRUE(t.finish_drop());
    EXPECT_EQ(group_ids(t.state(), "Mine"),
              (std::vector<std::string>{"custom_code@c1", "custom_code@c2", "custom_code@c4", "custom_code@c3"}));
    EXPECT_EQ(t.state()["groups"].size(), before["groups"].size());
}

TEST_F(Actions, BatchRequests) {
    StrategyTree& t = make_tree();
    QSignalSpy spy(&t, &StrategyTree::group_batch_requested);
    t.request_group_batch(node("Mine  (3)"));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "Mine");
    StrategyPairs pairs = spy.at(0).at(1).value<StrategyPairs>();
    EXPECT_EQ(pairs, (StrategyPairs{{"custom_code@c1", "Alpha"}, {"custom_code@c2", "Beta child"},
                                    {"custom_code@c4", "Delta"}, {"custom_code@c3", "Gamma"}}));
    // every strategy once, however many tags show it
    t.request_group_batch(nullptr);
    pairs = spy.at(1).at(1).value<StrategyPairs>();
    EXPECT_EQ(spy.at(1).at(0).toString(), "全部策略");
    QSet<QString> ids;
    for (const auto& p : pairs) ids.insert(p.first);
    EXPECT_EQ(ids.size(), pairs.size());
    EXPECT_TRUE(ids.contains("custom_code@c1"));
    t.request_tag_batch("t1");
    EXPECT_EQ(spy.at(2).at(0).toString(), "标签·t1");
    t.request_tag_batch("nothing");
    EXPECT_EQ(log->infos, QStringList{"标签「nothing」下没有策略。"});
    EXPECT_EQ(spy.count(), 3);
}

TEST_F(Actions, TagOperations) {
    StrategyTree& t = make_tree();
    t.toggle_tag_and_refresh("custom_code@c3", "t1");
    EXPECT_EQ(read_file()["known_tags"], Json::array({"t1"}));
    EXPECT_TRUE(log->tips.last().startsWith("已贴标签「t1」"));
    // renaming onto an existing tag merges without duplicates
    log->texts.push_back({"t2", true});
    t.rename_tag_interactive("t1");
    const Json saved = read_file();
    EXPECT_EQ((*model::find_strategy(saved, "custom_code@c1")->entry)["tags"], Json::array({"t2"}));
    EXPECT_EQ((*model::find_strategy(saved, "custom_code@c3")->entry)["tags"], Json::array({"t2"}));
    log->answers.push_back(true);
    t.delete_tag_interactive("t2");
    EXPECT_TRUE(log->questions.last().contains("将从 2 个策略身上撕掉该标签"));
    EXPECT_FALSE((*model::find_strategy(read_file(), "custom_code@c1")->entry).contains("tags"));
}

TEST_F(Actions, EntryStyleAndHoldPeriodSaveWithoutRebuild) {
    StrategyTree& t = make_tree();
    QTreeWidgetItem* before = node("Gamma");
    t.set_entry_style("custom_code@c3", QStringLiteral("close"));
    t.set_hold_period("custom_code@c3", QStringLiteral("intraday"), 5);
    EXPECT_EQ(node("Gamma"), before);
    const Json e = *model::find_strategy(read_file(), "custom_code@c3")->entry;
    EXPECT_EQ(e["entry_style"], "close");
    EXPECT_EQ(e["hold_period"], "intraday");
    EXPECT_EQ(e["hold_close_minutes"], 5);
    std::unique_ptr<QMenu> menu(t.build_context_menu(node("Gamma")));
    QMenu* hold = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->text() == "持仓周期...") hold = a->menu();
    }
    ASSERT_NE(hold, nullptr);
    QMenu* intraday = hold->actions().at(0)->menu();
    EXPECT_TRUE(intraday->actions().at(3)->isChecked());  // 5 minutes
    t.set_hold_period("custom_code@c3", std::nullopt);
    EXPECT_FALSE((*model::find_strategy(read_file(), "custom_code@c3")->entry).contains("hold_close_minutes"));
}

TEST_F(Actions, NewIdsNeverInheritWhatADeletedStrategyLeft) {
    StrategyTree& t = make_tree();
    // c5 still has stored parameters, c6 a draft ledger, c7 a code file: all taken
    install.write(std::filesystem::relative(backtest::PARAMETER_STORE_PATH(), install.root()),
                  R"({"custom_code@c5": {"x": 1}})");
    install.write(std::filesystem::relative(draft_ledger_path("custom_code@c6"), install.root()), R"({"versions": []})");
    write_code("custom_code@c7", "# left behind\n");
    QSignalSpy copied(&t, &StrategyTree::strategy_copied);
    t.copy_strategy("custom_code@c3");
    ASSERT_EQ(copied.count(), 1);
    EXPECT_EQ(copied.at(0), (QVariantList{"custom_code@c3", "custom_code@c8"}));
    // the copy runs: it has its own copy of the code
    std::ifstream code(backtest::custom_strategy_path("custom_code@c8"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(code), {}), "# code of custom_code@c3\n");
    EXPECT_EQ(group_ids(read_file(), "Mine")[3], "custom_code@c8");
    EXPECT_EQ((*model::find_strategy(read_file(), "custom_code@c8")->entry)["name"], "Gamma - 副本");

    log->choice = NewStrategyChoice{"turtle_breakout", "My turtle", ""};
    t.add_strategy("Other");
    const Json added = read_file()["groups"][1]["strategies"].back();
    EXPECT_EQ(added["instance_id"], "turtle_breakout@c1");
    EXPECT_EQ(added["note"], "基于模板：海龟突破策略");
}

TEST_F(Actions, DeleteUserStrategyTrashesCodeOfTheWholeLineage) {
    StrategyTree& t = make_tree();
    log->answers.push_back(true);
    t.set_default_strategy("custom_code@c4");
    t.delete_strategy("custom_code@c1");
    EXPECT_TRUE(log->questions.last().contains("将一并删除其 2 个子孙策略，共删除 3 个节点。"));
    const Json saved = read_file();
    EXPECT_EQ(group_ids(saved, "Mine"), std::vector<std::string>{"custom_code@c3"});
    EXPECT_EQ(saved["default_strategy_id"], "");
    const auto trash = backtest::CUSTOM_STRATEGY_DIR() / "trash";
    EXPECT_TRUE(std::filesystem::exists(trash / "custom_code__c1.py"));
    EXPECT_TRUE(std::filesystem::exists(trash / "custom_code__c4.py"));
    EXPECT_FALSE(std::filesystem::exists(backtest::custom_strategy_path("custom_code@c2")));
    // a built-in is only hidden
    log->answers.push_back(true);
    t.unhide_group("Other");
    t.delete_strategy("turtle_breakout");
    EXPECT_TRUE((*model::find_strategy(read_file(), "turtle_breakout")->entry)["hidden"].get<bool>());
}

TEST_F(Actions, DeleteGroupCountsAndTrashesOnlyUserStrategies) {
    StrategyTree& t = make_tree();
    log->answers.push_back(true);
    t.delete_group("Other");
    EXPECT_TRUE(log->questions.last().contains("组内 1 个自建策略将一并删除"));
    EXPECT_EQ(model::find_group(read_file(), "Other"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(backtest::CUSTOM_STRATEGY_DIR() / "trash" / "custom_code__c4.py"));
    // a group with a visible built-in is refused
    Json& s = t.state_for_edit();
    Json builtin = entry("pullback_ma", "回踩确认策略", "", "pullback_ma");
    builtin["builtin"] = true;
    (*model::find_group(s, "Mine"))["strategies"].push_back(builtin);
    t.commit();
    t.delete_group("Mine");
    EXPECT_EQ(log->infos.size(), 1);
    EXPECT_NE(model::find_group(read_file(), "Mine"), nullptr);
}

TEST_F(Actions, GroupMaintenanceAndNotes) {
    StrategyTree& t = make_tree();
    log->texts.push_back({"Mine", true});
    t.add_group();
    EXPECT_NE(model::find_group(read_file(), "Mine(2)"), nullptr);
    log->texts.push_back({"Renamed", true});
    t.rename_group("Mine(2)");
    EXPECT_NE(model::find_group(read_file(), "Renamed"), nullptr);
    EXPECT_EQ(log->last_validator("Other"), "已有同名策略组");
    EXPECT_EQ(log->last_validator("Mine(2)"), "");
    QSignalSpy copied(&t, &StrategyTree::strategy_copied);
    t.copy_group("Mine");
    const Json saved = read_file();
    EXPECT_EQ(saved["groups"][1]["name"], "Mine - 副本");
    EXPECT_EQ(copied.count(), 3);
    EXPECT_EQ(group_ids(saved, "Mine - 副本").size(), 3u);
    EXPECT_FALSE(saved["groups"][1]["strategies"][1].contains("parent_instance_id"));
    log->texts.push_back({"  a note  ", true});
    t.edit_group_note("Mine");
    EXPECT_EQ((*model::find_group(read_file(), "Mine"))["note"], "a note");
    log->texts.push_back({"n", true});
    t.edit_strategy_note("custom_code@c3");
    EXPECT_FALSE((*model::find_strategy(read_file(), "custom_code@c3")->entry)["note_updated"].get<std::string>().empty());
    t.promote_strategy("custom_code@c2");
    EXPECT_EQ((*model::find_strategy(read_file(), "custom_code@c2")->entry)["parent_instance_id"], "");
}

TEST_F(Actions, ContextMenus) {
    StrategyTree& t = make_tree();
    std::unique_ptr<QMenu> blank(t.build_context_menu(nullptr));
    EXPECT_EQ(menu_texts(blank.get()), (std::vector<QString>{"新增策略组...", "显示空类目", "---",
                                                              "按标签·收藏夹查看（只看不搬）", "---", "批量回测全部策略"}));
    std::unique_ptr<QMenu> other(t.build_context_menu(node("Other  (1)")));
    EXPECT_EQ(menu_texts(other.get())[6], "恢复已隐藏策略(1)");
    std::unique_ptr<QMenu> ref(t.build_context_menu(node("t1  (1)")->child(0)));
    EXPECT_EQ(menu_texts(ref.get())[0], "从「t1」移除");
    std::unique_ptr<QMenu> child(t.build_context_menu(node("Beta child")));
    const auto texts = menu_texts(child.get());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "升级为独立策略"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "对比本策略及全部子策略"), texts.end());
    t.set_execution_settings_provider([](const QString&) {
        return Json{{"open_price_mode", "超价"}, {"unfilled_action", "继续等"}, {"unfilled_wait_seconds", 7.9}};
    });
    std::unique_ptr<QMenu> gamma(t.build_context_menu(node("Gamma")));
    QMenu* open_price = gamma->actions().at(3)->menu();
    ASSERT_NE(open_price, nullptr);
    EXPECT_TRUE(open_price->actions().at(2)->isChecked());
    QMenu* wait = gamma->actions().at(5)->menu();
    EXPECT_TRUE(wait->actions().at(0)->isChecked());
    QSignalSpy spy(&t, &StrategyTree::strategy_price_mode_requested);
    open_price->actions().at(1)->trigger();
    EXPECT_EQ(spy.at(0), (QVariantList{"custom_code@c3", "Gamma", "open_price_mode", "对手价"}));
}

}  // namespace
}  // namespace orrery::ui::tree::testing
