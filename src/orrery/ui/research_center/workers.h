#pragma once
// The worker objects of the research centre's long jobs, each moved to a thread of its own and
// reporting through queued signals: the batch run, the batch verification and the detail dialog's
// re-run of one cell. A worker serves one job; its stop flag is read by the job before each cell.
// Also the release of a worker thread that does not finish within its wait: it is never destroyed
// while it runs, and program exit waits for it.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMetaType>
#include <QObject>
#include <QString>

#include "orrery/ai/tools/diagnose.h"
#include "orrery/research/batch_verify.h"
#include "orrery/research/runner.h"
#include "orrery/ui/research_center/center_context.h"

class QThread;

namespace orrery::ui::research_center {

// ASCII names of the records that cross threads in signals.
using BatchRunResult = research::跑批结果;
using VerifyCounts = research::验收计数;

// The equity curve of a re-run: thinned values from the starting capital, and its first and last
// bar dates ("" when the bars were empty).
struct CurveRecord {
    std::vector<double> y;
    std::string first;
    std::string last;
};

// What one detail re-run produces.
struct RerunOutcome {
    ai::tools::病历 record;
    std::optional<research::验收单> sheet;
    std::optional<CurveRecord> curve;
};

// Every `step`-th value from the first (step = size / 800, at least 1), and the last value when the
// walk missed it.
std::vector<double> thin_curve(const std::vector<double>& values);

class BatchRunWorker : public QObject {
    Q_OBJECT
public:
    BatchRunWorker(research::跑批任务 task, std::shared_ptr<research::账本> ledger, research::跑批选项 options);
    std::atomic<bool> stop{false};  // 要停

public slots:
    void run();

signals:
    void progress(int done, int total, const QString& strategy_id, const QString& symbol);  // 进度
    void finished_run(const orrery::ui::research_center::BatchRunResult& result);                       // 跑完
    void failed(const QString& message);                                                 // 出错

private:
    research::跑批任务 task_;
    std::shared_ptr<research::账本> ledger_;
    research::跑批选项 options_;
};

class BatchVerifyWorker : public QObject {
    Q_OBJECT
public:
    BatchVerifyWorker(std::shared_ptr<research::账本> ledger, std::vector<research::待验项> cells,
                      research::批量验收选项 options);
    std::atomic<bool> stop{false};

public slots:
    void run();

signals:
    void progress(int done, int total, const QString& strategy_id, const QString& symbol);
    void finished_verify(const orrery::ui::research_center::VerifyCounts& stats);  // 验完
    void failed(const QString& message);

private:
    std::shared_ptr<research::账本> ledger_;
    std::vector<research::待验项> cells_;
    research::批量验收选项 options_;
};

// _病历Worker: re-runs one cell of its own book, verifies it when it has a score, grows the case
// history and the curve. Reads the ledger through an instance of its own.
class DiagnoseWorker : public QObject {
    Q_OBJECT
public:
    DiagnoseWorker(std::string strategy_id, std::string strategy_name, research::格子 cell,
                   std::optional<double> score, std::filesystem::path ledger_path, CellRerun rerun);

public slots:
    void run();

signals:
    void ready(const orrery::ui::research_center::RerunOutcome& outcome);  // 好了
    void failed(const QString& message);                                  // 出错

private:
    std::string strategy_id_;
    std::string strategy_name_;
    research::格子 cell_;
    std::optional<double> score_;
    std::filesystem::path ledger_path_;
    CellRerun rerun_;
};

// Quits `thread` and waits up to `wait_ms` for it; a finished thread is deleted later, one still
// running is detached from its parent and deleted once it has finished, and program exit waits for
// it. Null does nothing.
void retire_thread(QThread* thread, int wait_ms);
// Waits for every thread retire_thread left running (called at application exit).
void wait_for_retired_threads();

}  // namespace orrery::ui::research_center

Q_DECLARE_METATYPE(orrery::ui::research_center::BatchRunResult)
Q_DECLARE_METATYPE(orrery::ui::research_center::VerifyCounts)
Q_DECLARE_METATYPE(orrery::ui::research_center::RerunOutcome)
