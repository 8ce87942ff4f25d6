#include "result_viewer_shots.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include "demo_data/demo_data.h"
#include "orrery/backtest/database.h"
#include "orrery/backtest/strategies.h"
#include "orrery/support/install_root.h"
#include "orrery/ui/result_viewer/result_viewer.h"

namespace {

using namespace orrery;

void save_demo_runs() {
    const auto days = demo::trading_days_ending(support::NaiveTime::from_fields(2026, 12, 11), 900);
    const std::pair<const char*, const char*> strategies[] = {
        {"turtle_breakout", "海龟突破策略"}, {"turtle_close20_reversal", "海龟策略"}, {"pullback_ma", "回踩确认策略"}};
    for (const char* symbol : {"RB9999", "NI9999", "IF9999", "L9999"}) {
        const demo::SeriesSpec* series = demo::find_series(symbol);
        if (series == nullptr) continue;
        const frame::BarFrame minutes = demo::generate_minute_bars(*series, days);
        const frame::BarFrame daily = demo::aggregate_daily(minutes);
        const frame::BarFrame quarter = demo::aggregate_15m(minutes);
        for (const auto& [id, name] : strategies) {
            for (const auto& [period, bars] : {std::pair<const char*, const frame::BarFrame*>{"1交易日", &daily},
                                               std::pair<const char*, const frame::BarFrame*>{"15", &quarter}}) {
                try {
                    const backtest::BacktestResult result = backtest::run_strategy(id, name, *bars, {}, Json::object(), 1.0);
                    backtest::save_backtest_result({.symbol = symbol,
                                                    .symbol_name = symbol,
                                                    .period = period,
                                                    .strategy_id = id,
                                                    .strategy_name = name,
                                                    .parameters = Json{{"滑点跳数", 1}},
                                                    .df = *bars,
                                                    .result = result,
                                                    .equity_points = std::nullopt});
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "result viewer shot: %s %s %s: %s\n", symbol, period, id, error.what());
                }
            }
        }
    }
}

template <typename Pred>
void wait_until(Pred done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

bool shoot_result_viewer(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&)) {
    QTemporaryDir root;
    const QByteArray previous = qgetenv("OR_PROJECT_DIR");
    qputenv("OR_PROJECT_DIR", root.path().toLocal8Bit());
    support::reset_process_state();
    bool ok = false;
    {
        save_demo_runs();
        ui::result_viewer::ResultViewerContext ctx;
        ctx.metric_start_delay_ms = 0;
        ctx.metric_pause_ms = 0;
        ui::result_viewer::BacktestResultViewer viewer(ctx);
        viewer.resize(1580, 920);
        viewer.show();
        auto* summary = viewer.findChild<QLabel*>("summaryLabel");
        wait_until([&] { return summary->text().contains(QStringLiteral("列表指标已完成")); }, 20000);
        // Filters: the 15-minute runs only.
        for (QCheckBox* box : viewer.findChildren<QCheckBox*>("periodCheck")) {
            if (box->text() != QStringLiteral("15")) box->setChecked(false);
        }
        wait_until([&] { return summary->text().contains(QStringLiteral("列表指标已完成")); }, 20000);
        auto* table = viewer.findChild<QTableWidget*>();
        for (int row = 0; row < std::min(5, table->rowCount()); ++row) table->item(row, 0)->setCheckState(Qt::Checked);
        for (QButtonGroup* group : viewer.findChildren<QButtonGroup*>()) {
            if (group->buttons().size() != 3) continue;
            const QString first = group->button(0)->text();
            if (first == "0" || first == QStringLiteral("1倍")) group->button(1)->click();
        }
        wait_until([] { return false; }, 600);
        ok = save(viewer, folder, QStringLiteral("result_viewer.png"));
        for (QButtonGroup* group : viewer.findChildren<QButtonGroup*>()) {
            if (group->buttons().size() == 3 && group->button(0)->text() == QStringLiteral("金额")) group->button(1)->click();
        }
        wait_until([] { return false; }, 300);
        ok = save(viewer, folder, QStringLiteral("result_viewer_compare_pad.png")) && ok;
        viewer.close();
    }
    qputenv("OR_PROJECT_DIR", previous);
    support::reset_process_state();
    return ok;
}
