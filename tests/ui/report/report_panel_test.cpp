#include "orrery/ui/report/report_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "../../backtest/report/report_fixture.h"
#include "orrery/ui/report/detailed_report_dialog.h"
#include "orrery/ui/report/equity_plot.h"

namespace orrery::ui::report {
namespace {

using namespace orrery::report_testing;

// Records warnings and answers save dialogs instead of opening them.
class TestPanel : public ReportPanel {
public:
    QStringList warnings;
    QString save_path;

protected:
    void show_warning(const QString& title, const QString& text) override { warnings << title + "|" + text; }
    QString ask_save_path(const QString&, const QString&) override { return save_path; }
};

struct SampleRun {
    std::shared_ptr<const data::BarFrame> df;
    std::shared_ptr<const BacktestResult> result;
};

SampleRun make_run(int ticks = 1, std::string symbol = "RB9999", std::string name = "双均线") {
    auto df = std::make_shared<data::BarFrame>(daily_frame(420, symbol));
    auto r = std::make_shared<BacktestResult>(sample_result(*df, ticks));
    r->strategy_name = std::move(name);
    return {df, r};
}

QString value_cell_text(QTableWidget* table, int row, int column) {
    if (auto* label = qobject_cast<QLabel*>(table->cellWidget(row, column))) return label->text();
    return table->item(row, column) ? table->item(row, column)->text() : QString();
}

TEST(ReportPanel, WaitingAndResultTitles) {
    TestPanel panel;
    panel.show_waiting("RB9999", "15", 3.0);
    EXPECT_EQ(panel.title_text(), QStringLiteral("螺纹钢主连  15  3年  等待回测"));
    EXPECT_FALSE(panel.detail_report_enabled());
    const SampleRun run = make_run();
    panel.show_result("RB9999", "1d", run.df, run.result);
    EXPECT_EQ(panel.title_text(), QStringLiteral("螺纹钢主连  1d"));
    EXPECT_TRUE(panel.detail_report_enabled());
    EXPECT_EQ(panel.summary_table()->rowCount(), 9);  // 17 pairs
    EXPECT_TRUE(panel.summary_table()->item(8, 2) == nullptr);
    EXPECT_FALSE(panel.equity_plot()->crosshair_visible());
    panel.show_waiting("RB9999", "1d");
    EXPECT_FALSE(panel.detail_report_enabled());
    EXPECT_TRUE(panel.trade_actions().empty());
    EXPECT_FALSE(panel.full_equity().empty());  // the menu still offers the last curve
}

TEST(ReportPanel, DeltasAgainstThePreviousComparableRun) {
    TestPanel panel;
    const SampleRun a = make_run(1);
    panel.show_result("RB9999", "1d", a.df, a.result);
    EXPECT_EQ(panel.summary_table()->cellWidget(4, 1), nullptr);  // first run: no delta

    const SampleRun b = make_run(1, "RB9999", "别的策略");
    panel.show_result("RB9999", "1d", b.df, b.result);
    auto better = std::make_shared<BacktestResult>(*a.result);
    better->trades[0].pnl += 500.0;
    panel.show_result("RB9999", "1d", a.df, better);
    // "收益" is pair 7: row 3, right value column; compared with the first run, not with b.
    const QString text = value_cell_text(panel.summary_table(), 3, 3);
    EXPECT_TRUE(text.contains(QStringLiteral("▲500"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("#ff6e63")));

    panel.show_result("RB9999", "1d", a.df, better);  // the same run again: no delta anywhere
    for (int row = 0; row < panel.summary_table()->rowCount(); ++row)
        for (const int column : {1, 3}) EXPECT_EQ(panel.summary_table()->cellWidget(row, column), nullptr);
}

TEST(ReportPanel, TradeTableFilterAndStepping) {
    TestPanel panel;
    const SampleRun run = make_run();
    QSignalSpy selected(&panel, &ReportPanel::trade_action_selected);
    panel.show_result("RB9999", "1d", run.df, run.result);
    ASSERT_EQ(panel.trade_actions().size(), 7u);  // three round trips and one open trade
    EXPECT_EQ(panel.current_trade_action_index(), 0);
    EXPECT_EQ(selected.count(), 0);

    panel.move_trade_action_selection(+1);
    EXPECT_EQ(panel.current_trade_action_index(), 1);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.takeFirst().at(0).value<TradeAction>().action, "平仓");
    EXPECT_TRUE(panel.equity_plot()->crosshair_visible());

    panel.set_trade_filter(TradeFilter::Open);
    panel.move_trade_action_selection(+1);  // skips the hidden closing
    EXPECT_EQ(panel.current_trade_action_index(), 2);
    panel.select_trade_action(6, false);
    selected.clear();
    panel.move_trade_action_selection(+1);  // last visible: nothing happens
    EXPECT_EQ(panel.current_trade_action_index(), 6);
    EXPECT_EQ(selected.count(), 0);
    panel.select_trade_action(7);  // out of range
    EXPECT_EQ(panel.current_trade_action_index(), 6);

    int hidden = 0;
    for (int row = 0; row < panel.trade_table()->model()->rowCount(); ++row) hidden += panel.trade_table()->isRowHidden(row);
    EXPECT_EQ(hidden, 3);

    // A right press on another row selects nothing.
    panel.show();
    const int other = *panel.row_for_action_index(4);
    const QRect cell = panel.trade_table()->visualRect(panel.trade_table()->model()->index(other, 1));
    selected.clear();
    QTest::mousePress(panel.trade_table()->viewport(), Qt::RightButton, {}, cell.center());
    QTest::mouseRelease(panel.trade_table()->viewport(), Qt::RightButton, {}, cell.center());
    EXPECT_EQ(panel.current_trade_action_index(), 6);
    EXPECT_EQ(selected.count(), 0);

    panel.trade_table()->sortByColumn(5, Qt::AscendingOrder);  // by pnl: stepping still follows time
    panel.set_trade_filter(TradeFilter::All);
    panel.select_trade_action(2, false);
    panel.move_trade_action_selection(-1);
    EXPECT_EQ(panel.current_trade_action_index(), 1);
    EXPECT_EQ(panel.action_index_for_row(panel.trade_table()->currentIndex().row()), 1);
}

TEST(ReportPanel, CopyAndExportRows) {
    TestPanel panel;
    const SampleRun run = make_run();
    panel.show_result("RB9999", "1d", run.df, run.result);
    const int row = *panel.row_for_action_index(1);
    panel.copy_trade_row(row);
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith(QStringLiteral("1\t平仓\t多\t2024-01-20 00:00:00\t3519.00\t150.00")));

    QTemporaryDir dir;
    panel.save_path = dir.filePath("trades.csv");
    panel.export_trades_csv();
    QFile file(panel.save_path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(bytes.count("\r\n"), 8);

    panel.save_path = dir.filePath("missing/folder/trades.csv");
    panel.export_trades_csv();
    ASSERT_EQ(panel.warnings.size(), 1);
    EXPECT_TRUE(panel.warnings[0].startsWith(QStringLiteral("导出失败|")));
}

TEST(ReportPanel, EquityModeSwitchAndItsFailure) {
    TestPanel panel;
    const SampleRun run = make_run();
    panel.show_result("RB9999", "1d", run.df, run.result);
    EXPECT_TRUE(panel.equity_toggle()->isVisibleTo(&panel));
    const std::size_t points = panel.equity_values().size();
    panel.toggle_equity_mode();
    EXPECT_EQ(panel.equity_mode(), EquityMode::MarkToMarket);
    EXPECT_EQ(panel.equity_toggle()->text(), QStringLiteral("切回 收益曲线"));
    EXPECT_EQ(panel.equity_values().size(), points);
    EXPECT_TRUE(panel.equity_plot()->crosshair_visible());  // marker back on the selected action
    panel.toggle_equity_mode();
    EXPECT_EQ(panel.equity_mode(), EquityMode::Return);

    const SampleRun bad = make_run(1, "ZZ9999");  // no registered multiplier
    panel.show_result("ZZ9999", "1d", bad.df, bad.result);
    panel.toggle_equity_mode();
    EXPECT_EQ(panel.equity_mode(), EquityMode::Return);
    ASSERT_EQ(panel.warnings.size(), 1);
    EXPECT_TRUE(panel.warnings[0].startsWith(QStringLiteral("权益曲线算不了|合约乘数未登记")));
}

TEST(ReportPanel, ClickOnTheCurveSelectsTheNearestAction) {
    TestPanel panel;
    panel.resize(900, 700);
    const SampleRun run = make_run();
    panel.show_result("RB9999", "1d", run.df, run.result);
    panel.show();
    QSignalSpy selected(&panel, &ReportPanel::trade_action_selected);
    EquityPlot* plot = panel.equity_plot();
    // Point 20 is 2024-01-21: nearest action is the closing of trade 1 on 2024-01-20.
    const double px = plot->plot_rect().left() + (20 - plot->x_range().x0) / plot->x_range().width() * plot->plot_rect().width();
    panel.select_equity_at(QPointF(px, 20));
    EXPECT_EQ(panel.current_trade_action_index(), 1);
    EXPECT_EQ(selected.count(), 1);
    // A real left click selects on the release and again from the click notice.
    panel.select_trade_action(0, false);
    QTest::mouseClick(plot, Qt::LeftButton, {}, QPoint(static_cast<int>(px), 20));
    EXPECT_EQ(panel.current_trade_action_index(), 1);
    EXPECT_EQ(selected.count(), 3);

    BacktestResult none = *run.result;
    none.trades.clear();
    panel.show_result("RB9999", "1d", run.df, std::make_shared<BacktestResult>(none));
    QSignalSpy chosen(&panel, &ReportPanel::equity_datetime_selected);
    panel.select_equity_at(QPointF(px, 20));
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.takeFirst().at(0).value<support::NaiveTime>(), day(2024, 1, 21));
}

TEST(ReportPanel, BadInputShowsEmptyStatesWithoutMadeUpFigures) {
    TestPanel panel;
    auto df = std::make_shared<data::BarFrame>();
    auto r = std::make_shared<BacktestResult>();
    r->strategy_name = "空";
    panel.show_result("RB9999", "1d", df, r);  // no bars, no trades, no curve
    EXPECT_TRUE(panel.trade_actions().empty());
    EXPECT_FALSE(panel.current_trade_action_index());
    EXPECT_FALSE(panel.equity_toggle()->isVisibleTo(&panel));
    EXPECT_TRUE(panel.equity_values().empty());

    const SampleRun run = make_run();
    auto nan_result = std::make_shared<BacktestResult>(*run.result);
    nan_result->trades[0].pnl = NAN;
    panel.show_result("RB9999", "1d", run.df, nan_result);
    EXPECT_EQ(panel.trade_actions().size(), 7u);

    const SampleRun unregistered = make_run(1, "ZZ9999");
    DetailedReportDialog dialog("ZZ9999", "1d", unregistered.df, unregistered.result);
    EXPECT_TRUE(dialog.html().contains(QStringLiteral("详细报告生成失败：合约乘数未登记"))) << dialog.html().left(300).toStdString();
}

}  // namespace
}  // namespace orrery::ui::report
