// The search band over the tree's top edge, the corner buttons and the view switch.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QScrollBar>
#include <QToolButton>

#include "tree_fixture.h"

namespace orrery::ui::tree::testing {
namespace {

class Band : public TreeFixture {};

TEST_F(Band, SearchBoxAndButtonsShareOneRow) {
    StrategyTree& t = make_tree();
    const auto buttons = t.findChildren<QToolButton*>("treeCornerBtn");
    ASSERT_EQ(buttons.size(), 2);
    struct Case {
        int width;
    };
    t.show();
    for (const Case c : {Case{300}, Case{80}}) {
        t.resize(c.width, 400);
        QApplication::processEvents();
        const int frame = t.frameWidth();
        const int sb = t.verticalScrollBar()->isVisible() ? t.verticalScrollBar()->width() : 0;
        const int right = c.width - frame - 2 - sb;
        EXPECT_EQ(t.search_edit()->geometry(),
                  QRect(frame + 2, frame + 2, std::max(60, right - (frame + 2) - 2 * 28), SEARCH_BOX_HEIGHT))
            << c.width;
        EXPECT_EQ(buttons[0]->geometry(), QRect(right - 56 + 2, frame + 2, 26, 26)) << c.width;
        EXPECT_EQ(buttons[1]->geometry(), QRect(right - 28 + 2, frame + 2, 26, 26)) << c.width;
    }
    EXPECT_EQ(t.viewport()->geometry().top() - t.frameWidth(), SEARCH_BOX_HEIGHT + 6);
}

TEST_F(Band, CollapseAllScrollsToTopAndViewSwitchToTheSameViewDoesNothing) {
    StrategyTree& t = make_tree();
    t.findChildren<QToolButton*>("treeCornerBtn")[1]->click();
    for (int i = 0; i < t.topLevelItemCount(); ++i) EXPECT_FALSE(t.topLevelItem(i)->isExpanded());
    EXPECT_EQ(t.verticalScrollBar()->value(), 0);
    std::filesystem::remove(model::TREE_STATE_PATH());
    t.switch_view_mode("family");
    t.switch_view_mode("anything else");
    EXPECT_FALSE(std::filesystem::exists(model::TREE_STATE_PATH()));
    EXPECT_EQ(t.view_mode(), "family");
}

}  // namespace
}  // namespace orrery::ui::tree::testing
