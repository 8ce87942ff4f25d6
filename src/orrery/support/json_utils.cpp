#include "orrery/support/json_utils.h"

#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"

namespace fs = std::filesystem;

namespace orrery::support {

fs::path write_json_atomic(const fs::path& path, const Json& data) {
    support::DumpOptions options;
    options.indent = 2;
    options.ensure_ascii = false;
    const std::string text = support::json_dumps(data, options);
    support::write_text_atomic(path, text);
    return path;
}

fs::path save_json_atomic(const fs::path& path, const Json& data, const std::optional<fs::path>& fallback_path) {
    try {
        return write_json_atomic(path, data);
    } catch (const support::FileError& error) {
        if (!fallback_path) throw;
        Json copy = data;
        copy["_state_save_warning"] = std::string("primary save failed: ") + error.what();
        return write_json_atomic(*fallback_path, copy);
    }
}

Json json_safe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::array: {
            Json out = Json::array();
            for (const Json& element : value) out.push_back(json_safe(element));
            return out;
        }
        case Json::value_t::object: {
            Json out = Json::object();
            for (const auto& [key, element] : value.items()) out[key] = json_safe(element);
            return out;
        }
        case Json::value_t::binary:
            return Json(value.dump());
        case Json::value_t::discarded:
            return Json(nullptr);
        default:
            return value;
    }
}

Json json_safe(support::NaiveTime value) {
    if (value.is_nat()) return Json(nullptr);
    return Json(value.to_python_str());
}

Json json_safe(const fs::path& value) { return Json(value.string()); }

std::string json_safe_key(std::string_view key) { return std::string(key); }
std::string json_safe_key(long long key) { return std::to_string(key); }
std::string json_safe_key(unsigned long long key) { return std::to_string(key); }
std::string json_safe_key(double key) { return support::py_str(key); }
std::string json_safe_key(bool key) { return key ? "True" : "False"; }

}  // namespace orrery::support
