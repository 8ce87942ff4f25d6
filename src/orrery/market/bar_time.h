#pragma once
// Timing rules the live side applies to bar times. A bar is named by its start time in naive local
// exchange time; its text form is "%Y-%m-%d %H:%M:%S".
#include <string_view>

#include "orrery/support/naive_time.h"

namespace orrery::market {

using support::NaiveTime;

// The fast reader of one time value: a time is returned unchanged; a text is trimmed and read with
// the one fixed format its length selects ("%Y-%m-%d %H:%M:%S" for 19 characters, "%Y-%m-%d %H:%M"
// for 16, "%Y-%m-%d" for 10, "%Y-%m-%d %H:%M:%S.%f" for 23 or 26), read again with its first "T"
// taken for a blank when that fails, and otherwise handed to the general lenient reader (ISO 8601
// forms; a trailing zone designator is dropped and the wall time kept). Unreadable input gives
// not-a-time, never an error.
NaiveTime fast_scalar_ts(NaiveTime value);
NaiveTime fast_scalar_ts(std::string_view value);
inline NaiveTime fast_scalar_ts(const char* value) { return fast_scalar_ts(std::string_view(value)); }

// The general lenient reader behind fast_scalar_ts, for callers that convert values outside the
// fast path (segment starts, columns).
NaiveTime lenient_ts(std::string_view value);

}  // namespace orrery::market
