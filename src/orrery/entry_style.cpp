#include "orrery/entry_style.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <QtCore/QString>
#include <nlohmann/json.hpp>

#include "orrery/strategy_tree_model.h"
#include "orrery/support/install_root.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::entry_style {

namespace fs = std::filesystem;
namespace tree = strategy_tree_model;

TextArg::TextArg(const Json& value) : text_(tree::text_form(value)) {}

namespace {

// The value under `key` of a constant table, or nothing.
template <class Table>
auto table_find(const Table& table, std::string_view key) -> const typename Table::value_type::second_type* {
    for (const auto& [k, v] : table) {
        if (k == key) return &v;
    }
    return nullptr;
}

// ---- Clock ------------------------------------------------------------------------------------------

std::mutex clock_mutex;
std::function<double()> clock_override;

double monotonic_seconds() {
    {
        std::lock_guard lock(clock_mutex);
        if (clock_override) return clock_override();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- Change-aware map cache -------------------------------------------------------------------------------

struct Maps {
    TagMapPtr map = std::make_shared<const TagMap>();
    std::shared_ptr<const CloseMap> close_map = std::make_shared<const CloseMap>();
};

// Fills the new maps from a loaded tree state.
using MapBuilder = void (*)(const Json& state, TagMap& map, CloseMap& close_map);

// One tag's cache. The lock guards the fields only; it is never held while the file is read.
// Rebuilds may overlap: each takes a ticket when it decides to read the file, and a result is
// published only when no rebuild that started later has been published already, so the newest
// reading of the file wins.
struct CacheRecord {
    std::mutex mutex;
    uint64_t epoch = 0;
    std::optional<fs::file_time_type> mtime;
    double checked_at = 0.0;
    uint64_t issued = 0;
    uint64_t published = 0;
    Maps maps;

    // Back to the state of a fresh process when the installation has moved.
    void follow_epoch() {
        const uint64_t current = support::state_epoch();
        if (epoch == current) return;
        epoch = current;
        mtime.reset();
        checked_at = 0.0;
        published = issued;  // results of rebuilds still running belong to the old installation
        maps = Maps{};
    }
};

std::optional<fs::file_time_type> tree_file_time() {
    std::error_code ec;
    const fs::file_time_type time = fs::last_write_time(tree::TREE_STATE_PATH(), ec);
    if (ec) return std::nullopt;
    return time;
}

Maps load_cached(CacheRecord& record, MapBuilder build, bool force) {
    const double now = monotonic_seconds();
    std::optional<fs::file_time_type> known_time;
    uint64_t ticket = 0;
    {
        std::lock_guard lock(record.mutex);
        record.follow_epoch();
        if (!force && record.mtime && now - record.checked_at < CHECK_INTERVAL) return record.maps;
        record.checked_at = now;
        known_time = record.mtime;
        ticket = ++record.issued;
    }
    const std::optional<fs::file_time_type> file_time = tree_file_time();
    if (!force && file_time == known_time) {
        std::lock_guard lock(record.mutex);
        return record.maps;
    }
    auto map = std::make_shared<TagMap>();
    auto close_map = std::make_shared<CloseMap>();
    try {
        build(tree::load_tree_state(), *map, *close_map);
    } catch (const std::exception&) {
        std::lock_guard lock(record.mutex);
        return record.maps;
    }
    std::lock_guard lock(record.mutex);
    if (ticket > record.published) {
        record.published = ticket;
        record.mtime = file_time;
        record.maps = Maps{std::move(map), std::move(close_map)};
    }
    return record.maps;
}

CacheRecord style_cache;
CacheRecord direction_cache;
CacheRecord hold_cache;

// The key of the maps: an instance id trimmed and lower-cased (Unicode case mapping beyond ASCII).
std::string lower_key(std::string_view instance_id) {
    const std::string id = support::strip(instance_id);
    const bool ascii = std::all_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return support::ascii_lower(id);
    return support::from_qstring(support::to_qstring(id).toLower());
}

std::string map_key(const Json& entry) { return lower_key(tree::field_text(entry, "instance_id")); }

// The code stored for a strategy in a tag map; none for an empty id (without touching the cache).
std::optional<std::string> lookup(const TextArg& strategy_id, TagMapPtr (*load_map)(bool)) {
    const std::string key = lower_key(strategy_id.text());
    if (key.empty()) return std::nullopt;
    const TagMapPtr map = load_map(false);
    const auto it = map->find(key);
    if (it == map->end()) return std::nullopt;
    return it->second;
}

// A stand-alone setter's state: refused when the file exists but cannot be read, since saving
// the default tree in its place would throw the user's library away.
Json load_tree_for_change() {
    tree::TreeFileStatus status = tree::TreeFileStatus::loaded;
    Json state = tree::load_tree_state(&status);
    if (status == tree::TreeFileStatus::unreadable) throw tree::UnreadableTreeError(tree::TREE_STATE_PATH());
    return state;
}

}  // namespace

void set_monotonic_clock(std::function<double()> clock) {
    std::lock_guard lock(clock_mutex);
    clock_override = std::move(clock);
}

// ---- Entry timing ---------------------------------------------------------------------------------------

std::optional<std::string> normalize(TextArg code) {
    std::string text = support::strip(code.text());
    if (const std::string_view* mapped = table_find(LEGACY_MAP, text)) text = *mapped;
    if (table_find(STYLES, text) == nullptr) return std::nullopt;
    return text;
}

bool is_touch(TextArg code) {
    const StyleRecord* record = table_find(STYLES, normalize(code).value_or(""));
    return record != nullptr && record->timing == "touch";
}

bool is_close(TextArg code) {
    const StyleRecord* record = table_find(STYLES, normalize(code).value_or(""));
    return record != nullptr && record->timing == "close";
}

std::string_view label_of(TextArg code) {
    const StyleRecord* record = table_find(STYLES, normalize(code).value_or(""));
    return record == nullptr ? std::string_view() : record->label;
}

std::string_view explain_of(TextArg code) {
    const StyleRecord* record = table_find(STYLES, normalize(code).value_or(""));
    return record == nullptr ? UNSET_EXPLAIN : record->explain;
}

TagMapPtr load_style_map(bool force) {
    const auto build = [](const Json& state, TagMap& map, CloseMap&) {
        for (const Json* entry : tree::iter_entries(state)) {
            if (std::optional<std::string> code = normalize(tree::stored_value(*entry, "entry_style"))) {
                map[map_key(*entry)] = std::move(*code);
            }
        }
    };
    return load_cached(style_cache, build, force).map;
}

std::optional<std::string> get_style(TextArg strategy_id) { return lookup(strategy_id, &load_style_map); }

std::optional<std::string> style_in_state(const Json& state, TextArg instance_id) {
    const auto found = tree::find_strategy(state, instance_id.text());
    if (!found) return std::nullopt;
    return normalize(tree::stored_value(*found->entry, "entry_style"));
}

bool set_style_in_state(Json& state, TextArg instance_id, TextArg code) {
    const auto found = tree::find_strategy(state, instance_id.text());
    if (!found) return false;
    if (const std::optional<std::string> normalized = normalize(code)) {
        (*found->entry)["entry_style"] = *normalized;
    } else {
        found->entry->erase("entry_style");
    }
    return true;
}

bool set_style(TextArg instance_id, TextArg code) {
    Json state = load_tree_for_change();
    if (!set_style_in_state(state, instance_id, code)) return false;
    tree::save_tree_state(state);
    load_style_map(true);
    return true;
}

// ---- Direction ----------------------------------------------------------------------------------------

std::string_view direction_label_of(TextArg direction_code) {
    const std::string_view* label = table_find(DIRECTION_LABELS, support::strip(direction_code.text()));
    return label == nullptr ? std::string_view() : *label;
}

std::string_view direction_explain_of(TextArg direction_code) {
    const std::string_view* text = table_find(DIRECTION_EXPLAIN, support::strip(direction_code.text()));
    return text == nullptr ? DIRECTION_UNSET_EXPLAIN : *text;
}

TagMapPtr load_direction_map(bool force) {
    const auto build = [](const Json& state, TagMap& map, CloseMap&) {
        for (const Json* entry : tree::iter_entries(state)) {
            std::string code = support::strip(tree::field_text(*entry, "entry_direction_auto"));
            if (table_find(DIRECTION_LABELS, code) != nullptr) map[map_key(*entry)] = std::move(code);
        }
    };
    return load_cached(direction_cache, build, force).map;
}

std::string get_strategy_direction(TextArg strategy_id) {
    return lookup(strategy_id, &load_direction_map).value_or(std::string());
}

bool set_strategy_direction(TextArg instance_id, TextArg code) {
    const std::string wanted = support::strip(code.text());
    if (!wanted.empty() && table_find(DIRECTION_LABELS, wanted) == nullptr) return false;
    Json state = load_tree_for_change();
    const auto found = tree::find_strategy(state, instance_id.text());
    if (!found) return false;
    if (support::strip(tree::field_text(*found->entry, "entry_direction_auto")) == wanted) return true;
    if (wanted.empty()) {
        found->entry->erase("entry_direction_auto");
    } else {
        (*found->entry)["entry_direction_auto"] = wanted;
    }
    tree::save_tree_state(state);
    load_direction_map(true);
    return true;
}

std::string aggregate_direction_texts(const std::vector<std::string>& direction_codes) {
    int total = 0;
    int breakout = 0;
    int pullback = 0;
    for (const std::string& raw : direction_codes) {
        const std::string code = support::strip(raw);
        if (table_find(DIRECTION_LABELS, code) == nullptr) continue;
        ++total;
        if (code == "breakout") ++breakout;
        if (code == "pullback") ++pullback;
    }
    if (total == 0) return {};
    if (static_cast<double>(breakout) / total >= WINDOW_MAJORITY) return "breakout";
    if (static_cast<double>(pullback) / total >= WINDOW_MAJORITY) return "pullback";
    return "mixed";
}

// ---- Hold period ----------------------------------------------------------------------------------------

int normalize_hold_close_minutes(const Json& value) {
    std::optional<double> number;
    if (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        number = support::py_float(value.get_ref<const std::string&>());
    }
    if (!number || !std::isfinite(*number)) return DEFAULT_HOLD_CLOSE_MINUTES;
    const double whole = std::trunc(*number);
    for (int choice : HOLD_CLOSE_MINUTES_CHOICES) {
        if (whole == choice) return choice;
    }
    return DEFAULT_HOLD_CLOSE_MINUTES;
}

std::optional<std::string> normalize_hold(TextArg code) {
    std::string text = support::strip(code.text());
    if (table_find(HOLD_PERIODS, text) == nullptr) return std::nullopt;
    return text;
}

bool is_intraday(TextArg code) { return normalize_hold(code) == "intraday"; }

std::string_view hold_label_of(TextArg code) {
    const HoldRecord* record = table_find(HOLD_PERIODS, normalize_hold(code).value_or(""));
    return record == nullptr ? std::string_view() : record->label;
}

std::string_view hold_explain_of(TextArg code) {
    const HoldRecord* record = table_find(HOLD_PERIODS, normalize_hold(code).value_or(""));
    return (record == nullptr ? table_find(HOLD_PERIODS, "overnight") : record)->explain;
}

namespace {

Maps load_hold_maps(bool force) {
    const auto build = [](const Json& state, TagMap& map, CloseMap& close_map) {
        for (const Json* entry : tree::iter_entries(state)) {
            const std::string key = map_key(*entry);
            if (std::optional<std::string> code = normalize_hold(tree::stored_value(*entry, "hold_period"))) {
                map[key] = std::move(*code);
            }
            const Json& minutes = tree::stored_value(*entry, "hold_close_minutes");
            if (!minutes.is_null()) close_map[key] = normalize_hold_close_minutes(minutes);
        }
    };
    return load_cached(hold_cache, build, force);
}

}  // namespace

TagMapPtr load_hold_map(bool force) { return load_hold_maps(force).map; }

std::optional<std::string> get_hold_period(TextArg strategy_id) { return lookup(strategy_id, &load_hold_map); }

int get_hold_close_minutes(TextArg strategy_id) {
    const std::string key = lower_key(strategy_id.text());
    if (key.empty()) return DEFAULT_HOLD_CLOSE_MINUTES;
    const Maps maps = load_hold_maps(false);
    const auto it = maps.close_map->find(key);
    return it == maps.close_map->end() ? DEFAULT_HOLD_CLOSE_MINUTES : it->second;
}

std::optional<std::string> hold_in_state(const Json& state, TextArg instance_id) {
    const auto found = tree::find_strategy(state, instance_id.text());
    if (!found) return std::nullopt;
    return normalize_hold(tree::stored_value(*found->entry, "hold_period"));
}

bool set_hold_in_state(Json& state, TextArg instance_id, TextArg code) {
    return set_hold_in_state(state, instance_id, code, Json());
}

bool set_hold_in_state(Json& state, TextArg instance_id, TextArg code, const Json& close_minutes) {
    const auto found = tree::find_strategy(state, instance_id.text());
    if (!found) return false;
    Json& entry = *found->entry;
    const std::optional<std::string> period = normalize_hold(code);
    if (!period) {
        entry.erase("hold_period");
        entry.erase("hold_close_minutes");
        return true;
    }
    entry["hold_period"] = *period;
    if (*period == "intraday") {
        const Json& minutes = close_minutes.is_null() ? tree::stored_value(entry, "hold_close_minutes") : close_minutes;
        entry["hold_close_minutes"] = normalize_hold_close_minutes(minutes);
    }
    return true;
}

bool set_hold_period(TextArg instance_id, TextArg code) { return set_hold_period(instance_id, code, Json()); }

bool set_hold_period(TextArg instance_id, TextArg code, const Json& close_minutes) {
    Json state = load_tree_for_change();
    if (!set_hold_in_state(state, instance_id, code, close_minutes)) return false;
    tree::save_tree_state(state);
    load_hold_map(true);
    return true;
}

}  // namespace orrery::entry_style
