#pragma once
// The combat review window's background worker: lists the combat segments once, then computes the
// review of every queued segment, one at a time, on its own plain thread "combat-review", and
// reports through three signals that the window receives through queued connections.
//
// Every store call (listing, the fresh-task count, the fills of a review) runs on that thread,
// never on the user-interface thread: each one writes to the trading database and may wait 5 s for
// its lock. Bars are loaded once per symbol and period and kept for the worker's life (again when a
// segment's first fill needs a longer history than the kept bars were loaded for).
//
// The thread shares its state with the worker object. `stop` sets a flag and wakes the thread
// without waiting for it; the object may be released right after. The thread ends at its next look
// at the flag (a user strategy running in the host child is cancelled at once; a built-in one
// finishes its run), never emits through a released object, and is joined when the application
// object goes away (join_review_threads).
#include <functional>
#include <memory>
#include <vector>

#include <QMetaType>
#include <QObject>
#include <QString>

#include "orrery/combat/verdict.h"
#include "orrery/frame/bar_frame.h"

namespace orrery::ui::combat_review {

using SegmentList = std::vector<combat::CombatSegment>;
using ReviewPtr = std::shared_ptr<const combat::ReviewResult>;

// What the worker calls; the default reads the trading database of the configuration, loads the
// bars through the market-data front door and replays the strategy through the strategy runner.
struct ReviewBackend {
    std::function<SegmentList()> list_segments;
    std::function<int()> count_fresh_tasks;
    std::function<frame::BarFrame(const combat::CombatSegment&)> load_bars;
    std::function<combat::ReviewResult(const combat::CombatSegment&, const frame::BarFrame&)> build_review;
};
ReviewBackend default_review_backend();

struct WorkerState;

class ReviewWorker : public QObject {
    Q_OBJECT
public:
    // Starts the thread; it waits for requests.
    explicit ReviewWorker(ReviewBackend backend = default_review_backend());
    // Stops the thread (no waiting) and cuts it off from this object.
    ~ReviewWorker() override;

    // Sets the stop flag and wakes the thread; waits for nothing. Queued segments are abandoned.
    void stop();
    // Asks for the segment list (two requests before the thread wakes give one list).
    void request_segments();
    // Queues a segment: at the tail, or with `priority` at the head (moving a waiting copy there).
    void enqueue(const combat::CombatSegment& segment, bool priority = false);

signals:
    // The segments as listed (empty when the listing failed) and the running workbench tasks without
    // any fill yet (-1 when that count failed).
    void segments_ready(orrery::ui::combat_review::SegmentList segments, int fresh_tasks);
    void review_ready(const QString& task_key, orrery::ui::combat_review::ReviewPtr review);
    // An empty task key: the listing failed ("枚举实战段失败：" and the reason).
    void review_failed(const QString& task_key, const QString& message);

private:
    std::shared_ptr<WorkerState> state_;
};

// Stops every review thread that is still running and waits for each to end. Registered to run
// when the application object is destroyed; safe to call more than once.
void join_review_threads();

}  // namespace orrery::ui::combat_review

Q_DECLARE_METATYPE(orrery::ui::combat_review::SegmentList)
Q_DECLARE_METATYPE(orrery::ui::combat_review::ReviewPtr)
