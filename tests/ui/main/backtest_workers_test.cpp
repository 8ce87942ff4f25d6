#include "orrery/ui/main/backtest_workers.h"

#include <atomic>
#include <mutex>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include "orrery/backtest/subprocess_runner.h"

namespace orrery::ui::main {
namespace {

using frame::BarFrame;
using support::NaiveTime;

FramePtr bars(std::size_t rows) {
    BarFrame df;
    std::vector<NaiveTime> times(rows);
    for (std::size_t i = 0; i < rows; ++i) times[i] = NaiveTime::from_fields(2024, 1, 2, 9, 0).add_minutes(15 * int64_t(i));
    df.set_times(std::move(times));
    df.set_numbers("close", std::vector<double>(rows, 1.0));
    return std::make_shared<const BarFrame>(std::move(df));
}

// Fake services: a loader that reports the given percentages, a runner that records its job and
// can be told to fail, wait for the cancel, or return.
struct Fakes {
    std::vector<int> load_progress{0, 50, 99, 100};
    std::atomic<int> loads{0};
    std::atomic<int> runs{0};
    enum class Run { Succeed, Fail, WaitForCancel } run = Run::Succeed;
    std::function<void()> before_return;
    std::mutex mutex;
    Json seen_parameters;
    std::vector<std::string> lines;
    std::vector<std::string> failing_symbols;

    WorkerServices services() {
        WorkerServices s;
        s.load_bars = [this](const std::string& symbol, const std::string&, const std::function<void(int)>& progress,
                             int) {
            ++loads;
            if (std::find(failing_symbols.begin(), failing_symbols.end(), symbol) != failing_symbols.end())
                throw Error("No 15m market bars for " + symbol);
            if (progress)
                for (int p : load_progress) progress(p);
            return *bars(10);
        };
        s.run_backtest = [this](const BacktestJob& job, const BarFrame&, const std::function<bool()>& should_cancel) {
            ++runs;
            {
                std::lock_guard lock(mutex);
                seen_parameters = job.runtime_parameters;
            }
            if (run == Run::Fail) throw Error("child said no");
            if (run == Run::WaitForCancel) {
                while (!should_cancel()) QThread::msleep(5);
                throw backtest::BacktestCancelled();
            }
            if (before_return) before_return();
            backtest::BacktestResult result;
            result.trades.resize(3);
            return result;
        };
        s.log_line = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
        return s;
    }
};

std::vector<int> progress_values(const QSignalSpy& spy) {
    std::vector<int> out;
    for (const auto& args : spy) out.push_back(args.at(1).toInt());
    return out;
}

// Runs a worker on its own thread until its thread ends.
template <class Worker>
void run_on_thread(Worker& worker) {
    QThread thread;
    worker.moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, &worker, &Worker::run);
    QObject::connect(&thread, &QThread::started, &thread, &QThread::quit, Qt::QueuedConnection);
    thread.start();
    while (!thread.wait(10)) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

BacktestJob job(FramePtr df = nullptr) {
    BacktestJob j{.strategy_id = "turtle_breakout", .strategy_name = "海龟突破策略", .symbol = "L9999", .period = "15",
                  .df = std::move(df), .years = 5, .runtime_parameters = Json{{"n", 20}}, .slippage_ticks = 2,
                  .request_id = 7};
    return j;
}

TEST(LoadAndBacktestWorker, ReportsLoadProgressThenTheCutFrameAndTheRunsParameters) {
    Fakes fakes;
    LoadAndBacktestWorker worker(job(), fakes.services());
    QSignalSpy progress(&worker, &BacktestWorker::progress);
    QSignalSpy finished(&worker, &BacktestWorker::finished);
    run_on_thread(worker);
    EXPECT_EQ(progress_values(progress), (std::vector<int>{3, 5, 25, 44, 45, 48, 91}));
    ASSERT_EQ(finished.size(), 1);
    const auto payload = finished.at(0).at(0).value<PayloadPtr>();
    EXPECT_EQ(payload->request_id, 7);
    EXPECT_EQ(payload->df->rows(), 10u);
    EXPECT_EQ(payload->result->trades.size(), 3u);
    EXPECT_EQ(payload->runtime_parameters, (Json{{"n", 20}})) << "the payload carries what the run used";
    EXPECT_EQ(payload->slippage_ticks, 2);
    ASSERT_EQ(fakes.lines.size(), 1u);
    EXPECT_TRUE(fakes.lines[0].starts_with("[switch-timing] L9999 15 turtle_breakout load=")) << fakes.lines[0];
    EXPECT_NE(fakes.lines[0].find(" rows=10 trades=3"), std::string::npos) << fakes.lines[0];
}

TEST(LoadAndBacktestWorker, CachedFrameSkipsTheLoader) {
    Fakes fakes;
    LoadAndBacktestWorker worker(job(bars(4)), fakes.services());
    QSignalSpy progress(&worker, &BacktestWorker::progress);
    run_on_thread(worker);
    EXPECT_EQ(progress_values(progress), (std::vector<int>{3, 45, 48, 91}));
    EXPECT_EQ(fakes.loads, 0);
}

TEST(BacktestWorkers, EveryRunEndsWithExactlyOneTerminalSignal) {
    struct Case {
        const char* what;
        Fakes::Run run;
        bool cancel_before;
        bool cancel_after_return;
        int finished, failed, canceled;
    };
    const Case cases[] = {
        {"success", Fakes::Run::Succeed, false, false, 1, 0, 0},
        {"child fails", Fakes::Run::Fail, false, false, 0, 1, 0},
        {"cancel while the child runs", Fakes::Run::WaitForCancel, false, false, 0, 0, 1},
        {"cancel after the child returned", Fakes::Run::Succeed, false, true, 0, 0, 1},
        {"cancel during the load", Fakes::Run::Succeed, true, false, 0, 0, 1},
    };
    for (const Case& c : cases) {
        Fakes fakes;
        fakes.run = c.run;
        LoadAndBacktestWorker worker(job(), fakes.services());
        if (c.cancel_before) worker.cancel();
        if (c.cancel_after_return) fakes.before_return = [&worker] { worker.cancel(); };
        if (c.run == Fakes::Run::WaitForCancel)
            fakes.before_return = nullptr;
        QSignalSpy finished(&worker, &BacktestWorker::finished);
        QSignalSpy failed(&worker, &BacktestWorker::failed);
        QSignalSpy canceled(&worker, &BacktestWorker::canceled);
        QSignalSpy progress(&worker, &BacktestWorker::progress);
        if (c.run == Fakes::Run::WaitForCancel) {
            QThread thread;
            worker.moveToThread(&thread);
            QObject::connect(&thread, &QThread::started, &worker, &BacktestWorker::run);
            thread.start();
            while (fakes.runs == 0) QThread::msleep(2);
            worker.cancel();
            thread.quit();
            thread.wait();
            QCoreApplication::processEvents();
        } else {
            run_on_thread(worker);
        }
        EXPECT_EQ(finished.size(), c.finished) << c.what;
        EXPECT_EQ(failed.size(), c.failed) << c.what;
        EXPECT_EQ(canceled.size(), c.canceled) << c.what;
        if (c.failed) {
            EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("child said no"));
            EXPECT_EQ(failed.at(0).at(1).toLongLong(), 7);
        }
        if (c.canceled) {
            EXPECT_EQ(canceled.at(0).at(0).toLongLong(), 7) << c.what;
        }
        if (c.cancel_before) {
            EXPECT_EQ(fakes.runs, 0) << "no child after a cancel during the load";
        }
        if (c.canceled) {
            const auto values = progress_values(progress);
            EXPECT_EQ(std::count(values.begin(), values.end(), 91), 0) << c.what;
            EXPECT_TRUE(fakes.lines.empty()) << c.what;
        }
    }
}

TEST(BacktestWorker, PassesAnEmptyRecordWithoutParametersAndReportsFortyFive) {
    Fakes fakes;
    BacktestJob j = job(bars(5));
    j.runtime_parameters = Json();
    BacktestWorker worker(j, fakes.services());
    QSignalSpy progress(&worker, &BacktestWorker::progress);
    run_on_thread(worker);
    EXPECT_EQ(fakes.seen_parameters, Json::object());
    EXPECT_EQ(progress_values(progress), (std::vector<int>{45, 91}));
}

TEST(PreloadMarketDataWorker, SkipsKnownAndFailingSymbolsAndAlwaysFinishes) {
    Fakes fakes;
    fakes.failing_symbols = {"RB9999"};
    PreloadMarketDataWorker worker({"L9999", "NI9999", "RB9999", "IF9999"}, "15", 5, 3,
                                   {DataKey{"NI9999", "15", 5}}, fakes.services());
    QSignalSpy ready(&worker, &PreloadMarketDataWorker::ready);
    QSignalSpy progress(&worker, &PreloadMarketDataWorker::progress);
    QSignalSpy finished(&worker, &PreloadMarketDataWorker::finished);
    run_on_thread(worker);
    ASSERT_EQ(ready.size(), 2);
    EXPECT_EQ(ready.at(1).at(0).toString(), QStringLiteral("IF9999"));
    ASSERT_EQ(progress.size(), 2);
    EXPECT_EQ(progress.at(0).at(0).toString(), QStringLiteral("1/4 L9999"));
    EXPECT_EQ(progress.at(1).at(0).toString(), QStringLiteral("4/4 IF9999"));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toLongLong(), 3);
    EXPECT_EQ(fakes.loads, 3) << "known keys are never loaded";
    EXPECT_NE(std::find_if(fakes.lines.begin(), fakes.lines.end(),
                           [](const std::string& l) { return l.starts_with("[prewarm-skip] RB9999 15 "); }),
              fakes.lines.end());

    PreloadMarketDataWorker empty({}, "15", 5, 4, {}, fakes.services());
    QSignalSpy empty_finished(&empty, &PreloadMarketDataWorker::finished);
    run_on_thread(empty);
    EXPECT_EQ(empty_finished.size(), 1);

    PreloadMarketDataWorker cancelled({"L9999"}, "15", 5, 5, {}, fakes.services());
    cancelled.cancelled = true;
    QSignalSpy cancelled_ready(&cancelled, &PreloadMarketDataWorker::ready);
    QSignalSpy cancelled_finished(&cancelled, &PreloadMarketDataWorker::finished);
    run_on_thread(cancelled);
    EXPECT_EQ(cancelled_ready.size(), 0);
    EXPECT_EQ(cancelled_finished.size(), 1);
}

}  // namespace
}  // namespace orrery::ui::main
