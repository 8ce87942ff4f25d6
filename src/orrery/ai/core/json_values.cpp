#include "orrery/ai/core/json_values.h"

#include <cmath>

#include <QtGlobal>
#include <nlohmann/json.hpp>

#include "orrery/support/atomic_file.h"
#include "orrery/support/error.h"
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

void write_store_document(const std::filesystem::path& path, const Json& document, bool& unreadable,
                          std::string_view label, std::string_view kept) {
    try {
        if (unreadable) {
            support::keep_unreadable_file_aside(path, label);
            unreadable = false;
        }
        support::write_text_atomic(path, support::json_dumps(document, file_json_format()));
    } catch (const std::exception& failure) {
        qWarning("%.*s %s 没能写入，%.*s（%s）", static_cast<int>(label.size()), label.data(), path.string().c_str(),
                 static_cast<int>(kept.size()), kept.data(), user_error_text(failure).c_str());
    }
}

}  // namespace orrery::ai::core
