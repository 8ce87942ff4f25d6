#include "orrery/ui/kit/click_check.h"

#include <algorithm>

#include <QApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QTreeWidget>

namespace orrery::ui {

namespace {

constexpr char kAttached[] = "click_check_attached";
constexpr char kWatcher[] = "click_check_watcher";

QModelIndex row_of(const QModelIndex& index) { return index.isValid() ? index.siblingAtColumn(0) : QModelIndex(); }

void add_hint(QWidget* widget) {
    const QString hint = click_check_hint();
    const QString tip = widget->toolTip();
    if (tip.contains(hint)) return;
    widget->setToolTip(tip.isEmpty() ? hint : tip + QLatin1Char('\n') + hint);
}

// Steps shared by both kinds of widget; returns the new controller, or null when already attached.
ClickCheckController* attach(QAbstractItemView* widget, int column) {
    if (widget->property(kAttached).toBool()) return nullptr;
    widget->setProperty(kAttached, true);
    auto* controller = new ClickCheckController(widget, column);
    widget->viewport()->installEventFilter(controller);
    widget->viewport()->setMouseTracking(true);
    widget->setProperty(kWatcher, QVariant::fromValue<QObject*>(controller));
    add_hint(widget);
    return controller;
}

void walk_tree(const QTreeView* tree, const QModelIndex& parent, QList<QModelIndex>& out) {
    const QAbstractItemModel* model = tree->model();
    const int rows = model->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        if (tree->isRowHidden(row, parent)) continue;
        const QModelIndex index = model->index(row, 0, parent);
        out.append(index);
        if (tree->isExpanded(index)) walk_tree(tree, index, out);
    }
}

}  // namespace

QString click_check_hint() {
    return QStringLiteral("单击打勾；按住拖动＝连片勾/取消；Shift+单击＝从上次点的连到这里");
}

void attach_click_to_toggle(QTreeWidget* widget, int column) {
    ClickCheckController* controller = attach(widget, column);
    if (controller == nullptr) return;
    QObject::connect(widget, &QTreeWidget::itemClicked, controller, [widget, controller](QTreeWidgetItem* item, int) {
        controller->on_clicked(widget->indexFromItem(item, 0));
    });
}

void attach_click_to_toggle(QListWidget* widget) {
    ClickCheckController* controller = attach(widget, 0);
    if (controller == nullptr) return;
    QObject::connect(widget, &QListWidget::itemClicked, controller, [widget, controller](QListWidgetItem* item) {
        controller->on_clicked(widget->indexFromItem(item));
    });
}

// ---------------------------------------------------------------------------------------------
// Row helpers

QPoint event_pos(const QMouseEvent* event) { return event->position().toPoint(); }

std::optional<Qt::CheckState> item_state(const QModelIndex& index, int column) {
    if (!index.isValid()) return std::nullopt;
    const QVariant value = index.siblingAtColumn(column).data(Qt::CheckStateRole);
    if (!value.isValid()) return std::nullopt;
    return static_cast<Qt::CheckState>(value.toInt());
}

void set_item_state(QAbstractItemView* widget, const QModelIndex& index, int column, Qt::CheckState state) {
    if (!index.isValid()) return;
    if (auto* tree = qobject_cast<QTreeWidget*>(widget)) {
        if (QTreeWidgetItem* item = tree->itemFromIndex(row_of(index))) item->setCheckState(column, state);
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
        if (QListWidgetItem* item = list->itemFromIndex(row_of(index))) item->setCheckState(state);
    }
}

Qt::ItemFlags item_flags(const QModelIndex& index, int column) {
    if (!index.isValid()) return Qt::NoItemFlags;
    return index.siblingAtColumn(column).flags();
}

bool paintable(const QModelIndex& index, int column) {
    if (!item_state(index, column)) return false;
    const Qt::ItemFlags flags = item_flags(index, column);
    return flags.testFlag(Qt::ItemIsUserCheckable) && flags.testFlag(Qt::ItemIsEnabled);
}

QList<QModelIndex> visual_items(const QAbstractItemView* widget) {
    QList<QModelIndex> out;
    if (const auto* tree = qobject_cast<const QTreeView*>(widget)) {
        walk_tree(tree, tree->rootIndex(), out);
    } else if (const auto* list = qobject_cast<const QListView*>(widget)) {
        const QAbstractItemModel* model = list->model();
        for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
            if (!list->isRowHidden(row)) out.append(model->index(row, 0, list->rootIndex()));
        }
    }
    return out;
}

void apply_span(QAbstractItemView* widget, int column, const QModelIndex& a, const QModelIndex& b,
                Qt::CheckState state) {
    const QList<QModelIndex> seq = visual_items(widget);
    const QModelIndex ra = row_of(a);
    const QModelIndex rb = row_of(b);
    const qsizetype ia = ra.isValid() ? seq.indexOf(ra) : -1;
    const qsizetype ib = rb.isValid() ? seq.indexOf(rb) : -1;
    if (ia < 0 || ib < 0) {
        for (const QModelIndex& end : {ra, rb}) {
            if (paintable(end, column)) set_item_state(widget, end, column, state);
        }
        return;
    }
    // The rows are set by persistent index: an itemChanged handler may reorder or refill the
    // widget between two settings.
    QList<QPersistentModelIndex> run;
    for (qsizetype i = std::min(ia, ib); i <= std::max(ia, ib); ++i) run.append(seq[i]);
    for (const QPersistentModelIndex& row : run) {
        if (paintable(row, column)) set_item_state(widget, row, column, state);
    }
}

// ---------------------------------------------------------------------------------------------
// Controller

ClickCheckController::ClickCheckController(QAbstractItemView* widget, int column)
    : QObject(widget), widget(widget), column(column) {}

QModelIndex ClickCheckController::row_at(const QMouseEvent* event) const {
    return row_of(widget->indexAt(event_pos(event)));
}

bool ClickCheckController::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<const QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) on_press(mouse);
            break;
        }
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<const QMouseEvent*>(event);
            if (mouse->buttons().testFlag(Qt::LeftButton)) on_move(mouse);
            break;
        }
        case QEvent::MouseButtonRelease:
            on_release();
            break;
        default:
            break;
    }
    return false;
}

void ClickCheckController::on_press(const QMouseEvent* event) {
    // Taken before the view handles the press: by the time the view reports it, a press on the
    // box may already have flipped it, and a click on the box would then look like one on the text.
    const QModelIndex item = row_at(event);
    painting = false;
    suppress_click = false;
    press_item = item;
    if (item.isValid()) {
        const std::optional<Qt::CheckState> state = item_state(item, column);
        snap = Snapshot{item, state};
        if (state && paintable(item, column)) {
            paint_state = *state == Qt::Checked ? Qt::Unchecked : Qt::Checked;
        } else {
            paint_state.reset();
        }
    } else {
        snap.reset();
        paint_state.reset();
    }
}

void ClickCheckController::on_move(const QMouseEvent* event) {
    // A pressed row that has left the widget since ends the gesture's painting.
    if (!press_item.isValid() || !paint_state) return;
    // Persistent: the owner's itemChanged handler may refill the widget while rows are set.
    const QPersistentModelIndex item = row_at(event);
    if (!painting) {
        if (!item.isValid() || item == press_item) return;
        painting = true;
        suppress_click = true;
        if (paintable(press_item, column)) set_item_state(widget, press_item, column, *paint_state);
        last_item = press_item;
    }
    if (!item.isValid() || item == last_item) return;
    apply_span(widget, column, last_item, item, *paint_state);
    last_item = item;
}

void ClickCheckController::on_release() {
    if (painting && last_item.isValid()) anchor_item = last_item;
    painting = false;
    press_item = QPersistentModelIndex();
}

void ClickCheckController::on_clicked(const QModelIndex& index) {
    if (suppress_click) {
        suppress_click = false;
        return;
    }
    const QPersistentModelIndex item = row_of(index);
    std::optional<Qt::CheckState> now = item_state(item, column);
    if (!now) return;
    const bool qt_flipped = snap && snap->item == item && snap->state != now;
    if (!qt_flipped) {
        // A click on the text: the view left the box alone, so toggle it here.
        if (!item_flags(item, column).testFlag(Qt::ItemIsUserCheckable)) return;
        now = *now == Qt::Checked ? Qt::Unchecked : Qt::Checked;
        set_item_state(widget, item, column, *now);
    }
    const bool shift = QApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
    if (shift && anchor_item.isValid() && anchor_item != item) {
        apply_span(widget, column, anchor_item, item, *now);
    }
    anchor_item = item;
}

}  // namespace orrery::ui
