#include "orrery/research/result_view_state.h"

#include <cmath>
#include <exception>

#include <nlohmann/json.hpp>

#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"

namespace orrery::research {

namespace {

using Json = nlohmann::ordered_json;

const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A stored list of texts; none for an absent, null or non-list value. Entries that are not texts
// are no values of a tree or a period box and are left out.
std::optional<TextSet> text_list(const Json* value) {
    if (value == nullptr || !value->is_array()) return std::nullopt;
    TextSet out;
    for (const Json& entry : *value) {
        if (entry.is_string()) out.insert(entry.get<std::string>());
    }
    return out;
}

// The legacy whole number of years, truncated toward zero; none when it is not a number or text of one.
std::optional<int64_t> legacy_years(const Json& value) {
    if (value.is_number()) {
        const double v = value.get<double>();
        if (!std::isfinite(v)) return std::nullopt;
        return static_cast<int64_t>(std::trunc(v));
    }
    if (value.is_string()) return support::py_int(value.get<std::string>());
    return std::nullopt;
}

std::string saved_range(const Json& state) {
    const Json* value = member(state, "range_value");
    if (value == nullptr || value->is_null()) {
        const Json* years = member(state, "range_years");
        if (years != nullptr && support::py_truthy_json(*years)) {
            if (const auto n = legacy_years(*years); n && *n != 0) return std::to_string(*n) + "y";
        }
        return "3y";
    }
    if (!support::py_truthy_json(*value)) return "3y";
    if (value->is_string()) return value->get<std::string>();
    return support::py_str_json(*value);
}

Json sorted_list(const TextSet& values) {
    Json list = Json::array();
    for (const std::string& v : values) list.push_back(v);
    return list;
}

}  // namespace

ResultViewState read_view_state(const std::filesystem::path& path) {
    ResultViewState state;
    Json root;
    try {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) return state;
        root = support::json_loads(support::read_file(path));
    } catch (const std::exception&) {
        return state;
    }
    if (!root.is_object()) return state;
    state.range_value = saved_range(root);
    if (const Json* search = member(root, "search"); search != nullptr && support::py_truthy_json(*search)) {
        state.search = search->is_string() ? search->get<std::string>() : support::py_str_json(*search);
    }
    if (const Json* key = member(root, "sort_key"); key != nullptr && support::py_truthy_json(*key)) {
        state.sort_key = key->is_string() ? key->get<std::string>() : support::py_str_json(*key);
    }
    state.strategy_ids = text_list(member(root, "strategy_ids"));
    state.symbols = text_list(member(root, "symbols"));
    state.periods = text_list(member(root, "periods"));
    state.checked_run_ids = text_list(member(root, "checked_run_ids")).value_or(TextSet{});
    if (const Json* seen = member(root, "seen_leaves"); seen != nullptr && seen->is_object()) {
        state.seen_strategy_ids = text_list(member(*seen, "strategy_ids"));
        state.seen_symbols = text_list(member(*seen, "symbols"));
    }
    return state;
}

std::string view_state_text(const ResultViewRecord& record) {
    Json root = Json::object();
    root["range_value"] = record.range_value ? Json(*record.range_value) : Json(nullptr);
    root["search"] = record.search;
    root["sort_key"] = record.sort_key;
    root["strategy_ids"] = sorted_list(record.strategy_ids);
    root["symbols"] = sorted_list(record.symbols);
    root["periods"] = sorted_list(record.periods);
    root["checked_run_ids"] = sorted_list(record.checked_run_ids);
    root["seen_leaves"] = Json{{"strategy_ids", sorted_list(record.seen_strategy_ids)},
                               {"symbols", sorted_list(record.seen_symbols)}};
    support::DumpOptions options;
    options.indent = 2;
    options.ensure_ascii = false;
    return support::json_dumps(root, options);
}

bool write_view_state(const std::filesystem::path& path, const ResultViewRecord& record) {
    try {
        support::create_parent_folders(path);
        support::write_text_atomic(path, view_state_text(record));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

ResultViewState state_of_record(const ResultViewRecord& record) {
    ResultViewState state;
    state.range_value = record.range_value && !record.range_value->empty() ? *record.range_value : "3y";
    state.search = record.search;
    if (!record.sort_key.empty()) state.sort_key = record.sort_key;
    state.strategy_ids = record.strategy_ids;
    state.symbols = record.symbols;
    state.periods = record.periods;
    state.checked_run_ids = record.checked_run_ids;
    state.seen_strategy_ids = record.seen_strategy_ids;
    state.seen_symbols = record.seen_symbols;
    return state;
}

bool leaf_starts_checked(const std::optional<TextSet>& checked, const std::optional<TextSet>& seen,
                         const std::string& value) {
    if (!checked) return true;
    if (checked->contains(value)) return true;
    return seen && !seen->contains(value);
}

}  // namespace orrery::research
