// Building the nodes: families, groups, lineage, favourites, tag view, draft versions, clicks, the
// active strategy, badges, hover cards and a damaged tree file.
#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QLineEdit>
#include <QTimer>
#include <QToolTip>
#include <fstream>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/ui/tree/tree_services.h"
#include "tree_fixture.h"

namespace orrery::ui::tree::testing {
namespace {

class Population : public TreeFixture {
protected:
    void SetUp() override {
        Json hidden = entry("h1", "hidden one");
        hidden["hidden"] = true;
        Json tagged = entry("p", "parent");
        tagged["tags"] = Json::array({"经典", "优质"});
        Json state = {{"groups",
                       Json::array({group("F·x", {tagged, entry("c1", "child one", "p"), hidden}),
                                    group("B", {entry("c2", "child two", "p"), entry("k", "kid of hidden", "h1")}),
                                    group("F·y", {entry("y1", "why")}), group("F·empty", {}), group("Plain", {})})},
                      {"known_tags", Json::array({"优质", "空标签"})},
                      {"default_strategy_id", "y1"}};
        write_state(state);
    }
};

TEST_F(Population, FamilyViewNestsGroupsAndLineage) {
    make_tree();
    const QStringList top = outline().mid(0, 16);
    EXPECT_EQ(top, (QStringList{
                       "🏷 收藏夹  (2)",
                       "  优质  (1)", "    parent",
                       "  空标签  (0)",
                       "  经典  (1)", "    parent",
                       "F  (3)",
                       "  x  (2)", "    parent", "      child one", "      child two",
                       "  y  (1)", "    why  ★",
                       "B  (2)", "  kid of hidden",
                       "Plain",
                   }));
    // the child that stands in group B is drawn under its parent in F·x; B still counts it
    EXPECT_EQ(StrategyTree::node_data(node("x  (2)")).value("name").toString(), "F·x");
    EXPECT_EQ(node("F·empty"), nullptr);
    EXPECT_EQ(node("empty"), nullptr);
}

TEST_F(Population, ShowEmptyGroupsAndTagViewAndFlags) {
    StrategyTree& t = make_tree();
    t.toggle_show_empty_groups(true);
    EXPECT_NE(node("empty"), nullptr);
    EXPECT_TRUE(read_file()["show_empty_groups"].get<bool>());
    EXPECT_EQ(t.dragDropMode(), QAbstractItemView::InternalMove);
    EXPECT_FALSE(node("🏷 收藏夹  (2)")->flags() & Qt::ItemIsDropEnabled);
    QTreeWidgetItem* ref = node("优质  (1)")->child(0);
    EXPECT_TRUE(StrategyTree::node_data(ref).value("ref").toBool());
    EXPECT_EQ(ref->flags(), Qt::ItemIsEnabled | Qt::ItemIsSelectable);

    t.switch_view_mode("tags");
    EXPECT_EQ(read_file()["tree_view_mode"], "tags");
    EXPECT_EQ(t.dragDropMode(), QAbstractItemView::NoDragDrop);
    EXPECT_EQ(outline(), (QStringList{"🏷 优质  (1)", "  parent", "🏷 空标签  (0)", "🏷 经典  (1)", "  parent"}));
    make_tree();  // the next start opens in the view last chosen
    EXPECT_EQ(tree->view_mode(), "tags");
}

TEST_F(Population, ClicksSignalsAndTheActiveMark) {
    StrategyTree& t = make_tree();
    QSignalSpy selected(&t, &StrategyTree::strategy_selected);
    QSignalSpy requested(&t, &StrategyTree::strategy_requested);
    QTreeWidgetItem* parent = node("parent");
    const bool expanded = parent->isExpanded();
    emit t.itemDoubleClicked(parent, 0);
    EXPECT_EQ(selected.count(), 1);
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0), (QVariantList{"p", "parent"}));
    EXPECT_EQ(parent->isExpanded(), expanded);
    emit t.itemClicked(node("Plain"), 0);
    EXPECT_EQ(selected.count(), 1);
    QTreeWidgetItem* group_b = node("B  (2)");
    emit t.itemDoubleClicked(group_b, 0);
    EXPECT_FALSE(group_b->isExpanded());

    t.set_active_strategy("p");
    int marked = 0;
    for (QTreeWidgetItemIterator it(&t); *it; ++it) marked += (*it)->data(0, ACTIVE_STRATEGY_ROLE).toBool();
    EXPECT_EQ(marked, 3);  // its node and two references
    t.populate();
    marked = 0;
    for (QTreeWidgetItemIterator it(&t); *it; ++it) marked += (*it)->data(0, ACTIVE_STRATEGY_ROLE).toBool();
    EXPECT_EQ(marked, 3);
}

TEST_F(Population, BadgesArriveWithoutBlockingTheRebuild) {
    badge_table = {{"p", "+9.2% 46%"}, {"why", "x"}};
    StrategyTree& t = make_tree();
    QSignalSpy spy(&t, &StrategyTree::badges_updated);
    while (t.badges_loading()) ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(node("parent")->data(0, BADGE_ROLE).toString(), "+9.2% 46%");
    EXPECT_EQ(node("优质  (1)")->child(0)->data(0, BADGE_ROLE).toString(), "+9.2% 46%");
    EXPECT_FALSE(node("child one")->data(0, BADGE_ROLE).isValid());
    t.populate();  // the rebuilt nodes show the badges already known
    EXPECT_EQ(node("parent")->data(0, BADGE_ROLE).toString(), "+9.2% 46%");
}

TEST_F(Population, HoverCardsEscapeAndWarnOfAMissingCodeFile) {
    StrategyTree& t = make_tree();
    Json& p = *model::find_strategy(t.state_for_edit(), "p")->entry;
    p["note"] = "a < b";
    p["name"] = "x<y>";
    t.populate();
    const QString card = node("x<y>")->toolTip(0);
    EXPECT_TRUE(card.contains("<b>x&lt;y&gt;</b>"));
    EXPECT_TRUE(card.contains("🏷 经典、优质"));
    EXPECT_TRUE(card.contains("备注：a &lt; b"));
    EXPECT_TRUE(card.contains("代码文件不存在"));
    install.write(std::filesystem::relative(backtest::custom_strategy_path("p"), install.root()), "# code\n");
    p["note"] = "留痕 old record";
    t.populate();
    EXPECT_FALSE(node("x<y>")->toolTip(0).contains("代码文件不存在"));
    EXPECT_FALSE(node("x<y>")->toolTip(0).contains("备注"));
}

TEST_F(Population, HoverCardWaitsForTheDelay) {
    StrategyTree& t = make_tree();
    t.show();
    QTreeWidgetItem* item = node("parent");
    const QPoint pos = t.visualItemRect(item).center();
    QHelpEvent help(QEvent::ToolTip, pos, t.viewport()->mapToGlobal(pos));
    QApplication::sendEvent(t.viewport(), &help);
    EXPECT_FALSE(QToolTip::isVisible());
    auto* timer = t.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), HOVER_BRIEF_DELAY_MS);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(t.viewport(), &leave);
    EXPECT_FALSE(timer->isActive());
}

TEST_F(Population, DraftVersionNodesOnlyInTheWorkshopTree) {
    Json versions = Json::array();
    for (int i = 1; i <= 9; ++i) {
        Json v = {{"draft_id", "d" + std::to_string(i)}, {"来源", i == 9 ? "迭代" : "manual"}, {"摘要", ""},
                  {"created_at", "2026-01-01"}};
        v["成绩"] = i == 2 ? Json{{"收益率", 0.1234}, {"最大回撤", 0.05}, {"笔数", 7.9}} : Json();
        if (i == 3) v["上树名"] = "child";
        versions.push_back(v);
    }
    install.write(std::filesystem::relative(draft_ledger_path("y1"), install.root()),
                  support::json_dumps(Json{{"versions", versions}}));
    make_tree(false);
    EXPECT_EQ(node("why  ★")->childCount(), 0);
    StrategyTree& t = make_tree(true);
    QTreeWidgetItem* why = node("why  ★");
    ASSERT_EQ(why->childCount(), 9);
    EXPECT_EQ(why->child(0)->text(0), "…（前 1 版见版本历史）");
    EXPECT_EQ(why->child(1)->text(0), "V2  +12.3%");
    EXPECT_TRUE(why->child(1)->toolTip(0).contains("收益 +12.3%　回撤 5.0%　7笔"));
    EXPECT_EQ(why->child(2)->text(0), "V3  未测  ✓已上树");
    EXPECT_EQ(why->child(8)->text(0), "V9  待改");
    QSignalSpy spy(&t, &StrategyTree::draft_version_selected);
    emit t.itemClicked(why->child(8), 0);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0), (QVariantList{"y1", "why", "d9"}));
    std::filesystem::remove(draft_ledger_path("y1"));
    t.refresh_draft_versions("y1");
    EXPECT_EQ(node("why  ★")->childCount(), 0);
}

TEST_F(Population, DamagedTreeFileIsShownAsDefaultAndLeftUntouched) {
    install.write("runtime/strategy-tree.json", "{ not json");
    StrategyTree& t = make_tree();
    EXPECT_FALSE(t.load_problem().isEmpty());
    EXPECT_GT(t.topLevelItemCount(), 0);  // the catalogue's strategies
    std::ifstream in(model::TREE_STATE_PATH());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ not json");
}

}  // namespace
}  // namespace orrery::ui::tree::testing
