#pragma once
// A process-wide cache whose entries serve while they are younger than a time-to-live, measured on
// std::chrono::steady_clock (or an injected clock in tests).
//
// The cache's mutex guards only its map: it is never held while a value is loaded. Callers follow
// this pattern, so file or database I/O happens outside the lock:
//
//     if (auto cached = cache.get(key)) return *cached;
//     auto fresh = load(key);        // no lock held here
//     cache.put(key, fresh);
//     return fresh;
//
// Two threads that miss at the same moment may both load; the later `put` wins, and both return a
// complete value.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace orrery::support {

template <class Key, class Value>
class TtlCache {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;
    using NowFn = std::function<TimePoint()>;

    // Any duration, such as std::chrono::seconds(5) or std::chrono::duration<double>(2.5).
    template <class Rep, class Period>
    explicit TtlCache(std::chrono::duration<Rep, Period> ttl, NowFn now = &Clock::now)
        : ttl_(std::chrono::duration_cast<Duration>(ttl)), now_(std::move(now)) {}

    // The value stored under `key` when its age is less than the TTL; an older entry is dropped.
    std::optional<Value> get(const Key& key) {
        const TimePoint now = now_();
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(key);
        if (it == entries_.end()) return std::nullopt;
        if (now - it->second.stored_at >= ttl_) {
            entries_.erase(it);
            return std::nullopt;
        }
        return it->second.value;
    }

    // Stores `value` as of now, or as of `stored_at` (a reading taken before a slow load, so that
    // the entry's age counts from when its data was read).
    void put(const Key& key, Value value) { put(key, std::move(value), now_()); }
    void put(const Key& key, Value value, TimePoint stored_at) {
        std::lock_guard lock(mutex_);
        entries_.insert_or_assign(key, Entry{std::move(value), stored_at});
    }

    void erase(const Key& key) {
        std::lock_guard lock(mutex_);
        entries_.erase(key);
    }

    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

    // Entries held, expired ones included until they are read or cleared.
    size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

    TimePoint now() const { return now_(); }
    Duration ttl() const { return ttl_; }

private:
    struct Entry {
        Value value;
        TimePoint stored_at;
    };

    const Duration ttl_;
    const NowFn now_;
    mutable std::mutex mutex_;
    std::map<Key, Entry> entries_;
};

}  // namespace orrery::support
