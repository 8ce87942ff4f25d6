#pragma once
// The workshop's draft backtest runner: at most one draft backtest at a time, on a thread of its
// own. The run loads ten years of bars, runs the draft through the one strategy entry (its code
// passes the code gate first and runs only in the strategy-host child, with the runner's time
// limit), computes the buy-and-hold baseline on the whole frame and hands the score pack and the
// baseline back to the owner's thread together with the run record it was started with.
//
// The result is handled before the runner counts as idle again. Destroying the runner cancels the
// host child of a run under way and waits for its thread.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <QObject>

#include "orrery/ai/workshop/runs.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/json_fwd.h"

class QThread;

namespace orrery::ai::workshop {

using BarLoader = std::function<frame::BarFrame(const std::string& symbol, const std::string& period, double years)>;
// marketdata::load_market_data with a data window of `years`.
frame::BarFrame 默认取K线(const std::string& symbol, const std::string& period, double years);

class DraftBacktestRunner : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const 回测单& run, Json score, Json baseline)>;
    using Failed = std::function<void(const 回测单& run, const std::string& message)>;

    explicit DraftBacktestRunner(QObject* parent = nullptr);
    ~DraftBacktestRunner() override;

    void set_bar_loader(BarLoader loader) { loader_ = std::move(loader); }
    void set_host_time_limit(std::chrono::milliseconds limit) { host_limit_ = limit; }
    void set_handlers(Done done, Failed failed) {
        done_ = std::move(done);
        failed_ = std::move(failed);
    }

    // True from an accepted start until the result has been handled and the thread has ended.
    bool busy() const { return thread_ != nullptr; }
    // Starts the run; false (nothing started) while another run is busy.
    bool start(回测单 run);
    // Cancels the host child of the run under way and waits for the thread; no result is delivered.
    void stop_and_wait();

signals:
    void finished_run();  // the thread of a run has ended (after its result was handled)

private:
    void on_thread_finished();

    BarLoader loader_;
    std::chrono::milliseconds host_limit_{std::chrono::seconds(120)};
    Done done_;
    Failed failed_;
    QThread* thread_ = nullptr;
    unsigned long long serial_ = 0;
    std::shared_ptr<std::atomic<bool>> cancel_;
};

}  // namespace orrery::ai::workshop
