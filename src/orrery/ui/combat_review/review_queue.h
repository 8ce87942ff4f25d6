#pragma once
// The review worker's queue of segments: one entry per task key, a priority request to the head.
// A key stays known while its segment waits or is being computed, so a plain request for it is
// dropped; a priority request moves it to the head (queueing the segment being computed once more);
// `finish` forgets the key once its computation has ended. Not locked: the worker guards it.
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orrery/combat/records.h"

namespace orrery::ui::combat_review {

class ReviewQueue {
public:
    void enqueue(const combat::CombatSegment& segment, bool priority);
    // The head segment, taken off the queue; nothing when it is empty.
    std::optional<combat::CombatSegment> take();
    // The computation of `task_key` ended; a key that is not known is no error.
    void finish(const std::string& task_key);

    std::vector<std::string> waiting() const;  // task keys, head first
    bool known(const std::string& task_key) const { return keys_.contains(task_key); }

private:
    std::deque<combat::CombatSegment> queue_;
    std::set<std::string> keys_;
};

}  // namespace orrery::ui::combat_review
