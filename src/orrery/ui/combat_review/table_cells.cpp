#include "orrery/ui/combat_review/table_cells.h"

#include <cmath>

#include "orrery/support/pytext.h"

namespace orrery::ui::combat_review {

QColor COLOR_REAL() { return QColor(0x7f, 0xd7, 0xff); }
QColor COLOR_THEORY() { return QColor(0xe8, 0xa3, 0x3d); }
QColor COLOR_WIN() { return QColor(0xe0, 0x5a, 0x5a); }
QColor COLOR_LOSS() { return QColor(0x58, 0xc5, 0x8e); }
QColor COLOR_MUTED() { return QColor(0x8b, 0x98, 0xa5); }
QColor COLOR_GRID() { return QColor(0x14, 0x1d, 0x27); }
QColor COLOR_ZERO() { return QColor(0x26, 0x31, 0x3d); }
QColor COLOR_WARN() { return QColor(0xe8, 0xa3, 0x3d); }

QStringList HEADERS() {
    return {QString(), QString(), QStringLiteral("窗"), QStringLiteral("策略"), QStringLiteral("品种"),
            QStringLiteral("周期"), QStringLiteral("跑了多久"), QStringLiteral("笔数"), QStringLiteral("真实收益"),
            QStringLiteral("同期理论"), QStringLiteral("偏离"), QStringLiteral("近期曲线")};
}

bool SortItem::operator<(const QTableWidgetItem& other) const {
    const QVariant mine = data(ROLE_SORT);
    const QVariant theirs = other.data(ROLE_SORT);
    if (mine.isValid() && theirs.isValid()) {
        bool ok_mine = false;
        bool ok_theirs = false;
        const double a = mine.toDouble(&ok_mine);
        const double b = theirs.toDouble(&ok_theirs);
        if (ok_mine && ok_theirs) return a < b;
    }
    return text() < other.text();
}

QString money(double value) { return QString::fromStdString(support::py_format_grouped(value, 0, true)); }

QTableWidgetItem* money_item(double value) {
    auto* item = new QTableWidgetItem(money(value));
    item->setForeground(value >= 0 ? COLOR_WIN() : COLOR_LOSS());
    return item;
}

QTableWidgetItem* sort_item(const QString& text, std::optional<double> sort_value) {
    auto* item = new SortItem(text);
    if (sort_value && !std::isnan(*sort_value)) item->setData(SortItem::ROLE_SORT, *sort_value);
    return item;
}

}  // namespace orrery::ui::combat_review
