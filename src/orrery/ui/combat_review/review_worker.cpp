#include "orrery/ui/combat_review/review_worker.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include <QCoreApplication>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/combat/store.h"
#include "orrery/support/error.h"
#include "orrery/support/log.h"
#include "orrery/ui/combat_review/review_queue.h"

namespace orrery::ui::combat_review {

// Everything the thread and the worker object share; the thread keeps its own reference, so the
// state outlives a worker object released while a computation runs.
struct WorkerState {
    explicit WorkerState(ReviewBackend b) : backend(std::move(b)) {}

    const ReviewBackend backend;
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};

    // Guards the queue and the list request.
    std::mutex mutex;
    ReviewQueue queue;
    bool want_segments = false;

    // The wake-up event: set by every request, cleared by the thread before it reads the requests.
    std::mutex wake_mutex;
    std::condition_variable wake_cv;
    bool woken = false;

    // The object the thread emits through; cleared (under the lock) when the object goes away.
    std::mutex emit_mutex;
    ReviewWorker* emitter = nullptr;

    // Bars per (symbol, period), touched only by the thread, with the first fill they reach back for.
    struct Bars {
        std::shared_ptr<const frame::BarFrame> frame;
        std::string covers_from;
    };
    std::map<std::pair<std::string, std::string>, Bars> bars;

    void wake() {
        {
            std::lock_guard lock(wake_mutex);
            woken = true;
        }
        wake_cv.notify_all();
    }

    template <class Send>
    void emit_if_alive(Send&& send) {
        std::lock_guard lock(emit_mutex);
        if (emitter != nullptr) send(*emitter);
    }
};

namespace {

// ---- the threads of all workers, joined when the application ends ---------------------------------

class ThreadRegistry {
public:
    static ThreadRegistry& instance() {
        static ThreadRegistry registry;
        return registry;
    }

    void adopt(std::shared_ptr<WorkerState> state, std::jthread thread) {
        std::vector<Entry> done;
        {
            std::lock_guard lock(mutex_);
            // Threads that ended by themselves are joined here, without waiting.
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (it->state->finished) {
                    done.push_back(std::move(*it));
                    it = entries_.erase(it);
                } else {
                    ++it;
                }
            }
            entries_.push_back({std::move(state), std::move(thread)});
        }
        for (Entry& entry : done) entry.thread.join();
    }

    void join_all() {
        std::vector<Entry> entries;
        {
            std::lock_guard lock(mutex_);
            entries.swap(entries_);
        }
        for (Entry& entry : entries) {
            entry.state->stop = true;
            entry.state->wake();
        }
        for (Entry& entry : entries) {
            if (entry.thread.joinable()) entry.thread.join();
        }
    }

    ~ThreadRegistry() { join_all(); }

private:
    struct Entry {
        std::shared_ptr<WorkerState> state;
        std::jthread thread;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

void emit_segments(WorkerState& state) {
    SegmentList segments;
    QString failure;
    try {
        segments = state.backend.list_segments();
    } catch (const std::exception& error) {
        failure = QString::fromStdString("枚举实战段失败：" + user_error_text(error));
    } catch (...) {
        failure = QStringLiteral("枚举实战段失败：程序内部错误");
    }
    int fresh = -1;
    try {
        fresh = state.backend.count_fresh_tasks();
    } catch (const std::exception& error) {
        // The count only adds a hint; without it the chips show the plain counts.
        qCWarning(support::lcUi, "实战检验：未开张任务数没有数出来：%s", user_error_text(error).c_str());
    } catch (...) {
        qCWarning(support::lcUi, "实战检验：未开张任务数没有数出来");
    }
    state.emit_if_alive([&](ReviewWorker& worker) {
        emit worker.segments_ready(segments, fresh);
        if (!failure.isEmpty()) emit worker.review_failed(QString(), failure);
    });
}

void compute_one(WorkerState& state, const combat::CombatSegment& segment) {
    const QString key = QString::fromStdString(segment.task_key);
    try {
        WorkerState::Bars& kept = state.bars[{segment.symbol, segment.period}];
        if (!kept.frame || segment.first_fill < kept.covers_from) {
            kept.frame.reset();
            kept.frame = std::make_shared<const frame::BarFrame>(state.backend.load_bars(segment));
            kept.covers_from = segment.first_fill;
        }
        const std::shared_ptr<const frame::BarFrame> frame = kept.frame;
        auto review = std::make_shared<const combat::ReviewResult>(state.backend.build_review(segment, *frame));
        if (!state.stop) state.emit_if_alive([&](ReviewWorker& worker) { emit worker.review_ready(key, review); });
    } catch (const std::exception& error) {
        const QString message = QString::fromStdString(user_error_text(error));
        if (!state.stop) state.emit_if_alive([&](ReviewWorker& worker) { emit worker.review_failed(key, message); });
    } catch (...) {
        if (!state.stop) {
            state.emit_if_alive([&](ReviewWorker& worker) { emit worker.review_failed(key, QStringLiteral("程序内部错误")); });
        }
    }
    std::lock_guard lock(state.mutex);
    state.queue.finish(segment.task_key);
}

void loop(const std::shared_ptr<WorkerState>& shared) {
    WorkerState& state = *shared;
    // A user strategy replayed in the host child is cancelled as soon as the worker is stopped.
    backtest::set_strategy_host_cancel_check([&state] { return state.stop.load(); });
    while (!state.stop) {
        {
            std::unique_lock lock(state.wake_mutex);
            state.wake_cv.wait(lock, [&] { return state.woken; });
            state.woken = false;
        }
        if (state.stop) break;
        bool want_segments = false;
        {
            std::lock_guard lock(state.mutex);
            want_segments = std::exchange(state.want_segments, false);
        }
        if (want_segments) emit_segments(state);
        while (!state.stop) {
            std::optional<combat::CombatSegment> next;
            {
                std::lock_guard lock(state.mutex);
                next = state.queue.take();
            }
            if (!next) break;
            compute_one(state, *next);
        }
    }
    // Bars and results are released on this thread; nothing of it is left for the object.
    state.bars.clear();
    state.finished = true;
}

}  // namespace

ReviewBackend default_review_backend() {
    return {[] { return combat::list_segments(); }, [] { return combat::count_fresh_tasks(); },
            [](const combat::CombatSegment& segment) { return combat::load_df(segment); },
            [](const combat::CombatSegment& segment, const frame::BarFrame& df) { return combat::build_review(segment, df); }};
}

ReviewWorker::ReviewWorker(ReviewBackend backend) : state_(std::make_shared<WorkerState>(std::move(backend))) {
    static std::once_flag registered;
    std::call_once(registered, [] {
        qRegisterMetaType<SegmentList>();
        qRegisterMetaType<ReviewPtr>();
        qAddPostRoutine(join_review_threads);
    });
    state_->emitter = this;
    std::jthread thread([shared = state_] {
        pthread_setname_np(pthread_self(), "combat-review");
        try {
            loop(shared);
        } catch (...) {
            shared->finished = true;  // nothing escapes the thread
        }
    });
    ThreadRegistry::instance().adopt(state_, std::move(thread));
}

ReviewWorker::~ReviewWorker() {
    stop();
    std::lock_guard lock(state_->emit_mutex);
    state_->emitter = nullptr;
}

void ReviewWorker::stop() {
    state_->stop = true;
    state_->wake();
}

void ReviewWorker::request_segments() {
    {
        std::lock_guard lock(state_->mutex);
        state_->want_segments = true;
    }
    state_->wake();
}

void ReviewWorker::enqueue(const combat::CombatSegment& segment, bool priority) {
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.enqueue(segment, priority);
    }
    state_->wake();
}

void join_review_threads() { ThreadRegistry::instance().join_all(); }

}  // namespace orrery::ui::combat_review
