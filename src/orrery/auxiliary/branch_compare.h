#pragma once
// The window-free side of the branch comparison: the lineage rows of one strategy (itself and every
// fork below it, across groups), the five metrics of one backtest with their table texts, and the
// worker that backtests the rows one after another on a thread of its own.
//
// Built-in strategies read the one shared frame (run_strategy takes it read-only), so a row costs
// its backtest and nothing more; a user strategy runs in the strategy-host child, which gets its own
// copy of the bars, and a stop request cancels that child at once.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "orrery/support/json_fwd.h"

namespace orrery::frame {
class BarFrame;
}
namespace orrery::backtest {
struct BacktestResult;
}

namespace orrery::auxiliary {

// One strategy of a lineage, in table order: the root at depth 0, each fork one deeper.
struct BranchRow {
    std::string instance_id;
    std::string name;  // the instance id when the entry has no name
    int depth = 0;
    std::string iteration_note;
};

// The five metrics of one backtest, read from the result's own derived values.
struct BranchSummary {
    double return_rate = 0.0;
    double max_drawdown = 0.0;
    double win_rate = 0.0;
    double profit_loss_ratio = 0.0;
    long long trade_count = 0;
};

// The root and all its lineage descendants in the strategy tree state, depth first with each parent
// directly above its subtree; children in the order of their first appearance over all groups. The
// first entry of an instance id counts, each id gives at most one row, and a parent loop is cut at
// the first repeated id. Hidden entries count like any other. Empty when the root is not there.
std::vector<BranchRow> branch_compare_rows(const Json& state, const std::string& root_id);

BranchSummary summarize_backtest(const backtest::BacktestResult& result);
// Return rate "12.34%", drawdown "1,234,567.89", win rate "50.00%", ratio "1.50", trades "7".
std::vector<std::string> summary_texts(const BranchSummary& summary);

// One backtest of the comparison: the table row and the strategy's instance id and name.
struct BranchJob {
    int row = 0;
    std::string instance_id;
    std::string name;
};

// Runs one job on the shared frame with the job's stored parameters; the default is run_strategy
// with the global slippage and standard fees.
using BranchRunner = std::function<backtest::BacktestResult(const BranchJob& job, const frame::BarFrame& bars,
                                                            const Json& parameters)>;
BranchRunner default_branch_runner();

// Backtests the jobs in order on the thread it has been moved to. Every report carries the number
// of the comparison it belongs to, so a window tells the late reports of an abandoned run from the
// current ones without comparing object addresses (which a new worker may reuse).
class BranchCompareWorker : public QObject {
    Q_OBJECT
public:
    // Reads the runtime parameter store once, here (on the constructing thread).
    BranchCompareWorker(int run_id, std::vector<BranchJob> jobs, std::shared_ptr<const frame::BarFrame> bars,
                        BranchRunner runner = default_branch_runner());
    ~BranchCompareWorker() override;

    int run_id() const { return run_id_; }
    // Asks the loop to end before its next job and cancels a user strategy running in the
    // strategy-host child; a built-in backtest already running finishes first. Any thread, any time.
    void stop() { *stop_requested_ = true; }
    bool stop_requested() const { return *stop_requested_; }
    // The stop request itself, for a holder that must be able to stop the run after the worker has
    // been deleted on its own thread (which it may be as soon as the run ends).
    std::shared_ptr<std::atomic<bool>> stop_flag() const { return stop_requested_; }

public slots:
    // The job loop: row_started, then row_finished or row_failed per job until the jobs run out or a
    // stop is asked for, then all_finished once.
    void run();

signals:
    void row_started(int run_id, int row);
    void row_finished(int run_id, int row, orrery::auxiliary::BranchSummary summary);
    void row_failed(int run_id, int row, QString message);
    void all_finished(int run_id);

private:
    int run_id_;
    std::vector<BranchJob> jobs_;
    std::shared_ptr<const frame::BarFrame> bars_;
    BranchRunner runner_;
    std::unique_ptr<Json> parameter_store_;
    std::shared_ptr<std::atomic<bool>> stop_requested_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace orrery::auxiliary
