#pragma once
// Overlays: a light list of items drawn over a plot's rows (horizontal and vertical lines,
// segments, marks, labels), each on one row and value axis, stacked by z, with hit testing that
// tells which item lies under the pointer. Items are plain records; the list owns them and hands
// out ids. A caller-defined group lets a kind of items (trade marks, contract-switch lines,
// navigation lines, drawings) be cleared at once.
#include "orrery/chart/engine/chart_view.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <Qt>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QPainter;

namespace orrery::chart {

enum class OverlayShape {
    HLine,    // y0 across the whole row; a text is its label (see kHLineLabelAt)
    VLine,    // x0 from the top to the bottom of the row
    Segment,  // (x0, y0) to (x1, y1)
    Mark,     // a symbol of `size` pixels at (x0, y0)
    Label,    // text at (x0, y0), placed by its anchor
};

// A horizontal line's label stands centred at this fraction of the row's width (near its right
// edge), just above the line, in the line's colour, and is kept inside the row.
inline constexpr double kHLineLabelAt = 0.985;

enum class MarkSymbol { Circle, Arrow, Triangle, Square };

struct OverlayItem {
    OverlayShape shape = OverlayShape::Segment;
    std::string row;    // row key
    std::string axis;   // overlay axis key of the row; empty: the row's main axis
    int group = 0;      // caller-defined kind
    double z = 0.0;     // higher is drawn later (on top); equal z keeps insertion order
    bool visible = true;
    bool hit_testable = true;
    int64_t tag = 0;    // caller data, e.g. a trade number

    // Geometry in data units (x in bars, y in the axis' units); a pixel-pinned item gives (x0, y0)
    // in pixels from the row's top-left corner and does not move when the row pans or zooms.
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;
    bool pixel_pinned = false;

    QColor color = Qt::white;
    double width = 1.0;
    Qt::PenStyle pen_style = Qt::SolidLine;
    QList<qreal> dash_pattern;  // custom dashes (pen style Qt::CustomDashLine)

    // Marks: size in pixels; arrows point left at angle 0, positive angles turn clockwise on
    // screen (90 points up, -90 down), the tip at the position; triangles point up at angle 0 and
    // turn the same way (180 points down); hollow leaves the symbol unfilled.
    MarkSymbol symbol = MarkSymbol::Circle;
    double size = 8.0;
    double angle = 0.0;
    bool hollow = false;

    // Labels: the anchor is the point of the text box put at the position, as fractions of its
    // width and height ((0, 0) top left, (1, 1) bottom right); fill and border are drawn when valid.
    QString text;
    QPointF anchor{0.0, 0.0};
    QColor fill;
    QColor border;
    double margin = 0.0;
    std::optional<QFont> font;
};

class OverlayList {
public:
    using Id = int64_t;

    Id add(OverlayItem item);
    bool remove(Id id);
    std::size_t remove_group(int group);
    void clear();
    OverlayItem* find(Id id);
    const OverlayItem* find(Id id) const;
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    // Ids of the items in insertion order.
    std::vector<Id> ids() const;

    // Paints the visible items of one row, lowest z first, clipped to the row's plot rectangle.
    void paint_row(QPainter& p, const engine::ChartView& view, const engine::RowGeometry& row) const;

    // The topmost visible, hit-testable item of the row within `tolerance` pixels of `pos`
    // (widget pixels); nullopt when there is none.
    std::optional<Id> hit_test(const engine::ChartView& view, const engine::RowGeometry& row, QPointF pos,
                               double tolerance = 4.0) const;
    // The same among the items `accept` takes (items above them that it refuses are passed over).
    std::optional<Id> hit_test(const engine::ChartView& view, const engine::RowGeometry& row, QPointF pos,
                               double tolerance, const std::function<bool(Id)>& accept) const;

    // The pixel rectangle a label (or a horizontal line's label) occupies in its row (empty for
    // other shapes and for a horizontal line without text).
    static QRectF label_rect(const OverlayItem& item, const engine::Viewport& vp, const engine::RowGeometry& row);

private:
    struct Entry {
        Id id;
        OverlayItem item;
    };
    std::vector<const Entry*> row_entries_by_z(std::string_view row) const;

    std::vector<Entry> items_;
    Id next_id_ = 1;
};

// The position of an item's anchor point in widget pixels.
QPointF overlay_anchor_px(const OverlayItem& item, const engine::Viewport& vp, const engine::RowGeometry& row);

// Draws a text box: text in `color`, optional fill and border, `margin` pixels around the text,
// the anchor point of the box at `pos`. Returns the box.
QRectF draw_text_box(QPainter& p, const QString& text, QPointF pos, QPointF anchor, const QColor& color,
                     const QColor& fill, const QColor& border, double margin, const QFont& font);
// The box draw_text_box would use.
QRectF text_box(const QString& text, QPointF pos, QPointF anchor, double margin, const QFont& font);

}  // namespace orrery::chart
