#pragma once
// Progress reporting of the strategy runner and the built-in strategies: whole percentages 0..100
// handed to an optional receiver on the running thread.
#include <cstdint>
#include <functional>

namespace orrery::backtest {

// Receives whole percentages 0..100; an empty function means no report.
using ProgressCallback = std::function<void(int)>;

// Calls `callback` once with `percent` clamped into 0..100; nothing when it is empty. An exception
// thrown by the receiver is not caught: it ends the run that reported.
inline void emit_progress(const ProgressCallback& callback, std::int64_t percent) {
    if (!callback) return;
    callback(static_cast<int>(percent < 0 ? 0 : (percent > 100 ? 100 : percent)));
}

// (index − start) × 100 / (total − start) in real arithmetic, truncated toward zero; 100 when
// total <= start. `last_percent` does not change the result: callers compare with it themselves and
// report only a changed value.
inline int loop_progress(std::int64_t index, std::int64_t start, std::int64_t total, int /*last_percent*/) {
    if (total <= start) return 100;
    return static_cast<int>(static_cast<double>(index - start) * 100.0 / static_cast<double>(total - start));
}

}  // namespace orrery::backtest
