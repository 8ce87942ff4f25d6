#include "report_shots.h"

#include <memory>

#include <QApplication>
#include <QPalette>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include "demo_data/demo_data.h"
#include "orrery/backtest/strategies.h"
#include "orrery/ui/profile/profile_panel.h"
#include "orrery/ui/report/detailed_report_dialog.h"
#include "orrery/ui/report/equity_plot.h"
#include "orrery/ui/report/report_panel.h"

namespace {

// The main window's dark ground, which the tabs are drawn on.
void dark_ground(QWidget& w) {
    QPalette palette = w.palette();
    palette.setColor(QPalette::Window, QColor("#0b1116"));
    palette.setColor(QPalette::WindowText, QColor("#dce7ee"));
    w.setPalette(palette);
    w.setAutoFillBackground(true);
}

void settle() {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
}

// Scrolls the report so that the chapter heading holding `title` stands at the top.
void scroll_to(QTextBrowser* browser, const QString& title) {
    const QTextCursor found = browser->document()->find(title);
    if (found.isNull()) return;
    const int y = browser->cursorRect(found).top() + browser->verticalScrollBar()->value();
    QTextCursor at = found;
    at.clearSelection();
    browser->setTextCursor(at);
    browser->verticalScrollBar()->setValue(std::max(0, y - 24));
    settle();
}

}  // namespace

bool shoot_report_tabs(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&)) {
    using namespace orrery;
    const demo::SeriesSpec* spec = demo::find_series("RB9999");
    if (spec == nullptr) return false;
    const auto days = demo::trading_days_ending(support::NaiveTime::from_fields(2026, 12, 11), 500);
    auto bars = std::make_shared<frame::BarFrame>(demo::aggregate_15m(demo::generate_minute_bars(*spec, days)));
    auto run = std::make_shared<backtest::BacktestResult>(
        backtest::run_strategy("turtle_breakout", "海龟突破策略", *bars, {}, Json::object(), 1.0));

    ui::report::ReportPanel report;
    report.resize(1000, 900);
    dark_ground(report);
    // An earlier run of the same strategy on the same bars without slippage, so that the summary
    // shows its changes.
    auto ideal = std::make_shared<backtest::BacktestResult>(
        backtest::run_strategy("turtle_breakout", "海龟突破策略", *bars, {}, Json::object(), 0.0));
    report.show_result("RB9999", "15", bars, ideal, 2.0);
    report.show_result("RB9999", "15", bars, run, 2.0);
    report.show();
    settle();
    report.move_trade_action_selection(+1);
    report.move_trade_action_selection(+1);
    report.move_trade_action_selection(+1);
    const bool report_ok = save(report, folder, QStringLiteral("report_tab.png"));

    ui::profile::ProfilePanel profile;
    profile.resize(640, 900);
    dark_ground(profile);
    profile.set_strategy_id("turtle_breakout");
    profile.show_result("RB9999", "15", run, 2.0);
    profile.show();
    const bool profile_ok = save(profile, folder, QStringLiteral("profile_tab.png"));

    ui::report::DetailedReportDialog dialog("RB9999", "15", bars, run, 2.0);
    dialog.show();
    settle();
    scroll_to(dialog.browser(), QStringLiteral("四、成本"));
    const bool costs_ok = save(dialog, folder, QStringLiteral("detailed_report_costs.png"));
    scroll_to(dialog.browser(), QStringLiteral("八、多空拆分"));
    const bool months_ok = save(dialog, folder, QStringLiteral("detailed_report_months.png"));
    return report_ok && profile_ok && costs_ok && months_ok;
}
