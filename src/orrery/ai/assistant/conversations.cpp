#include "orrery/ai/assistant/conversations.h"

#include <mutex>

#include <QtGlobal>

#include "orrery/ai/tools/json_store.h"
#include "orrery/support/error.h"
#include "orrery/support/paths.h"
#include "orrery/support/pytext.h"

namespace orrery::ai::assistant {
namespace {

constexpr std::string_view kLabel = "AI 对话存档";

std::string key_of(std::string_view 策略id) { return 策略id.empty() ? std::string("全局") : std::string(策略id); }

// The stored object, and whether the file is there but holds nothing usable.
std::pair<Json, bool> load(const std::filesystem::path& path) {
    tools::StoredDocument stored = tools::read_document(path, kLabel);
    if (stored.unreadable) return {Json::object(), true};
    if (stored.value.is_null()) return {Json::object(), false};
    if (!stored.value.is_object()) return {Json::object(), true};
    return {std::move(stored.value), false};
}

}  // namespace

std::filesystem::path CONVERSATIONS_PATH() { return support::runtime_dir() / "ai-conversations.json"; }

Json load_conversations() { return load(CONVERSATIONS_PATH()).first; }

Json 读对话(std::string_view 策略id) {
    const Json all = load_conversations();
    const auto it = all.find(key_of(策略id));
    return it != all.end() && it->is_array() ? *it : Json::array();
}

void 存对话(std::string_view 策略id, const Json& history) {
    Json kept = Json::array();
    if (history.is_array()) {
        const std::size_t start = history.size() > 每策略保留轮数 ? history.size() - 每策略保留轮数 : 0;
        const std::string now = tools::local_minute_text();
        for (std::size_t i = start; i < history.size(); ++i) {
            const Json& entry = history[i];
            if (!entry.is_object()) throw orrery::Error("对话条目不是映射：" + entry.dump());
            Json copy = entry;
            const auto stamp = entry.find("时间");
            if (stamp == entry.end() || !support::py_truthy_json(*stamp)) copy["时间"] = now;
            kept.push_back(std::move(copy));
        }
    }
    const std::filesystem::path path = CONVERSATIONS_PATH();
    std::lock_guard lock(tools::file_lock(path));
    auto [all, unusable] = load(path);
    all[key_of(策略id)] = std::move(kept);
    try {
        tools::write_document(path, all, unusable, kLabel);
    } catch (const std::exception& failure) {
        qWarning("%s 没存上，保留原文件：%s", path.string().c_str(), failure.what());
    }
}

}  // namespace orrery::ai::assistant
