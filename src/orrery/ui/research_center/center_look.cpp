#include "orrery/ui/research_center/center_look.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QTextDocument>
#include <QTableWidgetItem>

#include "orrery/market/products.h"
#include "orrery/support/naive_time.h"
#include "orrery/support/pytext.h"

namespace orrery::ui::research_center {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }
QString grouped(int64_t n) { return q(support::py_format_grouped_int(n)); }

// " · 研究段" / " · 近3年" tags of a book, empty for the uncut segment and all history.
QString segment_tag(const std::string& segment) {
    return segment == research::全量 ? QString() : QStringLiteral(" · ") + q(segment) + QStringLiteral("段");
}
QString window_tag(std::optional<double> years) {
    return years ? QStringLiteral(" · 近") + window_name(years) : QString();
}

}  // namespace

const std::vector<std::optional<double>>& window_choices() {
    static const std::vector<std::optional<double>> choices = {
        std::nullopt, 0.5, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 15.0, 20.0};
    return choices;
}

QColor score_colour(double score) {
    if (score >= 3.0) return QColor(QStringLiteral("#5e2420"));
    if (score >= 1.5) return QColor(QStringLiteral("#47201c"));
    if (score >= 0.3) return QColor(QStringLiteral("#331d1a"));
    if (score > -0.3) return QColor(QStringLiteral("#1b2530"));
    if (score > -1.5) return QColor(QStringLiteral("#17402a"));
    return QColor(QStringLiteral("#1c5a34"));
}

QString window_name(std::optional<double> years) {
    if (!years) return QStringLiteral("全部");
    if (*years == 0.5) return QStringLiteral("半年");
    return q(support::py_format_general(*years, 6)) + QStringLiteral("年");
}

QString symbol_label(const std::string& symbol) {
    const std::string name = market::symbol_short_name(symbol);
    return q(name.empty() ? symbol : name);
}

QString book_name(const std::string& period, int64_t slippage, const std::string& segment,
                  std::optional<double> years) {
    return q(market::period_short_name(period)) + QStringLiteral(" · 滑点") + QString::number(slippage) +
           QStringLiteral("跳") + segment_tag(segment) + window_tag(years);
}

QString plain_tooltip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString score_tooltip(const research::矩阵格& g) {
    const research::格子& c = *g.cell;
    const double score = g.分().value_or(0.0);
    const double divisor = std::max(c.最大回撤, research::回撤下限);
    QStringList lines;
    lines << QStringLiteral("分 ") + q(support::py_format_fixed(score, 2)) + QStringLiteral(" ＝ 收益") +
                 q(support::py_format_percent(c.收益率, 1, true)) + QStringLiteral(" ÷ 回撤") +
                 q(support::py_format_percent(divisor, 2)) + QStringLiteral(" × 直不直") +
                 q(support::py_format_fixed(c.稳定度, 2));
    if (g.是星()) lines << QStringLiteral("★ 又高又直又稳，而且样本够——全表最值得看的那一档（还没验收）");
    const std::string mark = g.验收标();
    if (!mark.empty()) {
        const Json& v = c.验收;
        auto text_of = [&](const char* key) {
            return v.is_object() && v.contains(key) && v[key].is_string() ? q(v[key].get<std::string>()) : QString();
        };
        auto number_of = [&](const char* key) -> QString {
            if (!v.is_object() || !v.contains(key) || v[key].is_null()) return QStringLiteral("0");
            return q(support::py_str_json(v[key]));
        };
        lines << q(mark) + QStringLiteral(" 验收：") + text_of("判定") + QStringLiteral("（") + number_of("过") +
                     QStringLiteral("/") + number_of("做过") + QStringLiteral(" 过）　") + text_of("时间");
    }
    if (g.不确定()) {
        lines << QStringLiteral("? 只有 ") + QString::number(c.笔数) +
                     QStringLiteral(" 笔，**这个数字别太当真**（不是说它差）");
    }
    lines << q(c.版本) + QStringLiteral("　") + q(c.摘要()) + QStringLiteral("　") + q(c.跑的时间);
    return lines.join(QLatin1Char('\n'));
}

QTableWidgetItem* make_cell_item(const research::矩阵格& g, int col) {
    auto* item = new QTableWidgetItem(q(g.显示文本()));
    item->setTextAlignment(Qt::AlignCenter);
    item->setData(ROLE_STRATEGY_ID, q(g.策略id));
    item->setData(ROLE_SYMBOL, q(g.品种));
    item->setData(ROLE_SLASH, g.画斜杠());
    auto paint = [&](const char* bg, const char* fg, const QString& tip) {
        item->setBackground(QColor(QString::fromLatin1(bg)));
        if (fg != nullptr) item->setForeground(QColor(QString::fromLatin1(fg)));
        item->setToolTip(plain_tooltip(tip));
        return item;
    };
    if (g.画斜杠()) {
        const QString note = q(g.cell->备注);
        return paint(MARKED_BG, nullptr,
                     QStringLiteral("标记为不用试：") + (note.isEmpty() ? QStringLiteral("人已判断过") : note));
    }
    if (g.是空格()) return paint(col % 2 == 1 ? ODD_COL_BG : EVEN_COL_BG, BLANK_FG, QStringLiteral("还没试过——这是待办"));
    const research::格子& c = *g.cell;
    if (c.状态 == research::跑失败) return paint(FAILED_BG, nullptr, QStringLiteral("跑失败：") + q(c.备注));
    if (g.爆了()) {
        return paint(BLOWN_BG, "#ff9a90",
                     QStringLiteral("【爆】最大回撤 ") + q(support::py_format_percent(c.最大回撤, 0)) +
                         QStringLiteral("——本金基本亏光、早被强平，\n后面那 ") +
                         q(support::py_format_percent(c.收益率, 0, true)) + QStringLiteral(" 的收益是幻觉。\n") +
                         q(c.摘要()));
    }
    const QString tip = score_tooltip(g);
    if (g.验收标() == "✓") return paint(VERIFIED_BG, "#b8f0cf", tip);
    if (g.是星()) return paint(STAR_BG, "#ffe9a3", tip);
    item->setBackground(score_colour(g.分().value_or(0.0)));
    if (g.不确定()) item->setForeground(QColor(QStringLiteral("#93a3ad")));
    item->setToolTip(plain_tooltip(tip));
    return item;
}

QString status_line(const std::string& period, int64_t slippage, const std::string& segment,
                    std::optional<double> years, const research::统计数& s, const QString& other_hint) {
    QString text = book_name(period, slippage, segment, years) + QStringLiteral("　│　共 ") + grouped(s.总格子) +
                   QStringLiteral(" 格　已试 ") + grouped(s.已试) + QStringLiteral("　空格 ") + grouped(s.空格) +
                   QStringLiteral("　跑过 ") + grouped(s.跑过) + QStringLiteral("　赚钱 ") + grouped(s.赚钱的);
    if (s.跑失败 != 0) text += QStringLiteral("　跑失败 ") + grouped(s.跑失败);
    if (s.已试 == 0 && !other_hint.isEmpty()) text += QStringLiteral("　│　这本账还没跑过；") + other_hint;
    return text;
}

QString hover_statistics(const std::string& period, int64_t slippage, const std::string& segment,
                         std::optional<double> years, const research::统计数& s) {
    return QStringLiteral("【") + book_name(period, slippage, segment, years) + QStringLiteral("】\n共 ") +
           grouped(s.总格子) + QStringLiteral(" 格　已试 ") + grouped(s.已试) + QStringLiteral("　空格 ") +
           grouped(s.空格) + QStringLiteral("\n跑过 ") + grouped(s.跑过) + QStringLiteral("　不用试 ") +
           grouped(s.不用试) + QStringLiteral("　跑失败 ") + grouped(s.跑失败) + QStringLiteral("　赚钱 ") +
           grouped(s.赚钱的);
}

QString other_window_hint(const std::map<std::optional<double>, int64_t>& counts, std::optional<double> shown) {
    const std::optional<double> own = research::归一年限(shown);
    const std::pair<const std::optional<double>, int64_t>* best = nullptr;
    for (const auto& entry : counts) {
        if (entry.first == own || entry.second <= 0) continue;
        if (best == nullptr || entry.second > best->second) best = &entry;
    }
    if (best == nullptr) return {};
    const QString name = best->first ? q(support::py_format_general(*best->first, 6)) + QStringLiteral("年")
                                     : QStringLiteral("全部");
    return QStringLiteral("「") + name + QStringLiteral("」账里有 ") + grouped(best->second) + QStringLiteral(" 格成绩");
}

QString range_tooltip(const std::optional<std::pair<std::string, std::string>>& bounds, std::optional<double> years,
                      const QString& hover_stats) {
    if (!bounds || bounds->first.empty() || bounds->second.empty()) {
        return QStringLiteral("这一档实际考哪段行情：暂时查不到库存范围");
    }
    const std::string& first = bounds->first;
    const std::string& last = bounds->second;
    const support::NaiveTime last_day = support::NaiveTime::parse_date(last);
    const support::NaiveTime first_day = support::NaiveTime::parse_date(first);
    std::string start = first;
    if (years && last_day.valid()) {
        const auto days = static_cast<int64_t>(support::py_round(*years * 365.25));
        const std::string counted = last_day.add_days(-days).date_string();
        start = std::max(counted, first);
    }
    QStringList lines;
    QString head = QStringLiteral("这一档实际考的行情：") + q(start) + QStringLiteral(" → ") + q(last);
    const support::NaiveTime start_day = support::NaiveTime::parse_date(start);
    if (start_day.valid() && last_day.valid() && first_day.valid()) {
        const double span =
            static_cast<double>((last_day.nanos() - start_day.nanos()) / support::NaiveTime::kNanosPerDay) / 365.25;
        head += QStringLiteral("（约") + q(support::py_format_fixed(span, 1)) + QStringLiteral("年）");
        lines << head;
        if (years && span < *years - 0.1) {
            lines << QStringLiteral("库里这个周期的数据一共就这么长，选") + window_name(years) + QStringLiteral("也只能考") +
                         q(support::py_format_fixed(span, 1)) + QStringLiteral("年");
        }
    } else {
        lines << head;
    }
    lines << QStringLiteral("各品种以自己的上市日为准，新品种数据短属正常");
    if (!hover_stats.isEmpty()) lines << QString() << hover_stats;
    return lines.join(QLatin1Char('\n'));
}

QString progress_format(const QString& range, int i, int n, const std::string& symbol) {
    return range + QStringLiteral("：") + QString::number(i) + QStringLiteral("/") + QString::number(n) +
           QStringLiteral("（%p%）　正在跑 ") + symbol_label(symbol);
}

QString run_done_text(const QString& range, const research::跑批结果& result, const std::string& period,
                      int64_t slippage, const std::string& segment, std::optional<double> years) {
    return range + QStringLiteral("：") + q(result.摘要()) + QStringLiteral("\n已记进【") +
           book_name(period, slippage, segment, years) + QStringLiteral("】这本账。");
}

QString verify_done_text(const research::验收计数& s) {
    QString text = QStringLiteral("验了 ") + QString::number(s.已验) + QStringLiteral(" 格");
    if (s.被取消) text += QStringLiteral("（中途停了）");
    text += QStringLiteral("：") + QString::number(s.干净) + QStringLiteral(" 个经得起拆、") + QString::number(s.有疑点) +
            QStringLiteral(" 个有疑点");
    if (s.跳过 != 0) text += QStringLiteral("、") + QString::number(s.跳过) + QStringLiteral(" 个没验成");
    return text + QStringLiteral("。矩阵里 ✓＝没疑点，⚠＝有疑点，点格子看详情。");
}

void SlashDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    if (!index.data(ROLE_SLASH).toBool()) return;
    painter->save();
    QPen pen(QColor(QStringLiteral("#6c7480")));
    pen.setWidth(1);
    painter->setPen(pen);
    const QRect r = option.rect.adjusted(3, 3, -3, -3);
    painter->drawLine(r.topLeft(), r.bottomRight());
    painter->restore();
}

}  // namespace orrery::ui::research_center
