// The combo library file and its five system templates.
#include "orrery/workshop/library.h"

#include <algorithm>
#include <random>

#include <nlohmann/json.hpp>

#include "orrery/support/atomic_file.h"
#include "orrery/support/paths.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"
#include "orrery/workshop/local_clock.h"
#include "orrery/workshop/record_text.h"

namespace orrery::workshop {

namespace {

Json module_use(std::string_view id, Json params) {
    return Json{{"id", id}, {"params", std::move(params)}};
}

Json system_template(std::string_view id, std::string_view name, std::vector<std::string> tags,
                     std::string_view note, std::string_view direction, Json modules) {
    return Json{{"id", id},        {"source", "system"},       {"name", name},
                {"category", "系统模板"}, {"tags", std::move(tags)}, {"note", note},
                {"direction", direction}, {"entry_mode", "and"},   {"modules", std::move(modules)}};
}

std::vector<Json> build_templates() {
    const Json atr_stop = module_use("exit_stop_atr", Json{{"倍", 2.0}, {"P", 26}});
    return {
        system_template("sys-turtle", "经典海龟", {"趋势", "突破"}, "突破20日高开仓，10日对轨+2ATR双保险离场", "both",
                        Json::array({module_use("entry_break_high", Json{{"N", 20}}), atr_stop,
                                     module_use("exit_channel_opp", Json{{"N", 10}})})),
        system_template("sys-ma-trend", "均线趋势", {"趋势", "均线"}, "10/30金叉入场，MA60同向过滤，反向信号+ATR止损离场",
                        "both",
                        Json::array({module_use("entry_ma_cross", Json{{"快", 10}, {"慢", 30}}),
                                     module_use("filter_trend_gate", Json{{"N", 60}}), atr_stop,
                                     module_use("exit_reverse_signal", Json::object())})),
        system_template("sys-dip-rebound", "抄底反弹", {"逆势", "短线"},
                        "RSI超卖回升+大阳线确认才进，只做多；目标3ATR、亏2%止损、20根不走就撤", "long",
                        Json::array({module_use("entry_rsi_recover", Json{{"N", 14}, {"低线", 30}, {"高线", 70}}),
                                     module_use("entry_big_candle", Json{{"倍", 1.0}, {"P", 26}}),
                                     module_use("exit_target_atr", Json{{"倍", 3.0}, {"P", 26}}),
                                     module_use("exit_stop_pct", Json{{"幅", 2.0}}),
                                     module_use("exit_time", Json{{"N", 20}})})),
        system_template("sys-volume-break", "放量突破", {"趋势", "突破", "量能"}, "突破20日高且放量确认，ATR止损+浮盈回撤30%止盈",
                        "both",
                        Json::array({module_use("entry_break_high", Json{{"N", 20}}),
                                     module_use("entry_volume_surge", Json{{"N", 20}, {"倍", 1.5}}), atr_stop,
                                     module_use("exit_trail_pct", Json{{"幅", 30.0}, {"启", 1.0}, {"P", 26}})})),
        system_template("sys-boll-break", "布林突破", {"通道", "波动"}, "收盘突破布林上轨进场，回到通道中轨离场，ATR止损兜底",
                        "both",
                        Json::array({module_use("entry_boll_break", Json{{"N", 20}, {"K", 2.0}}), atr_stop,
                                     module_use("exit_channel_mid", Json{{"N", 20}})})),
    };
}

Json empty_library() { return Json{{"version", 1}, {"items", Json::array()}, {"system_runs", Json::object()}}; }

bool has_id(const Json& item, std::string_view id) {
    if (!item.is_object()) return false;
    const auto it = item.find("id");
    return it != item.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

bool is_system_item(const Json& item) {
    const auto source = item.find("source");
    return source != item.end() && *source == "system";
}

// "%Y%m%d%H%M%S" of a "%Y-%m-%d %H:%M:%S" text.
std::string compact_stamp(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c >= '0' && c <= '9') out += c;
    }
    return out;
}

std::uint16_t device_random16() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 65535)(engine));
}

}  // namespace

struct ComboLibrary::Raw {
    Json lib;
    bool unreadable = false;  // the file is there but could not be used
};

std::filesystem::path LIBRARY_PATH() { return support::project_dir() / "config" / "workshop_library.json"; }

const std::vector<Json>& SYSTEM_TEMPLATES() {
    static const std::vector<Json> templates = build_templates();
    return templates;
}

bool is_system_id(std::string_view item_id) {
    const std::vector<Json>& templates = SYSTEM_TEMPLATES();
    return std::any_of(templates.begin(), templates.end(), [&](const Json& t) { return has_id(t, item_id); });
}

ComboLibrary::ComboLibrary(std::filesystem::path file, LibraryEnvironment environment)
    : file_(std::move(file)), environment_(std::move(environment)) {}

ComboLibrary ComboLibrary::standard() { return ComboLibrary(LIBRARY_PATH()); }

ComboLibrary::Raw ComboLibrary::load_raw() const {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return Raw{empty_library(), false};
    try {
        Json lib = support::load_json_file(file_, support::Bom::reject);
        if (lib.is_object()) {
            const auto items = lib.find("items");
            if (items != lib.end() && items->is_array()) return Raw{std::move(lib), false};
        }
    } catch (const std::exception&) {
        // Unreadable, not UTF-8 or not JSON: listed as the empty library, set aside before a write.
    }
    return Raw{empty_library(), true};
}

void ComboLibrary::save_raw(const Raw& raw) const {
    if (raw.unreadable) support::keep_unreadable_file_aside(file_, "策略库文件");
    support::write_text_atomic(file_, support::json_dumps(raw.lib, {.indent = 2, .ensure_ascii = false}));
}

std::string ComboLibrary::now_text() const {
    return (environment_.now ? environment_.now() : local_now()).to_string();
}

std::string ComboLibrary::fresh_id(const Json& items) const {
    const auto taken = [&](const std::string& id) {
        return is_system_id(id) ||
               std::any_of(items.begin(), items.end(), [&](const Json& item) { return has_id(item, id); });
    };
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::uint16_t r = environment_.random16 ? environment_.random16() : device_random16();
        static constexpr char kHex[] = "0123456789abcdef";
        std::string id = "ws-" + compact_stamp(now_text()) + "-";
        for (int shift = 12; shift >= 0; shift -= 4) id += kHex[(r >> shift) & 0xF];
        if (!taken(id)) return id;
    }
    throw LibraryError("生成策略库条目编号失败：编号全部被占用");
}

std::vector<Json> ComboLibrary::all_items() const {
    const Raw raw = load_raw();
    std::vector<Json> out;
    const auto runs = raw.lib.find("system_runs");
    const bool has_runs = runs != raw.lib.end() && runs->is_object();
    for (const Json& t : SYSTEM_TEMPLATES()) {
        Json copy = t;
        if (has_runs) {
            if (const auto run = runs->find(copy["id"].get<std::string>()); run != runs->end()) copy["last_run"] = *run;
        }
        out.push_back(std::move(copy));
    }
    for (const Json& item : raw.lib["items"]) {
        if (!item.is_object()) continue;
        Json copy = item;
        if (!copy.contains("source")) copy["source"] = "user";
        out.push_back(std::move(copy));
    }
    return out;
}

std::optional<Json> ComboLibrary::get_item(std::string_view item_id) const {
    for (Json& item : all_items()) {
        if (has_id(item, item_id)) return std::move(item);
    }
    return std::nullopt;
}

std::optional<Json> ComboLibrary::find_by_name(std::string_view name) const {
    const std::string wanted = support::strip(name);
    for (Json& item : all_items()) {
        if (support::strip(record_text_or(item, "name", "")) == wanted) return std::move(item);
    }
    return std::nullopt;
}

Json ComboLibrary::upsert_item(const Json& item) {
    if (!item.is_object()) throw LibraryError("策略库条目应是键值表，收到 " + support::py_str_json(item));
    Json copy = item;
    std::string id = record_text_or(copy, "id", "");
    if (is_system_id(id)) throw LibraryError("系统模板不可覆盖，请先复制成我的再改");
    Raw raw = load_raw();
    const std::string now = now_text();
    if (id.empty()) {
        id = fresh_id(raw.lib["items"]);
        copy["id"] = id;
        copy["created_at"] = now;
    }
    copy["source"] = "user";
    copy["updated_at"] = now;
    Json& items = raw.lib["items"];
    const auto stored = std::find_if(items.begin(), items.end(), [&](const Json& it) { return has_id(it, id); });
    if (stored != items.end()) {
        if (!copy.contains("created_at")) {
            const auto created = stored->find("created_at");
            copy["created_at"] = created != stored->end() ? *created : Json(now);
        }
        *stored = copy;
    } else {
        if (!copy.contains("created_at")) copy["created_at"] = now;
        items.push_back(copy);
    }
    save_raw(raw);
    return copy;
}

void ComboLibrary::delete_item(std::string_view item_id) {
    if (is_system_id(item_id)) throw LibraryError("系统模板不可删除");
    Raw raw = load_raw();
    Json& items = raw.lib["items"];
    Json kept = Json::array();
    for (Json& item : items) {
        if (!has_id(item, item_id)) kept.push_back(std::move(item));
    }
    if (kept.size() == items.size()) return;
    items = std::move(kept);
    save_raw(raw);
}

Json ComboLibrary::duplicate_item(std::string_view item_id, const std::optional<std::string>& new_name) {
    std::optional<Json> source = get_item(item_id);
    if (!source) throw LibraryError("条目不存在：" + std::string(item_id));
    Json copy = std::move(*source);
    copy["id"] = "";
    copy["name"] = new_name && !new_name->empty() ? *new_name : record_text_or(copy, "name", "") + "-副本";
    copy.erase("last_run");
    if (const auto category = copy.find("category"); category != copy.end() && *category == "系统模板") {
        *category = "";
    }
    return upsert_item(copy);
}

void ComboLibrary::update_last_run(std::string_view item_id, std::string_view symbol, std::string_view period,
                                   double return_rate) {
    const Json record{{"symbol", symbol}, {"period", period}, {"return_rate", return_rate}, {"time", now_text()}};
    Raw raw = load_raw();
    if (is_system_id(item_id)) {
        Json& runs = raw.lib["system_runs"];
        if (!runs.is_object()) runs = Json::object();
        runs[std::string(item_id)] = record;
        save_raw(raw);
        return;
    }
    for (Json& item : raw.lib["items"]) {
        if (has_id(item, item_id)) {
            item["last_run"] = record;
            save_raw(raw);
            return;
        }
    }
}

std::vector<std::pair<std::string, int>> ComboLibrary::user_categories() const {
    std::vector<std::pair<std::string, int>> out;
    for (const Json& item : all_items()) {
        if (is_system_item(item)) continue;
        std::string category = support::strip(record_text_or(item, "category", "未分类"));
        if (category.empty()) category = "未分类";
        const auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == category; });
        if (it == out.end()) {
            out.emplace_back(std::move(category), 1);
        } else {
            ++it->second;
        }
    }
    return out;
}

std::vector<std::string> ComboLibrary::all_tags() const {
    std::vector<std::string> out;
    for (const Json& item : all_items()) {
        const auto tags = item.find("tags");
        if (tags == item.end() || !tags->is_array()) continue;
        for (const Json& tag : *tags) {
            std::string text = support::py_str_json(tag);
            if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
        }
    }
    return out;
}

std::string ComboLibrary::new_item_id() const { return fresh_id(load_raw().lib["items"]); }

}  // namespace orrery::workshop
