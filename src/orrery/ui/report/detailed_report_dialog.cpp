#include "orrery/ui/report/detailed_report_dialog.h"

#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>

#include "orrery/ai/tools/diagnose.h"
#include "orrery/backtest/report/detailed_report.h"
#include "orrery/backtest/report/html_kit.h"
#include "orrery/market/products.h"
#include "orrery/frame/bar_frame.h"

namespace orrery::ui::report {

namespace {

QString display_name(const std::string& symbol) {
    const std::string name = market::symbol_display_name(symbol);
    return QString::fromStdString(name.empty() ? symbol : name);
}

support::NaiveTime local_now() {
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return support::NaiveTime::from_fields(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

// The case-history chapter reads the research tools' diagnosis of the run's trades.
std::vector<backtest::report::诊断项> diagnose(const std::vector<backtest::Trade>& trades, std::string_view name) {
    std::vector<backtest::report::诊断项> out;
    for (const ai::tools::诊断项& item : ai::tools::diagnose_strategy(trades, name).诊断)
        out.push_back({item.维度, item.结论, item.深挖方向});
    return out;
}

}  // namespace

DetailedReportDialog::DetailedReportDialog(const std::string& symbol, const std::string& period,
                                           std::shared_ptr<const frame::BarFrame> df,
                                           std::shared_ptr<const backtest::BacktestResult> result,
                                           std::optional<double> years, QWidget* parent)
    : StyledDialog(QStringLiteral("详细回测报告：") + QString::fromStdString(result->strategy_name) +
                       QStringLiteral(" × ") + display_name(symbol) + QStringLiteral(" · ") +
                       QString::fromStdString(period),
                   QStringLiteral("所有数字按当前口径现算（含滑点敏感性对比）"), parent,
                   QStringLiteral("DetailedReportDialog")) {
    resize(1060, 860);
    title_label->setTextFormat(Qt::PlainText);  // the strategy name is the user's own text
    browser_ = new QTextBrowser;
    browser_->setOpenExternalLinks(false);
    browser_->setOpenLinks(false);
    browser_->setStyleSheet(QStringLiteral(
        "QTextBrowser { background:#10161a; border:1px solid #2c3b46; border-radius:4px; color:#e8f3f9; "
        "padding:18px 26px; font-size:13px; }"));
    backtest::report::ReportInputs in;
    in.symbol = symbol;
    in.period = period;
    in.df = df.get();
    in.result = result.get();
    if (years) in.years = static_cast<int>(*years);
    in.generated_at = local_now();
    in.diagnose = diagnose;
    try {
        html_ = QString::fromStdString(backtest::report::detailed_report_html(in));
    } catch (const std::exception& e) {
        // A run whose figures cannot be computed (an unregistered product, an unreadable direction)
        // gets the reason in place of the report.
        html_ = QStringLiteral("<div style='color:#e0b070;'>详细报告生成失败：") +
                QString::fromStdString(backtest::report::html_escape(e.what())) + QStringLiteral("</div>");
    }
    browser_->setHtml(html_);
    body_layout->addWidget(browser_, 1);
    add_buttons(QStringLiteral("关闭"), QString());
    cancel_button->hide();
}

}  // namespace orrery::ui::report
