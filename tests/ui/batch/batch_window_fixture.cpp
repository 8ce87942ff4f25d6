#include "batch_window_fixture.h"

#include <QButtonGroup>
#include <QPushButton>

namespace orrery::ui::batch {

using support::NaiveTime;

frame::BarFrame fixture_bars(const std::string& symbol) {
    std::vector<NaiveTime> times;
    for (int day = 1; day <= 20; ++day) {
        times.push_back(NaiveTime::parse(QStringLiteral("2024-03-%1 10:00:00").arg(day, 2, 10, QLatin1Char('0')).toStdString()));
    }
    frame::BarFrame df;
    df.set_texts("symbol", std::vector<std::string>(times.size(), symbol));
    df.set_times(times);
    for (const char* name : {"open", "high", "low", "close"}) df.set_numbers(name, std::vector<double>(times.size(), 3500.0));
    return df;
}

namespace {
backtest::Trade long_trade(const frame::BarFrame& df, std::size_t entry, std::size_t exit, double pnl,
                           std::string direction = "多") {
    backtest::Trade t;
    t.entry_time = df.times()[entry];
    t.exit_time = df.times()[exit];
    t.direction = std::move(direction);
    t.entry_price = 3500.0;
    t.exit_price = 3500.0 + pnl / 10.0;
    t.pnl = pnl;
    t.bars = static_cast<int64_t>(exit - entry);
    return t;
}
}  // namespace

backtest::BacktestResult fixture_run(const orrery::batch::BatchTask& task, const frame::BarFrame& df) {
    backtest::BacktestResult r;
    r.strategy_name = task.strategy_name;
    const std::string& id = task.strategy_id;
    if (id == "boom") throw std::runtime_error("策略运行出错：boom");
    if (id == "mix") {
        r.trades = {long_trade(df, 0, 2, -100), long_trade(df, 3, 5, 300), long_trade(df, 6, 8, -50)};
    } else if (id == "baddir") {
        r.trades = {long_trade(df, 0, 2, 100, "横")};
    } else if (id.rfind("win", 0) == 0) {
        const int k = std::stoi(id.substr(3));
        for (int i = 0; i < k; ++i) r.trades.push_back(long_trade(df, static_cast<std::size_t>(i), static_cast<std::size_t>(i + 1), 100));
    }
    r.equity.index = df.times();
    r.equity.values.assign(df.rows(), r.initial_cash);
    return r;
}

Json fixture_tree_state() {
    Json state = Json::parse(R"({"groups": [
        {"name": "趋势", "strategies": [
            {"instance_id": "win1", "name": "一笔", "builtin": true},
            {"instance_id": "win3", "name": "三笔", "builtin": true},
            {"instance_id": "mix", "name": "混合", "builtin": true},
            {"instance_id": "baddir", "name": "方向坏", "builtin": true},
            {"instance_id": "boom", "name": "出错", "builtin": true}
        ]}]})");
    return state;
}

WindowFixture::WindowFixture() : tree(fixture_tree_state()) {
    BatchWindowContext context;
    context.list_symbols = [this] { return symbols; };
    context.load_tree_state = [this] { return tree; };
    context.latest_price = [](const std::string& symbol) -> std::optional<double> {
        if (symbol == "RB9999") return 3500.0;   // × 10 × rate: small
        if (symbol == "AU9999") return 600.0;    // × 1000 × rate: large
        return std::nullopt;                     // middle
    };
    context.configure_run = [](orrery::batch::BatchRun& run) {
        orrery::batch::WorkerServices services;
        services.load_bars = [](const orrery::batch::BatchTask& task, std::optional<int>) { return fixture_bars(task.symbol); };
        services.run = [](const orrery::batch::BatchTask& task, const frame::BarFrame& df,
                          const backtest::ProgressCallback& progress, const Json&) {
            if (progress) progress(50);
            return fixture_run(task, df);
        };
        run.set_worker_services(services, Json::object());
    };
    context.today = [] { return QDate(2024, 2, 29); };
    context.inform = [this](QWidget*, const QString& title, const QString& text) { informed.push_back({title, text}); };
    context.warn = [this](QWidget*, const QString& title, const QString& text) { warned.push_back({title, text}); };
    window = std::make_unique<BatchBacktestWindow>(std::move(context));
    window->resize(1320, 820);
}

bool WindowFixture::run_to_end(int timeout_ms) {
    QSignalSpy done(probe().run(), &orrery::batch::BatchRun::finished);
    window->start_batch();
    if (!window->batch_running()) return false;
    if (!done.wait(timeout_ms)) return false;
    QApplication::processEvents();
    return true;
}

void BatchWindowProbe::click_cost(int slippage_id, int commission_id) {
    w_.slippage_group_->button(slippage_id)->click();
    if (commission_id >= 0) w_.commission_group_->button(commission_id)->click();
}

}  // namespace orrery::ui::batch
