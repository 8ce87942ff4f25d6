#include "orrery/ai/tools/library.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "orrery/ai/tools/factor.h"
#include "orrery/ai/tools/registry.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/difflib.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"
#include "orrery/workshop/modules.h"

namespace orrery::ai::tools {
namespace {

std::string text(const Json& record, std::string_view key) {
    if (!record.is_object()) throw Error("策略树里有一项不是对象：" + record.dump());
    const auto it = record.find(std::string(key));
    if (it == record.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : strategy_tree_model::text_form(*it);
}

// text() appended to `out`, without a copy when the value is already text.
void append_text(std::string& out, const Json& record, std::string_view key) {
    if (record.is_object()) {
        const auto it = record.find(key);
        if (it != record.end() && it->is_string()) {
            out += it->get_ref<const std::string&>();
            return;
        }
    }
    out += text(record, key);
}

// The tree file's bytes; none when it cannot be read (missing included).
std::optional<std::string> tree_file_text(const std::filesystem::path& path) {
    try {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
        return support::read_file(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The tree as load_tree_state gives it. The loaded state depends only on the file's bytes and the
// built-in catalogue, so it is kept while the bytes stay the same: the duplicate check reads the
// tree on every call, and parsing and repairing a tree of a thousand entries costs several times
// more than comparing the idea with all of them. The bytes are compared, not the file's times,
// which the system keeps only to its clock tick. Null when the tree cannot be loaded.
std::shared_ptr<const Json> current_tree() {
    struct Kept {
        std::filesystem::path path;
        std::optional<std::string> text;
        std::shared_ptr<const Json> state;
    };
    static std::mutex mutex;
    static Kept kept;
    const std::filesystem::path path = strategy_tree_model::TREE_STATE_PATH();
    const std::optional<std::string> text = tree_file_text(path);
    {
        std::lock_guard lock(mutex);
        if (kept.state && kept.path == path && kept.text == text) return kept.state;
    }
    std::shared_ptr<const Json> loaded;
    try {
        loaded = std::make_shared<const Json>(strategy_tree_model::load_tree_state());
    } catch (const std::exception&) {
        return nullptr;
    }
    // Kept only when the file did not change while it was loaded.
    if (tree_file_text(path) == text) {
        std::lock_guard lock(mutex);
        kept = Kept{path, text, loaded};
    }
    return loaded;
}

// Calls `visit(group name, entry)` for every visible entry of the current tree, in tree order;
// nothing when the tree cannot be loaded.
template <class Visit>
void for_visible_entries(Visit&& visit) {
    const std::shared_ptr<const Json> tree = current_tree();
    if (!tree) return;
    const Json& state = *tree;
    const auto groups = state.find("groups");
    if (groups == state.end() || !groups->is_array()) return;
    for (const Json& group : *groups) {
        const std::string group_name = text(group, "name");
        const auto strategies = group.find("strategies");
        if (strategies == group.end() || !strategies->is_array()) continue;
        for (const Json& entry : *strategies) {
            if (!entry.is_object()) throw Error("策略树里有一项不是对象：" + entry.dump());
            const auto hidden = entry.find("hidden");
            if (hidden != entry.end() && support::py_truthy_json(*hidden)) continue;
            visit(group_name, entry);
        }
    }
}

Json library_entry(const std::string& group_name, const Json& entry) {
    Json item = Json::object();
    item["id"] = text(entry, "instance_id");
    item["名字"] = text(entry, "name");
    item["分组"] = group_name;
    item["base_id"] = text(entry, "base_id");
    item["介绍"] = text(entry, "note");
    item["父策略"] = text(entry, "parent_instance_id");
    item["迭代说明"] = text(entry, "iteration_note");
    return item;
}

}  // namespace

std::vector<Json> tree_entries() {
    std::vector<Json> out;
    for_visible_entries([&](const std::string& group, const Json& entry) { out.push_back(library_entry(group, entry)); });
    return out;
}

Json list_strategies(std::string_view keyword, std::string_view group) {
    Json out = Json::array();
    for (const Json& e : tree_entries()) {
        if (!group.empty() && e["分组"].get<std::string>().find(group) == std::string::npos) continue;
        if (!keyword.empty() && e["名字"].get<std::string>().find(keyword) == std::string::npos &&
            e["介绍"].get<std::string>().find(keyword) == std::string::npos) {
            continue;
        }
        out.push_back(e);
    }
    return out;
}

Json list_factors(std::string_view cat) {
    Json out = Json::array();
    for (const workshop::WorkshopModule& m : workshop::MODULES()) {
        out.push_back(Json{{"id", m.id}, {"名字", m.name}, {"cat", std::string(workshop::category_key(m.cat))},
                           {"表达式", m.long_condition.value_or("")}, {"来源", "内置"}});
    }
    for (Json& record : load_saved_factors()) out.push_back(std::move(record));
    if (cat.empty()) return out;
    Json kept = Json::array();
    for (const Json& record : out) {
        if (!record.is_object()) throw Error("因子库里有一条记录不是对象：" + record.dump());
        const auto it = record.find("cat");
        if (it != record.end() && it->is_string() && it->get<std::string>() == cat) kept.push_back(record);
    }
    return kept;
}

Json find_similar_strategies(std::string_view idea, std::optional<int64_t> limit) {
    struct Hit {
        Json entry;
        double score;
    };
    std::vector<Hit> hits;
    if (!idea.empty()) {
        const std::u32string a = support::utf8_decode(idea);
        std::string compared;
        for_visible_entries([&](const std::string& group, const Json& entry) {
            compared.clear();
            append_text(compared, entry, "name");
            compared += ' ';
            append_text(compared, entry, "note");
            const double ratio = support::sequence_ratio(a, support::utf8_decode(compared));
            const bool verbatim = compared.find(idea) != std::string::npos;
            if (!verbatim && !(ratio > 0.35)) return;
            hits.push_back({library_entry(group, entry), verbatim ? std::max(ratio, 0.9) : ratio});
        });
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& l, const Hit& r) { return l.score > r.score; });
    // Python's hits[:limit].
    std::size_t keep = hits.size();
    if (limit) {
        const auto size = static_cast<int64_t>(hits.size());
        const int64_t end = *limit >= 0 ? std::min(*limit, size) : std::max<int64_t>(0, size + *limit);
        keep = static_cast<std::size_t>(end);
    }
    Json out = Json::array();
    for (std::size_t i = 0; i < keep; ++i) {
        Json item = hits[i].entry;
        item["相似度"] = support::py_round(hits[i].score, 2);
        out.push_back(std::move(item));
    }
    return out;
}

std::string read_strategy_code(std::string_view instance_id) {
    const std::filesystem::path path = backtest::custom_strategy_path(instance_id);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    std::string code = support::read_file(path);
    if (!support::utf8_valid(code)) throw Error("策略文件不是 UTF-8 文本：" + path.string());
    return code;
}

Json library_stats() {
    const std::vector<Json> entries = tree_entries();
    const Json factors = list_factors();
    std::vector<std::pair<std::string, int64_t>> groups;
    for (const Json& e : entries) {
        const std::string name = e["分组"].get<std::string>();
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == name; });
        if (it == groups.end()) {
            groups.emplace_back(name, 0);
            it = std::prev(groups.end());
        }
        ++it->second;
    }
    std::stable_sort(groups.begin(), groups.end(), [](const auto& l, const auto& r) { return l.second > r.second; });
    Json by_group = Json::object();
    for (const auto& [name, count] : groups) by_group[name] = count;
    int64_t builtin = 0;
    for (const Json& f : factors) {
        if (f.is_object() && f.contains("来源") && f["来源"] == "内置") ++builtin;
    }
    const auto total = static_cast<int64_t>(factors.size());
    return Json{{"策略数", static_cast<int64_t>(entries.size())}, {"因子数", total}, {"分组", by_group},
                {"内置因子", builtin}, {"后加因子", total - builtin}};
}

void register_library_tools() {
    static std::once_flag once;
    std::call_once(once, [] {
        tool({"list_strategies", "查策略库：现在有哪些策略、在哪个组、多少个",
              {{"keyword", "str", Json("")}, {"group", "str", Json("")}},
              "list[dict]",
              [](const BoundArgs& a) { return ToolValue(list_strategies(a.text("keyword"), a.text("group"))); }});
        tool({"list_factors", "查因子库：内置模块 + 用户/AI 后加的因子",
              {{"cat", "str", Json("")}},
              "list[dict]",
              [](const BoundArgs& a) { return ToolValue(list_factors(a.text("cat"))); }});
        tool({"find_similar_strategies", "查重：这个想法库里是不是已经有了（AI 面对想法的第一动作）",
              {{"idea", "str", {}}, {"limit", "int", Json(5)}},
              "list[dict]",
              [](const BoundArgs& a) {
                  const std::optional<int64_t> limit = a.is_none("limit") ? std::nullopt : std::optional<int64_t>(a.integer("limit"));
                  return ToolValue(find_similar_strategies(a.text("idea"), limit));
              }});
        tool({"read_strategy_code", "读一个策略的源码（深挖前先看它现在是怎么写的）",
              {{"instance_id", "str", {}}},
              "str",
              [](const BoundArgs& a) { return ToolValue(read_strategy_code(a.text("instance_id"))); }});
        tool({"library_stats", "库存现状：多少策略、多少因子、覆盖率——AI 汇报现状用",
              {},
              "dict",
              [](const BoundArgs&) { return ToolValue(library_stats()); }});
    });
}

}  // namespace orrery::ai::tools
