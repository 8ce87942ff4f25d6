#pragma once
// A monotonic clock for the ages of the market-data module's caches that tests can replace, so
// time-to-live boundaries are checked exactly without waiting.
#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

namespace orrery::marketdata::internal {

class SteadyClockHook {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The installed clock's reading, or steady_clock's when none is installed.
    TimePoint now() const {
        std::function<TimePoint()> clock;
        {
            std::lock_guard lock(mutex_);
            clock = clock_;
        }
        return clock ? clock() : std::chrono::steady_clock::now();
    }
    // An empty function restores steady_clock.
    void set(std::function<TimePoint()> clock) {
        std::lock_guard lock(mutex_);
        clock_ = std::move(clock);
    }

private:
    mutable std::mutex mutex_;
    std::function<TimePoint()> clock_;
};

}  // namespace orrery::marketdata::internal
