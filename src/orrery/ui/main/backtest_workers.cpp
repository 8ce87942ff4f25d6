#include "orrery/ui/main/backtest_workers.h"

#include <chrono>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "orrery/backtest/subprocess_runner.h"
#include "orrery/marketdata/market_data.h"
#include "orrery/support/log.h"
#include "orrery/support/utf8.h"

namespace orrery::ui::main {
namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

QString error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return {};
    }
}

bool is_cancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const backtest::BacktestCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

WorkerServices default_worker_services() {
    WorkerServices services;
    services.load_bars = [](const std::string& symbol, const std::string& period,
                            const std::function<void(int)>& progress, int years) {
        marketdata::ProgressCallback callback;
        if (progress) callback = [progress](int value) { progress(value); };
        return marketdata::load_market_data(symbol, period, callback, static_cast<double>(years));
    };
    services.run_backtest = [](const BacktestJob& job, const frame::BarFrame& df,
                               const std::function<bool()>& should_cancel) {
        return backtest::run_backtest_subprocess(job.strategy_id, job.strategy_name, df, job.runtime_parameters,
                                                 should_cancel);
    };
    services.log_line = [](const std::string& line) { qCInfo(support::lcUi, "%s", line.c_str()); };
    return services;
}

void register_worker_types() {
    static const bool once = [] {
        qRegisterMetaType<PayloadPtr>("orrery::ui::main::PayloadPtr");
        qRegisterMetaType<LoadedFramePtr>("orrery::ui::main::LoadedFramePtr");
        qRegisterMetaType<FramePtr>("orrery::ui::main::FramePtr");
        return true;
    }();
    (void)once;
}

// ---- DataLoadWorker --------------------------------------------------------------------------

DataLoadWorker::DataLoadWorker(std::string symbol, std::string period, int years, WorkerServices services)
    : symbol_(std::move(symbol)), period_(std::move(period)), years_(years), services_(std::move(services)) {
    register_worker_types();
}

void DataLoadWorker::run() {
    try {
        emit progress(3);
        auto df = std::make_shared<const frame::BarFrame>(
            services_.load_bars(symbol_, period_, [this](int value) { emit progress(value); }, years_));
        auto loaded = std::make_shared<LoadedFrame>();
        loaded->symbol = symbol_;
        loaded->period = period_;
        loaded->years = years_;
        loaded->df = filter_df_by_years(df, years_);
        emit finished(std::move(loaded));
    } catch (...) {
        emit failed(error_text(std::current_exception()));
    }
}

// ---- backtest workers --------------------------------------------------------------------------

BacktestWorker::BacktestWorker(BacktestJob job, WorkerServices services)
    : job_(std::move(job)), services_(std::move(services)) {
    register_worker_types();
    if (job_.runtime_parameters.is_null()) job_.runtime_parameters = Json::object();
}

LoadAndBacktestWorker::LoadAndBacktestWorker(BacktestJob job, WorkerServices services)
    : BacktestWorker(std::move(job), std::move(services)) {
    loads_ = true;
}

void BacktestWorker::run() {
    try {
        run_steps();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (is_cancellation(error)) emit canceled(job_.request_id);
        else emit failed(error_text(error), job_.request_id);
    }
}

void BacktestWorker::run_steps() {
    const auto id = job_.request_id;
    const auto started = std::chrono::steady_clock::now();
    FramePtr df = job_.df;
    double load_seconds = 0.0;
    if (loads_) {
        emit progress(id, 3);
        if (!df) {
            df = std::make_shared<const frame::BarFrame>(services_.load_bars(
                job_.symbol, job_.period,
                [this, id](int p) { emit progress(id, 5 + std::min(40, static_cast<int>(p * 0.4))); }, job_.years));
        } else {
            emit progress(id, 45);
        }
        load_seconds = seconds_since(started);
        df = filter_df_by_years(df, job_.years);
        emit progress(id, 48);
        if (cancel_requested_) {
            emit canceled(id);
            return;
        }
    } else {
        emit progress(id, 45);
    }
    if (!df) df = std::make_shared<const frame::BarFrame>();
    const auto loaded = std::chrono::steady_clock::now();
    auto result = std::make_shared<const backtest::BacktestResult>(
        services_.run_backtest(job_, *df, [this] { return cancel_requested_.load(); }));
    if (cancel_requested_) {
        emit canceled(id);
        return;
    }
    if (loads_ && services_.log_line) {
        services_.log_line(fmt::format("[switch-timing] {} {} {} load={:.3f}s backtest={:.3f}s rows={} trades={}",
                                       job_.symbol, job_.period, job_.strategy_id, load_seconds,
                                       seconds_since(loaded), df->rows(), result->trades.size()));
    }
    auto payload = std::make_shared<BacktestFinishPayload>();
    payload->symbol = job_.symbol;
    payload->period = job_.period;
    payload->df = df;
    payload->result = std::move(result);
    payload->strategy_name = job_.strategy_name;
    payload->strategy_id = job_.strategy_id;
    payload->years = job_.years;
    payload->request_id = id;
    payload->runtime_parameters = job_.runtime_parameters;
    payload->slippage_ticks = job_.slippage_ticks;
    emit progress(id, 91);
    emit finished(std::move(payload));
}

// ---- PreloadMarketDataWorker -------------------------------------------------------------------

PreloadMarketDataWorker::PreloadMarketDataWorker(std::vector<std::string> symbols, std::string period, int years,
                                                 int64_t request_id, std::set<DataKey> known_keys,
                                                 WorkerServices services)
    : symbols_(std::move(symbols)),
      period_(std::move(period)),
      years_(years),
      request_id_(request_id),
      known_keys_(std::move(known_keys)),
      services_(std::move(services)) {
    register_worker_types();
}

void PreloadMarketDataWorker::run() {
    try {
        const std::size_t total = std::max<std::size_t>(1, symbols_.size());
        for (std::size_t i = 0; i < symbols_.size(); ++i) {
            if (cancelled) break;
            const std::string& symbol = symbols_[i];
            if (known_keys_.contains(DataKey{symbol, period_, years_})) continue;
            const auto started = std::chrono::steady_clock::now();
            FramePtr df;
            try {
                df = filter_df_by_years(
                    std::make_shared<const frame::BarFrame>(services_.load_bars(symbol, period_, {}, years_)), years_);
            } catch (const std::exception& e) {
                if (services_.log_line) services_.log_line(fmt::format("[prewarm-skip] {} {} {}", symbol, period_, e.what()));
                continue;
            }
            if (cancelled) break;
            const auto rows = df->rows();
            emit ready(support::to_qstring(symbol), support::to_qstring(period_), years_, df, request_id_);
            emit progress(QString::fromStdString(fmt::format("{}/{} {}", i + 1, total, symbol)));
            if (services_.log_line)
                services_.log_line(fmt::format("[prewarm] {} {} years={} rows={} elapsed={:.3f}s", symbol, period_,
                                               years_, rows, seconds_since(started)));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } catch (...) {
        // An unexpected failure ends the pass early; the owner still gets its finished signal.
        qCWarning(support::lcUi, "cache prewarm stopped: %s", qPrintable(error_text(std::current_exception())));
    }
    emit finished(request_id_);
}

}  // namespace orrery::ui::main
