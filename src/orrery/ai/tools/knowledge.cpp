#include "orrery/ai/tools/knowledge.h"

#include <mutex>

#include "orrery/ai/tools/json_store.h"
#include "orrery/ai/tools/registry.h"
#include "orrery/support/paths.h"

namespace orrery::ai::tools {
namespace {

constexpr std::string_view kLabel = "研究知识库";
constexpr const char* kKinds[] = {"失败模式", "因子效力", "品种脾气"};

// The knowledge object with its three lists (missing ones added after the existing keys).
Json load_knowledge(bool* unreadable = nullptr) {
    StoredDocument doc = read_document(KNOWLEDGE_PATH(), kLabel);
    bool bad = doc.unreadable || (!doc.value.is_null() && !doc.value.is_object());
    Json knowledge = doc.value.is_object() ? std::move(doc.value) : Json::object();
    for (const char* kind : kKinds) {
        if (!knowledge.contains(kind)) knowledge[kind] = Json::array();
    }
    if (unreadable != nullptr) *unreadable = bad;
    return knowledge;
}

Json append(const char* kind, Json record) {
    std::lock_guard lock(file_lock(KNOWLEDGE_PATH()));
    bool unreadable = false;
    Json knowledge = load_knowledge(&unreadable);
    Json& list = knowledge[kind];
    if (!list.is_array()) {
        // A hand-edited file whose list is something else: never dropped, kept aside whole.
        unreadable = true;
        list = Json::array();
    }
    list.push_back(record);
    write_document(KNOWLEDGE_PATH(), knowledge, unreadable, kLabel);
    return record;
}

}  // namespace

std::filesystem::path KNOWLEDGE_PATH() { return support::runtime_dir() / "research-knowledge.json"; }

Json record_failure(std::string_view 方向, std::string_view 试了什么, std::string_view 结果, std::string_view 结论) {
    return append("失败模式", Json{{"时间", local_minute_text()}, {"方向", 方向}, {"试了什么", 试了什么}, {"结果", 结果}, {"结论", 结论}});
}

Json record_factor_effect(std::string_view 因子, std::string_view 品种类, std::string_view 效果, std::string_view 证据) {
    return append("因子效力", Json{{"时间", local_minute_text()}, {"因子", 因子}, {"品种类", 品种类}, {"效果", 效果}, {"证据", 证据}});
}

Json check_failure_history(std::string_view 方向) {
    Json found = Json::array();
    const Json knowledge = load_knowledge();
    const Json& failures = knowledge["失败模式"];
    if (!failures.is_array()) return found;
    for (const Json& record : failures) {
        if (!record.is_object() || !record.contains("方向")) {
            throw Error("研究知识库里有一条失败模式缺少“方向”：" + record.dump());
        }
        const Json& stored_value = record["方向"];
        const std::string stored = stored_value.is_string() ? stored_value.get<std::string>() : stored_value.dump();
        if (stored.find(方向) != std::string::npos || std::string_view(方向).find(stored) != std::string_view::npos) {
            found.push_back(record);
        }
    }
    return found;
}

Json read_knowledge(std::string_view kind) {
    Json knowledge = load_knowledge();
    if (kind.empty()) return knowledge;
    const auto it = knowledge.find(std::string(kind));
    return Json{{std::string(kind), it != knowledge.end() ? *it : Json::array()}};
}

void register_knowledge_tools() {
    static std::once_flag once;
    std::call_once(once, [] {
        tool({"record_failure", "★记失败模式：这条路走死过。不记下来明天还会再走一遍",
              {{"方向", "str", {}}, {"试了什么", "str", {}}, {"结果", "str", {}}, {"结论", "str", {}}},
              "dict",
              [](const BoundArgs& a) {
                  return ToolValue(record_failure(a.text("方向"), a.text("试了什么"), a.text("结果"), a.text("结论")));
              }});
        tool({"check_failure_history", "★查失败模式：这条路是不是已经走死过了（AI 提方向前必查）",
              {{"方向", "str", {}}},
              "list[dict]",
              [](const BoundArgs& a) { return ToolValue(check_failure_history(a.text("方向"))); }});
        tool({"record_factor_effect", "记因子效力：这个因子在这类品种上有没有用",
              {{"因子", "str", {}}, {"品种类", "str", {}}, {"效果", "str", {}}, {"证据", "str", Json("")}},
              "dict",
              [](const BoundArgs& a) {
                  return ToolValue(record_factor_effect(a.text("因子"), a.text("品种类"), a.text("效果"), a.text("证据")));
              }});
        tool({"read_knowledge", "读知识库：因子效力/品种脾气/失败模式",
              {{"kind", "str", Json("")}},
              "dict",
              [](const BoundArgs& a) { return ToolValue(read_knowledge(a.text("kind"))); }});
    });
}

}  // namespace orrery::ai::tools
