#include "orrery/ui/main/main_caches.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace orrery::ui::main {
namespace {

// Sorted keys at every level (the parameters' order must not split one run into two keys).
Json sorted_copy(const Json& value) {
    if (value.is_object()) {
        std::map<std::string, Json> sorted;
        for (const auto& [key, item] : value.items()) sorted.emplace(key, sorted_copy(item));
        Json out = Json::object();
        for (auto& [key, item] : sorted) out[key] = std::move(item);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(sorted_copy(item));
        return out;
    }
    return value;
}

}  // namespace

std::optional<RunKey> backtest_cache_key(const std::string& strategy_id, const std::string& symbol,
                                         const std::string& period, int years, const FramePtr& df,
                                         const Json& runtime_parameters, int slippage_ticks) {
    if (!df || df->empty() || df->column_kind(frame::col::kDatetime) != frame::ColumnKind::Time) return std::nullopt;
    try {
        const auto& times = df->times();
        double last_close = 0.0;
        if (df->column_kind(frame::col::kClose) == frame::ColumnKind::Number) {
            last_close = std::round(df->numbers(frame::col::kClose).back() * 1e8) / 1e8;
        }
        const bool empty_parameters = runtime_parameters.is_null() || runtime_parameters.empty();
        const std::string parameters =
            empty_parameters ? "{}"
                             : sorted_copy(runtime_parameters).dump(-1, ' ', /*ensure_ascii=*/true,
                                                                    nlohmann::json::error_handler_t::replace);
        return RunKey{strategy_id,          symbol,    period,     years,       static_cast<int64_t>(df->rows()),
                      times.front().to_string(), times.back().to_string(), last_close, parameters, slippage_ticks};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace orrery::ui::main
