#include "orrery/ai/tools/json_store.h"

#include <map>

#include <QtGlobal>

#include "orrery/ai/core/json_values.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/error.h"
#include "orrery/support/pyjson.h"
#include "orrery/workshop/local_clock.h"

namespace orrery::ai::tools {

StoredDocument read_document(const std::filesystem::path& path, std::string_view label) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return {};
    try {
        return StoredDocument{support::load_json_file(path), false};
    } catch (const std::exception& failure) {
        qWarning("%.*s %s 读不了，按空的算（%s）", static_cast<int>(label.size()), label.data(), path.string().c_str(),
                 user_error_text(failure).c_str());
        return StoredDocument{nullptr, true};
    }
}

void write_document(const std::filesystem::path& path, const Json& document, bool unreadable, std::string_view label) {
    if (unreadable) support::keep_unreadable_file_aside(path, label);
    support::write_text_atomic(path, support::json_dumps(document, core::file_json_format()));
}

std::mutex& file_lock(const std::filesystem::path& path) {
    static std::mutex guard;
    static std::map<std::filesystem::path, std::mutex> locks;
    std::lock_guard lock(guard);
    return locks[path.lexically_normal()];
}

std::string local_minute_text() { return workshop::local_now().to_string().substr(0, 16); }

}  // namespace orrery::ai::tools
