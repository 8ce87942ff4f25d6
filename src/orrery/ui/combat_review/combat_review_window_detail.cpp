// The detail panel of the selected segment and the overlay of the checked segments.
#include <QLabel>
#include <QTableWidget>

#include "orrery/support/pytext.h"
#include "orrery/ui/combat_review/combat_review_window.h"
#include "orrery/ui/combat_review/compare_chart.h"
#include "orrery/ui/combat_review/overlay_chart.h"
#include "orrery/ui/combat_review/table_cells.h"

namespace orrery::ui::combat_review {
namespace {

struct ChipStyle {
    const char* style;
    const char* text;
};

ChipStyle chip_style(const std::string& verdict) {
    if (verdict == "高") return {"background:#2c4d3c; color:#8fe0b5;", "回测可信度：高"};
    if (verdict == "中") return {"background:#4d3f22; color:#ecc57c;", "回测可信度：中"};
    if (verdict == "无数据") return {"background:#1b2530; color:#8b98a5;", "无数据"};
    return {"background:#4d2b2b; color:#ffb3b3;", "回测可信度：低"};
}

std::pair<QString, QColor> side_label(const std::string& side, const std::string& kind) {
    if (side == "BUY" && kind == "open") return {QStringLiteral("开多 ▲"), COLOR_WIN()};
    if (side == "SELL" && kind == "open") return {QStringLiteral("开空 ▼"), COLOR_LOSS()};
    if (side == "SELL" && kind == "close") return {QStringLiteral("平多 ○"), COLOR_MUTED()};
    if (side == "BUY" && kind == "close") return {QStringLiteral("平空 ○"), COLOR_MUTED()};
    return {QString::fromStdString(side + "/" + kind), COLOR_MUTED()};
}

std::optional<QColor> row_background(const std::string& flag) {
    if (flag == "miss") return QColor(0x38, 0x19, 0x1c);
    if (flag == "slip") return QColor(0x30, 0x28, 0x1a);
    if (flag == "dir") return QColor(0x3a, 0x1f, 0x3a);
    return std::nullopt;
}

QString kpi(const QString& name, const QString& value, const QString& color = QStringLiteral("#dfe6ec")) {
    return QStringLiteral("<span style=\"color:#6c7480; font-size:11px;\">%1</span> "
                          "<span style=\"color:%2; font-size:14px;\">%3</span>\u3000\u3000")
        .arg(name, color, value);
}

QString general(double value) { return QString::fromStdString(support::py_format_general(value)); }

QString text_of(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

void CombatReviewWindow::render_detail() {
    const combat::CombatSegment* segment = nullptr;
    for (const combat::CombatSegment& s : segments_) {
        if (selected_key_ && s.task_key == *selected_key_) {
            segment = &s;
            break;
        }
    }
    if (segment == nullptr) return;
    detail_title_->setText(text_of(segment->strategy_name.empty() ? segment->strategy_id : segment->strategy_name) +
                           QStringLiteral(" · ") + text_of(segment->symbol_display()) + QStringLiteral(" · ") +
                           text_of(segment->period_display()));
    detail_range_->setText(text_of(segment->first_fill.substr(0, 10)) + QStringLiteral(" ~ ") +
                           text_of(segment->last_fill.substr(0, 10)) + QStringLiteral(" · ") +
                           (segment->running ? QStringLiteral("在跑") : QStringLiteral("已停")) + QStringLiteral(" · 成交") +
                           QString::number(segment->n_fills) + QStringLiteral("笔"));

    const auto found = reviews_.find(segment->task_key);
    if (found == reviews_.end()) {
        verdict_chip_->setText(QStringLiteral("计算中…"));
        verdict_chip_->setStyleSheet(QStringLiteral("color:#8b98a5; padding:2px 10px;"));
        kpi_row_->clear();
        verdict_reasons_->clear();
        chart_->set_data(nullptr, nullptr);
        pairs_table_->setRowCount(0);
        return;
    }
    const ReviewPtr& review = found->second;
    const ChipStyle chip = chip_style(review->verdict);
    verdict_chip_->setText(QString::fromUtf8(chip.text));
    verdict_chip_->setStyleSheet(QString::fromUtf8(chip.style) + QStringLiteral(" padding:2px 12px; border-radius:10px; font-size:12px;"));
    QStringList reasons;
    for (const std::string& reason : review->verdict_reasons) reasons << text_of(reason);
    verdict_reasons_->setText(reasons.join(QStringLiteral("；")));

    const double real_pnl = review->real_pnl();
    kpi_row_->setText(
        kpi(QStringLiteral("真实收益"), money(real_pnl) + QStringLiteral(" 元"), (real_pnl >= 0 ? COLOR_WIN() : COLOR_LOSS()).name()) +
        kpi(QStringLiteral("同期理论"),
            review->theory ? money(review->theory_pnl()) + QStringLiteral(" 元") : QStringLiteral("重放失败"),
            QStringLiteral("#8b98a5")) +
        kpi(QStringLiteral("配对"), QStringLiteral("%1/%2 笔").arg(review->matched).arg(review->n_theory_actions)) +
        kpi(QStringLiteral("方向一致"), QString::fromStdString(support::py_format_percent(review->dir_ok(), 0))) +
        kpi(QStringLiteral("平均滑点"), QString::fromStdString(support::py_format_fixed(review->avg_slip_ticks, 1)) + QStringLiteral(" 跳"),
            review->avg_slip_ticks > 2 ? QStringLiteral("#e8a33d") : QStringLiteral("#dfe6ec")) +
        kpi(QStringLiteral("最大回撤"),
            QString::fromStdString(support::py_format_grouped(review->real.max_drawdown(), 0)) + QStringLiteral(" 元")));

    // The curves are shared with the stored review, never copied.
    chart_->set_data(CompareChartModel::CurvePtr(review, &review->real),
                     review->theory ? CompareChartModel::CurvePtr(review, &*review->theory) : nullptr);

    pairs_table_->setRowCount(static_cast<int>(review->pairs.size()));
    for (int row = 0; row < static_cast<int>(review->pairs.size()); ++row) {
        const combat::PairRow& pair = review->pairs[static_cast<std::size_t>(row)];
        const bool filled = !pair.fill_time.empty();
        const auto [label, label_colour] = side_label(pair.side, pair.kind);
        auto cell = [](const QString& text, const QColor& colour = QColor()) {
            auto* item = new QTableWidgetItem(text);
            if (colour.isValid()) item->setForeground(colour);
            return item;
        };
        QTableWidgetItem* cells[7] = {
            cell(text_of(pair.theory_time), COLOR_MUTED()),
            cell(label, label_colour),
            cell(pair.theory_price != 0 ? general(pair.theory_price) : QStringLiteral("—")),
            cell(filled ? text_of(pair.fill_time) : QStringLiteral("—"), COLOR_MUTED()),
            cell(filled ? general(pair.fill_price) : QStringLiteral("—")),
            cell(filled && pair.theory_price != 0
                     ? QString::fromStdString(support::py_format_fixed(pair.slip_ticks, 0)) + QStringLiteral("跳")
                     : QStringLiteral("—")),
            cell(text_of(pair.note), COLOR_MUTED()),
        };
        const std::optional<QColor> background = row_background(pair.flag);
        for (int column = 0; column < 7; ++column) {
            if (background) cells[column]->setBackground(*background);
            pairs_table_->setItem(row, column, cells[column]);
        }
    }
}

void CombatReviewWindow::toggle_overlay() {
    overlay_panel_->setVisible(overlay_panel_->isHidden());
    if (!overlay_panel_->isHidden()) render_overlay();
}

void CombatReviewWindow::render_overlay() {
    std::vector<OverlaySeries> series;
    QStringList legend;
    std::size_t colour = 0;
    for (const combat::CombatSegment& segment : segments_) {
        const int row = row_of(segment.task_key);
        if (row < 0 || table_->item(row, COL_CHECK)->checkState() != Qt::Checked) continue;
        const QString name = text_of(segment.symbol_display());
        const auto found = reviews_.find(segment.task_key);
        if (found == reviews_.end() || found->second->real.equity.empty()) {
            legend << QStringLiteral("<span style=\"color:#6c7480\">%1（还没算完）</span>").arg(name);
            continue;
        }
        const ReviewPtr& review = found->second;
        if (!(review->nominal > 0)) {
            // Money cannot stand on a percent scale: such a segment is named, not drawn.
            legend << QStringLiteral("<span style=\"color:#6c7480\">%1（缺起点名义价值，未画）</span>").arg(name);
            continue;
        }
        const char* colour_text = OVERLAY_COLORS[colour++ % OVERLAY_COLORS.size()];
        series.push_back({name, std::shared_ptr<const combat::EquityCurve>(review, &review->real), review->nominal,
                          QColor(QString::fromLatin1(colour_text))});
        legend << QStringLiteral("<span style=\"color:%1\">──</span> %2 · %3（%4）")
                      .arg(QString::fromLatin1(colour_text), name, text_of(segment.period_display()),
                           segment.running ? QStringLiteral("在跑") : QStringLiteral("已停"));
    }
    overlay_chart_->set_series(std::move(series));
    overlay_legend_->setText(legend.join(QStringLiteral("\u3000")));
}

}  // namespace orrery::ui::combat_review
