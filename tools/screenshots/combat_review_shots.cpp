#include "combat_review_shots.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableWidget>

#include <cmath>
#include <cstdio>

#include "demo_data/demo_data.h"
#include "demo_data/fake_trading_daemon.h"
#include "orrery/backtest/strategies.h"
#include "orrery/market/products.h"
#include "orrery/marketdata/market_data.h"
#include "orrery/support/paths.h"
#include "orrery/ui/combat_review/combat_review_window.h"
#include "orrery/ui/combat_review/table_cells.h"

namespace {

using namespace orrery;
using support::NaiveTime;

// A simulated-trading task whose fills follow its strategy's backtest, with some trading mishaps.
struct ShotTask {
    const char* strategy;
    const char* name;
    const char* symbol;
    const char* contract;
    const char* period;
    const char* state;      // nullptr: removed from the workbench
    int days_back;          // the task started this many days before the data's end
    int days_stopped;       // and stopped this many days before it
    double slip_ticks;      // adverse slip of every real fill
    int miss_every;         // every n-th theoretical exit has no real fill (0: none)
};

const ShotTask kTasks[] = {
    {"turtle_breakout", "海龟突破策略", "RB9999", "rb2705", "15", "监控中", 60, 0, 1.0, 0},
    {"pullback_ma", "回踩确认策略", "NI9999", "ni2702", "15", "监控中", 45, 0, 3.0, 4},
    {"turtle_close20_reversal", "海龟策略", "IF9999", "IF2701", "5", "暂停", 30, 3, 0.0, 0},
    {"turtle_breakout", "海龟突破策略", "IF9999", "IF2701", "15", nullptr, 70, 25, 2.0, 3},
};

std::string side_of(const std::string& direction, bool open) {
    const bool is_long = direction == "多" || direction == "long";
    return (is_long == open) ? "BUY" : "SELL";
}

void write_task_fills(demo::FakeTradingDaemon& daemon, const ShotTask& task, NaiveTime data_end) {
    const frame::BarFrame bars = marketdata::load_market_data(task.symbol, task.period, {}, 1.0);
    const backtest::BacktestResult run = backtest::run_strategy(task.strategy, task.name, bars);
    const NaiveTime from = data_end.add_days(-task.days_back);
    const NaiveTime until = data_end.add_days(-task.days_stopped);
    const double tick = market::contract_price_tick(task.symbol);
    const std::string key = std::string(task.strategy) + "|" + task.symbol + "|" + task.period;
    int exits = 0;
    int id = 0;
    for (const backtest::Trade& trade : run.trades) {
        if (trade.entry_time < from || trade.entry_time > until) continue;
        const auto fill = [&](NaiveTime at, bool open, double price) {
            const std::string side = side_of(trade.direction, open);
            const double worse = side == "BUY" ? price + task.slip_ticks * tick : price - task.slip_ticks * tick;
            daemon.add_fill({.created_at = at.add_seconds(40).to_string(), .symbol = task.contract, .direction = side,
                             .offset = open ? "OPEN" : "CLOSE", .price = worse, .volume = 1, .task_key = key,
                             .trade_id = key + "#" + std::to_string(++id)});
        };
        fill(trade.entry_time, true, trade.entry_price);
        if (trade.exit_time.is_nat() || trade.exit_time > until) continue;
        if (task.miss_every > 0 && ++exits % task.miss_every == 0) continue;  // the live side missed it
        fill(trade.exit_time, false, trade.exit_price);
    }
}

QPushButton* button_with_text(QWidget& window, const QString& prefix) {
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text().startsWith(prefix)) return button;
    }
    return nullptr;
}

int row_with(QTableWidget& table, const std::string& key) {
    for (int row = 0; row < table.rowCount(); ++row) {
        if (table.item(row, ui::combat_review::COL_CHECK)->data(ui::combat_review::ROLE_TASK_KEY).toString().toStdString() == key) {
            return row;
        }
    }
    return -1;
}

}  // namespace

bool shoot_combat_review(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&)) {
    demo::DemoOptions options;
    options.symbols = {"RB9999", "NI9999", "IF9999"};
    options.trading_days = 150;
    options.write_csv = false;
    demo::generate_demo_data(support::project_dir(), options);
    const NaiveTime data_end = options.end_date.add_days(1);

    demo::FakeTradingDaemon daemon(support::paths().TRADING_DB_PATH);
    for (const ShotTask& task : kTasks) write_task_fills(daemon, task, data_end);
    // A manual order of no task, and a bookkeeping correction: neither is part of any segment.
    daemon.add_fill({.created_at = "2026-12-08 10:01:00", .symbol = "rb2705", .price = 3400, .trade_id = std::string("m1")});
    daemon.add_fill({.created_at = "2026-12-09 10:01:00", .symbol = "rb2705", .direction = "SELL", .offset = "CLOSE",
                     .price = 3400, .task_key = "turtle_breakout|RB9999|15", .trade_id = std::string("reconcile-1")});
    std::vector<demo::DemoTask> tasks;
    for (const ShotTask& task : kTasks) {
        if (task.state != nullptr) tasks.push_back({task.strategy, task.symbol, task.period, task.state, task.name});
    }
    tasks.push_back({"deep_pullback_reconfirm", "RB9999", "1小时", "监控中", "深回踩反确认策略"});  // no fill yet
    demo::write_workbench_state(support::paths().RUNTIME_DIR / "sim-trading-workbench-state.json", tasks);

    ui::combat_review::CombatReviewOwner owner;
    ui::combat_review::CombatReviewWindow* window = ui::combat_review::open_combat_review(owner, std::string("turtle_breakout|RB9999|15"));
    auto* table = window->findChild<QTableWidget*>();
    if (table == nullptr) return false;
    QElapsedTimer timer;
    timer.start();
    const auto pending = [&] {
        if (table->rowCount() == 0) return true;
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->item(row, ui::combat_review::COL_REAL)->text() == QStringLiteral("…")) return true;
        }
        return false;
    };
    while (pending() && timer.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (pending()) {
        std::fprintf(stderr, "combat review: reviews did not finish\n");
        return false;
    }
    if (QPushButton* all = button_with_text(*window, QStringLiteral("全部"))) all->click();
    const bool detail_ok = save(*window, folder, QStringLiteral("combat_review_detail.png"));

    for (const char* key : {"turtle_breakout|RB9999|15", "pullback_ma|NI9999|15", "turtle_breakout|IF9999|15"}) {
        const int row = row_with(*table, key);
        if (row >= 0) table->item(row, ui::combat_review::COL_CHECK)->setCheckState(Qt::Checked);
    }
    window->resize(1600, 1040);
    if (QPushButton* overlay = window->findChild<QPushButton*>(QStringLiteral("overlayButton"))) overlay->click();
    const bool overlay_ok = save(*window, folder, QStringLiteral("combat_review_overlay.png"));
    window->close();
    return detail_ok && overlay_ok;
}
