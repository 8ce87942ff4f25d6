#include "orrery/support/clock.h"

#include <sys/time.h>

#include <ctime>

namespace orrery::support {

NaiveTime SystemClock::now() const {
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    struct tm local {};
    const time_t seconds = tv.tv_sec;
    ::localtime_r(&seconds, &local);
    return NaiveTime::from_fields(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                  local.tm_min, local.tm_sec, static_cast<int64_t>(tv.tv_usec) * 1000);
}

std::shared_ptr<const Clock> system_clock() {
    static const std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

NaiveTime now_of(const Clock* clock) { return clock != nullptr ? clock->now() : SystemClock().now(); }

}  // namespace orrery::support
