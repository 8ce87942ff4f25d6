#include "orrery/ui/research_center/detail_texts.h"

#include <QRegularExpression>
#include <QStringList>

#include "orrery/support/pytext.h"

namespace orrery::ui::research_center {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }
QString esc(const std::string& text) { return q(html_escape(text)); }

constexpr const char* PROFIT = "#e07a70";
constexpr const char* LOSS = "#6fbf8f";

QString kv(const QString& k, const QString& v, const char* colour = "#dfe6ec") {
    return QStringLiteral("<td style='padding:3px 6px 3px 0;'><span style='color:#8b98a5;'>") + k +
           QStringLiteral("</span><span style='color:") + QString::fromLatin1(colour) + QStringLiteral(";'>　") + v +
           QStringLiteral("</span></td>");
}

}  // namespace

QString perf_html(const std::optional<research::格子>& cell, std::optional<double> score) {
    QString html = QStringLiteral("<div style='font-size:13px;line-height:1.75;'>");
    if (!cell) return html + QStringLiteral("<span style='color:#7ab8ff;'>空格 —— 这一格还没试过。</span></div>");
    const research::格子& c = *cell;
    if (c.状态 == research::不用试) {
        return html + QStringLiteral("<span style='color:#8b98a5;'>标记为不用试：") +
               (c.备注.empty() ? QStringLiteral("人已判断过") : esc(c.备注)) + QStringLiteral("</span></div>");
    }
    if (c.状态 == research::跑失败) {
        return html + QStringLiteral("<span style='color:#e07a70;'>跑失败：") + esc(c.备注) +
               QStringLiteral("</span></div>");
    }
    const char* earn = c.收益率 >= 0 ? PROFIT : LOSS;
    const bool has_ratio = c.最大回撤 > 1e-9;
    const double ratio = has_ratio ? c.收益率 / c.最大回撤 : 0.0;
    const QString sample = c.笔数 >= 30 ? QStringLiteral("（样本充足）")
                                        : QStringLiteral("（<b style='color:#e0b070;'>样本偏少，别当真</b>）");
    const QString window = c.年限 && *c.年限 != 0.0
                               ? QStringLiteral("最近 ") + q(support::py_format_general(*c.年限, 12)) + QStringLiteral(" 年")
                               : QStringLiteral("全部数据");
    const QString span = !c.数据起点.empty() && !c.数据终点.empty()
                             ? esc(c.数据起点) + QStringLiteral(" → ") + esc(c.数据终点)
                             : QString();
    const double total = c.收益率 * 500000.0;
    const bool has_per = c.笔数 != 0;
    const double per = has_per ? total / static_cast<double>(c.笔数) : 0.0;
    const char* money = total >= 0 ? PROFIT : LOSS;
    const char* per_colour = per >= 0 ? PROFIT : LOSS;
    auto row = [](const QString& left, const QString& right) { return QStringLiteral("<tr>") + left + right + QStringLiteral("</tr>"); };
    html += QStringLiteral("<table width='100%' cellspacing='0' cellpadding='0'>");
    html += row(kv(QStringLiteral("收益率"), q(support::py_format_percent(c.收益率, 1, true)), earn),
                kv(QStringLiteral("最大回撤"), q(support::py_format_percent(c.最大回撤, 1)), "#e0b070"));
    html += row(kv(QStringLiteral("总盈亏"), q(support::py_format_grouped(total, 0, true)) + QStringLiteral(" 元（本金50万·1手）"), money),
                kv(QStringLiteral("平均每笔"),
                   has_per ? q(support::py_format_grouped(per, 0, true)) + QStringLiteral(" 元") : QStringLiteral("—"),
                   per_colour));
    html += row(kv(QStringLiteral("收益回撤比"), has_ratio ? q(support::py_format_fixed(ratio, 2)) : QStringLiteral("—")),
                kv(QStringLiteral("胜率"), q(support::py_format_percent(c.胜率, 0))));
    html += row(kv(QStringLiteral("矩阵分"), score ? q(support::py_format_fixed(*score, 2)) : QStringLiteral("—")),
                kv(QStringLiteral("直不直"), c.稳定度 != 0.0 ? q(support::py_format_fixed(c.稳定度, 2)) +
                                                                  QStringLiteral("（越近1曲线越直）")
                                                            : QStringLiteral("—")));
    html += row(kv(QStringLiteral("成交笔数"), QString::number(c.笔数) + sample), kv(QStringLiteral("版本"), esc(c.版本)));
    html += row(kv(QStringLiteral("回测区间"), window + (span.isEmpty() ? QString() : QStringLiteral("（") + span + QStringLiteral("）")),
                   "#8b98a5"),
                kv(QStringLiteral("跑的时间"), c.跑的时间.empty() ? QStringLiteral("—") : esc(c.跑的时间), "#8b98a5"));
    html += QStringLiteral("</table>");
    if (c.滑点 == 0) {
        html += QStringLiteral("<div style='margin-top:7px;color:#8b98a5;font-size:11px;'>★ 这格是 <b style='color:#e0862c;'>0 "
                               "跳滑点</b>（理想价成交）跑出来的——真下单还要磨掉一层。切到 1/2 跳账看看它扛不扛得住。</div>");
    } else {
        html += QStringLiteral("<div style='margin-top:7px;color:#8b98a5;font-size:11px;'>滑点口径：每笔按 买贵") +
                QString::number(c.滑点) + QStringLiteral("跳/卖便宜") + QString::number(c.滑点) +
                QStringLiteral("跳 扣过成本。</div>");
    }
    return html;
}

QString verify_html(const research::验收单& sheet) {
    const int doubts = sheet.悬着();
    const char* head = doubts == 0 ? "#6fbf8f" : doubts <= 2 ? "#e0b070" : "#e07a70";
    QString html = QStringLiteral("<div style='font-size:14px;'><b style='color:") + QString::fromLatin1(head) +
                   QStringLiteral(";'>") + esc(sheet.判定()) + QStringLiteral("</b><span style='color:#8b98a5;'>　（") +
                   QString::number(sheet.过了()) + QStringLiteral("/") + QString::number(sheet.做过的()) +
                   QStringLiteral(" 过）</span></div>");
    for (const research::拆台题& t : sheet.题们) {
        const char* icon = t.结果 == research::过 ? "#6fbf8f" : t.结果 == research::悬 ? "#e0b070" : "#66727d";
        html += QStringLiteral("<div style='margin-top:6px;'><span style='color:") + QString::fromLatin1(icon) +
                QStringLiteral(";'>") + q(t.图标()) + QStringLiteral("</span> <b style='color:#cfe0ec;'>") + esc(t.题) +
                QStringLiteral("</b></div><div style='color:#98a6b3;margin-left:15px;'>") + esc(t.结论) +
                QStringLiteral("</div>");
    }
    return html + QStringLiteral("<div style='margin-top:9px;color:#8b98a5;font-size:11px;'>★ 验收过了 <b>不等于</b> "
                                 "能上：你从上万格里挑出几十格来验收，**这本身又是一次大规模筛选**。上不上，你拍板。</div>");
}

QString note_html(const std::string& note) {
    const QString text = q(note);
    if (text.trimmed().isEmpty()) return QStringLiteral("<span style='color:#8b98a5;'>这个策略还没写说明。</span>");
    static const QRegularExpression breaks(
        QStringLiteral("\\r\\n|[\\n\\r\\x0b\\x0c\\x1c\\x1d\\x1e\\x{0085}\\x{2028}\\x{2029}]"));
    static const QRegularExpression heading(QStringLiteral("【(.+?)】"));
    QString body;
    for (const QString& raw : text.split(breaks)) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        QString escaped = q(html_escape(line.toStdString()));
        escaped.replace(heading, QStringLiteral("</div><div style='color:#7fd7ff;font-weight:bold;margin:8px 0 3px 0;'>"
                                                "【\\1】</div><div>"));
        body += QStringLiteral("<div style='margin:2px 0;'>") + escaped + QStringLiteral("</div>");
    }
    return QStringLiteral("<div style='line-height:1.8;'><div>") + body + QStringLiteral("</div></div>");
}

QString record_html(const ai::tools::病历& record) {
    QString html = QStringLiteral("<span style='color:#8b98a5;'>共 ") + QString::number(record.总笔数) +
                   QStringLiteral(" 笔</span><br>");
    for (const ai::tools::诊断项& item : record.诊断) {
        html += QStringLiteral("<div><b style='color:#7fd7ff;'>") + esc(item.维度) +
                QStringLiteral("</b>：<span style='color:#dfe6ec;'>") + esc(item.结论) + QStringLiteral("</span></div>");
        html += QStringLiteral("<div style='color:#e0b070;margin-bottom:4px;'>　→ 深挖方向：") + esc(item.深挖方向) +
                QStringLiteral("</div>");
    }
    if (record.诊断.empty()) html += QStringLiteral("<span style='color:#8b98a5;'>没长出诊断项（笔数太少？）</span>");
    return html;
}

}  // namespace orrery::ui::research_center
