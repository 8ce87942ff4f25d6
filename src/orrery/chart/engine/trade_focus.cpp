#include "orrery/chart/engine/trade_focus.h"

#include "orrery/chart/engine/types.h"
#include "orrery/support/pytext.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace orrery::chart::engine {

NaiveTime json_time(const Json& value) {
    if (value.is_string()) return NaiveTime::parse(value.get_ref<const std::string&>());
    if (value.is_number_integer()) return NaiveTime::from_nanos(value.get<int64_t>());
    if (value.is_number_unsigned()) {
        const auto n = value.get<uint64_t>();
        if (n <= static_cast<uint64_t>(INT64_MAX)) return NaiveTime::from_nanos(static_cast<int64_t>(n));
    }
    return NaiveTime::not_a_time();
}

namespace {

std::optional<int64_t> json_int(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        const auto n = value.get<uint64_t>();
        if (n <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(n);
        return std::nullopt;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return trunc_to_int(d);
    }
    if (value.is_string()) return support::py_int(value.get_ref<const std::string&>());
    return std::nullopt;
}

}  // namespace

FocusRequest read_focus_request(const Json& value) {
    FocusRequest request;
    if (!value.is_object()) {
        request.time = json_time(value);
        return request;
    }
    request.mapping = true;
    if (const auto it = value.find("datetime"); it != value.end()) request.time = json_time(*it);
    if (const auto it = value.find("trade_no"); it != value.end()) request.trade_no = json_int(*it);
    if (const auto it = value.find("action"); it != value.end() && it->is_string()) {
        request.action = it->get<std::string>();
    }
    return request;
}

NaiveTime focus_navigation_time(const FocusRequest& request, NaiveTime action_time,
                                NaiveTime signal_time, NaiveTime exit_signal_time) {
    if (!request.mapping) return action_time;
    if (request.action == kActionOpen && signal_time.valid()) return signal_time;
    if (request.action == kActionClose && exit_signal_time.valid()) return exit_signal_time;
    return action_time;
}

std::vector<HighlightStep> pair_reversals(std::size_t count,
                                          const std::function<bool(std::size_t, std::size_t)>& forms_reversal) {
    std::vector<bool> consumed(count, false);
    std::vector<HighlightStep> steps;
    for (std::size_t i = 0; i < count; ++i) {
        if (consumed[i]) continue;
        HighlightStep step{i, std::nullopt};
        for (std::size_t j = 0; j < count; ++j) {
            if (j == i || consumed[j]) continue;
            if (forms_reversal(i, j)) {
                step.partner = j;
                break;
            }
        }
        if (step.partner) {  // a record drawn alone stays available as a later record's partner
            consumed[i] = true;
            consumed[*step.partner] = true;
        }
        steps.push_back(step);
    }
    return steps;
}

}  // namespace orrery::chart::engine
