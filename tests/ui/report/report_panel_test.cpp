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
#include "orrery/ai/tools/diagnose.h"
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
    std::shared_ptr<const frame::BarFrame> df;
    std::shared_ptr<const BacktestResult> result;
};

SampleRun make_run(int ticks = 1, std::string symbol = "RB9999", std::string name = "双均线") {
    auto df = std::make_shared<frame::BarFrame>(daily_frame(420, symbol));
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

TEST(ReportPanel, HoverLabelStaysClearOfTheValueLabels) {
    TestPanel panel;
    panel.resize(900, 700);
    const SampleRun run = make_run();
    panel.show_result("RB9999", "1d", run.df, run.result);
    panel.show();
    EquityPlot* plot = panel.equity_plot();
    ASSERT_EQ(plot->value_label_rects().size(), 5u);
    const auto x = plot->x_range();
    const auto y = plot->y_range();
    const std::vector<double> top_label = {y.y0 + (y.y1 - y.y0) * 0.92};
    struct Case {
        const char* name;
        double x;
        double y;
    };
    for (const Case& c : std::vector<Case>{{"on the top label", x.x0 + x.width() * 0.03, top_label[0]},
                                           {"top left corner", x.x0, y.y1},
                                           {"on the bottom label", x.x0 + x.width() * 0.02, y.y0 + (y.y1 - y.y0) * 0.12},
                                           {"right edge", x.x1, y.y0 + (y.y1 - y.y0) * 0.5},
                                           {"bottom right", x.x1, y.y0}}) {
        SCOPED_TRACE(c.name);
        plot->show_crosshair(c.x, c.y, QStringLiteral("2025-01-28 14:15\n503,135"));
        const QRectF label = plot->crosshair_label_rect();
        EXPECT_TRUE(plot->plot_rect().contains(label));
        for (const QRectF& value_label : plot->value_label_rects()) EXPECT_FALSE(label.intersects(value_label));
    }
}

TEST(ReportPanel, ColumnsFitTheirTextsAndKeepTheirMinimums) {
    TestPanel panel;
    panel.resize(900, 700);
    const SampleRun run = make_run();
    panel.show_result("RB9999", "1d", run.df, run.result);
    // A wider font would cut the trade times and the longest summary label at the old fixed widths.
    QFont wide = panel.font();
    wide.setPointSizeF(wide.pointSizeF() * 1.6);
    panel.summary_table()->setFont(wide);
    panel.trade_table()->setFont(wide);
    panel.show_result("RB9999", "1d", run.df, run.result);

    QTableView* trades = panel.trade_table();
    const QFontMetrics cell(trades->font());
    const std::array<int, 6> minimums = {42, 46, 44, 136, 74, 78};
    for (int c = 0; c < 6; ++c) {
        SCOPED_TRACE(c);
        EXPECT_GE(trades->columnWidth(c), minimums[c]);
        for (int r = 0; r < trades->model()->rowCount(); ++r)
            EXPECT_GE(trades->columnWidth(c), cell.horizontalAdvance(trades->model()->index(r, c).data().toString()) + 8);
    }
    QTableWidget* summary = panel.summary_table();
    const QFontMetrics label(summary->font());
    for (const int c : {0, 2}) {
        EXPECT_GE(summary->columnWidth(c), 120);
        for (int r = 0; r < summary->rowCount(); ++r)
            if (summary->item(r, c))
                EXPECT_GE(summary->columnWidth(c), label.horizontalAdvance(summary->item(r, c)->text()) + 10)
                    << summary->item(r, c)->text().toStdString();
    }
}

TEST(ReportPanel, DetailedReportCarriesTheStrategyDiagnosis) {
    // Twenty trades, every third one a loss on the short side: enough to grow findings.
    const SampleRun run = make_run();
    auto result = std::make_shared<BacktestResult>(*run.result);
    result->trades.clear();
    for (int i = 0; i < 20; ++i) {
        const bool loss = i % 3 == 0;
        result->trades.push_back(trade(day(2024, 1, 2).add_days(15 * i), day(2024, 1, 9).add_days(15 * i),
                                       loss ? "空" : "多", 3500, loss ? 3540 : 3530, loss ? -400.0 : 300.0,
                                       loss ? "止损" : "止盈"));
    }
    const ai::tools::病历 expected = ai::tools::diagnose_strategy(result->trades, result->strategy_name);
    ASSERT_FALSE(expected.诊断.empty());
    DetailedReportDialog dialog("RB9999", "1d", run.df, result);
    const QString html = dialog.html();
    EXPECT_FALSE(html.contains(QStringLiteral("尚未开放")));
    EXPECT_EQ(html.count(QStringLiteral("→ 深挖方向:")), static_cast<qsizetype>(expected.诊断.size()));
    for (const ai::tools::诊断项& item : expected.诊断)
        EXPECT_TRUE(html.contains(QString::fromStdString(item.维度))) << item.维度;
}

TEST(ReportPanel, BadInputShowsEmptyStatesWithoutMadeUpFigures) {
    TestPanel panel;
    auto df = std::make_shared<frame::BarFrame>();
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
