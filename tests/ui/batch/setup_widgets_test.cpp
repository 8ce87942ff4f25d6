// The setup-side widgets of the batch window (offscreen): the painted progress column, the task
// table model, the symbol tree by sector with "其他", the margin tiers and their tri-state groups.
#include <gtest/gtest.h>

#include <atomic>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QThread>

#include "orrery/ui/batch/batch_theme.h"
#include "orrery/ui/batch/margin_tiers.h"
#include "orrery/ui/batch/step_curve_plot.h"
#include "orrery/ui/batch/row_progress_delegate.h"
#include "orrery/ui/batch/symbol_tree.h"
#include "orrery/ui/batch/task_table_model.h"

namespace orrery::ui::batch {
namespace {

// ---- progress delegate ---------------------------------------------------------------------

TEST(RowProgressDelegate, ReadsOneNumberCutAndClamped) {
    struct Case {
        QVariant data;
        std::optional<int> pct;
    };
    const std::vector<Case> cases = {
        {QVariant(), 0},           {QVariant(QString()), 0}, {QVariant(0), 0},      {QVariant(-5), 0},
        {QVariant(150), 100},      {QVariant(37.9), 37},     {QVariant(QStringLiteral("42")), 42},
        {QVariant(QStringLiteral("abc")), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(RowProgressDelegate::percent_of(c.data), c.pct) << c.data.toString().toStdString();
}

TEST(RowProgressDelegate, FillIsTheWholeShareButNeverUnderFourPixels) {
    EXPECT_EQ(RowProgressDelegate::fill_width(100, 1), 4);
    EXPECT_EQ(RowProgressDelegate::fill_width(201, 50), 100);
    EXPECT_EQ(RowProgressDelegate::fill_width(300, 37), 111);
    EXPECT_EQ(RowProgressDelegate::fill_width(300, 100), 300);
    EXPECT_EQ(RowProgressDelegate::fill_width(300, 0), 0);
}

// Paints one cell 26 px high into an image and counts the fill colour's pixels on a line above the text.
int fill_pixels(const QVariant& data, int width = 204) {
    QImage image(width, 26, QImage::Format_ARGB32);
    image.fill(Qt::black);
    TaskTableModel model;
    model.set_rows({TaskRow{}});
    model.set_progress(0, data.toDouble());
    RowProgressDelegate delegate;
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, width, 26);
    option.state |= QStyle::State_Selected | QStyle::State_HasFocus;
    {
        QPainter p(&image);
        delegate.paint(&p, option, model.index(0, TaskTableModel::kProgress));
    }
    int count = 0;
    for (int x = 0; x < width; ++x) {
        if (image.pixelColor(x, 6) == QColor("#125d96")) ++count;
    }
    return count;
}

TEST(RowProgressDelegate, PaintsTheFillFromTheStoredNumberWhateverTheSelection) {
    // Track 200 px wide (204 - 2 - 2).
    EXPECT_EQ(fill_pixels(0), 0);
    EXPECT_NEAR(fill_pixels(50), 100, 2);
    EXPECT_NEAR(fill_pixels(150), 200, 2);
    EXPECT_NEAR(fill_pixels(1), 4, 2);
}

// ---- task table model ------------------------------------------------------------------------

TEST(TaskTableModel, HoldsRowsAndUpdatesOneCellPerReport) {
    TaskTableModel model;
    std::vector<TaskRow> rows(11040);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].label = QString::number(i);
    model.set_rows(std::move(rows));
    ASSERT_EQ(model.rowCount(), 11040);
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), QStringLiteral("进度"));
    EXPECT_EQ(model.data(model.index(5, 3)).toString(), QStringLiteral("等待"));
    EXPECT_EQ(model.data(model.index(5, 4), Qt::UserRole).toInt(), 0);
    EXPECT_FALSE(model.data(model.index(5, 4)).isValid()) << "the progress cell carries no text";

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.set_progress(7, 37.9);
    model.set_progress(8, 250);
    model.set_progress(9, -3);
    model.set_status(7, QStringLiteral("计算中"));
    model.set_progress(99999, 50);  // a row the table no longer has
    EXPECT_EQ(model.row(7).progress, 37);
    EXPECT_EQ(model.row(8).progress, 100);
    EXPECT_EQ(model.row(9).progress, 0);
    EXPECT_EQ(changed.count(), 3) << "unchanged progress (row 9 stays 0) and missing rows send nothing";

    model.reset_progress();
    EXPECT_EQ(model.row(7).status, QStringLiteral("等待"));
    EXPECT_EQ(model.row(8).progress, 0);
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
}

// ---- symbol tree ---------------------------------------------------------------------------

const std::vector<std::string> kSymbols = {"A9999", "FG9999", "HC9999", "I9999", "IF9999", "NI9999", "RB9999", "ZZ9999"};

TEST(SymbolTree, GroupsBySectorWithOtherLastAndListOrderWithinAGroup) {
    const auto groups = sector_groups(kSymbols);
    ASSERT_EQ(groups.size(), 6u);
    EXPECT_EQ(groups[0].name, QStringLiteral("黑色/建材"));
    EXPECT_EQ(groups[0].symbols, (std::vector<std::string>{"FG9999", "HC9999", "I9999", "RB9999"}));
    EXPECT_EQ(groups[5].name, QStringLiteral("其他"));
    EXPECT_EQ(groups[5].symbols, (std::vector<std::string>{"A9999", "ZZ9999"}));
    EXPECT_TRUE(groups[3].symbols.empty()) << "农产品 exists without symbols";

    const auto empty = sector_groups({});
    ASSERT_EQ(empty.size(), 6u);
    EXPECT_EQ(empty[5].name, QStringLiteral("其他"));
}

TEST(SymbolTree, GroupTicksPushDownAndSelectionIsSortedSymbolChecks) {
    SymbolTree tree;
    tree.populate(kSymbols);
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree.topLevelItem(0);
    EXPECT_EQ(root->text(0), QStringLiteral("全部品种"));
    ASSERT_EQ(root->childCount(), 6);
    QTreeWidgetItem* other = root->child(5);
    EXPECT_EQ(other->text(0), QStringLiteral("其他"));
    ASSERT_EQ(other->childCount(), 2);
    EXPECT_EQ(other->child(0)->data(0, Qt::UserRole).toString(), QStringLiteral("A9999"));

    root->child(0)->setCheckState(0, Qt::Checked);  // the user ticks 黑色/建材
    EXPECT_EQ(tree.selected_symbols(), (std::vector<std::string>{"FG9999", "HC9999", "I9999", "RB9999"}));
    root->child(0)->child(1)->setCheckState(0, Qt::Unchecked);  // one symbol off: nothing goes up
    EXPECT_EQ(root->child(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(tree.selected_symbols(), (std::vector<std::string>{"FG9999", "I9999", "RB9999"}));

    root->setCheckState(0, Qt::Checked);
    EXPECT_EQ(tree.selected_symbols().size(), kSymbols.size());
    EXPECT_EQ(other->checkState(0), Qt::Checked);

    tree.set_all_checked(false);
    EXPECT_TRUE(tree.selected_symbols().empty());
    EXPECT_EQ(root->checkState(0), Qt::Unchecked);
}

// ---- margin tiers --------------------------------------------------------------------------

TEST(MarginTiers, TierSelectionGivesTriStateGroupsAndRoot) {
    SymbolTree tree;
    tree.populate({"FG9999", "HC9999", "RB9999", "AU9999", "NI9999"});
    const TierMap tiers = {{"FG", "小"}, {"HC", "中"}, {"RB", "大"}, {"AU", "大"}, {"NI", "大"}};
    QTreeWidgetItem* root = tree.topLevelItem(0);
    QTreeWidgetItem* black = root->child(0);
    QTreeWidgetItem* metals = root->child(1);
    QTreeWidgetItem* energy = root->child(2);  // no symbols: a leaf that keeps its own state

    tree.select_by_tier({"小", "大"}, tiers);
    EXPECT_EQ(tree.selected_symbols(), (std::vector<std::string>{"AU9999", "FG9999", "NI9999", "RB9999"}));
    EXPECT_EQ(black->checkState(0), Qt::PartiallyChecked);
    EXPECT_EQ(metals->checkState(0), Qt::Checked);
    EXPECT_EQ(energy->checkState(0), Qt::Unchecked);
    EXPECT_EQ(root->checkState(0), Qt::PartiallyChecked);

    tree.select_by_tier({}, tiers);
    EXPECT_TRUE(tree.selected_symbols().empty());
    EXPECT_EQ(black->checkState(0), Qt::Unchecked);
    EXPECT_EQ(root->checkState(0), Qt::Unchecked);

    // Every group full: the root is checked.
    tree.select_by_tier({"小", "中", "大"}, tiers);
    energy->setCheckState(0, Qt::Checked);
    tree.topLevelItem(0)->child(3)->setCheckState(0, Qt::Checked);
    tree.topLevelItem(0)->child(4)->setCheckState(0, Qt::Checked);
    tree.topLevelItem(0)->child(5)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(SymbolTree::reconcile_group_check_states(root), Qt::Checked);
    EXPECT_EQ(SymbolTree::reconcile_group_check_states(nullptr), Qt::Unchecked);

    SymbolTree empty;
    empty.select_by_tier({"中"}, tiers);  // no top-level item: nothing happens
}

TEST(MarginTiers, TableIsComputedOnceOffTheUserInterfaceThread) {
    std::atomic<int> loads{0};
    std::atomic<bool> on_ui_thread{false};
    QThread* ui = QThread::currentThread();
    // RB prices to 3,500 × 10 × rate and AU to 600 × 1000 × rate: one small or middle, one large.
    MarginTierTable table([] { return std::vector<std::string>{"RB9999", "rb2610", "AU9999"}; },
                          [&](const std::string& symbol) -> std::optional<double> {
                              ++loads;
                              if (QThread::currentThread() == ui) on_ui_thread = true;
                              return symbol == "AU9999" ? std::optional<double>(600.0) : std::nullopt;
                          });
    QSignalSpy ready(&table, &MarginTierTable::ready);
    table.request();
    table.request();  // a second request while one runs starts nothing
    ASSERT_TRUE(ready.wait(5000));
    EXPECT_TRUE(table.has_table());
    EXPECT_EQ(table.table().at("RB"), "中") << "no price: middle";
    EXPECT_EQ(table.table().at("AU"), "大");
    table.request();  // kept for the life of the window
    QCoreApplication::processEvents();
    EXPECT_EQ(loads.load(), 2);
    EXPECT_FALSE(on_ui_thread.load());
}

// ---- step curves and theme -----------------------------------------------------------------------

TEST(StepCurvePlot, RightStepVerticesHoldEachValueUntilTheNextPoint) {
    // 100 px for x 0..10, y 0..100 on 100 px (y grows downwards).
    const chart::engine::Viewport vp{{0, 0, 100, 100}, {0, 10}, {0, 100}};
    const std::vector<double> x = {0, 4, 10};
    const std::vector<double> y = {0, 50, 80};
    const auto pts = step_polyline(vp, x, y);
    const std::vector<QPointF> want = {{0, 100}, {40, 100}, {40, 50}, {100, 50}, {100, 20}};
    EXPECT_EQ(pts, want);

    // A curve starting left of the view begins at its held value.
    const chart::engine::Viewport right{{0, 0, 100, 100}, {5, 10}, {0, 100}};
    const auto held = step_polyline(right, x, y);
    ASSERT_FALSE(held.empty());
    EXPECT_DOUBLE_EQ(held.front().y(), 50.0);

    // Thousands of points in one pixel column fold into one vertical run.
    std::vector<double> dense_x(5000), dense_y(5000);
    for (int i = 0; i < 5000; ++i) {
        dense_x[static_cast<std::size_t>(i)] = 4.0 + i * 1e-5;
        dense_y[static_cast<std::size_t>(i)] = (i % 2) ? 90.0 : 10.0;
    }
    EXPECT_LT(step_polyline(vp, dense_x, dense_y).size(), 10u);
}

TEST(BatchTheme, OneSheetWithTheCompiledCheckMark) {
    const QString sheet = batch_theme_sheet();
    EXPECT_FALSE(sheet.contains(QStringLiteral("__CHECKMARK__")));
    EXPECT_EQ(sheet.count(QStringLiteral("image:url(") + checkmark_url() + QStringLiteral(")")), 2);
    EXPECT_TRUE(QFile::exists(checkmark_url()));
    EXPECT_FALSE(checkmark_url().contains(QLatin1Char('\\')));
    EXPECT_TRUE(sheet.contains(QStringLiteral("QTreeWidget::indicator:indeterminate{border:1px solid #ffff00;background:#60717a;}")));
}

}  // namespace
}  // namespace orrery::ui::batch
