#pragma once
// The main window's background workers, each a QObject moved to a QThread of its own and reporting
// through queued signals: loading the bars of one selection, one backtest (in a child process) on
// bars the window holds, load-and-backtest in one job, and the cache prewarm over many symbols.
//
// Every run ends with exactly one terminal signal (finished / failed / canceled; the prewarm always
// finished). Cancel flags are atomics set from the user-interface thread. Frames and results cross
// the threads as shared read-only pointers and are never changed afterwards.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "orrery/support/json_fwd.h"
#include "orrery/ui/main/main_caches.h"

#include <nlohmann/json.hpp>

namespace orrery::ui::main {

// One backtest request: what runs, on which selection, with which parameters and slippage. The
// parameters and slippage travel into the payload so that the result is cached and stored under the
// values that produced it.
struct BacktestJob {
    std::string strategy_id;
    std::string strategy_name;
    std::string symbol;
    std::string period;
    FramePtr df;  // the bars to run on; none: a load-and-backtest worker loads them
    int years = DEFAULT_DATA_WINDOW_YEARS;
    Json runtime_parameters = Json::object();
    int slippage_ticks = 0;
    int64_t request_id = 0;
};

struct BacktestFinishPayload {
    std::string symbol;
    std::string period;
    FramePtr df;  // the bars that were backtested (after the cut to the data window)
    ResultPtr result;
    std::string strategy_name;
    std::string strategy_id;
    int years = DEFAULT_DATA_WINDOW_YEARS;
    int64_t request_id = 0;
    Json runtime_parameters = Json::object();
    int slippage_ticks = 0;
};
using PayloadPtr = std::shared_ptr<const BacktestFinishPayload>;

struct LoadedFrame {
    std::string symbol;
    std::string period;
    int years = DEFAULT_DATA_WINDOW_YEARS;
    FramePtr df;
};
using LoadedFramePtr = std::shared_ptr<const LoadedFrame>;

// What the workers call; tests put fakes in. Both run on the worker's thread.
struct WorkerServices {
    // Bars of a symbol and period for a data window; `progress` gets whole percentages.
    std::function<frame::BarFrame(const std::string& symbol, const std::string& period,
                                  const std::function<void(int)>& progress, int years)>
        load_bars;
    // One backtest; `should_cancel` is polled while it runs. Raises backtest::BacktestCancelled when
    // cancelled and orrery::Error (with the child's words) when it fails.
    std::function<backtest::BacktestResult(const BacktestJob& job, const frame::BarFrame& df,
                                           const std::function<bool()>& should_cancel)>
        run_backtest;
    // A line for the log ("[switch-timing] ...", "[prewarm] ...").
    std::function<void(const std::string&)> log_line;
};
// The market-data front door, the child-process runner and the ui log category.
WorkerServices default_worker_services();

class DataLoadWorker : public QObject {
    Q_OBJECT
public:
    DataLoadWorker(std::string symbol, std::string period, int years, WorkerServices services);
public slots:
    void run();
signals:
    void progress(int percent);
    void finished(orrery::ui::main::LoadedFramePtr loaded);
    void failed(const QString& message);

private:
    std::string symbol_;
    std::string period_;
    int years_;
    WorkerServices services_;
};

// Backtests job.df as given (BacktestWorker) or, with LoadAndBacktestWorker, the bars it loads when
// job.df is none, cut to the data window.
class BacktestWorker : public QObject {
    Q_OBJECT
public:
    BacktestWorker(BacktestJob job, WorkerServices services);
    // Sets the flag and returns at once; the child is stopped at the runner's next poll.
    void cancel() { cancel_requested_ = true; }
    bool cancel_requested() const { return cancel_requested_; }
    int64_t request_id() const { return job_.request_id; }
public slots:
    void run();
signals:
    void progress(qint64 request_id, int percent);
    void finished(orrery::ui::main::PayloadPtr payload);
    void failed(const QString& message, qint64 request_id);
    void canceled(qint64 request_id);

protected:
    bool loads_ = false;

private:
    void run_steps();
    BacktestJob job_;
    WorkerServices services_;
    std::atomic<bool> cancel_requested_{false};
};

class LoadAndBacktestWorker : public BacktestWorker {
    Q_OBJECT
public:
    LoadAndBacktestWorker(BacktestJob job, WorkerServices services);
};

class PreloadMarketDataWorker : public QObject {
    Q_OBJECT
public:
    PreloadMarketDataWorker(std::vector<std::string> symbols, std::string period, int years, int64_t request_id,
                            std::set<DataKey> known_keys, WorkerServices services);
    std::atomic<bool> cancelled{false};
public slots:
    void run();
signals:
    void ready(const QString& symbol, const QString& period, int years, orrery::ui::main::FramePtr df,
               qint64 request_id);
    void progress(const QString& text);
    void finished(qint64 request_id);

private:
    std::vector<std::string> symbols_;
    std::string period_;
    int years_;
    int64_t request_id_;
    std::set<DataKey> known_keys_;
    WorkerServices services_;
};

// Registers the payload types for queued connections (idempotent).
void register_worker_types();

}  // namespace orrery::ui::main

Q_DECLARE_METATYPE(orrery::ui::main::PayloadPtr)
Q_DECLARE_METATYPE(orrery::ui::main::LoadedFramePtr)
Q_DECLARE_METATYPE(orrery::ui::main::FramePtr)
