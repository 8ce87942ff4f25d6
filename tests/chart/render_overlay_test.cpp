#include "orrery/chart/render/overlay.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace orrery::chart {
namespace {

// One row filling a 200 x 100 image: x -0.5..9.5 (20 px per bar), y 0..100 (row 100 - y).
class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.add_row("price", 1.0);
        view.bar_count = 10;
        view.x = {-0.5, 9.5};
        view.row("price")->y = {0, 100};
        const auto rows = engine::layout_rows(view, engine::PixelRect{0, 0, 200, 100}, engine::LayoutMetrics{0, 0});
        ASSERT_EQ(rows.size(), 1u);
        row = rows[0];
    }
    OverlayItem item(OverlayShape shape, double x0, double y0, double x1 = 0, double y1 = 0) {
        OverlayItem it;
        it.shape = shape;
        it.row = "price";
        it.x0 = x0;
        it.y0 = y0;
        it.x1 = x1;
        it.y1 = y1;
        return it;
    }
    engine::ChartView view;
    engine::RowGeometry row;
    OverlayList list;
};

TEST_F(OverlayTest, AddRemoveGroupsAndIds) {
    auto a = item(OverlayShape::HLine, 0, 50);
    a.group = 1;
    auto b = item(OverlayShape::VLine, 5, 0);
    b.group = 2;
    const auto ida = list.add(a);
    const auto idb = list.add(b);
    list.add(a);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_NE(ida, idb);
    EXPECT_EQ(list.remove_group(1), 2u);
    EXPECT_EQ(list.ids(), std::vector<OverlayList::Id>{idb});
    EXPECT_TRUE(list.remove(idb));
    EXPECT_FALSE(list.remove(idb));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.find(ida), nullptr);
}

TEST_F(OverlayTest, HitTestingFindsTheTopmostItemUnderThePointer) {
    const auto h = list.add(item(OverlayShape::HLine, 0, 50));          // row 50
    const auto v = list.add(item(OverlayShape::VLine, 5, 0));           // column 110
    const auto seg = list.add(item(OverlayShape::Segment, 1, 20, 3, 80));  // (30, 80) to (70, 20)
    auto mark = item(OverlayShape::Mark, 8, 30);
    mark.size = 10;
    const auto m = list.add(mark);  // centred on (170, 70)
    auto label = item(OverlayShape::Label, 4, 1);
    label.pixel_pinned = true;
    label.text = "VOL 1520.00";
    const auto lab = list.add(label);

    EXPECT_EQ(list.hit_test(view, row, QPointF(20, 52)), h);
    EXPECT_EQ(list.hit_test(view, row, QPointF(20, 60)), std::nullopt);
    EXPECT_EQ(list.hit_test(view, row, QPointF(112, 90)), v);
    EXPECT_EQ(list.hit_test(view, row, QPointF(51, 49)), seg);  // near both: the later of equal z wins
    EXPECT_EQ(list.hit_test(view, row, QPointF(150, 52)), h);
    EXPECT_EQ(list.hit_test(view, row, QPointF(41, 64)), seg);  // on the segment's line
    EXPECT_EQ(list.hit_test(view, row, QPointF(20, 95)), std::nullopt);  // beyond its end
    EXPECT_EQ(list.hit_test(view, row, QPointF(171, 71)), m);
    EXPECT_EQ(list.hit_test(view, row, QPointF(8, 6)), lab);

    // Raising z puts the vertical line above the horizontal one where they cross.
    list.find(v)->z = 10;
    EXPECT_EQ(list.hit_test(view, row, QPointF(110, 50)), v);
    // Invisible or not hit-testable items are passed over.
    list.find(v)->visible = false;
    EXPECT_EQ(list.hit_test(view, row, QPointF(110, 50)), h);
    list.find(h)->hit_testable = false;
    EXPECT_EQ(list.hit_test(view, row, QPointF(150, 50)), std::nullopt);
    // Outside the row nothing is hit.
    EXPECT_EQ(list.hit_test(view, row, QPointF(100, 300)), std::nullopt);
}

TEST_F(OverlayTest, PaintsStackedByZAndPinnedLabelsStayPut) {
    auto red = item(OverlayShape::HLine, 0, 50);
    red.color = Qt::red;
    red.z = 5;
    auto green = item(OverlayShape::HLine, 0, 50);
    green.color = Qt::green;
    green.z = 1;  // added later but lower
    list.add(red);
    list.add(green);
    auto label = item(OverlayShape::Label, 4, 1);
    label.pixel_pinned = true;
    label.text = "X";
    label.color = Qt::yellow;
    label.fill = QColor("#14202a");
    label.margin = 3;
    const auto lab = list.add(label);
    QImage img(200, 100, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    list.paint_row(p, view, row);
    p.end();
    EXPECT_EQ(QColor(img.pixel(100, 50)), QColor(Qt::red));
    EXPECT_EQ(QColor(img.pixel(5, 2)), QColor("#14202a"));  // the label's box at 4, 1

    // Panning moves data items but not the pinned label.
    const QRectF before = OverlayList::label_rect(*list.find(lab), engine::row_viewport(view, row), row);
    view.x = {10, 20};
    const QRectF after = OverlayList::label_rect(*list.find(lab), engine::row_viewport(view, row), row);
    EXPECT_EQ(before, after);
    EXPECT_EQ(before.topLeft(), QPointF(4, 1));
}

}  // namespace
}  // namespace orrery::chart
