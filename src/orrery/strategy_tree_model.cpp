#include "orrery/strategy_tree_model.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include <QtCore/QDateTime>
#include <QtCore/QtGlobal>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/support/atomic_file.h"
#include "orrery/support/paths.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::strategy_tree_model {

namespace fs = std::filesystem;
namespace catalog = strategies_catalog;

// ---- Stored values ---------------------------------------------------------------------------------

bool is_empty_like(const Json& value) { return !support::py_truthy_json(value); }

std::string text_form(const Json& value) {
    if (is_empty_like(value)) return {};
    switch (value.type()) {
        case Json::value_t::string: return value.get<std::string>();
        case Json::value_t::number_integer: return std::to_string(value.get<int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(value.get<uint64_t>());
        case Json::value_t::number_float: return support::py_repr(value.get<double>());
        case Json::value_t::boolean: return "True";
        default: return support::json_dumps(value, {.ensure_ascii = false});
    }
}

std::string trimmed_text(const Json& value) { return support::strip(text_form(value)); }

const Json& stored_value(const Json& record, std::string_view key) {
    static const Json kNull;
    if (!record.is_object()) return kNull;
    const auto it = record.find(key);
    return it == record.end() ? kNull : *it;
}

std::string field_text(const Json& record, std::string_view key) { return text_form(stored_value(record, key)); }

namespace {

// A stored list read tolerantly: anything that is not a list counts as an empty one.
const Json& stored_list(const Json& record, std::string_view key) {
    static const Json kEmpty = Json::array();
    const Json& value = stored_value(record, key);
    return value.is_array() ? value : kEmpty;
}

// Each item's text form, in order.
std::vector<std::string> texts_of(const Json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    out.reserve(list.size());
    for (const Json& item : list) out.push_back(text_form(item));
    return out;
}

// Drops repeats, each text keeping its first place.
std::vector<std::string> unique_in_order(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::string& text : texts) {
        if (seen.insert(text).second) out.push_back(text);
    }
    return out;
}

Json text_list(const std::vector<std::string>& texts) {
    Json out = Json::array();
    for (const std::string& text : texts) out.push_back(text);
    return out;
}

bool contains_text(const std::vector<std::string>& texts, std::string_view wanted) {
    for (const std::string& text : texts) {
        if (text == wanted) return true;
    }
    return false;
}

std::string local_now_text() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

}  // namespace

// ---- The file ----------------------------------------------------------------------------------------

fs::path TREE_STATE_PATH() { return support::paths().RUNTIME_DIR / "strategy-tree.json"; }

UnreadableTreeError::UnreadableTreeError(const fs::path& path)
    : Error(fmt::format("策略树文件无法读取：{}。为保护原文件，本次修改未写入。", path.string())) {}

Json builtin_entry(const catalog::CatalogChild& child) {
    Json entry = Json::object();
    entry["instance_id"] = std::string(child.id);
    entry["base_id"] = std::string(child.id);
    entry["name"] = std::string(child.name);
    entry["builtin"] = true;
    entry["hidden"] = false;
    entry["note"] = "";
    entry["parent_instance_id"] = "";
    entry["iteration_note"] = "";
    entry["created_at"] = "";
    return entry;
}

namespace {

Json builtin_group(std::string_view name) {
    Json group = Json::object();
    group["name"] = std::string(name);
    group["builtin"] = true;
    group["note"] = "";
    group["strategies"] = Json::array();
    return group;
}

// Copies `key` as its text form when the stored value is set-like.
void copy_text_if_set(const Json& stored, Json& out, std::string_view key) {
    const Json& value = stored_value(stored, key);
    if (!is_empty_like(value)) out[std::string(key)] = text_form(value);
}

// Copies `key` as its trimmed text form when that is not empty.
void copy_trimmed_if_set(const Json& stored, Json& out, std::string_view key) {
    std::string text = trimmed_text(stored_value(stored, key));
    if (!text.empty()) out[std::string(key)] = std::move(text);
}

// The repaired entry, or null when the stored item has no instance id.
Json normalized_entry(const Json& stored) {
    if (!stored.is_object()) return nullptr;
    const std::string instance_id = trimmed_text(stored_value(stored, "instance_id"));
    if (instance_id.empty()) return nullptr;

    Json entry = Json::object();
    entry["instance_id"] = instance_id;
    const Json& base_id = stored_value(stored, "base_id");
    entry["base_id"] = is_empty_like(base_id) ? instance_id.substr(0, instance_id.find('@')) : text_form(base_id);
    const Json& name = stored_value(stored, "name");
    entry["name"] = is_empty_like(name) ? instance_id : text_form(name);
    const auto builtin = stored.find("builtin");
    entry["builtin"] = builtin != stored.end() ? support::py_truthy_json(*builtin) : catalog::is_builtin_id(instance_id);
    entry["hidden"] = support::py_truthy_json(stored_value(stored, "hidden"));
    for (const char* key : {"note", "parent_instance_id", "iteration_note", "created_at"}) {
        entry[key] = text_form(stored_value(stored, key));
    }

    copy_text_if_set(stored, entry, "note_updated");
    std::vector<std::string> tags;
    for (const Json& item : stored_list(stored, "tags")) {
        std::string tag = trimmed_text(item);
        if (!tag.empty()) tags.push_back(std::move(tag));
    }
    tags = unique_in_order(tags);
    if (!tags.empty()) entry["tags"] = text_list(tags);
    copy_trimmed_if_set(stored, entry, "entry_style");
    copy_trimmed_if_set(stored, entry, "hold_period");
    const Json& minutes = stored_value(stored, "hold_close_minutes");
    if (!minutes.is_null()) entry["hold_close_minutes"] = minutes;
    copy_trimmed_if_set(stored, entry, "entry_direction_auto");
    return entry;
}

// The repaired group, or null when the stored item has no name.
Json normalized_group(const Json& stored) {
    if (!stored.is_object()) return nullptr;
    std::string name = trimmed_text(stored_value(stored, "name"));
    if (name.empty()) return nullptr;
    Json strategies = Json::array();
    for (const Json& item : stored_list(stored, "strategies")) {
        Json entry = normalized_entry(item);
        if (!entry.is_null()) strategies.push_back(std::move(entry));
    }
    Json group = Json::object();
    group["name"] = std::move(name);
    group["builtin"] = support::py_truthy_json(stored_value(stored, "builtin"));
    group["note"] = text_form(stored_value(stored, "note"));
    group["strategies"] = std::move(strategies);
    copy_text_if_set(stored, group, "note_updated");
    return group;
}

// A stored tree read from `path`, or nothing with `status` saying why.
std::optional<Json> read_tree_file(const fs::path& path, TreeFileStatus& status) {
    std::error_code ec;
    const fs::file_status file = fs::status(path, ec);
    if (file.type() == fs::file_type::not_found) {
        status = TreeFileStatus::missing;
        return std::nullopt;
    }
    status = TreeFileStatus::unreadable;
    if (ec) return std::nullopt;  // the folder cannot be searched: the file may well be there
    try {
        Json content = support::load_json_file(path, support::Bom::reject);
        if (!content.is_object()) return std::nullopt;
        const auto groups = content.find("groups");
        if (groups == content.end() || !groups->is_array()) return std::nullopt;
        status = TreeFileStatus::loaded;
        return content;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

Json default_tree_state() {
    Json groups = Json::array();
    for (const catalog::CatalogGroup& catalog_group : catalog::STRATEGY_GROUPS) {
        Json group = builtin_group(catalog_group.name);
        for (const catalog::CatalogChild& child : catalog_group.children) {
            group["strategies"].push_back(builtin_entry(child));
        }
        groups.push_back(std::move(group));
    }
    Json state = Json::object();
    state["version"] = 1;
    state["groups"] = std::move(groups);
    return state;
}

void normalize_state(Json& state) {
    Json groups = Json::array();
    for (const Json& item : stored_list(state, "groups")) {
        Json group = normalized_group(item);
        if (!group.is_null()) groups.push_back(std::move(group));
    }
    state["groups"] = std::move(groups);
    state["version"] = 1;
    break_parent_cycles(state);
}

void sync_with_catalog(Json& state) {
    std::unordered_set<std::string> known = all_instance_ids(state);
    for (const catalog::CatalogGroup& catalog_group : catalog::STRATEGY_GROUPS) {
        Json* target = nullptr;
        for (const catalog::CatalogChild& child : catalog_group.children) {
            const std::string id(child.id);
            if (known.contains(id)) continue;
            if (target == nullptr) target = find_group(state, catalog_group.name);
            if (target == nullptr) {
                if (!state.contains("groups") || !state["groups"].is_array()) state["groups"] = Json::array();
                state["groups"].push_back(builtin_group(catalog_group.name));
                target = &state["groups"].back();
            }
            Json& strategies = (*target)["strategies"];
            if (!strategies.is_array()) strategies = Json::array();
            strategies.push_back(builtin_entry(child));
            known.insert(id);
        }
    }
}

Json load_tree_state(TreeFileStatus* status) {
    TreeFileStatus found = TreeFileStatus::missing;
    std::optional<Json> state = read_tree_file(TREE_STATE_PATH(), found);
    if (status != nullptr) *status = found;
    if (!state) return default_tree_state();
    normalize_state(*state);
    sync_with_catalog(*state);
    lift_orphans(*state);
    return std::move(*state);
}

void save_tree_state(const Json& state) {
    const fs::path path = TREE_STATE_PATH();
    support::DumpOptions options;
    options.indent = 2;
    options.ensure_ascii = false;
    const std::string text = support::json_dumps(state, options);
    TreeFileStatus found = TreeFileStatus::missing;
    read_tree_file(path, found);
    if (found == TreeFileStatus::unreadable) support::keep_unreadable_file_aside(path, "策略树文件");
    support::write_text_atomic(path, text);
}

// ---- Lookups and lineage --------------------------------------------------------------------------------

namespace {

// The objects in the list `key` of a record: the groups of a state, the entries of a group. A
// missing or non-list value holds none, and items that are not objects are passed over.
template <class J>
std::vector<J*> object_items(J& record, std::string_view key) {
    std::vector<J*> out;
    if (!record.is_object()) return out;
    const auto list = record.find(key);
    if (list == record.end() || !list->is_array()) return out;
    for (J& item : *list) {
        if (item.is_object()) out.push_back(&item);
    }
    return out;
}

template <class J>
std::vector<J*> groups_of(J& state) { return object_items(state, "groups"); }

template <class J>
std::vector<J*> group_entries(J& group) { return object_items(group, "strategies"); }

template <class J>
std::vector<J*> entries_of(J& state) {
    std::vector<J*> out;
    for (J* group : groups_of(state)) {
        for (J* entry : group_entries(*group)) out.push_back(entry);
    }
    return out;
}

std::string instance_id_of(const Json& entry) { return field_text(entry, "instance_id"); }

// The first entry of each id, with the ids in order of first appearance.
template <class J>
std::pair<std::vector<std::string>, std::unordered_map<std::string, J*>> index_of(J& state) {
    std::pair<std::vector<std::string>, std::unordered_map<std::string, J*>> index;
    for (J* entry : entries_of(state)) {
        std::string id = instance_id_of(*entry);
        if (index.second.emplace(id, entry).second) index.first.push_back(std::move(id));
    }
    return index;
}

template <class J>
J* find_group_in(J& state, std::string_view name) {
    for (J* group : groups_of(state)) {
        const J& stored = stored_value(*group, "name");
        if (stored.is_string() && stored.template get_ref<const std::string&>() == name) return group;
    }
    return nullptr;
}

template <class J>
std::optional<BasicStrategyRef<J>> find_strategy_in(J& state, std::string_view instance_id) {
    for (J* group : groups_of(state)) {
        for (J* entry : group_entries(*group)) {
            if (instance_id_of(*entry) == instance_id) return BasicStrategyRef<J>{group, entry};
        }
    }
    return std::nullopt;
}

template <class J>
std::vector<J*> children_in(J& state, std::string_view instance_id) {
    std::vector<J*> out;
    for (J* entry : entries_of(state)) {
        if (parent_of(*entry) == instance_id) out.push_back(entry);
    }
    return out;
}

template <class J>
std::vector<J*> descendants_in(J& state, std::string_view instance_id) {
    std::unordered_map<std::string, std::vector<J*>> children_map;
    for (J* entry : entries_of(state)) {
        std::string parent = parent_of(*entry);
        if (!parent.empty()) children_map[std::move(parent)].push_back(entry);
    }
    std::vector<J*> result;
    std::unordered_set<std::string> visited{std::string(instance_id)};
    // Depth-first pre-order with an explicit stack of (children list, next position).
    std::vector<std::pair<const std::vector<J*>*, size_t>> stack;
    const auto push_children = [&](const std::string& id) {
        const auto it = children_map.find(id);
        if (it != children_map.end()) stack.emplace_back(&it->second, 0);
    };
    push_children(std::string(instance_id));
    while (!stack.empty()) {
        auto& [children, position] = stack.back();
        if (position >= children->size()) {
            stack.pop_back();
            continue;
        }
        J* child = (*children)[position++];
        std::string id = instance_id_of(*child);
        if (!visited.insert(id).second) continue;
        result.push_back(child);
        push_children(id);
    }
    return result;
}

}  // namespace

std::vector<Json*> iter_entries(Json& state) { return entries_of(state); }
std::vector<const Json*> iter_entries(const Json& state) { return entries_of(state); }

const Json* EntryIndex::find(const std::string& id) const {
    const auto it = entries.find(id);
    return it == entries.end() ? nullptr : it->second;
}

EntryIndex entry_index(const Json& state) {
    auto [ids, entries] = index_of(state);
    return EntryIndex{std::move(ids), std::move(entries)};
}

std::string parent_of(const Json& entry) { return field_text(entry, "parent_instance_id"); }

int break_parent_cycles(Json& state) {
    auto [ids, index] = index_of(state);
    std::unordered_set<std::string> resolved;
    int broken = 0;
    for (const std::string& start_id : ids) {
        if (resolved.contains(start_id)) continue;
        std::vector<std::string> path;
        std::unordered_set<std::string> on_path;
        std::string current = start_id;
        while (!current.empty() && !resolved.contains(current)) {
            const auto it = index.find(current);
            if (it == index.end()) break;
            if (on_path.contains(current)) {
                (*it->second)["parent_instance_id"] = "";
                ++broken;
                break;
            }
            on_path.insert(current);
            path.push_back(current);
            current = parent_of(*it->second);
        }
        resolved.insert(path.begin(), path.end());
    }
    return broken;
}

std::unordered_set<std::string> all_instance_ids(const Json& state) {
    std::unordered_set<std::string> ids;
    for (const Json* entry : entries_of(state)) ids.insert(instance_id_of(*entry));
    return ids;
}

std::string new_instance_id(const Json& state, std::string_view base_id) {
    const std::unordered_set<std::string> existing = all_instance_ids(state);
    for (int counter = 1;; ++counter) {
        std::string id = fmt::format("{}@c{}", base_id, counter);
        if (!existing.contains(id)) return id;
    }
}

std::string new_instance_id(const Json& state, std::string_view base_id, const IdInUse& in_use,
                            const std::unordered_set<std::string>& taken) {
    const std::unordered_set<std::string> existing = all_instance_ids(state);
    for (int counter = 1;; ++counter) {
        std::string id = fmt::format("{}@c{}", base_id, counter);
        if (existing.contains(id) || taken.contains(id)) continue;
        if (in_use && in_use(id)) continue;
        return id;
    }
}

Json* find_group(Json& state, std::string_view name) { return find_group_in(state, name); }
const Json* find_group(const Json& state, std::string_view name) { return find_group_in(state, name); }

std::optional<StrategyRef> find_strategy(Json& state, std::string_view instance_id) {
    return find_strategy_in(state, instance_id);
}
std::optional<ConstStrategyRef> find_strategy(const Json& state, std::string_view instance_id) {
    return find_strategy_in(state, instance_id);
}

std::string unique_group_name(const Json& state, std::string_view wanted) {
    std::unordered_set<std::string> names;
    for (const Json* group : groups_of(state)) names.insert(field_text(*group, "name"));
    std::string name(wanted);
    for (int counter = 2; names.contains(name); ++counter) name = fmt::format("{}({})", wanted, counter);
    return name;
}

std::vector<Json*> children_of(Json& state, std::string_view instance_id) { return children_in(state, instance_id); }
std::vector<const Json*> children_of(const Json& state, std::string_view instance_id) {
    return children_in(state, instance_id);
}

std::vector<Json*> descendants_of(Json& state, std::string_view instance_id) {
    return descendants_in(state, instance_id);
}
std::vector<const Json*> descendants_of(const Json& state, std::string_view instance_id) {
    return descendants_in(state, instance_id);
}

std::vector<std::string> lineage_names(const Json& state, std::string_view instance_id) {
    const EntryIndex index = entry_index(state);
    std::string current_id(instance_id);
    const Json* current = index.find(current_id);
    std::vector<std::string> chain;
    std::unordered_set<std::string> visited;
    while (current != nullptr && visited.insert(current_id).second) {
        chain.push_back(current->contains("name") ? field_text(*current, "name") : current_id);
        current_id = parent_of(*current);
        current = current_id.empty() ? nullptr : index.find(current_id);
    }
    return {chain.rbegin(), chain.rend()};
}

int lift_orphans(Json& state) {
    const std::unordered_set<std::string> known = all_instance_ids(state);
    int lifted = 0;
    for (Json* entry : entries_of(state)) {
        const std::string parent = parent_of(*entry);
        if (!parent.empty() && !known.contains(parent)) {
            (*entry)["parent_instance_id"] = "";
            ++lifted;
        }
    }
    return lifted;
}

Json new_child_entry(const Json& state, const Json& parent_entry, std::string_view new_name,
                     std::string_view iteration_note) {
    Json entry = Json::object();
    entry["instance_id"] = new_instance_id(state, "custom_code");
    entry["base_id"] = "custom_code";
    entry["name"] = std::string(new_name);
    entry["builtin"] = false;
    entry["hidden"] = false;
    entry["note"] = "";
    entry["parent_instance_id"] = instance_id_of(parent_entry);
    entry["iteration_note"] = std::string(iteration_note);
    entry["created_at"] = local_now_text();
    return entry;
}

// ---- Tags ---------------------------------------------------------------------------------------------

namespace {

// The entry's tags as texts; absent, empty or not a list: none.
std::vector<std::string> entry_tags(const Json& entry) { return texts_of(stored_list(entry, "tags")); }

void store_entry_tags(Json& entry, const std::vector<std::string>& tags) {
    if (tags.empty()) {
        entry.erase("tags");
    } else {
        entry["tags"] = text_list(tags);
    }
}

std::vector<std::string> known_tags(const Json& state) { return texts_of(stored_list(state, "known_tags")); }

std::vector<std::string> renamed(std::vector<std::string> tags, std::string_view old_tag, std::string_view new_tag) {
    for (std::string& tag : tags) {
        if (tag == old_tag) tag = new_tag;
    }
    return unique_in_order(tags);
}

}  // namespace

bool toggle_entry_tag(Json& state, std::string_view instance_id, std::string_view tag) {
    const std::optional<StrategyRef> found = find_strategy(state, instance_id);
    const std::string clean = support::strip(tag);
    if (!found || clean.empty()) return false;
    std::vector<std::string> tags = entry_tags(*found->entry);
    const auto it = std::find(tags.begin(), tags.end(), clean);
    const bool put_on = it == tags.end();
    if (put_on) {
        tags.push_back(clean);
    } else {
        tags.erase(it);
    }
    store_entry_tags(*found->entry, tags);
    if (put_on) register_tag(state, clean);
    return put_on;
}

std::vector<std::string> all_tags(const Json& state) {
    std::vector<std::string> tags;
    for (const Json& item : stored_list(state, "known_tags")) {
        std::string tag = trimmed_text(item);
        if (!tag.empty()) tags.push_back(std::move(tag));
    }
    for (const Json* entry : entries_of(state)) {
        for (std::string& tag : entry_tags(*entry)) tags.push_back(std::move(tag));
    }
    return unique_in_order(tags);
}

void register_tag(Json& state, std::string_view tag) {
    const std::string clean = support::strip(tag);
    if (clean.empty()) return;
    std::vector<std::string> known = known_tags(state);
    if (!contains_text(known, clean)) known.push_back(clean);
    state["known_tags"] = text_list(known);
}

int rename_tag(Json& state, std::string_view old_tag, std::string_view new_tag) {
    const std::string old_clean = support::strip(old_tag);
    const std::string new_clean = support::strip(new_tag);
    if (old_clean.empty() || new_clean.empty() || old_clean == new_clean) return 0;
    int count = 0;
    for (Json* entry : entries_of(state)) {
        const std::vector<std::string> tags = entry_tags(*entry);
        if (!contains_text(tags, old_clean)) continue;
        store_entry_tags(*entry, renamed(tags, old_clean, new_clean));
        ++count;
    }
    const std::vector<std::string> known = renamed(known_tags(state), old_clean, new_clean);
    state["known_tags"] = text_list(known);
    if (!contains_text(known, new_clean)) register_tag(state, new_clean);
    return count;
}

int delete_tag(Json& state, std::string_view tag) {
    const std::string clean = support::strip(tag);
    if (clean.empty()) return 0;
    int count = 0;
    for (Json* entry : entries_of(state)) {
        std::vector<std::string> tags = entry_tags(*entry);
        const auto kept_end = std::remove(tags.begin(), tags.end(), clean);
        if (kept_end == tags.end()) continue;
        tags.erase(kept_end, tags.end());
        store_entry_tags(*entry, tags);
        ++count;
    }
    Json kept = Json::array();
    for (const Json& item : stored_list(state, "known_tags")) {
        if (text_form(item) != clean) kept.push_back(item);
    }
    state["known_tags"] = std::move(kept);
    return count;
}

}  // namespace orrery::strategy_tree_model

namespace orrery::strategy_tree_model {

namespace {

// The free name in `folder` for `file_name`: itself, else "<stem>.<stamp><suffix>", then
// "<stem>.<stamp>-1<suffix>", "-2", ...
std::filesystem::path free_trash_target(const std::filesystem::path& folder, const std::filesystem::path& file_name) {
    std::filesystem::path target = folder / file_name;
    std::error_code ec;
    if (!std::filesystem::exists(target, ec)) return target;
    const std::string stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
    const std::string stem = file_name.stem().string();
    const std::string suffix = file_name.extension().string();
    target = folder / (stem + "." + stamp + suffix);
    for (int counter = 1; std::filesystem::exists(target, ec); ++counter) {
        target = folder / fmt::format("{}.{}-{}{}", stem, stamp, counter, suffix);
    }
    return target;
}

}  // namespace

int move_code_to_trash(const std::filesystem::path& code_path) {
    const std::filesystem::path folder = code_path.parent_path() / "trash";
    std::filesystem::path backup = code_path;
    backup += ".bak";
    int moved = 0;
    for (const std::filesystem::path& candidate : {code_path, backup}) {
        std::error_code ec;
        if (!std::filesystem::exists(candidate, ec)) continue;
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            qWarning("策略代码移入回收目录失败：%s（%s）", candidate.string().c_str(), ec.message().c_str());
            return moved;
        }
        const std::filesystem::path target = free_trash_target(folder, candidate.filename());
        std::filesystem::rename(candidate, target, ec);
        if (ec) {
            qWarning("策略代码移入回收目录失败：%s（%s）", candidate.string().c_str(), ec.message().c_str());
            return moved;
        }
        ++moved;
    }
    return moved;
}

}  // namespace orrery::strategy_tree_model
