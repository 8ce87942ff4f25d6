#include "orrery/ui/research_center/workers.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include "orrery/backtest/engine.h"
#include "orrery/research/cell_backtest.h"

namespace orrery::ui::research_center {

namespace {

QString message_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Threads that outlived their wait, kept until they finish.
std::vector<QPointer<QThread>>& retired() {
    static std::vector<QPointer<QThread>> threads;
    return threads;
}

}  // namespace

std::vector<double> thin_curve(const std::vector<double>& values) {
    std::vector<double> out;
    if (values.empty()) return out;
    const std::size_t step = std::max<std::size_t>(1, values.size() / 800);
    for (std::size_t i = 0; i < values.size(); i += step) out.push_back(values[i]);
    if ((values.size() - 1) % step != 0) out.push_back(values.back());
    return out;
}

BatchRunWorker::BatchRunWorker(research::跑批任务 task, std::shared_ptr<research::账本> ledger,
                               research::跑批选项 options)
    : task_(std::move(task)), ledger_(std::move(ledger)), options_(std::move(options)) {
    qRegisterMetaType<BatchRunResult>("orrery::ui::research_center::BatchRunResult");
}

void BatchRunWorker::run() {
    try {
        research::跑批选项 options = options_;
        options.progress = [this](int64_t done, int64_t total, const std::string& id, const std::string& symbol) {
            emit progress(static_cast<int>(done), static_cast<int>(total), QString::fromStdString(id),
                          QString::fromStdString(symbol));
        };
        options.should_stop = [this] { return stop.load(); };
        const BatchRunResult result = research::跑(task_, *ledger_, options);
        emit finished_run(result);
    } catch (const std::exception& e) {
        emit failed(message_of(e));
    }
}

BatchVerifyWorker::BatchVerifyWorker(std::shared_ptr<research::账本> ledger, std::vector<research::待验项> cells,
                                     research::批量验收选项 options)
    : ledger_(std::move(ledger)), cells_(std::move(cells)), options_(std::move(options)) {
    qRegisterMetaType<VerifyCounts>("orrery::ui::research_center::VerifyCounts");
}

void BatchVerifyWorker::run() {
    try {
        research::批量验收选项 options = options_;
        options.progress = [this](int64_t done, int64_t total, const std::string& id, const std::string& symbol) {
            emit progress(static_cast<int>(done), static_cast<int>(total), QString::fromStdString(id),
                          QString::fromStdString(symbol));
        };
        options.should_stop = [this] { return stop.load(); };
        const VerifyCounts counts = research::批量验收(*ledger_, cells_, options);
        emit finished_verify(counts);
    } catch (const std::exception& e) {
        emit failed(message_of(e));
    }
}

DiagnoseWorker::DiagnoseWorker(std::string strategy_id, std::string strategy_name, research::格子 cell,
                               std::optional<double> score, std::filesystem::path ledger_path, CellRerun rerun)
    : strategy_id_(std::move(strategy_id)),
      strategy_name_(std::move(strategy_name)),
      cell_(std::move(cell)),
      score_(score),
      ledger_path_(std::move(ledger_path)),
      rerun_(std::move(rerun)) {
    qRegisterMetaType<RerunOutcome>("orrery::ui::research_center::RerunOutcome");
}

void DiagnoseWorker::run() {
    try {
        // A ledger of the worker's own, read only: the verdict is written by the window.
        const research::账本 ledger(ledger_path_);
        const research::一格复跑 rerun = rerun_ ? rerun_(strategy_id_, strategy_name_, cell_, score_, ledger)
                                                : research::复跑一格(strategy_id_, strategy_name_, cell_, score_, ledger);
        RerunOutcome outcome;
        outcome.sheet = rerun.单;
        try {
            const backtest::EquitySeries eq = backtest::equity_from_trades(rerun.行情, rerun.trades, research::初始资金);
            CurveRecord curve;
            curve.y = thin_curve(eq.values);
            const auto& times = rerun.行情.times();
            if (!times.empty()) {
                curve.first = times.front().to_string().substr(0, 10);
                curve.last = times.back().to_string().substr(0, 10);
            }
            outcome.curve = std::move(curve);
        } catch (const std::exception&) {
            outcome.curve.reset();  // no curve; the verification and the case history still show
        }
        outcome.record = ai::tools::diagnose_strategy(rerun.trades, strategy_name_);
        emit ready(outcome);
    } catch (const std::exception& e) {
        emit failed(message_of(e));
    }
}

void retire_thread(QThread* thread, int wait_ms) {
    if (thread == nullptr) return;
    thread->quit();
    if (thread->wait(wait_ms)) {
        thread->deleteLater();
        return;
    }
    // Still running: it must not go with its parent. It deletes itself when it has finished, and the
    // application waits for it before it ends.
    thread->setParent(nullptr);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    static std::once_flag hooked;
    std::call_once(hooked, [] {
        if (auto* app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { wait_for_retired_threads(); });
        }
    });
    retired().emplace_back(thread);
}

void wait_for_retired_threads() {
    for (const QPointer<QThread>& thread : retired()) {
        if (thread) thread->wait();
    }
    retired().clear();
}

}  // namespace orrery::ui::research_center
