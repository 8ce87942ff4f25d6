#include "orrery/ai/tools/registry.h"

#include <cmath>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "orrery/ai/core/json_values.h"
#include "orrery/ai/tools/expr_syntax.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::ai::tools {
namespace {

struct Table {
    std::shared_mutex mutex;
    std::map<std::string, Tool, std::less<>> tools;
};

Table& table() {
    static Table t;
    return t;
}

// The tools whose `segment` defaults to the research segment when called by name.
constexpr std::string_view kSegmentGated[] = {"run_backtest", "run_matrix", "ablation"};

// Python's literal form of a default value.
std::string literal(const Json& value) {
    if (value.is_null()) return "None";
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_string()) return py_repr_text(value.get<std::string>());
    if (value.is_number_float()) return support::py_repr(value.get<double>());
    if (value.is_number()) return value.dump();
    return support::json_dumps(value);
}

// str() of a JSON value as Python would print it for a text argument.
std::string text_form(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "None";
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_number_float()) return support::py_repr(value.get<double>());
    return support::json_dumps(value);
}

support::NaiveTime time_field(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return support::NaiveTime::not_a_time();
    return support::NaiveTime::parse(it->get<std::string>());
}

double number_field(const Json& json, const char* key, double fallback) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return fallback;
    if (it->is_number()) return it->get<double>();
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_string()) {
        if (const auto x = support::py_float(it->get<std::string>())) return *x;
    }
    throw ToolArgumentError(fmt::format("成交记录的 {} 不是数字：{}", key, it->dump()));
}

std::string text_field(const Json& json, const char* key) {
    const auto it = json.find(key);
    return it == json.end() || it->is_null() ? std::string() : text_form(*it);
}

Json time_json(support::NaiveTime t) { return t.valid() ? Json(t.to_string()) : Json(nullptr); }

}  // namespace

// ---- values --------------------------------------------------------------------------------------

const ToolValue& BoundArgs::value(std::string_view name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) throw ToolArgumentError(fmt::format("{}() 没有参数 {}", tool_, name));
    return it->second;
}

void BoundArgs::refuse(std::string_view name, std::string_view wanted) const {
    throw ToolArgumentError(fmt::format("{}() 的参数 {} 要是{}，给的是 {}", tool_, name, wanted,
                                        support::utf8_truncate(support::json_dumps(value(name).json()), 80)));
}

bool BoundArgs::is_none(std::string_view name) const {
    const ToolValue& v = value(name);
    return !v.has_payload() && v.json().is_null();
}

std::string BoundArgs::text(std::string_view name) const { return text_form(value(name).json()); }

std::optional<std::string> BoundArgs::optional_text(std::string_view name) const {
    if (is_none(name)) return std::nullopt;
    return text(name);
}

double BoundArgs::number(std::string_view name) const {
    const Json& v = value(name).json();
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) {
        if (const auto x = support::py_float(v.get<std::string>())) return *x;
    }
    refuse(name, "数字");
}

std::optional<double> BoundArgs::optional_number(std::string_view name) const {
    if (is_none(name)) return std::nullopt;
    return number(name);
}

int64_t BoundArgs::integer(std::string_view name) const {
    if (const std::optional<int64_t> n = core::python_int(value(name).json())) return *n;
    refuse(name, "整数");
}

bool BoundArgs::flag(std::string_view name) const { return support::py_truthy_json(value(name).json()); }

const Json& BoundArgs::json(std::string_view name) const { return value(name).json(); }

const frame::BarFrame* BoundArgs::frame(std::string_view name) const {
    const ToolValue& v = value(name);
    if (const auto* frame = v.get<frame::BarFrame>()) return frame;
    if (const auto* shared = v.get<std::shared_ptr<const frame::BarFrame>>()) return shared->get();
    if (!v.has_payload() && v.json().is_null()) return nullptr;
    refuse(name, "K 线表（BarFrame）或 None");
}

std::vector<backtest::Trade> BoundArgs::trades(std::string_view name) const {
    const ToolValue& v = value(name);
    if (const auto* list = v.get<std::vector<backtest::Trade>>()) return *list;
    const Json& json = v.json();
    if (!json.is_array()) refuse(name, "成交记录的列表");
    std::vector<backtest::Trade> out;
    out.reserve(json.size());
    for (const Json& item : json) {
        if (!item.is_object()) refuse(name, "成交记录的列表");
        out.push_back(trade_from_json(item));
    }
    return out;
}

// ---- the table -----------------------------------------------------------------------------------

std::string Tool::signature() const {
    std::string out = name + "(";
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i > 0) out += ", ";
        out += params[i].name + ": " + py_repr_text(params[i].type);
        if (params[i].default_value) out += " = " + literal(*params[i].default_value);
    }
    out += ")";
    if (!result_type.empty()) out += " -> " + py_repr_text(result_type);
    return out;
}

void tool(Tool entry) {
    Table& t = table();
    std::unique_lock lock(t.mutex);
    if (t.tools.count(entry.name) != 0) throw ToolNameTaken("工具重名：" + entry.name);
    std::string name = entry.name;
    t.tools.emplace(std::move(name), std::move(entry));
}

void load_all() {
    static std::mutex mutex;
    static bool loaded = false;
    std::lock_guard lock(mutex);
    if (loaded) return;
    loaded = true;  // set first: a module that fails to load is not tried again
    register_compose_tools();
    register_diagnose_tools();
    register_factor_tools();
    register_knowledge_tools();
    register_ledger_tools();
    register_library_tools();
    register_run_tools();
}

std::vector<Tool> list_tools() {
    load_all();
    Table& t = table();
    std::shared_lock lock(t.mutex);
    std::vector<Tool> out;
    for (const auto& [_, entry] : t.tools) out.push_back(entry);
    return out;
}

std::optional<Tool> registered_tool(std::string_view name) {
    Table& t = table();
    std::shared_lock lock(t.mutex);
    const auto it = t.tools.find(name);
    if (it == t.tools.end()) return std::nullopt;
    return it->second;
}

ToolValue call(std::string_view name, ToolArgs args) {
    load_all();
    for (std::string_view gated : kSegmentGated) {
        if (name == gated && args.count("segment") == 0) args.emplace("segment", ToolValue("研究"));
    }
    std::optional<Tool> entry = registered_tool(name);
    if (!entry) {
        std::vector<std::string> names;
        for (const Tool& t : list_tools()) names.push_back(t.name);
        throw ToolNotFound("没有这个工具：" + py_repr_text(name) + "。可用：" + support::join(names, ", "));
    }
    // Bind by the declaration: defaults fill what the caller left out.
    for (const auto& [key, _] : args) {
        const bool declared = std::any_of(entry->params.begin(), entry->params.end(),
                                          [&](const ToolParam& p) { return p.name == key; });
        if (!declared) throw ToolArgumentError(fmt::format("{}() 没有名为 {} 的参数", entry->name, key));
    }
    for (const ToolParam& p : entry->params) {
        if (args.count(p.name) != 0) continue;
        if (!p.default_value) throw ToolArgumentError(fmt::format("{}() 缺少参数 {}", entry->name, p.name));
        args.emplace(p.name, ToolValue(*p.default_value));
    }
    return entry->fn(BoundArgs(entry->name, std::move(args)));
}

// ---- texts and trades ----------------------------------------------------------------------------

std::string py_repr_text(std::string_view text) { return expr::repr_text(text); }

Json trade_to_json(const backtest::Trade& trade) {
    Json j = Json::object();
    j["entry_time"] = time_json(trade.entry_time);
    j["exit_time"] = time_json(trade.exit_time);
    j["direction"] = trade.direction;
    j["entry_price"] = trade.entry_price;
    j["exit_price"] = trade.exit_price;
    j["pnl"] = trade.pnl;
    j["bars"] = trade.bars;
    j["reason"] = trade.reason;
    j["entry_reason"] = trade.entry_reason;
    j["signal_time"] = trade.signal_time ? time_json(*trade.signal_time) : Json(nullptr);
    j["signal_price"] = trade.signal_price ? Json(*trade.signal_price) : Json(nullptr);
    j["exit_signal_time"] = trade.exit_signal_time ? time_json(*trade.exit_signal_time) : Json(nullptr);
    j["exit_signal_price"] = trade.exit_signal_price ? Json(*trade.exit_signal_price) : Json(nullptr);
    return j;
}

backtest::Trade trade_from_json(const Json& json) {
    backtest::Trade t;
    t.entry_time = time_field(json, "entry_time");
    t.exit_time = time_field(json, "exit_time");
    t.direction = text_field(json, "direction");
    t.entry_price = number_field(json, "entry_price", 0.0);
    t.exit_price = number_field(json, "exit_price", std::nan(""));
    t.pnl = number_field(json, "pnl", 0.0);
    t.bars = static_cast<int64_t>(number_field(json, "bars", 0.0));
    t.reason = text_field(json, "reason");
    t.entry_reason = text_field(json, "entry_reason");
    if (json.contains("signal_time") && !json["signal_time"].is_null()) t.signal_time = time_field(json, "signal_time");
    if (json.contains("signal_price") && !json["signal_price"].is_null()) t.signal_price = number_field(json, "signal_price", 0.0);
    if (json.contains("exit_signal_time") && !json["exit_signal_time"].is_null()) {
        t.exit_signal_time = time_field(json, "exit_signal_time");
    }
    if (json.contains("exit_signal_price") && !json["exit_signal_price"].is_null()) {
        t.exit_signal_price = number_field(json, "exit_signal_price", 0.0);
    }
    return t;
}

}  // namespace orrery::ai::tools
