// The item delegate: the active band, the selection frame and its geometry.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTreeView>

#include "orrery/ui/tree/strategy_tree.h"
#include "orrery/ui/tree/strategy_tree_delegate.h"

namespace orrery::ui::tree {
namespace {

TEST(TreeDelegate, SelectionFrameFollowsTheWholeText) {
    const QFont font;
    const QFontMetrics m(font);
    struct Case {
        QRect cell;
        QString text;
        QRect expected;
    };
    const int h = m.height();
    const Case cases[] = {
        {QRect(0, 0, 200, 40), "", QRect(3, 2, 18, std::min(36, h + 4))},
        {QRect(10, 0, 40, 40), "a much longer text than the cell", QRect(13, 2, m.horizontalAdvance("a much longer text than the cell") + 8, std::min(36, h + 4))},
        {QRect(0, 0, 200, h + 6), "x", QRect(3, 2, std::max(18, m.horizontalAdvance("x") + 8), h + 2)},
    };
    for (const Case& c : cases) EXPECT_EQ(StrategyTreeDelegate::selection_frame(c.cell, m, c.text), c.expected) << qPrintable(c.text);
}

// Paints one row 200 x 24 and reports the colour at a point.
QColor paint_row(bool active, bool selected, QPoint probe) {
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), "text");
    model.setData(model.index(0, 0), active, ACTIVE_STRATEGY_ROLE);
    StrategyTreeDelegate delegate;
    QImage image(200, 24, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 200, 24);
    option.state = QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
    option.palette.setColor(QPalette::Highlight, Qt::magenta);
    delegate.paint(&painter, option, model.index(0, 0));
    painter.end();
    return image.pixelColor(probe);
}

TEST(TreeDelegate, ActiveBandAndSelectionFrame) {
    struct Case {
        bool active, selected;
        QPoint probe;
        QColor expected;
    };
    const Case cases[] = {
        {true, true, {190, 12}, QColor(ACTIVE_BAND_COLOR)},   // band, no frame
        {true, false, {190, 12}, QColor(ACTIVE_BAND_COLOR)},
        {false, true, {3, 12}, QColor(SELECTION_FRAME_COLOR)},  // left edge of the frame
        {false, true, {190, 12}, QColor(Qt::black)},            // no band, no highlight
        {false, false, {3, 12}, QColor(Qt::black)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paint_row(c.active, c.selected, c.probe), c.expected) << c.active << c.selected;
    }
}

}  // namespace
}  // namespace orrery::ui::tree
