#include "orrery/ui/tree/strategy_tree_delegate.h"

#include <algorithm>

#include <QColor>
#include <QPainter>

#include "orrery/ui/tree/strategy_tree.h"

namespace orrery::ui::tree {

namespace {

// Badge colours: a gain in red, a loss in green, flat in grey (the market's own convention).
QColor badge_color(const QString& badge) {
    if (badge.startsWith(QLatin1Char('-'))) return QColor("#35d3c0");
    if (badge.startsWith(QStringLiteral("+0.0%"))) return QColor("#8fa8b8");
    return QColor("#ff6e63");
}

}  // namespace

QRect StrategyTreeDelegate::selection_frame(const QRect& cell, const QFontMetrics& metrics, const QString& text) {
    const int text_width = metrics.horizontalAdvance(text);
    QRect frame = cell.adjusted(3, 2, 0, -2);
    frame.setWidth(std::max(18, text_width + 8));
    frame.setHeight(std::min(frame.height(), metrics.height() + 4));
    return frame;
}

void StrategyTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const bool selected = opt.state.testFlag(QStyle::State_Selected);
    const bool active = index.data(ACTIVE_STRATEGY_ROLE).toBool();
    opt.state &= ~QStyle::State_Selected;

    if (active) {
        painter->save();
        painter->fillRect(opt.rect.adjusted(0, 1, 0, -1), QColor(ACTIVE_BAND_COLOR));
        opt.palette.setColor(QPalette::Text, QColor(ACTIVE_TEXT_COLOR));
        opt.palette.setColor(QPalette::HighlightedText, QColor(ACTIVE_TEXT_COLOR));
        painter->restore();
    }

    const QString badge = index.data(BADGE_ROLE).toString();
    QRect badge_rect;
    if (!badge.isEmpty()) {
        QFont small = opt.font;
        small.setPointSizeF(std::max(7.0, small.pointSizeF() - 1.0));
        const int width = QFontMetrics(small).horizontalAdvance(badge) + 8;
        badge_rect = QRect(opt.rect.right() - width, opt.rect.top(), width, opt.rect.height());
        QStyleOptionViewItem text_opt(opt);
        text_opt.rect.setRight(std::max(text_opt.rect.left() + 20, badge_rect.left() - 2));
        QStyledItemDelegate::paint(painter, text_opt, index);
        painter->save();
        painter->setFont(small);
        painter->setPen(active ? QColor(ACTIVE_TEXT_COLOR) : badge_color(badge));
        painter->drawText(badge_rect.adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, badge);
        painter->restore();
    } else {
        QStyledItemDelegate::paint(painter, opt, index);
    }

    if (selected && !active) {
        const QRect frame = selection_frame(opt.rect, QFontMetrics(opt.font), opt.text);
        painter->save();
        painter->setPen(QPen(QColor(SELECTION_FRAME_COLOR), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(frame);
        painter->restore();
    }
}

}  // namespace orrery::ui::tree
