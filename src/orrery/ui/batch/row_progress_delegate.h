#pragma once
// Paints the progress column of the task table: a rounded track, a fill for the row's percentage
// and the percentage as text, all from one whole number 0..100 stored in the cell under
// Qt::UserRole. No widget lives in any cell, so a table of tens of thousands of tasks costs no
// widgets and a progress update is only a new number in the model.
#include <optional>

#include <QStyledItemDelegate>
#include <QVariant>

namespace orrery::ui::batch {

class RowProgressDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The percentage a cell shows: absent or empty data is 0, a fraction is cut toward zero, the
    // result clamped to 0..100; nothing for data that is not a number (such a cell is not painted).
    static std::optional<int> percent_of(const QVariant& data);
    // Width of the fill in a track `track_width` pixels wide: the whole part of width × pct / 100,
    // never narrower than 4 px; 0 when pct is 0.
    static int fill_width(int track_width, int pct);
};

}  // namespace orrery::ui::batch
