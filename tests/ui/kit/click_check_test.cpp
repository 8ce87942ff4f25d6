#include "orrery/ui/kit/click_check.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QListWidget>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeWidget>

namespace orrery::ui {
namespace {

constexpr Qt::ItemFlags kCheckable = Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable;

// Where the view draws the row's check box, as its delegate computes it.
QRect check_rect(QAbstractItemView* view, const QModelIndex& index) {
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.rect = view->visualRect(index);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = index.data().toString();
    option.font = view->font();
    option.fontMetrics = view->fontMetrics();
    return view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
}

QPoint box_point(QAbstractItemView* view, const QModelIndex& index) { return check_rect(view, index).center(); }
QPoint text_point(QAbstractItemView* view, const QModelIndex& index) {
    const QRect box = check_rect(view, index);
    return QPoint(box.right() + 24, box.center().y());
}

// Mouse gestures on a view's viewport, with the pointer's button state kept by QTest.
struct Mouse {
    QAbstractItemView* view;
    QWidget* port() const { return view->viewport(); }
    void press(QPoint at, Qt::KeyboardModifiers mods = {}) { QTest::mousePress(port(), Qt::LeftButton, mods, at); }
    void move(QPoint at) { QTest::mouseMove(port(), at); }
    void release(QPoint at, Qt::MouseButton button = Qt::LeftButton) { QTest::mouseRelease(port(), button, {}, at); }
    void click(QPoint at, Qt::KeyboardModifiers mods = {}) { QTest::mouseClick(port(), Qt::LeftButton, mods, at); }
};

// A shown list of checkable rows.
struct CheckList {
    void build(int rows) {
        list = std::make_unique<QListWidget>();
        list->resize(360, 600);
        fill(rows);
        list->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
        mouse = Mouse{list.get()};
    }
    void fill(int rows) {
        for (int i = 0; i < rows; ++i) {
            auto* item = new QListWidgetItem(QStringLiteral("第 %1 行 row label").arg(i), list.get());
            item->setFlags(kCheckable);
            item->setCheckState(Qt::Unchecked);
        }
    }
    QModelIndex idx(int row) const { return list->model()->index(row, 0); }
    QPoint text(int row) { return text_point(list.get(), idx(row)); }
    QPoint box(int row) { return box_point(list.get(), idx(row)); }
    Qt::CheckState state(int row) const { return list->item(row)->checkState(); }
    // Presses on the first row's text, moves over the others in turn and releases on the last.
    void drag(std::initializer_list<int> rows) {
        mouse.press(text(*rows.begin()));
        for (auto it = rows.begin() + 1; it != rows.end(); ++it) mouse.move(text(*it));
        mouse.release(text(*(rows.end() - 1)));
    }
    void set(int row, Qt::CheckState s) { list->item(row)->setCheckState(s); }
    // The rows in [from, to] that are checked, as a string of '1' and '0'.
    std::string states(int from, int to) const {
        std::string out;
        for (int row = from; row <= to; ++row) out += state(row) == Qt::Checked ? '1' : '0';
        return out;
    }
    ClickCheckController* controller() const {
        return qobject_cast<ClickCheckController*>(list->property("click_check_watcher").value<QObject*>());
    }

    std::unique_ptr<QListWidget> list;
    Mouse mouse{nullptr};
};

class ListFixture : public testing::Test, public CheckList {
protected:
    void SetUp() override { build(12); }
};

class AttachedList : public ListFixture {
protected:
    void SetUp() override {
        ListFixture::SetUp();
        attach_click_to_toggle(list.get());
    }
};

// ---------------------------------------------------------------------------------------------
// Clicks

TEST_F(AttachedList, ClickOnTextTogglesTreatingPartialAsUnchecked) {
    struct Case {
        Qt::CheckState before, after;
    };
    for (const Case c : {Case{Qt::Unchecked, Qt::Checked}, Case{Qt::Checked, Qt::Unchecked},
                         Case{Qt::PartiallyChecked, Qt::Checked}}) {
        SCOPED_TRACE(static_cast<int>(c.before));
        set(2, c.before);
        mouse.click(text(2));
        EXPECT_EQ(state(2), c.after);
    }
}

TEST_F(AttachedList, ClickOnBoxChangesItOnceAsTheViewDoes) {
    // The point really is the box: an unattached list toggles there by itself.
    CheckList plain;
    plain.build(4);
    plain.mouse.click(plain.box(1));
    ASSERT_EQ(plain.state(1), Qt::Checked);

    mouse.click(box(1));
    EXPECT_EQ(state(1), Qt::Checked);
    mouse.click(box(1));
    EXPECT_EQ(state(1), Qt::Unchecked);
}

TEST_F(AttachedList, ClickOnRowWithoutUserCheckableFlagChangesNothingAndKeepsAnchor) {
    mouse.click(text(1));
    ASSERT_EQ(controller()->anchor_item, QPersistentModelIndex(idx(1)));
    list->item(4)->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    mouse.click(text(4));
    EXPECT_EQ(state(4), Qt::Unchecked);
    EXPECT_EQ(controller()->anchor_item, QPersistentModelIndex(idx(1)));
}

TEST_F(AttachedList, ClickOnRowWithoutCheckStateIsIgnored) {
    auto* plain = list->item(3);
    plain->setData(Qt::CheckStateRole, QVariant());
    mouse.click(text(1));
    mouse.click(text(3));
    EXPECT_FALSE(plain->data(Qt::CheckStateRole).isValid());
    EXPECT_EQ(controller()->anchor_item, QPersistentModelIndex(idx(1)));
}

TEST_F(AttachedList, PressAndReleaseOnOneRowIsAPlainClick) {
    mouse.press(text(3));
    mouse.move(text(3) + QPoint(5, 1));
    mouse.release(text(3) + QPoint(5, 1));
    EXPECT_EQ(states(0, 11), "000100000000");
    EXPECT_FALSE(controller()->suppress_click);
}

TEST_F(AttachedList, EveryChangeReachesTheOwnersItemChangedHandler) {
    QSignalSpy changed(list.get(), &QListWidget::itemChanged);
    drag({2, 6});
    EXPECT_EQ(changed.count(), 5);
}

// ---------------------------------------------------------------------------------------------
// Drag painting

TEST_F(AttachedList, DragPaintsInTheDirectionOfThePressedRow) {
    struct Case {
        Qt::CheckState pressed;
        const char* expected;
    };
    for (const Case c : {Case{Qt::Checked, "100000011111"}, Case{Qt::Unchecked, "011111100000"}}) {
        SCOPED_TRACE(c.expected);
        for (int row = 0; row < 12; ++row) set(row, c.pressed == Qt::Checked ? Qt::Checked : Qt::Unchecked);
        drag({1, 2, 3, 4, 5, 6});
        EXPECT_EQ(states(0, 11), c.expected);
    }
}

TEST_F(AttachedList, FastDragFillsTheRowsItJumpedOver) {
    drag({2, 9});
    EXPECT_EQ(states(0, 11), "001111111100");
}

TEST_F(AttachedList, MovingBackNeverRestoresARow) {
    drag({1, 9, 5});
    EXPECT_EQ(states(0, 11), "011111111100");
}

TEST_F(AttachedList, DragSkipsDisabledRowsAndRowsWithoutBox) {
    list->item(4)->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);  // greyed
    list->item(6)->setData(Qt::CheckStateRole, QVariant());                     // no box
    drag({2, 8});
    EXPECT_EQ(states(2, 3), "11");
    EXPECT_EQ(state(4), Qt::Unchecked);
    EXPECT_EQ(state(5), Qt::Checked);
    EXPECT_FALSE(list->item(6)->data(Qt::CheckStateRole).isValid());
    EXPECT_EQ(states(7, 8), "11");
}

TEST_F(AttachedList, DragStartingWhereNothingCanBePaintedPaintsNothing) {
    list->item(2)->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    list->item(3)->setData(Qt::CheckStateRole, QVariant());
    const QPoint below_rows(60, list->visualItemRect(list->item(11)).bottom() + 40);
    for (const QPoint start : {text(2), text(3), below_rows}) {
        mouse.press(start);
        mouse.move(text(7));
        mouse.move(text(9));
        mouse.release(text(9));
    }
    EXPECT_EQ(state(2), Qt::Unchecked);
    EXPECT_EQ(states(4, 11), "00000000");
}

TEST_F(AttachedList, DragThatReturnsToItsRowSwallowsTheClick) {
    drag({3, 5, 3});
    EXPECT_EQ(states(0, 11), "000111000000");
    EXPECT_FALSE(controller()->suppress_click);
}

TEST_F(AttachedList, DragEndingElsewhereBringsNoClickAndTheNextClickWorks) {
    drag({3, 5});
    EXPECT_EQ(states(0, 11), "000111000000");
    mouse.click(text(8));
    EXPECT_EQ(states(0, 11), "000111001000");
}

TEST_F(AttachedList, RightReleaseEndsTheDrag) {
    mouse.press(text(1));
    mouse.move(text(3));
    QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, text(3));
    mouse.move(text(8));
    mouse.release(text(8));
    EXPECT_EQ(states(0, 11), "011100000000");
}

TEST_F(AttachedList, HiddenRowsAreNotPainted) {
    list->item(5)->setHidden(true);
    drag({3, 7});
    EXPECT_EQ(states(0, 11), "000110110000");
}

// ---------------------------------------------------------------------------------------------
// Shift ranges

TEST_F(AttachedList, ShiftClickAfterDragRunsFromTheLastPaintedRow) {
    drag({2, 4});
    mouse.click(text(8), Qt::ShiftModifier);
    EXPECT_EQ(states(0, 11), "001111111000");
}

TEST_F(AttachedList, ShiftClickWorksBothWaysWithBoxOrText) {
    struct Case {
        int anchor, target;
        bool on_box;
        const char* expected;
    };
    for (const Case c : {Case{2, 6, false, "001111100000"}, Case{9, 4, false, "000011111100"},
                         Case{3, 7, true, "000111110000"}, Case{8, 1, true, "011111111000"}}) {
        SCOPED_TRACE(c.expected);
        for (int row = 0; row < 12; ++row) set(row, Qt::Unchecked);
        mouse.click(text(c.anchor));
        mouse.click(c.on_box ? box(c.target) : text(c.target), Qt::ShiftModifier);
        EXPECT_EQ(states(0, 11), c.expected);
    }
}

TEST_F(AttachedList, ShiftRunTakesTheStateTheClickProduced) {
    for (int row = 0; row < 12; ++row) set(row, Qt::Checked);
    set(2, Qt::Unchecked);
    mouse.click(text(2));  // checks 2; anchor 2
    mouse.click(text(5), Qt::ShiftModifier);  // unchecks 5, then the run
    EXPECT_EQ(states(0, 11), "110000111111");
}

TEST_F(AttachedList, ShiftClickWithoutAnchorOrOnTheAnchorTogglesOneRow) {
    mouse.click(text(4), Qt::ShiftModifier);
    EXPECT_EQ(states(0, 11), "000010000000");
    mouse.click(text(4), Qt::ShiftModifier);
    EXPECT_EQ(states(0, 11), "000000000000");
}

TEST_F(AttachedList, ShiftClickWithHiddenAnchorSetsOnlyBothEnds) {
    mouse.click(text(2));
    list->item(2)->setHidden(true);
    set(2, Qt::Unchecked);
    mouse.click(text(7), Qt::ShiftModifier);
    EXPECT_EQ(states(0, 11), "001000010000");
}

// ---------------------------------------------------------------------------------------------
// Rows that leave the widget

TEST_F(AttachedList, ClearDuringADragForgetsTheOldRows) {
    mouse.press(text(1));
    mouse.move(text(3));
    list->clear();
    fill(12);
    // The pressed row is gone: the gesture paints no more, and no row is left as anchor.
    mouse.move(text(6));
    mouse.move(text(8));
    mouse.release(text(8));
    EXPECT_EQ(states(0, 11), "000000000000");
    mouse.click(text(10), Qt::ShiftModifier);
    EXPECT_EQ(states(0, 11), "000000000010");
}

TEST_F(AttachedList, ClearWhileArmedEndsTheGesture) {
    mouse.press(text(1));
    list->clear();
    fill(12);
    mouse.move(text(4));
    mouse.move(text(6));
    mouse.release(text(6));
    EXPECT_EQ(states(0, 11), "000000000000");
    EXPECT_FALSE(controller()->press_item.isValid());
}

TEST_F(AttachedList, RemovedAnchorRowPaintsNoRun) {
    mouse.click(text(2));
    delete list->takeItem(2);
    EXPECT_FALSE(controller()->anchor_item.isValid());
    mouse.click(text(6), Qt::ShiftModifier);
    EXPECT_EQ(states(0, 10), "00000010000");
}

TEST_F(AttachedList, OwnerThatRefillsOnEveryChangeDoesNotBreakADrag) {
    bool refilling = false;
    QObject::connect(list.get(), &QListWidget::itemChanged, list.get(), [&] {
        if (refilling) return;
        refilling = true;
        list->clear();
        fill(12);
        refilling = false;
    });
    drag({1, 5, 7});
    mouse.click(text(9), Qt::ShiftModifier);
    SUCCEED();
}

// ---------------------------------------------------------------------------------------------
// Attaching

TEST_F(ListFixture, AttachingTwiceAddsNothingTheSecondTime) {
    list->setToolTip(QStringLiteral("勾选要回测的品种"));
    attach_click_to_toggle(list.get());
    attach_click_to_toggle(list.get());
    EXPECT_EQ(list->toolTip(), QStringLiteral("勾选要回测的品种\n") + click_check_hint());
    EXPECT_EQ(list->findChildren<ClickCheckController*>().size(), 1);
    EXPECT_TRUE(list->viewport()->hasMouseTracking());
    mouse.click(text(2));
    EXPECT_EQ(state(2), Qt::Checked);  // one click connection: toggled once
}

TEST_F(ListFixture, EmptyTooltipBecomesTheHint) {
    attach_click_to_toggle(list.get());
    EXPECT_EQ(list->toolTip(), click_check_hint());
    EXPECT_EQ(click_check_hint(),
              QStringLiteral("单击打勾；按住拖动＝连片勾/取消；Shift+单击＝从上次点的连到这里"));
}

TEST_F(ListFixture, FilterLeavesEveryEventToTheViewport) {
    attach_click_to_toggle(list.get());
    QSignalSpy pressed(list.get(), &QListWidget::itemPressed);
    mouse.press(text(3));
    mouse.release(text(3));
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(list->currentRow(), 3);
}

// ---------------------------------------------------------------------------------------------
// Trees

// Top-level rows a, b (children b0..b2), c (children c0, c1), d, e.
class AttachedTree : public testing::Test {
protected:
    void SetUp() override {
        tree.resize(360, 600);
        tree.setHeaderHidden(true);
        for (const char* name : {"a", "b", "c", "d", "e"}) {
            auto* top = add(nullptr, name);
            if (std::string(name) == "b") {
                for (const char* child : {"b0", "b1", "b2"}) add(top, child);
            }
            if (std::string(name) == "c") {
                for (const char* child : {"c0", "c1"}) add(top, child);
            }
        }
        tree.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
        attach_click_to_toggle(&tree);
    }
    QTreeWidgetItem* add(QTreeWidgetItem* parent, const char* name) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(&tree);
        item->setText(0, QString::fromLatin1(name) + QStringLiteral(" 品种"));
        item->setFlags(kCheckable);
        item->setCheckState(0, Qt::Unchecked);
        items[name] = item;
        return item;
    }
    QPoint text(const char* name) { return text_point(&tree, tree.indexFromItem(items.at(name))); }
    QPoint box(const char* name) { return box_point(&tree, tree.indexFromItem(items.at(name))); }
    std::string checked() const {
        std::string out;
        for (const char* name : {"a", "b", "b0", "b1", "b2", "c", "c0", "c1", "d", "e"}) {
            const auto found = items.find(name);
            if (found != items.end() && found->second->checkState(0) == Qt::Checked) out += std::string(name) + " ";
        }
        return out;
    }
    std::vector<std::string> visual() const {
        std::vector<std::string> out;
        for (const QModelIndex& index : visual_items(&tree)) out.push_back(index.data().toString().section(' ', 0, 0).toStdString());
        return out;
    }

    QTreeWidget tree;
    std::map<std::string, QTreeWidgetItem*> items;
    Mouse mouse{&tree};
};

TEST_F(AttachedTree, VisualOrderFollowsExpansionAndVisibility) {
    EXPECT_EQ(visual(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    items["b"]->setExpanded(true);
    items["c"]->setExpanded(true);
    items["b1"]->setHidden(true);
    EXPECT_EQ(visual(), (std::vector<std::string>{"a", "b", "b0", "b2", "c", "c0", "c1", "d", "e"}));
    items["c"]->setHidden(true);
    EXPECT_EQ(visual(), (std::vector<std::string>{"a", "b", "b0", "b2", "d", "e"}));
}

TEST_F(AttachedTree, TextAndBoxClicksToggleOnce) {
    mouse.click(text("a"));
    mouse.click(box("d"));
    EXPECT_EQ(checked(), "a d ");
    mouse.click(box("d"));
    EXPECT_EQ(checked(), "a ");
}

TEST_F(AttachedTree, DragPaintsCollapsedBranchRowButNotItsChildren) {
    items["b"]->setExpanded(true);
    mouse.press(text("a"));
    mouse.move(text("d"));
    mouse.release(text("d"));
    EXPECT_EQ(checked(), "a b b0 b1 b2 c d ");
}

TEST_F(AttachedTree, ShiftRangeAcrossBranches) {
    items["c"]->setExpanded(true);
    mouse.click(text("e"));
    mouse.click(text("b"), Qt::ShiftModifier);
    EXPECT_EQ(checked(), "b c c0 c1 d e ");
}

TEST_F(AttachedTree, ShiftClickWithAnchorCollapsedAwaySetsOnlyBothEnds) {
    items["b"]->setExpanded(true);
    mouse.click(text("b1"));
    items["b"]->setExpanded(false);
    mouse.click(text("e"), Qt::ShiftModifier);
    EXPECT_EQ(checked(), "b1 e ");
}

TEST_F(AttachedTree, ClearAndRefillDuringADrag) {
    mouse.press(text("a"));
    mouse.move(text("c"));
    tree.clear();
    items.clear();
    for (const char* name : {"a", "b", "c", "d", "e"}) add(nullptr, name);
    mouse.move(text("d"));
    mouse.release(text("d"));
    EXPECT_EQ(checked(), "");
    mouse.click(text("b"), Qt::ShiftModifier);
    EXPECT_EQ(checked(), "b ");
}

TEST_F(AttachedTree, ClickInAnotherColumnActsOnTheCheckColumn) {
    tree.setColumnCount(2);
    items["a"]->setText(1, QStringLiteral("螺纹钢"));
    const QRect cell = tree.visualRect(tree.indexFromItem(items["a"], 1));
    mouse.click(cell.center());
    EXPECT_EQ(checked(), "a ");
}

}  // namespace
}  // namespace orrery::ui
