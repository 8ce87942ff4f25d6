#pragma once
// Focusing one action of a backtest trade (its open or its close): reading the request, choosing
// the time the view centres on, and pairing a trade's close with the next trade's opposite open
// (a reversal) for the highlight.
//
// A request is either a map {"datetime": time, "trade_no": global trade number, "action": "开仓"
// or "平仓"} or a bare time.
#include "orrery/support/json_fwd.h"
#include "orrery/support/naive_time.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orrery::chart::engine {

using support::NaiveTime;

inline constexpr std::string_view kActionOpen = "开仓";
inline constexpr std::string_view kActionClose = "平仓";

// The most trade records one highlight draws.
inline constexpr std::size_t kMaxHighlightedRecords = 3;

struct FocusRequest {
    bool mapping = false;             // a map rather than a bare time
    NaiveTime time;                   // the action time; not-a-time when it does not convert
    std::optional<int64_t> trade_no;  // the whole-number value of "trade_no", when it converts
    std::string action;               // "action" as text (empty when absent or not a text)
};

// A time from a request value: a text in any of the lenient date forms, or a whole number of
// nanoseconds since the epoch; not-a-time otherwise.
NaiveTime json_time(const Json& value);
// Reads a request: a map takes "datetime", "trade_no" and "action"; anything else is a bare time.
FocusRequest read_focus_request(const Json& value);

// The time the view centres on: the trade's signal time for an open, its exit signal time for a
// close, when that time is present; the action time otherwise.
NaiveTime focus_navigation_time(const FocusRequest& request, NaiveTime action_time,
                                NaiveTime signal_time, NaiveTime exit_signal_time);

// One step of a highlight: a record drawn alone, or a reversal pair (first closes where partner
// opens) drawn without marks and with the reversal arrow.
struct HighlightStep {
    std::size_t first = 0;
    std::optional<std::size_t> partner;
    friend bool operator==(const HighlightStep&, const HighlightStep&) = default;
};
// Walks the records in order, skipping consumed ones; each record takes as partner the first other
// unconsumed record (in list order) with which it forms a reversal; a pair's two records are then
// consumed (a record drawn alone is not).
std::vector<HighlightStep> pair_reversals(std::size_t count,
                                          const std::function<bool(std::size_t, std::size_t)>& forms_reversal);

}  // namespace orrery::chart::engine
