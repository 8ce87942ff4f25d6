#include "orrery/ui/combat_review/review_queue.h"

#include <gtest/gtest.h>

namespace orrery::ui::combat_review {
namespace {

combat::CombatSegment seg(const std::string& key, const std::string& tag = "") {
    combat::CombatSegment s;
    s.task_key = key;
    s.strategy_name = tag;
    return s;
}

TEST(ReviewQueueTest, OneEntryPerKeyPriorityToTheHead) {
    // Each step: an action, then the keys waiting, head first.
    struct Step {
        const char* action;  // "+k" plain, "!k" priority, "take", "finish k"
        std::vector<std::string> waiting;
    };
    const Step steps[] = {
        {"+a", {"a"}},
        {"+b", {"a", "b"}},
        {"+a", {"a", "b"}},          // a plain repeat is dropped
        {"!b", {"b", "a"}},          // a waiting segment moves to the head, not duplicated
        {"!c", {"c", "b", "a"}},
        {"take", {"b", "a"}},        // c is being computed: still known
        {"+c", {"b", "a"}},          // a plain request for it is dropped
        {"!c", {"c", "b", "a"}},     // a priority one queues it again
        {"finish c", {"c", "b", "a"}},
        {"+c", {"c", "b", "a", "c"}},  // the finished key is free again, though a copy still waits
        {"take", {"b", "a", "c"}},
        {"take", {"a", "c"}},
        {"finish b", {"a", "c"}},
        {"+b", {"a", "c", "b"}},     // computed before, queued again
    };
    ReviewQueue queue;
    for (const Step& step : steps) {
        const std::string action = step.action;
        if (action[0] == '+') queue.enqueue(seg(action.substr(1)), false);
        if (action[0] == '!') queue.enqueue(seg(action.substr(1)), true);
        if (action == "take") queue.take();
        if (action.starts_with("finish ")) queue.finish(action.substr(7));
        EXPECT_EQ(queue.waiting(), step.waiting) << action;
    }
}

TEST(ReviewQueueTest, APriorityRequestReplacesTheWaitingCopy) {
    ReviewQueue queue;
    queue.enqueue(seg("a", "old"), false);
    queue.enqueue(seg("b"), false);
    queue.enqueue(seg("a", "new"), true);
    EXPECT_EQ(queue.take()->strategy_name, "new");
    EXPECT_EQ(queue.take()->task_key, "b");
    EXPECT_FALSE(queue.take());
    queue.finish("unknown");  // no error
}

}  // namespace
}  // namespace orrery::ui::combat_review
