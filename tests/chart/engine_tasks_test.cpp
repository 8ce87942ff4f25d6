// Independent jobs of one call run side by side: every task runs once, the call returns after
// all have ended, and a task's failure reaches the caller after the others have finished.
#include "orrery/chart/engine/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace orrery::chart::engine {
namespace {

TEST(RunTasks, EveryTaskRunsOnceWhateverTheThreadLimit) {
    for (const std::size_t threads : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
        std::vector<std::atomic<int>> runs(40);
        run_tasks(runs.size(), [&](std::size_t k) { ++runs[k]; }, threads);
        for (std::size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(runs[k].load(), 1) << threads << " threads, task " << k;
    }
    run_tasks(0, [](std::size_t) { FAIL() << "no task to run"; });
}

TEST(RunTasks, AFailureIsThrownAfterTheOtherTasksEnded) {
    std::atomic<int> done{0};
    EXPECT_THROW(run_tasks(12,
                           [&](std::size_t k) {
                               if (k == 5) throw std::runtime_error("task 5");
                               ++done;
                           }),
                 std::runtime_error);
    EXPECT_EQ(done.load(), 11);
}

}  // namespace
}  // namespace orrery::chart::engine
