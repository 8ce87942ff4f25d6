#include "orrery/ui/profile/profile_panel.h"

#include <cmath>

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "orrery/backtest/strategy_profile.h"
#include "orrery/market/products.h"
#include "orrery/support/pytext.h"
#include "orrery/ui/profile/bars_widget.h"
#include "orrery/ui/profile/mini_curve.h"
#include "orrery/ui/profile/profile_palette.h"
#include "orrery/ui/profile/radar_widget.h"

namespace orrery::ui::profile {

namespace {

QString c(const char* color) { return QString::fromLatin1(color); }

QLabel* section_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("color:") + c(FAINT) +
                         QStringLiteral(";font-family:Consolas;font-size:11px;border-bottom:1px solid ") + c(LINE2) +
                         QStringLiteral(";padding:6px 0 4px;"));
    return label;
}

QString card_style() {
    return QStringLiteral("background:") + c(PANEL) + QStringLiteral(";border:1px solid ") + c(LINE2) +
           QStringLiteral(";border-radius:8px;");
}

QString seg_style() {
    return QStringLiteral(
        "QPushButton{background:#0a1016;border:1px solid #1a232b;color:#6f818d;font-family:Consolas;font-size:11px;"
        "padding:2px 0;border-radius:5px;}QPushButton:checked{background:#1a2430;color:#ffd60a;border-color:#3a4a55;}");
}

QString tile_value_style(const QString& color) {
    return QStringLiteral("color:") + color + QStringLiteral(";font-family:Consolas;font-size:15px;font-weight:bold;border:none;");
}

const char* freq_key(BarFreq f) {
    switch (f) {
        case BarFreq::Month: return "month";
        case BarFreq::Week: return "week";
        case BarFreq::Year: break;
    }
    return "year";
}

}  // namespace

ProfilePanel::ProfilePanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);

    title_ = new QLabel(QStringLiteral("等待回测"));
    title_->setStyleSheet(
        QStringLiteral("color:#ffff00;font-size:16px;font-weight:bold;border-bottom:1px solid #9a1a12;padding-bottom:5px;"));
    title_->setTextFormat(Qt::PlainText);
    layout->addWidget(title_);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    radar_ = new RadarWidget;
    top->addWidget(radar_, 3);
    auto* ratio_host = new QWidget;
    auto* ratio_box = new QVBoxLayout(ratio_host);
    ratio_box->setSpacing(7);
    ratio_box->addWidget(make_ratio("sharpe", QStringLiteral("夏普比率"), QStringLiteral("年化收益 / 波动")));
    ratio_box->addWidget(make_ratio("dd", QStringLiteral("最大回撤"), QStringLiteral("净值最深回落")));
    ratio_box->addWidget(make_ratio("pl", QStringLiteral("盈亏比"), QStringLiteral("均盈 / 均亏")));
    ratio_box->addWidget(make_ratio("annual", QStringLiteral("年化收益"), QStringLiteral("按年折算")));
    ratio_box->addStretch(1);
    top->addWidget(ratio_host, 2);
    layout->addLayout(top);

    layout->addWidget(section_label(QStringLiteral("多周期收益")));
    auto* period_grid = new QGridLayout;
    period_grid->setSpacing(7);
    period_grid->addWidget(make_tile("week", QStringLiteral("本周")), 0, 0);
    period_grid->addWidget(make_tile("month", QStringLiteral("本月")), 0, 1);
    period_grid->addWidget(make_tile("year", QStringLiteral("本年")), 0, 2);
    period_grid->addWidget(make_tile("total", QStringLiteral("累计")), 0, 3);
    layout->addLayout(period_grid);

    auto* freq_row = new QHBoxLayout;
    freq_row->addWidget(section_label(QStringLiteral("收益柱状图 · 盈红↑ 亏绿↓")), 1);
    seg_group_ = new QButtonGroup(this);
    for (const auto& [freq, caption] : {std::pair{BarFreq::Year, "年"}, std::pair{BarFreq::Month, "月"},
                                        std::pair{BarFreq::Week, "周"}}) {
        auto* button = new QPushButton(QString::fromUtf8(caption));
        button->setCheckable(true);
        button->setFixedWidth(34);
        button->setStyleSheet(seg_style());
        button->setChecked(freq == BarFreq::Year);
        seg_group_->addButton(button);
        freq_buttons_[freq] = button;
        connect(button, &QPushButton::clicked, this, [this, f = freq] { set_freq(f); });
        freq_row->addWidget(button);
    }
    layout->addLayout(freq_row);

    bars_ = new BarsWidget;
    layout->addWidget(bars_);
    bars_meta_ = new QLabel;
    bars_meta_->setStyleSheet(QStringLiteral("color:") + c(FAINT) + QStringLiteral(";font-family:Consolas;font-size:10px;"));
    layout->addWidget(bars_meta_);

    layout->addWidget(section_label(QStringLiteral("六维分类坐标")));
    auto* chip_host = new QWidget;
    chip_row_ = new QHBoxLayout(chip_host);
    chip_row_->setSpacing(6);
    chip_row_->addStretch(1);
    layout->addWidget(chip_host);

    layout->addWidget(section_label(QStringLiteral("收益曲线")));
    equity_plot_ = new MiniCurve;
    layout->addWidget(equity_plot_);
    layout->addStretch(1);
}

QWidget* ProfilePanel::make_ratio(const std::string& key, const QString& name, const QString& desc) {
    auto* card = new QFrame;
    card->setStyleSheet(card_style());
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(11, 7, 11, 7);
    auto* text = new QVBoxLayout;
    text->setSpacing(0);
    auto* name_label = new QLabel(name);
    name_label->setStyleSheet(QStringLiteral("color:") + c(SOFT) + QStringLiteral(";font-size:12px;border:none;"));
    auto* desc_label = new QLabel(desc);
    desc_label->setStyleSheet(QStringLiteral("color:") + c(FAINT) + QStringLiteral(";font-size:10px;border:none;"));
    text->addWidget(name_label);
    text->addWidget(desc_label);
    row->addLayout(text, 1);
    auto* value = new QLabel(QStringLiteral("-"));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setStyleSheet(QStringLiteral("color:") + c(INK) +
                         QStringLiteral(";font-family:Consolas;font-size:18px;font-weight:bold;border:none;"));
    row->addWidget(value);
    ratio_rows_[key] = value;
    return card;
}

QWidget* ProfilePanel::make_tile(const std::string& key, const QString& name) {
    auto* card = new QFrame;
    card->setStyleSheet(card_style());
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(6, 7, 6, 6);
    box->setSpacing(2);
    auto* name_label = new QLabel(name);
    name_label->setAlignment(Qt::AlignHCenter);
    name_label->setStyleSheet(QStringLiteral("color:") + c(FAINT) + QStringLiteral(";font-family:Consolas;font-size:10px;border:none;"));
    auto* value = new QLabel(QStringLiteral("-"));
    value->setAlignment(Qt::AlignHCenter);
    value->setStyleSheet(tile_value_style(c(INK)));
    box->addWidget(name_label);
    box->addWidget(value);
    period_tiles_[key] = value;
    return card;
}

QString ProfilePanel::title_for(const std::string& symbol, const std::string& period,
                                const std::optional<double>& years) const {
    QString title = QString::fromStdString(market::symbol_display_name(symbol)) + QStringLiteral(" ") +
                    QString::fromStdString(period);
    if (years && static_cast<long long>(*years) != 0 && *years != 0)
        title += QStringLiteral(" · %1年").arg(static_cast<long long>(*years));
    return title;
}

QString ProfilePanel::title_text() const { return title_->text(); }
QString ProfilePanel::bars_meta_text() const { return bars_meta_->text(); }
QPushButton* ProfilePanel::freq_button(BarFreq freq) const { return freq_buttons_.at(freq); }

QStringList ProfilePanel::chip_texts() const {
    QStringList out;
    for (int i = 0; i < chip_row_->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(chip_row_->itemAt(i)->widget())) out << label->text();
    return out;
}

void ProfilePanel::show_waiting(const std::string& symbol, const std::string& period, std::optional<double> years) {
    title_->setText(title_for(symbol, period, years) + QStringLiteral(" · 等待回测"));
    result_.reset();
    radar_->set_values({});
    bars_->set_bars({}, true);
    bars_meta_->setText(QString());
    equity_plot_->set_data(nullptr);
    for (auto& [key, label] : ratio_rows_) label->setText(QStringLiteral("-"));
    for (auto& [key, label] : period_tiles_) label->setText(QStringLiteral("-"));
    clear_chips();
}

void ProfilePanel::set_strategy_id(const std::string& strategy_id) { strategy_id_ = strategy_id; }

void ProfilePanel::set_ratio(const std::string& key, const QString& text, const QString& color) {
    QLabel* label = ratio_rows_.at(key);
    label->setText(text);
    label->setStyleSheet(QStringLiteral("color:") + color +
                         QStringLiteral(";font-family:Consolas;font-size:18px;font-weight:bold;border:none;"));
}

void ProfilePanel::show_result(const std::string& symbol, const std::string& period,
                               std::shared_ptr<const backtest::BacktestResult> result, std::optional<double> years) {
    result_ = std::move(result);
    title_->setText(title_for(symbol, period, years) + QStringLiteral(" · 策略画像"));
    radar_->set_values(backtest::performance_radar(*result_));
    const backtest::CoreRatios ratios = backtest::core_ratios(*result_);
    ratio_rows_.at("sharpe")->setText(QString::fromStdString(ratios.sharpe_text));
    set_ratio("dd", QString::fromStdString(ratios.max_drawdown_text), c(GREEN));
    ratio_rows_.at("pl")->setText(QString::fromStdString(ratios.profit_loss_text));
    set_ratio("annual", QString::fromStdString(ratios.annual_text),
              ratios.annual_return ? c(pct_color(*ratios.annual_return)) : c(INK));
    const backtest::PeriodReturns periods = backtest::period_returns(*result_);
    for (const auto& [key, v] : {std::pair{"week", periods.week}, std::pair{"month", periods.month},
                                 std::pair{"year", periods.year}, std::pair{"total", periods.total}}) {
        QLabel* label = period_tiles_.at(key);
        label->setText(QString::fromStdString(support::py_format_fixed(v * 100.0, 1, true)) + QStringLiteral("%"));
        label->setStyleSheet(tile_value_style(c(pct_color(v))));
    }
    render_bars();
    render_chips(backtest::strategy_taxonomy(strategy_id_));
    if (result_->equity.empty())
        equity_plot_->set_data(nullptr);
    else
        equity_plot_->set_data(std::make_shared<const std::vector<double>>(result_->equity.values));
}

void ProfilePanel::set_freq(BarFreq freq) {
    freq_ = freq;
    freq_buttons_.at(freq)->setChecked(true);
    render_bars();
}

void ProfilePanel::render_bars() {
    if (!result_) return;
    const backtest::ReturnBars bars = backtest::return_bars(*result_, freq_key(freq_));
    bars_->set_bars(bars, freq_ == BarFreq::Year);
    const QString unit = freq_ == BarFreq::Year ? QStringLiteral("年")
                         : freq_ == BarFreq::Month ? QStringLiteral("月")
                                                   : QStringLiteral("周");
    int pos = 0;
    int neg = 0;
    double total = 0.0;
    for (const auto& [label, v] : bars) {
        if (v > 0) ++pos;
        if (v < 0) ++neg;
        total += v;
    }
    bars_meta_->setText(QStringLiteral("共 %1 ").arg(bars.size()) + unit + QStringLiteral("　盈 %1 / 亏 %2　合计 ").arg(pos).arg(neg) +
                        QString::fromStdString(support::py_format_fixed(total * 100.0, 0, true)) + QStringLiteral("%"));
}

void ProfilePanel::clear_chips() {
    while (chip_row_->count() > 1) {
        QLayoutItem* item = chip_row_->takeAt(0);
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
}

void ProfilePanel::render_chips(const std::vector<std::string>& tags) {
    clear_chips();
    for (std::size_t i = 0; i < tags.size(); ++i)
        chip_row_->insertWidget(static_cast<int>(i), make_chip(QString::fromStdString(tags[i])));
}

}  // namespace orrery::ui::profile
