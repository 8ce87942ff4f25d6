#include "orrery/ui/batch/row_progress_delegate.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

namespace orrery::ui::batch {

std::optional<int> RowProgressDelegate::percent_of(const QVariant& data) {
    if (!data.isValid() || data.isNull()) return 0;
    double value = 0.0;
    if (data.typeId() == QMetaType::QString) {
        const QString text = data.toString().trimmed();
        if (text.isEmpty()) return 0;
        bool ok = false;
        value = text.toDouble(&ok);
        if (!ok) return std::nullopt;
    } else {
        bool ok = false;
        value = data.toDouble(&ok);
        if (!ok) return std::nullopt;
    }
    if (!std::isfinite(value)) return std::nullopt;
    value = std::trunc(value);
    return static_cast<int>(std::clamp(value, 0.0, 100.0));
}

int RowProgressDelegate::fill_width(int track_width, int pct) {
    if (pct <= 0) return 0;
    const long long whole = static_cast<long long>(track_width) * pct / 100;
    return static_cast<int>(std::max<long long>(4, whole));
}

void RowProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const std::optional<int> pct = percent_of(index.data(Qt::UserRole));
    if (!pct) return;
    const QRect r = option.rect.adjusted(2, 4, -2, -4);
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(QColor("#141c22"));
    painter->drawRoundedRect(r, 3, 3);
    if (*pct > 0) {
        painter->setBrush(QColor("#125d96"));
        painter->drawRoundedRect(QRect(r.left(), r.top(), fill_width(r.width(), *pct), r.height()), 3, 3);
    }
    painter->setPen(QColor("#dce7ee"));
    painter->drawText(option.rect, Qt::AlignCenter, QString::number(*pct) + QLatin1Char('%'));
    painter->restore();
}

}  // namespace orrery::ui::batch
