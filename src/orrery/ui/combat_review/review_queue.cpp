#include "orrery/ui/combat_review/review_queue.h"

#include <algorithm>

namespace orrery::ui::combat_review {

void ReviewQueue::enqueue(const combat::CombatSegment& segment, bool priority) {
    if (keys_.contains(segment.task_key)) {
        if (!priority) return;
        std::erase_if(queue_, [&](const combat::CombatSegment& s) { return s.task_key == segment.task_key; });
        queue_.push_front(segment);
        return;
    }
    keys_.insert(segment.task_key);
    if (priority) {
        queue_.push_front(segment);
    } else {
        queue_.push_back(segment);
    }
}

std::optional<combat::CombatSegment> ReviewQueue::take() {
    if (queue_.empty()) return std::nullopt;
    combat::CombatSegment head = std::move(queue_.front());
    queue_.pop_front();
    return head;
}

void ReviewQueue::finish(const std::string& task_key) { keys_.erase(task_key); }

std::vector<std::string> ReviewQueue::waiting() const {
    std::vector<std::string> keys;
    for (const combat::CombatSegment& s : queue_) keys.push_back(s.task_key);
    return keys;
}

}  // namespace orrery::ui::combat_review
