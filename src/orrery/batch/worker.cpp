#include "orrery/batch/worker.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/strategies.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/batch/cut.h"
#include "orrery/marketdata/market_data.h"

namespace orrery::batch {

void register_batch_types() {
    static const bool once = [] {
        qRegisterMetaType<BatchResultPtr>("orrery::batch::BatchResultPtr");
        return true;
    }();
    (void)once;
}

WorkerServices default_worker_services() {
    WorkerServices services;
    services.load_bars = [](const BatchTask& task, std::optional<int> years) {
        if (years) return marketdata::load_market_data(task.symbol, task.period, {}, static_cast<double>(*years));
        return marketdata::load_market_data(task.symbol, task.period);
    };
    services.run = [](const BatchTask& task, const frame::BarFrame& df, const backtest::ProgressCallback& progress,
                      const Json& parameters) {
        return backtest::run_strategy(task.strategy_id, task.strategy_name, df, progress, parameters, 0.0, false);
    };
    return services;
}

BatchWorker::BatchWorker(std::vector<BatchTask> tasks, QString range_mode, QDate start_date, QDate end_date,
                         WorkerServices services)
    : BatchWorker(std::move(tasks), std::move(range_mode), start_date, end_date, std::move(services),
                  backtest::load_runtime_parameter_store()) {}

BatchWorker::BatchWorker(std::vector<BatchTask> tasks, QString range_mode, QDate start_date, QDate end_date,
                         WorkerServices services, Json runtime_parameter_store)
    : tasks_(std::move(tasks)),
      range_mode_(std::move(range_mode)),
      start_date_(start_date),
      end_date_(end_date),
      services_(std::move(services)),
      parameter_store_(std::make_unique<Json>(std::move(runtime_parameter_store))) {
    register_batch_types();
    const WorkerServices defaults = default_worker_services();
    if (!services_.load_bars) services_.load_bars = defaults.load_bars;
    if (!services_.run) services_.run = defaults.run;
}

BatchWorker::~BatchWorker() = default;

frame::BarFrame BatchWorker::load_task_data(const BatchTask& task) const {
    return services_.load_bars(task, recent_years(range_mode_.toStdString()));
}

void BatchWorker::stop() { stop_requested_.store(true); }

void BatchWorker::cancel() {
    cancel_requested_.store(true);
    stop_requested_.store(true);
}

BatchResultPtr BatchWorker::run_task(int index, const BatchTask& task) {
    emit task_progress(index, 2);
    // Tasks run symbol by symbol and period by period: consecutive tasks of one symbol and period
    // share one load and one cut (the same bars, as the range is fixed for the run).
    const std::pair<std::string, std::string> key{task.symbol, task.period};
    if (!cached_cut_ || cached_key_ != key) {
        cached_cut_.reset();
        const frame::BarFrame loaded = load_task_data(task);
        cached_cut_ = share_bars(trim_to_range(loaded, range_mode_.toStdString(), start_date_, end_date_));
        cached_key_ = key;
    }
    const std::shared_ptr<const frame::BarFrame> cut = cached_cut_;
    if (cut->empty()) throw orrery::Error(std::string(EMPTY_CUT_ERROR));

    const backtest::ProgressCallback progress = [this, index](int value) {
        if (stop_requested_.load()) return;
        emit task_progress(index, value);
    };
    Json parameters = Json::object();
    if (parameter_store_->is_object()) {
        const auto found = parameter_store_->find(task.strategy_id);
        if (found != parameter_store_->end() && found->is_object()) parameters = *found;
    }
    backtest::BacktestResult result = services_.run(task, *cut, progress, parameters);
    auto batch_result = std::make_shared<BatchResult>(BatchResult{task, cut, std::move(result)});
    return batch_result;
}

void BatchWorker::run() {
    // A user strategy runs in the host child; closing the program cancels it there.
    backtest::set_strategy_host_cancel_check([this] { return cancel_requested_.load(); });
    for (std::size_t i = 0; i < tasks_.size(); ++i) {
        if (stop_requested_.load()) break;
        const int index = static_cast<int>(i);
        emit task_started(index);
        BatchResultPtr result;
        QString error;
        try {
            result = run_task(index, tasks_[i]);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("未知错误");
        }
        if (result) {
            emit task_progress(index, 100);
            emit task_finished(index, std::move(result));
        } else {
            emit task_failed(index, error);
        }
    }
    backtest::set_strategy_host_cancel_check({});
    emit all_finished();
}

}  // namespace orrery::batch
