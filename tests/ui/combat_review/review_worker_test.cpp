#include "orrery/ui/combat_review/review_worker.h"

#include <gtest/gtest.h>

#include <memory>

#include <QObject>

#include "fake_backend.h"

namespace orrery::ui::combat_review {
namespace {

using testing::FakeBackend;
using testing::segment;
using testing::wait_until;

// Everything a worker emitted, in order, received on this thread.
struct Received : QObject {
    std::vector<std::string> events;

    explicit Received(ReviewWorker& worker) {
        connect(&worker, &ReviewWorker::segments_ready, this, [this](const SegmentList& list, int fresh) {
            events.push_back("segments " + std::to_string(list.size()) + " " + std::to_string(fresh));
        });
        connect(&worker, &ReviewWorker::review_ready, this, [this](const QString& key, const ReviewPtr& review) {
            events.push_back("ready " + key.toStdString() + (review ? "" : " (none)"));
        });
        connect(&worker, &ReviewWorker::review_failed, this, [this](const QString& key, const QString& message) {
            events.push_back("failed " + key.toStdString() + " " + message.toStdString());
        });
    }
    std::size_t count(const std::string& prefix) const {
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const std::string& e) { return e.starts_with(prefix); }));
    }
};

class ReviewWorkerTest : public ::testing::Test {
protected:
    ~ReviewWorkerTest() override { fake_.gate.open(); }
    FakeBackend fake_;
};

TEST_F(ReviewWorkerTest, ListsOnceAndComputesEachQueuedSegmentOnce) {
    fake_.segments = {segment("a", "RB9999", "5"), segment("b", "RB9999", "5"), segment("c", "RB9999", "15")};
    fake_.fresh = 2;
    ReviewWorker worker(fake_.backend());
    Received received(worker);
    worker.request_segments();
    worker.request_segments();  // two requests before the thread wakes (or while it lists): one list
    ASSERT_TRUE(wait_until([&] { return received.count("segments") >= 1; }));
    fake_.gate.close();  // no review ends before the repeat below
    for (const auto& s : fake_.segments) worker.enqueue(s);
    worker.enqueue(fake_.segments[0]);  // a plain repeat of a waiting or running segment is dropped
    fake_.gate.open();
    ASSERT_TRUE(wait_until([&] { return received.count("ready") == 3; }));
    EXPECT_EQ(received.events.front(), "segments 3 2");
    EXPECT_LE(received.count("segments"), 2u);
    // Bars once per symbol and period.
    const std::vector<std::string> calls = fake_.recorded();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "load RB9999|5 2025-03-02 09:00:00"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "load RB9999|15 2025-03-02 09:00:00"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "review a|RB9999|5"), 1);
    // Once emitted, the same segment is computed again when asked.
    worker.enqueue(fake_.segments[0]);
    ASSERT_TRUE(wait_until([&] { return received.count("ready") == 4; }));
}

TEST_F(ReviewWorkerTest, PriorityGoesToTheHeadAndRequeuesTheRunningSegment) {
    const auto a = segment("a", "RB9999", "5");
    const auto b = segment("b", "RB9999", "5");
    const auto c = segment("c", "RB9999", "5");
    fake_.gate.close();
    ReviewWorker worker(fake_.backend());
    Received received(worker);
    worker.enqueue(a);
    ASSERT_TRUE(wait_until([&] { return fake_.recorded().size() == 1; }));  // a's bars loaded; a waits at the gate
    worker.enqueue(b);
    worker.enqueue(c);
    worker.enqueue(c, true);  // c before b
    worker.enqueue(a, true);  // a again, right after its running computation
    fake_.gate.open();
    ASSERT_TRUE(wait_until([&] { return received.count("ready") == 4; }));
    EXPECT_EQ(received.events, (std::vector<std::string>{"ready a|RB9999|5", "ready a|RB9999|5", "ready c|RB9999|5",
                                                         "ready b|RB9999|5"}));
}

TEST_F(ReviewWorkerTest, FailuresAreReportedAndLoadsRetried) {
    fake_.list_fails = true;
    fake_.count_fails = true;
    fake_.failing_loads = 1;
    fake_.failing_keys = {"b|RB9999|5"};
    ReviewWorker worker(fake_.backend());
    Received received(worker);
    worker.request_segments();
    worker.enqueue(segment("a", "RB9999", "5"));
    worker.enqueue(segment("b", "RB9999", "5"));
    worker.enqueue(segment("c", "RB9999", "5"));
    ASSERT_TRUE(wait_until([&] { return received.events.size() == 5; }));
    EXPECT_EQ(received.events, (std::vector<std::string>{
                                   "segments 0 -1",
                                   "failed  枚举实战段失败：交易数据库里还没有成交表 sim_trades",
                                   "failed a|RB9999|5 没有K线数据",  // nothing kept: the next segment loads again
                                   "failed b|RB9999|5 合约乘数未登记：'X'",
                                   "ready c|RB9999|5",
                               }));
    const std::vector<std::string> calls = fake_.recorded();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "load RB9999|5 2025-03-02 09:00:00"), 2);
}

TEST_F(ReviewWorkerTest, EmptyBarsAreKeptAndOlderSegmentsLoadALongerHistory) {
    fake_.empty_bars = true;
    ReviewWorker worker(fake_.backend());
    Received received(worker);
    auto old = segment("old", "RB9999", "5");
    old.first_fill = "2023-01-05 09:00:00";
    worker.enqueue(segment("a", "RB9999", "5"));
    worker.enqueue(segment("b", "RB9999", "5"));
    worker.enqueue(old);
    worker.enqueue(segment("c", "RB9999", "5"));
    ASSERT_TRUE(wait_until([&] { return received.count("ready") == 4; }));
    std::vector<std::string> loads;
    for (const std::string& call : fake_.recorded()) {
        if (call.starts_with("load")) loads.push_back(call);
    }
    EXPECT_EQ(loads, (std::vector<std::string>{"load RB9999|5 2025-03-02 09:00:00", "load RB9999|5 2023-01-05 09:00:00"}));
}

TEST_F(ReviewWorkerTest, StoppedWorkersEmitNothingMore) {
    fake_.gate.close();
    auto worker = std::make_unique<ReviewWorker>(fake_.backend());
    Received received(*worker);
    worker->enqueue(segment("a", "RB9999", "5"));
    worker->enqueue(segment("b", "RB9999", "5"));
    ASSERT_TRUE(wait_until([&] { return fake_.recorded().size() == 1; }));
    worker->stop();
    worker.reset();  // released while its thread still computes a
    fake_.gate.open();
    join_review_threads();  // what the end of the program does
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.events.empty());
    const std::vector<std::string> calls = fake_.recorded();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "review b|RB9999|5"), 0);  // abandoned

    // An idle worker stopped ends at once, with nothing emitted.
    ReviewWorker idle(fake_.backend());
    Received nothing(idle);
    idle.stop();
    join_review_threads();
    QCoreApplication::processEvents();
    EXPECT_TRUE(nothing.events.empty());
}

}  // namespace
}  // namespace orrery::ui::combat_review
