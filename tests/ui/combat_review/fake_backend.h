#pragma once
// A review backend for the window and worker tests: segments, bars and reviews from memory, every
// call recorded, and a gate that holds a computation until the test lets it go.
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "orrery/support/error.h"
#include "orrery/ui/combat_review/review_worker.h"

namespace orrery::ui::combat_review::testing {

// Closed gates hold the thread that waits at them until opened.
class Gate {
public:
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = true;
};

struct FakeBackend {
    std::mutex mutex;
    SegmentList segments;
    bool list_fails = false;
    int fresh = 0;
    bool count_fails = false;
    std::set<std::string> failing_keys;  // build_review raises for these
    int failing_loads = 0;               // the next loads that raise
    bool empty_bars = false;
    std::map<std::string, combat::ReviewResult> results;  // by task key; default: a small review
    Gate gate;                           // passed at the start of every review
    std::vector<std::string> calls;      // "list", "count", "load S|P", "review K"

    std::vector<std::string> recorded() {
        std::lock_guard lock(mutex);
        return calls;
    }

    ReviewBackend backend() {
        return {[this] {
                    std::lock_guard lock(mutex);
                    calls.push_back("list");
                    if (list_fails) throw std::runtime_error("交易数据库里还没有成交表 sim_trades");
                    return segments;
                },
                [this] {
                    std::lock_guard lock(mutex);
                    calls.push_back("count");
                    if (count_fails) throw std::runtime_error("locked");
                    return fresh;
                },
                [this](const combat::CombatSegment& s) {
                    std::lock_guard lock(mutex);
                    calls.push_back("load " + s.symbol + "|" + s.period + " " + s.first_fill);
                    if (failing_loads > 0) {
                        --failing_loads;
                        throw orrery::Error("没有K线数据");
                    }
                    frame::BarFrame df;
                    if (!empty_bars) df.set_times({support::NaiveTime::parse("2025-03-03 09:00:00")});
                    return df;
                },
                [this](const combat::CombatSegment& s, const frame::BarFrame&) {
                    gate.pass();
                    std::lock_guard lock(mutex);
                    calls.push_back("review " + s.task_key);
                    if (failing_keys.contains(s.task_key)) throw std::runtime_error("合约乘数未登记：'X'");
                    if (const auto it = results.find(s.task_key); it != results.end()) return it->second;
                    combat::ReviewResult r{.segment = s};
                    r.real.times = {support::NaiveTime::parse("2025-03-03 09:00:00"), support::NaiveTime::parse("2025-03-03 09:05:00")};
                    r.real.equity = {0.0, 10.0};
                    r.theory = r.real;
                    r.verdict = "中";
                    return r;
                }};
    }
};

// Processes events until `done` holds or 20 s pass; returns whether it held.
template <class Done>
bool wait_until(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline combat::CombatSegment segment(const std::string& strategy, const std::string& symbol, const std::string& period,
                                     bool running = true, const std::string& last_fill = "2025-03-04 10:00:00") {
    combat::CombatSegment s;
    s.task_key = strategy + "|" + symbol + "|" + period;
    s.strategy_id = strategy;
    s.symbol = symbol;
    s.period = period;
    s.first_fill = "2025-03-02 09:00:00";
    s.last_fill = last_fill;
    s.n_fills = 3;
    s.running = running;
    s.strategy_name = strategy + "名";
    return s;
}

}  // namespace orrery::ui::combat_review::testing
