#include "orrery/ai/core/json_values.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "orrery/support/pytext.h"

namespace orrery::ai::core {

support::DumpOptions file_json_format() {
    support::DumpOptions options;
    options.indent = 2;
    options.ensure_ascii = false;
    return options;
}

std::optional<int64_t> python_int(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(value.get<uint64_t>());
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        const double x = value.get<double>();
        if (!std::isfinite(x) || std::fabs(x) >= 9.2e18) return std::nullopt;
        return static_cast<int64_t>(std::trunc(x));
    }
    if (value.is_string()) return support::py_int(value.get<std::string>());
    return std::nullopt;
}

int64_t stored_count(const Json& record, std::string_view key) {
    if (!record.is_object()) return 0;
    const auto it = record.find(std::string(key));
    if (it == record.end() || it->is_string()) return 0;
    return python_int(*it).value_or(0);
}

}  // namespace orrery::ai::core
