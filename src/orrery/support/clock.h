#pragma once
// The present moment as the program reads it: naive local exchange time, no time zone. Code that
// needs "now" is handed a Clock (the application's context holds the one in use), so that a
// replay sandbox can run on its own clock and tests can stop time.
#include <memory>

#include "orrery/support/naive_time.h"

namespace orrery::support {

// Anything that tells the current local date-time without time zone.
class Clock {
public:
    virtual ~Clock() = default;
    virtual NaiveTime now() const = 0;
};

// The wall clock in local time, to the microsecond.
class SystemClock final : public Clock {
public:
    NaiveTime now() const override;
};

// A clock standing still at one moment.
class FixedClock final : public Clock {
public:
    explicit FixedClock(NaiveTime now) : now_(now) {}
    NaiveTime now() const override { return now_; }

private:
    NaiveTime now_;
};

// One shared wall clock.
std::shared_ptr<const Clock> system_clock();

// clock->now(), or the wall clock's time when no clock is given. Errors of the clock pass through.
NaiveTime now_of(const Clock* clock);

}  // namespace orrery::support
