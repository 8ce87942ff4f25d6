#include "orrery/workshop/record_text.h"

#include <nlohmann/json.hpp>

#include "orrery/support/pytext.h"

namespace orrery::workshop {

std::string record_text_or(const Json& record, std::string_view key, std::string_view fallback) {
    if (!record.is_object()) return std::string(fallback);
    const auto it = record.find(key);
    if (it == record.end() || !support::py_truthy_json(*it)) return std::string(fallback);
    return support::py_str_json(*it);
}

}  // namespace orrery::workshop
