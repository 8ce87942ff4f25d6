#include "orrery/ai/workshop/draft_runner.h"

#include <exception>
#include <utility>

#include <QPointer>
#include <QThread>

#include "orrery/ai/assistant/draft_backtest.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/marketdata/market_data.h"
#include "orrery/support/error.h"

namespace orrery::ai::workshop {

frame::BarFrame 默认取K线(const std::string& symbol, const std::string& period, double years) {
    return marketdata::load_market_data(symbol, period, {}, years);
}

DraftBacktestRunner::DraftBacktestRunner(QObject* parent) : QObject(parent) {}

DraftBacktestRunner::~DraftBacktestRunner() { stop_and_wait(); }

bool DraftBacktestRunner::start(回测单 run) {
    if (thread_ != nullptr) return false;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    cancel_ = cancel;
    BarLoader loader = loader_ ? loader_ : BarLoader(默认取K线);
    const auto limit = host_limit_;
    QPointer<DraftBacktestRunner> self(this);
    thread_ = QThread::create([self, run, loader, limit, cancel] {
        backtest::set_strategy_host_time_limit(limit);
        backtest::set_strategy_host_cancel_check([cancel] { return cancel->load(); });
        std::function<void()> land;
        try {
            const frame::BarFrame df = loader(run.口径.symbol, run.口径.period, 数据年数);
            const backtest::BacktestResult result = assistant::跑草稿代码(run.code, df, run.口径.段);
            Json score = assistant::成绩打包(result);
            Json baseline = assistant::买入持有成绩(df);
            land = [self, run, score = std::move(score), baseline = std::move(baseline)]() mutable {
                if (self && self->done_) self->done_(run, std::move(score), std::move(baseline));
            };
        } catch (const std::exception& failure) {
            land = [self, run, message = orrery::user_error_text(failure)] {
                if (self && self->failed_) self->failed_(run, message);
            };
        }
        backtest::set_strategy_host_cancel_check({});
        // The result is handled on the runner's thread, before the thread's end clears the run.
        if (!cancel->load() && self) QMetaObject::invokeMethod(self.data(), std::move(land), Qt::QueuedConnection);
    });
    const unsigned long long serial = ++serial_;
    connect(
        thread_, &QThread::finished, this,
        [this, serial] {
            if (serial == serial_) on_thread_finished();
        },
        Qt::QueuedConnection);
    thread_->start();
    return true;
}

void DraftBacktestRunner::on_thread_finished() {
    if (thread_ == nullptr) return;
    thread_->deleteLater();
    thread_ = nullptr;
    cancel_.reset();
    emit finished_run();
}

void DraftBacktestRunner::stop_and_wait() {
    if (thread_ == nullptr) return;
    if (cancel_) cancel_->store(true);
    thread_->wait();
    ++serial_;  // a finished notice still queued belongs to no run any more
    delete thread_;
    thread_ = nullptr;
    cancel_.reset();
}

}  // namespace orrery::ai::workshop
