#include "orrery/ui/research_center/center_look.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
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

namespace {

// A matrix cell's item. A scored cell's tooltip is the costliest text of the cell and is rarely
// read, so it is written from the kept cell when asked for; an explicitly set tooltip wins.
class CellItem : public QTableWidgetItem {
public:
    CellItem(const QString& text, std::shared_ptr<const research::矩阵格> scored)
        : QTableWidgetItem(text, QTableWidgetItem::UserType + 1), scored_(std::move(scored)) {}

    QVariant data(int role) const override {
        QVariant value = QTableWidgetItem::data(role);
        if (role == Qt::ToolTipRole && scored_ && !value.isValid()) return plain_tooltip(score_tooltip(*scored_));
        return value;
    }
    QTableWidgetItem* clone() const override { return new CellItem(*this); }

private:
    std::shared_ptr<const research::矩阵格> scored_;
};

}  // namespace

QTableWidgetItem* make_cell_item(const research::矩阵格& cell, int col) {
    return make_cell_item(std::make_shared<const research::矩阵格>(cell), col, q(cell.策略id), q(cell.品种));
}

QTableWidgetItem* make_cell_item(std::shared_ptr<const research::矩阵格> cell, int col, const QString& id,
                                 const QString& symbol) {
    const research::矩阵格& g = *cell;
    const bool slash = g.画斜杠();
    const bool blank = g.是空格();
    // Only a cell that is run and neither failed nor blown up carries the score tooltip.
    const bool scored = !slash && !blank && g.cell->状态 != research::跑失败 && !g.爆了();
    auto* item = new CellItem(q(g.显示文本()), scored ? std::move(cell) : nullptr);
    item->setTextAlignment(Qt::AlignCenter);
    item->setData(ROLE_STRATEGY_ID, id);
    item->setData(ROLE_SYMBOL, symbol);
    item->setData(ROLE_SLASH, slash);
    auto paint = [&](const char* bg, const char* fg, const QString& tip) {
        item->setBackground(QColor(QString::fromLatin1(bg)));
        if (fg != nullptr) item->setForeground(QColor(QString::fromLatin1(fg)));
        item->setToolTip(plain_tooltip(tip));
        return item;
    };
    if (slash) {
        const QString note = q(g.cell->备注);
        return paint(MARKED_BG, nullptr,
                     QStringLiteral("标记为不用试：") + (note.isEmpty() ? QStringLiteral("人已判断过") : note));
    }
    if (blank) return paint(col % 2 == 1 ? ODD_COL_BG : EVEN_COL_BG, BLANK_FG, QStringLiteral("还没试过——这是待办"));
    const research::格子& c = *g.cell;
    if (c.状态 == research::跑失败) return paint(FAILED_BG, nullptr, QStringLiteral("跑失败：") + q(c.备注));
    if (g.爆了()) {
        return paint(BLOWN_BG, "#ff9a90",
                     QStringLiteral("【爆】最大回撤 ") + q(support::py_format_percent(c.最大回撤, 0)) +
                         QStringLiteral("——本金基本亏光、早被强平，\n后面那 ") +
                         q(support::py_format_percent(c.收益率, 0, true)) + QStringLiteral(" 的收益是幻觉。\n") +
                         q(c.摘要()));
    }
    if (g.验收标() == "✓") {
        item->setBackground(QColor(QString::fromLatin1(VERIFIED_BG)));
        item->setForeground(QColor(QStringLiteral("#b8f0cf")));
        return item;
    }
    if (g.是星()) {
        item->setBackground(QColor(QString::fromLatin1(STAR_BG)));
        item->setForeground(QColor(QStringLiteral("#ffe9a3")));
        return item;
    }
    item->setBackground(score_colour(g.分().value_or(0.0)));
    if (g.不确定()) item->setForeground(QColor(QStringLiteral("#93a3ad")));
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

namespace {

void draw_slash(QPainter* painter, const QRect& rect) {
    painter->save();
    QPen pen(QColor(QStringLiteral("#6c7480")));
    pen.setWidth(1);
    painter->setPen(pen);
    const QRect r = rect.adjusted(3, 3, -3, -3);
    painter->drawLine(r.topLeft(), r.bottomRight());
    painter->restore();
}

// Everything a plain cell's pixels depend on besides the view's font and style.
struct CellLook {
    QString text;
    QRgb background = 0;
    QRgb text_colour = 0;
    int alignment = 0;
    int features = 0;
    int state = 0;
    int position = 0;
    int direction = 0;
    int elide = 0;
    int hints = 0;
    QSize size;
    int ratio = 1;
    bool slash = false;
    bool operator==(const CellLook&) const = default;
};

size_t qHash(const CellLook& k, size_t seed = 0) {
    return qHashMulti(seed, k.text, k.background, k.text_colour, k.alignment, k.features, k.state, k.position,
                      k.direction, k.elide, k.hints, k.size.width(), k.size.height(), k.ratio, k.slash);
}

constexpr int kMaxCachedLooks = 4096;

}  // namespace

struct SlashDelegate::Cache {
    QFont font;
    const QStyle* style = nullptr;
    QHash<CellLook, QPixmap> looks;
};

SlashDelegate::SlashDelegate(QObject* parent) : QStyledItemDelegate(parent), cache_(std::make_unique<Cache>()) {
    if (auto* view = qobject_cast<QWidget*>(parent)) view->installEventFilter(this);
}

SlashDelegate::~SlashDelegate() = default;

int SlashDelegate::cached_looks() const { return static_cast<int>(cache_->looks.size()); }

bool SlashDelegate::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::FontChange:
        cache_->looks.clear();
        break;
    default:
        break;
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

void SlashDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const bool slash = index.data(ROLE_SLASH).toBool();
    if (paint_cached(painter, opt, slash)) return;
    const QWidget* widget = opt.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    if (slash) draw_slash(painter, option.rect);
}

bool SlashDelegate::paint_cached(QPainter* painter, const QStyleOptionViewItem& opt, bool slash) const {
    // Only what a copied pixmap reproduces pixel for pixel.
    constexpr auto special = QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver |
                             QStyle::State_Editing;
    if ((opt.state & special) != 0) return false;
    if ((opt.features & (QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration)) != 0) {
        return false;
    }
    if (opt.backgroundBrush.style() != Qt::SolidPattern || opt.backgroundBrush.color().alpha() != 255) return false;
    if (opt.rect.isEmpty() || opt.rect.width() > 512 || opt.rect.height() > 128) return false;
    const QTransform& t = painter->transform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy())) {
        return false;
    }
    if (painter->opacity() != 1.0 || painter->compositionMode() != QPainter::CompositionMode_SourceOver) return false;
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatio() : 1.0;
    if (ratio < 1.0 || ratio != std::floor(ratio) || ratio > 4.0) return false;

    const QWidget* widget = opt.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    if (style != cache_->style || opt.font != cache_->font) {
        cache_->looks.clear();
        cache_->style = style;
        cache_->font = opt.font;
    }
    QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) != 0 ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && (opt.state & QStyle::State_Active) == 0) group = QPalette::Inactive;
    CellLook look;
    look.text = opt.text;
    look.background = opt.backgroundBrush.color().rgba();
    look.text_colour = opt.palette.color(group, QPalette::Text).rgba();
    look.alignment = static_cast<int>(opt.displayAlignment);
    look.features = static_cast<int>(opt.features);
    look.state = static_cast<int>(opt.state & (QStyle::State_Enabled | QStyle::State_Active));
    look.position = static_cast<int>(opt.viewItemPosition);
    look.direction = static_cast<int>(opt.direction);
    look.elide = static_cast<int>(opt.textElideMode);
    look.hints = static_cast<int>(painter->renderHints());
    look.size = opt.rect.size();
    look.ratio = static_cast<int>(ratio);
    look.slash = slash;

    auto it = cache_->looks.constFind(look);
    if (it == cache_->looks.constEnd()) {
        if (cache_->looks.size() >= kMaxCachedLooks) cache_->looks.clear();
        QPixmap pixmap(opt.rect.size() * look.ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(opt.backgroundBrush.color());
        QPainter p(&pixmap);
        p.setRenderHints(painter->renderHints());
        p.setFont(painter->font());
        p.setPen(painter->pen());
        p.setBrush(painter->brush());
        p.setLayoutDirection(painter->layoutDirection());
        QStyleOptionViewItem local(opt);
        local.rect = QRect(QPoint(0, 0), opt.rect.size());
        style->drawControl(QStyle::CE_ItemViewItem, &local, &p, widget);
        if (slash) draw_slash(&p, local.rect);
        p.end();
        it = cache_->looks.insert(look, pixmap);
    }
    painter->drawPixmap(opt.rect.topLeft(), *it);
    return true;
}

}  // namespace orrery::ui::research_center
