#include "orrery/auxiliary/branch_compare.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/backtest/engine.h"
#include "orrery/frame/bar_frame.h"

namespace orrery::auxiliary {
namespace {

Json entry(const std::string& id, const std::string& parent = "", const std::string& name = "", bool hidden = false) {
    Json e = {{"instance_id", id}, {"parent_instance_id", parent}, {"name", name}, {"hidden", hidden}};
    if (id == "B") e["iteration_note"] = "加了止损";
    return e;
}

Json tree_of(std::vector<std::vector<Json>> groups) {
    Json state = {{"groups", Json::array()}};
    int i = 0;
    for (auto& strategies : groups) {
        state["groups"].push_back({{"name", "组" + std::to_string(++i)}, {"strategies", strategies}});
    }
    return state;
}

std::string rows_text(const std::vector<BranchRow>& rows) {
    std::string out;
    for (const BranchRow& row : rows) out += row.instance_id + ":" + std::to_string(row.depth) + " ";
    return out;
}

TEST(BranchRows, LineageWalkTable) {
    struct Case {
        const char* what;
        Json state;
        std::string root;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"root not in the tree", tree_of({{entry("A")}}), "Z", ""},
        {"root alone", tree_of({{entry("A"), entry("X")}}), "A", "A:0 "},
        {"children in order, subtree before sibling", tree_of({{entry("A"), entry("B", "A"), entry("C", "A"), entry("D", "B")}}),
         "A", "A:0 B:1 D:2 C:1 "},
        {"a child in a later group comes after the earlier group's child, whatever their positions",
         tree_of({{entry("A"), entry("C2", "X")}, {entry("B", "A")}, {entry("C", "A"), entry("X")}}), "A", "A:0 B:1 C:1 "},
        {"a later duplicate id gives no second row", tree_of({{entry("A"), entry("B", "A")}, {entry("B", "A"), entry("A", "B")}}),
         "A", "A:0 B:1 "},
        {"a parent loop is cut", tree_of({{entry("A", "B"), entry("B", "A")}}), "A", "A:0 B:1 "},
        {"an entry that is its own parent", tree_of({{entry("A", "A")}}), "A", "A:0 "},
        {"hidden entries count", tree_of({{entry("A"), entry("H", "A", "", true)}}), "A", "A:0 H:1 "},
        {"an orphan is listed only as root", tree_of({{entry("A"), entry("O", "gone")}}), "O", "O:0 "},
        {"entries without an id are skipped", tree_of({{entry("A"), entry("", "A")}}), "A", "A:0 "},
        {"missing groups", Json::object(), "A", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(rows_text(branch_compare_rows(c.state, c.root)), c.expected) << c.what;
}

TEST(BranchRows, NamesAndNotes) {
    const auto rows = branch_compare_rows(tree_of({{entry("A", "", "主策略"), entry("B", "A")}}), "A");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "主策略");
    EXPECT_EQ(rows[0].iteration_note, "");
    EXPECT_EQ(rows[1].name, "B");
    EXPECT_EQ(rows[1].iteration_note, "加了止损");
}

TEST(BranchSummaryTexts, FormatsTheFiveMetrics) {
    EXPECT_EQ(summary_texts({0.1234, 1234567.891, 0.5, 1.5, 7}),
              (std::vector<std::string>{"12.34%", "1,234,567.89", "50.00%", "1.50", "7"}));
    EXPECT_EQ(summary_texts({-0.05, -1234.5, 0.0, 0.0, 0}),
              (std::vector<std::string>{"-5.00%", "-1,234.50", "0.00%", "0.00", "0"}));
}

TEST(BranchSummaryTexts, SummaryReadsTheResultsOwnValues) {
    backtest::BacktestResult result;
    backtest::Trade win;
    win.exit_time = support::NaiveTime::from_fields(2026, 1, 2);
    win.pnl = 300.0;
    backtest::Trade loss = win;
    loss.pnl = -100.0;
    backtest::Trade open;
    open.pnl = 50.0;
    result.trades = {win, loss, open};
    const BranchSummary s = summarize_backtest(result);
    EXPECT_DOUBLE_EQ(s.return_rate, 250.0 / 500000.0);
    EXPECT_DOUBLE_EQ(s.win_rate, 0.5);
    EXPECT_EQ(s.trade_count, 3);
}

// Reports of one worker run, in order, as short texts.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> events;
    void attach(BranchCompareWorker& worker) {
        QObject::connect(&worker, &BranchCompareWorker::row_started, [this](int run, int row) { add(run, "start", row); });
        QObject::connect(&worker, &BranchCompareWorker::row_finished,
                         [this](int run, int row, BranchSummary s) { add(run, "done", row, std::to_string(s.trade_count)); });
        QObject::connect(&worker, &BranchCompareWorker::row_failed,
                         [this](int run, int row, QString message) { add(run, "fail", row, message.toStdString()); });
        QObject::connect(&worker, &BranchCompareWorker::all_finished, [this](int run) { add(run, "all", -1); });
    }
    void add(int run, const char* what, int row, const std::string& extra = "") {
        std::lock_guard lock(mutex);
        events.push_back(std::to_string(run) + what + (row >= 0 ? std::to_string(row) : "") + (extra.empty() ? "" : "(" + extra + ")"));
    }
};

std::vector<BranchJob> jobs(int n) {
    std::vector<BranchJob> out;
    for (int i = 0; i < n; ++i) out.push_back({i, "s" + std::to_string(i), "策略" + std::to_string(i)});
    return out;
}

std::shared_ptr<const frame::BarFrame> bars(int n) {
    auto frame = std::make_shared<frame::BarFrame>();
    std::vector<support::NaiveTime> times;
    for (int i = 0; i < n; ++i) times.push_back(support::NaiveTime::from_fields(2026, 1, 1) );
    frame->set_times(times);
    return frame;
}

backtest::BacktestResult trades_result(int count) {
    backtest::BacktestResult result;
    result.trades.resize(static_cast<std::size_t>(count));
    return result;
}

TEST(BranchCompareWorker, FailuresStayInTheirRowAndParametersFollowTheInstance) {
    testkit::InstallTree tree;
    std::vector<std::string> seen_frames;
    const auto shared = bars(3);
    BranchCompareWorker worker(7, jobs(3), shared, [&](const BranchJob& job, const frame::BarFrame& frame, const Json& parameters) {
        // Every row reads the one shared frame: no copy per row.
        EXPECT_EQ(&frame, shared.get());
        EXPECT_TRUE(parameters.is_object());
        if (job.row == 1) throw std::runtime_error("策略代码第 3 行出错");
        return trades_result(job.row + 1);
    });
    Recorder recorder;
    recorder.attach(worker);
    worker.run();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"7start0", "7done0(1)", "7start1", "7fail1(策略代码第 3 行出错)",
                                                         "7start2", "7done2(3)", "7all"}));
}

TEST(BranchCompareWorker, EmptyFrameFailsEveryRow) {
    testkit::InstallTree tree;
    for (auto frame : {std::shared_ptr<const frame::BarFrame>(), bars(0)}) {
        BranchCompareWorker worker(1, jobs(2), frame, [](auto&&...) -> backtest::BacktestResult { throw std::logic_error("never"); });
        Recorder recorder;
        recorder.attach(worker);
        worker.run();
        EXPECT_EQ(recorder.events, (std::vector<std::string>{"1start0", "1fail0(主图K线数据为空)", "1start1",
                                                             "1fail1(主图K线数据为空)", "1all"}));
    }
}

TEST(BranchCompareWorker, StopEndsTheLoopAfterTheRunningRow) {
    testkit::InstallTree tree;
    {
        // Before run, or with no jobs: all_finished alone.
        BranchCompareWorker stopped(2, jobs(3), bars(1), [](auto&&...) { return trades_result(0); });
        stopped.stop();
        BranchCompareWorker empty(3, {}, bars(1), [](auto&&...) { return trades_result(0); });
        Recorder recorder;
        recorder.attach(stopped);
        recorder.attach(empty);
        stopped.run();
        empty.run();
        EXPECT_EQ(recorder.events, (std::vector<std::string>{"2all", "3all"}));
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool second_running = false;
    BranchCompareWorker* worker_ptr = nullptr;
    BranchCompareWorker worker(4, jobs(5), bars(1), [&](const BranchJob& job, auto&&...) {
        if (job.row == 1) {
            {
                std::lock_guard lock(mutex);
                second_running = true;
            }
            cv.notify_all();
            // The running row goes on until its end although the stop came meanwhile.
            while (!worker_ptr->stop_requested()) std::this_thread::yield();
        }
        return trades_result(job.row);
    });
    worker_ptr = &worker;
    Recorder recorder;
    recorder.attach(worker);
    std::thread thread([&] { worker.run(); });
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return second_running; });
    }
    worker.stop();
    thread.join();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"4start0", "4done0(0)", "4start1", "4done1(1)", "4all"}));
}

}  // namespace
}  // namespace orrery::auxiliary
