#pragma once
// The combat review window's shared vocabulary: colours, the overlay palette, the overview table's
// columns and item roles, and the cells that show money and sort by number.
#include <array>
#include <optional>

#include <QColor>
#include <QString>
#include <QStringList>
#include <QTableWidgetItem>
#include <Qt>

namespace orrery::ui::combat_review {

// Profit is red and loss is green, as everywhere in the system.
QColor COLOR_REAL();    // "#7fd7ff" the real curve, solid
QColor COLOR_THEORY();  // "#e8a33d" the theoretical curve, dashed
QColor COLOR_WIN();     // "#e05a5a" profit
QColor COLOR_LOSS();    // "#58c58e" loss
QColor COLOR_MUTED();   // "#8b98a5" muted texts
QColor COLOR_GRID();    // "#141d27" grid lines
QColor COLOR_ZERO();    // "#26313d" zero lines
// Amber of warnings ("⚠", "不可信", "重放失败", "算不出").
QColor COLOR_WARN();    // "#e8a33d"

// Colours of the overlay's series, handed out in order and again from the first after the last.
inline constexpr std::array<const char*, 6> OVERLAY_COLORS = {"#7fd7ff", "#e8a33d", "#c792ea",
                                                              "#8fe0b5", "#e05a5a", "#7ab8ff"};

enum Column : int {
    COL_CHECK = 0,
    COL_STATE,
    COL_WIN,
    COL_STRATEGY,
    COL_SYMBOL,
    COL_PERIOD,
    COL_SPAN,
    COL_N,
    COL_REAL,
    COL_THEORY,
    COL_DEV,
    COL_SPARK,
    COLUMN_COUNT
};
// Header labels of the twelve columns (the first two empty).
QStringList HEADERS();

// The segment's task key, on every row's COL_CHECK cell: the only way to find a segment's row, since
// rows move when the table is sorted.
inline constexpr int ROLE_TASK_KEY = Qt::UserRole + 1;

// A table cell that sorts by a number kept under ROLE_SORT instead of by its text. Two keyed cells
// compare by number; a pair with an unkeyed cell compares by text (character codes).
class SortItem : public QTableWidgetItem {
public:
    static constexpr int ROLE_SORT = Qt::UserRole + 7;
    using QTableWidgetItem::QTableWidgetItem;
    bool operator<(const QTableWidgetItem& other) const override;
};

// f"{value:+,.0f}": whole yuan, thousands commas, the sign always shown (a half goes to the even
// neighbour; -0.3 reads "-0").
QString money(double value);
// A plain cell with money(value), red for zero or more, green below.
QTableWidgetItem* money_item(double value);
// A SortItem showing `text` with `sort_value` as its key; no key when there is none or it is NaN.
QTableWidgetItem* sort_item(const QString& text, std::optional<double> sort_value);

}  // namespace orrery::ui::combat_review
