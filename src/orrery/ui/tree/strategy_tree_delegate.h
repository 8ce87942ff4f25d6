#pragma once
// Paints every node of the strategy tree: the active strategy as a solid blue band with white
// text, the selected node (when not the active one) with a thin cyan frame hugging its text, and a
// strategy's latest-backtest badge right-aligned in its row. The view style's own selection look
// is never drawn.
#include <QStyledItemDelegate>

namespace orrery::ui::tree {

inline constexpr const char* ACTIVE_BAND_COLOR = "#125d96";
inline constexpr const char* ACTIVE_TEXT_COLOR = "#ffffff";
inline constexpr const char* SELECTION_FRAME_COLOR = "#00eaff";

class StrategyTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The outline drawn around a selected, inactive node whose cell is `cell`.
    static QRect selection_frame(const QRect& cell, const QFontMetrics& metrics, const QString& text);
};

}  // namespace orrery::ui::tree
