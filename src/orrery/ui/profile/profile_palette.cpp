#include "orrery/ui/profile/profile_palette.h"

namespace orrery::ui::profile {

const char* pct_color(double v) { return v >= 0 ? RED : GREEN; }

ChipTone chip_tone(const QString& text) {
    if (text.contains(QStringLiteral("顺势"))) return {QStringLiteral("#a8503f"), QStringLiteral("#ff8f6e")};
    if (text.contains(QStringLiteral("逆势"))) return {QStringLiteral("#2a5c8a"), QStringLiteral("#7db6ef")};
    if (text.startsWith('V') || text.contains(QStringLiteral("实盘")))
        return {QStringLiteral("#2e7d5b"), QStringLiteral("#54d99a")};
    return {QString::fromLatin1(LINE), QString::fromLatin1(SOFT)};
}

QLabel* make_chip(const QString& text) {
    auto* chip = new QLabel(text);
    chip->setTextFormat(Qt::PlainText);
    const ChipTone tone = chip_tone(text);
    chip->setStyleSheet(QStringLiteral("padding:2px 8px;border-radius:5px;font-size:11px;border:1px solid ") + tone.border +
                        QStringLiteral(";background:#0c141a;color:") + tone.text + QStringLiteral(";"));
    return chip;
}

}  // namespace orrery::ui::profile
