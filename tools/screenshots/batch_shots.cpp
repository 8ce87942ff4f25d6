#include "batch_shots.h"

#include <atomic>
#include <map>
#include <mutex>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>

#include <nlohmann/json.hpp>

#include "demo_data/demo_data.h"
#include "orrery/backtest/strategies.h"
#include "orrery/batch/batch_run.h"
#include "orrery/market/products.h"
#include "orrery/ui/batch/batch_window.h"

namespace {

using namespace orrery;

template <typename Pred>
void wait_until(Pred done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

Json demo_tree() {
    return Json::parse(R"({"groups": [{"name": "内置", "strategies": [
        {"instance_id": "turtle_breakout", "name": "海龟突破策略", "builtin": true},
        {"instance_id": "turtle_close20_reversal", "name": "海龟策略", "builtin": true},
        {"instance_id": "pullback_ma", "name": "回踩确认策略", "builtin": true},
        {"instance_id": "candle_color_test", "name": "K线颜色测试", "builtin": true},
        {"instance_id": "my_trend", "name": "我的趋势", "builtin": false},
        {"instance_id": "my_trend_v2", "name": "趋势·迭代2", "builtin": false, "parent_instance_id": "my_trend"}
    ]}]})");
}

// Demo bars of a symbol and period, made once.
frame::BarFrame demo_bars(const std::string& symbol, const std::string& period) {
    static std::mutex lock;
    static std::map<std::pair<std::string, std::string>, frame::BarFrame> made;
    const std::lock_guard guard(lock);
    auto it = made.find({symbol, period});
    if (it != made.end()) return it->second;
    const demo::SeriesSpec* series = demo::find_series(symbol);
    if (series == nullptr) throw std::runtime_error("没有演示数据：" + symbol);
    const auto days = demo::trading_days_ending(support::NaiveTime::from_fields(2026, 12, 11), 700);
    const frame::BarFrame minutes = demo::generate_minute_bars(*series, days);
    frame::BarFrame bars = period == "1交易日" ? demo::aggregate_daily(minutes) : demo::aggregate_15m(minutes);
    return made.emplace(std::make_pair(symbol, period), std::move(bars)).first->second;
}

}  // namespace

bool shoot_batch_window(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&)) {
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    constexpr int kHoldAt = 9;  // the tenth task waits at 37 % while the first shot is taken

    ui::batch::BatchWindowContext context;
    context.list_symbols = [] {
        std::vector<std::string> out;
        for (std::string_view s : market::LIQUID_SYMBOLS) out.emplace_back(s);
        return out;
    };
    context.load_tree_state = [] { return demo_tree(); };
    context.latest_price = [](const std::string&) -> std::optional<double> { return std::nullopt; };
    context.configure_run = [&](batch::BatchRun& run) {
        batch::WorkerServices services = batch::default_worker_services();
        services.load_bars = [](const batch::BatchTask& task, std::optional<int>) {
            return demo_bars(task.symbol, task.period);
        };
        const auto real = services.run;
        services.run = [&, real](const batch::BatchTask& task, const frame::BarFrame& df,
                                 const backtest::ProgressCallback& progress, const Json& parameters) {
            if (started.fetch_add(1) == kHoldAt) {
                if (progress) progress(37);
                while (!release.load()) QThread::msleep(5);
            }
            return real(task, df, progress, parameters);
        };
        run.set_worker_services(services, Json::object());
    };
    context.inform = [](QWidget*, const QString& title, const QString& text) {
        std::fprintf(stderr, "batch shot: %s: %s\n", qPrintable(title), qPrintable(text));
    };
    context.warn = context.inform;

    ui::batch::BatchBacktestWindow window(std::move(context));
    window.resize(1320, 820);
    window.show();

    // Choose: four demo symbols, two periods, three strategies.
    auto* tree = window.findChild<QTreeWidget*>();
    if (tree == nullptr) return false;
    for (QTreeWidgetItem* item : tree->findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive)) {
        const QString code = item->data(0, Qt::UserRole).toString();
        if (code == QLatin1String("RB9999") || code == QLatin1String("NI9999") || code == QLatin1String("IF9999") ||
            code == QLatin1String("L9999")) {
            item->setCheckState(0, Qt::Checked);
        }
    }
    for (QCheckBox* box : window.findChildren<QCheckBox*>()) {
        if (box->text() == QLatin1String("15") || box->text() == QStringLiteral("1交易日")) box->setChecked(true);
    }
    for (QListWidget* list : window.findChildren<QListWidget*>()) {
        for (int i = 0; i < list->count(); ++i) {
            const QString id = list->item(i)->data(Qt::UserRole).toString();
            if (id == QLatin1String("turtle_breakout") || id == QLatin1String("turtle_close20_reversal") ||
                id == QLatin1String("pullback_ma")) {
                list->item(i)->setCheckState(Qt::Checked);
            }
        }
    }
    window.build_tasks();
    window.start_batch();
    wait_until([&] { return started.load() > kHoldAt; }, 60000);
    wait_until([] { return false; }, 300);
    const bool running_ok = save(window, folder, QStringLiteral("batch_tasks_running.png"));

    release = true;
    wait_until([&] { return !window.batch_running(); }, 120000);
    wait_until([] { return false; }, 400);
    // Re-cost to 1 tick and 1.5 × commission: the stored trades are costed again, nothing runs.
    for (QButtonGroup* group : window.findChildren<QButtonGroup*>()) {
        const auto buttons = group->buttons();
        if (buttons.size() == 3) buttons[1]->click();
    }
    wait_until([] { return false; }, 400);
    const bool results_ok = save(window, folder, QStringLiteral("batch_results.png"));
    return running_ok && results_ok;
}
