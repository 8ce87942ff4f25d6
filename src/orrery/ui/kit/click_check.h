#pragma once
// One behaviour for every tree or list of check boxes:
//
// - a click on a row's check box toggles it as Qt does, and a click on the row's text toggles it
//   too;
// - pressing the left button on a row and dragging paints a run of rows in the order the user sees
//   them: the pressed row decides the direction (a checked row unchecks every row swept, any other
//   row checks them), and rows a fast drag jumps over are filled in;
// - Shift+click sets the run from the anchor (the row clicked last, or the row a drag painted last)
//   to the clicked row to the state that click produced.
//
// Painting and ranges touch only rows that have a check box and are enabled; hidden rows and the
// children of collapsed branches never take part. Every change goes through the item's ordinary
// check-state setter with signals on, so the owner's itemChanged handler runs as for a ticked box.
//
// Rows are remembered as persistent model indexes, never as item pointers: owners clear and refill
// their trees and lists at any time, and a remembered row that has left the widget simply counts
// as gone.
#include <optional>

#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QPersistentModelIndex>
#include <QString>

class QAbstractItemView;
class QEvent;
class QListWidget;
class QMouseEvent;
class QTreeWidget;

namespace orrery::ui {

// The hint appended to the widget's tooltip.
QString click_check_hint();

// Attaches the behaviour once; a second call on the same widget does nothing. `column` is the
// tree's check-box column: presses, drags and clicks on any column of a row act on that column.
void attach_click_to_toggle(QTreeWidget* widget, int column = 0);
void attach_click_to_toggle(QListWidget* widget);

// The controller of one attached widget, owned by the widget. A row is identified by its index in
// column 0 of the widget's model; check states are read and set in `column`.
class ClickCheckController : public QObject {
    Q_OBJECT
public:
    ClickCheckController(QAbstractItemView* widget, int column);

    // Watches left presses, moves and any release on the viewport; never consumes an event.
    bool eventFilter(QObject* obj, QEvent* event) override;
    // The widget's click notification for the row of `index`.
    void on_clicked(const QModelIndex& index);

    // The press snapshot: the row under the last left press and its check state then.
    struct Snapshot {
        QPersistentModelIndex item;
        std::optional<Qt::CheckState> state;
    };

    QAbstractItemView* widget;
    int column;
    std::optional<Snapshot> snap;
    QPersistentModelIndex press_item;            // cleared on every release
    std::optional<Qt::CheckState> paint_state;   // what a drag paints; none: the drag paints nothing
    bool painting = false;
    QPersistentModelIndex last_item;             // the row the running drag has painted up to
    QPersistentModelIndex anchor_item;           // anchor of Shift ranges
    bool suppress_click = false;                 // swallow the next click notification

private:
    QModelIndex row_at(const QMouseEvent* event) const;
    void on_press(const QMouseEvent* event);
    void on_move(const QMouseEvent* event);
    void on_release();
};

// The viewport position of a mouse event, rounded to whole pixels.
QPoint event_pos(const QMouseEvent* event);
// The check state of `index`'s row in `column`; none when the row has no check state.
std::optional<Qt::CheckState> item_state(const QModelIndex& index, int column);
// Sets the row's check state through its item's setter (signals on).
void set_item_state(QAbstractItemView* widget, const QModelIndex& index, int column, Qt::CheckState state);
// The row's flags; NoItemFlags for a row that is gone.
Qt::ItemFlags item_flags(const QModelIndex& index, int column);
// Has a check state and is both user-checkable and enabled.
bool paintable(const QModelIndex& index, int column);
// The rows in the order the user sees them (column-0 indexes), built afresh on each call: a tree's
// rows depth-first in pre-order, hidden rows with their subtrees left out, children only under
// expanded rows; a list's rows that are not hidden.
QList<QModelIndex> visual_items(const QAbstractItemView* widget);
// Sets every paintable row from `a` to `b`, both included, in visual order to `state`. When either
// end is not in the visual order (hidden, collapsed away, gone), no run is painted: only each end
// that still exists is set, if paintable.
void apply_span(QAbstractItemView* widget, int column, const QModelIndex& a, const QModelIndex& b,
                Qt::CheckState state);

}  // namespace orrery::ui
