#include "app/sandbox_clock.h"

#include <chrono>

#include "orrery/support/atomic_file.h"
#include "orrery/support/utf8.h"

namespace orrery::app {
namespace {

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The time in the file, or the wall clock when there is none to be had.
support::NaiveTime read_clock_file(const std::filesystem::path& path) {
    try {
        const std::string text = support::read_file(path);
        if (support::utf8_valid(text)) {
            const support::NaiveTime parsed = support::NaiveTime::parse_datetime(support::strip(text));
            if (parsed.valid()) return parsed;
        }
    } catch (...) {
        // Missing or unreadable: the wall clock stands in.
    }
    return support::SystemClock().now();
}

}  // namespace

SandboxClock::SandboxClock(std::filesystem::path path, std::function<double()> monotonic_seconds)
    : path_(std::move(path)), monotonic_(monotonic_seconds ? std::move(monotonic_seconds) : steady_seconds) {}

support::NaiveTime SandboxClock::now() const {
    const double m = monotonic_();
    {
        std::lock_guard lock(mutex_);
        if (cached_ && m - read_at_ < kRereadSeconds) return *cached_;
    }
    const support::NaiveTime value = read_clock_file(path_);
    std::lock_guard lock(mutex_);
    cached_ = value;
    read_at_ = m;
    return value;
}

}  // namespace orrery::app
