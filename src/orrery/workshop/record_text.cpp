#include "orrery/workshop/record_text.h"

#include <nlohmann/json.hpp>

#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"

namespace orrery::workshop {

std::string record_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string: return value.get<std::string>();
        case Json::value_t::null: return "None";
        case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
        case Json::value_t::number_integer: return std::to_string(value.get<int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(value.get<uint64_t>());
        case Json::value_t::number_float: return support::py_repr(value.get<double>());
        default: break;
    }
    return support::json_dumps(value, {.ensure_ascii = false});
}

std::string record_text_or(const Json& record, std::string_view key, std::string_view fallback) {
    if (!record.is_object()) return std::string(fallback);
    const auto it = record.find(key);
    if (it == record.end() || !support::py_truthy_json(*it)) return std::string(fallback);
    return record_text(*it);
}

}  // namespace orrery::workshop
