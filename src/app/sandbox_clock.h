#pragma once
// The clock of a replay-sandbox process: the time written in the sandbox's "clock.txt" by the
// outside replay driver ("%Y-%m-%d %H:%M:%S"), re-read at most once per 0.2 s of monotonic time.
// The time does not run between reads. An absent, unreadable or malformed file yields the local
// wall-clock time, cached for 0.2 s the same way. Safe to call from any thread: the cached time and
// the moment of its read change together under one lock, which is never held while reading.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "orrery/support/clock.h"

namespace orrery::app {

class SandboxClock final : public support::Clock {
public:
    static constexpr double kRereadSeconds = 0.2;

    // `monotonic_seconds` defaults to the steady clock; tests pass their own.
    explicit SandboxClock(std::filesystem::path path, std::function<double()> monotonic_seconds = {});

    support::NaiveTime now() const override;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::function<double()> monotonic_;
    mutable std::mutex mutex_;
    mutable std::optional<support::NaiveTime> cached_;
    mutable double read_at_ = 0.0;
};

}  // namespace orrery::app
