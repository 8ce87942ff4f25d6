#include "orrery/ui/combat_review/review_cells.h"

#include <limits>

#include "orrery/support/pytext.h"
#include "orrery/ui/combat_review/table_cells.h"

namespace orrery::ui::combat_review {

bool unreliable(const combat::ReviewResult& review) {
    if (!review.real.anomalies.empty()) return true;
    return review.theory.has_value() && review.pair_rate() < combat::PAIR_RATE_MID;
}

double deviation_value(const combat::ReviewResult& review) {
    const double difference = review.real_pnl() - review.theory_pnl();
    return review.nominal > 0 ? difference / review.nominal * 100.0 : difference;
}

QString deviation_text(const combat::ReviewResult& review) {
    if (review.nominal > 0) return QString::fromStdString(support::py_format_fixed(deviation_value(review), 1, true)) + "pp";
    return money(deviation_value(review));
}

ReviewCell real_cell(const combat::ReviewResult& review) {
    const double pnl = review.real_pnl();
    ReviewCell cell{money(pnl), pnl >= 0 ? COLOR_WIN() : COLOR_LOSS(), std::nullopt, QString(), pnl};
    if (unreliable(review)) {
        cell.text = QStringLiteral("⚠") + cell.text;
        cell.foreground = COLOR_WARN();
        cell.tooltip = QStringLiteral("配对率过低/记账异常：结论不可用（详见右侧详情），数字含历史串户或多手怪账");
    }
    return cell;
}

ReviewCell theory_cell(const combat::ReviewResult& review) {
    if (!review.theory) return {QStringLiteral("重放失败"), COLOR_WARN(), std::nullopt, QString(), std::nullopt};
    return {money(review.theory_pnl()), COLOR_MUTED(), std::nullopt, QString(), review.theory_pnl()};
}

ReviewCell deviation_cell(const combat::ReviewResult& review) {
    if (!review.theory) return {QStringLiteral("—"), QColor(), std::nullopt, QString(), std::nullopt};
    if (unreliable(review)) {
        return {QStringLiteral("不可信"), COLOR_WARN(), std::nullopt, QStringLiteral("配对率过低/记账异常，偏离结论不可用"),
                std::nullopt};
    }
    const QString figure = deviation_text(review);
    const double value = deviation_value(review);
    if (review.verdict == "高") return {figure + QStringLiteral(" 吻合"), COLOR_MUTED(), std::nullopt, QString(), value};
    if (review.verdict == "中") return {figure + QStringLiteral(" 偏离"), COLOR_WARN(), std::nullopt, QString(), value};
    if (review.verdict == "无数据") return {QStringLiteral("—"), COLOR_MUTED(), std::nullopt, QString(), std::nullopt};
    return {figure + QStringLiteral(" 劈叉"), QColor(0xff, 0xb3, 0xb3), QColor(0x4d, 0x2b, 0x2b), QString(), value};
}

}  // namespace orrery::ui::combat_review
