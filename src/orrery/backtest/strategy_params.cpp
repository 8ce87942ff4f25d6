#include "orrery/backtest/strategy_params.h"

#include <mutex>

#include <QtGlobal>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/backtest/custom_strategy_literals.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/install_root.h"
#include "orrery/support/log.h"
#include "orrery/support/paths.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"

namespace orrery::backtest {

namespace fs = std::filesystem;

namespace {

ParameterDefinition int_param(std::string key, std::string label, int64_t value, int64_t minimum, int64_t maximum,
                              std::string description) {
    return {std::move(key), std::move(label), "int", value, minimum, maximum, int64_t{1}, std::nullopt,
            std::move(description)};
}

ParameterDefinition float_param(std::string key, std::string label, double value, double minimum, double maximum,
                                std::string description) {
    return {std::move(key), std::move(label), "float", value, minimum, maximum, 0.05, 2, std::move(description)};
}

struct BuiltinParameters {
    std::string_view base_id;
    std::vector<ParameterDefinition> definitions;
    std::vector<std::pair<std::string_view, std::vector<std::string_view>>> groups;  // in display order
};

// PARAMETER_DEFINITIONS and PARAMETER_GROUPS: the built-in strategies with tunable parameters.
const std::vector<BuiltinParameters>& builtin_parameters() {
    static const std::vector<BuiltinParameters> table = {
        {"pullback_quality_score",
         {
             int_param("min_score", "最低入场评分", 65, 0, 100, "评分低于这个数值时不开仓。现在默认 65 分才允许入场。"),
             int_param("normal_score", "正常仓评分线", 80, 0, 100,
                       "评分达到这个数值后按正常风控处理；低于它但高于最低入场评分时，按轻仓/紧风控处理。"),
             float_param("min_pullback_atr", "最小回踩深度ATR", 0.3, 0.0, 5.0,
                         "回踩幅度低于这个 ATR 倍数时，即使总分达标也不开仓，用来过滤几乎没回踩的信号。默认 0.30，"
                         "建议在 0.30-0.60 间调。"),
             {"require_fast_break", "必须触碰快线", "bool", true, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
              "开启后，回踩K必须触碰或穿越快均线，否则不开仓。"},
             int_param("entry_window", "趋势确认窗口", 10, 3, 60, "统计最近多少根K线里的趋势有效次数。"),
             int_param("entry_count", "趋势有效次数", 6, 1, 60, "趋势确认窗口内至少出现多少次量仓价同向增强。"),
             float_param("big_k_multiple", "大K识别倍数", 1.1, 0.2, 5.0, "反向回踩K相对近期平均波幅的倍数，越高越严格。"),
             float_param("normal_stop_atr", "正常仓止损ATR", 2.0, 0.1, 10.0, "正常仓信号的初始止损距离，单位是 ATR 倍数。"),
             int_param("normal_max_hold", "正常仓持仓上限", 60, 1, 500, "正常仓信号最多持有多少根K线。"),
             float_param("light_stop_atr", "轻仓止损ATR", 1.35, 0.1, 10.0,
                         "轻仓/中等评分信号的初始止损距离，单位是 ATR 倍数。"),
             int_param("light_max_hold", "轻仓持仓上限", 36, 1, 500, "轻仓/中等评分信号最多持有多少根K线。"),
         },
         {
             {"入场条件",
              {"min_score", "normal_score", "min_pullback_atr", "require_fast_break", "entry_window", "entry_count",
               "big_k_multiple"}},
             {"风控与持仓", {"normal_stop_atr", "normal_max_hold", "light_stop_atr", "light_max_hold"}},
         }},
    };
    return table;
}

const BuiltinParameters* builtin_entry(std::string_view base_id) {
    for (const BuiltinParameters& entry : builtin_parameters()) {
        if (entry.base_id == base_id) return &entry;
    }
    return nullptr;
}

Json to_json_value(const ParamValue& value) {
    return std::visit([](const auto& v) { return Json(v); }, value);
}

// What a load makes of the file: its object, or nothing when there is no file (`missing`) or it
// cannot be read, decoded or parsed as an object.
std::optional<Json> read_store_file(const fs::path& path, bool& missing) {
    std::error_code ec;
    missing = fs::status(path, ec).type() == fs::file_type::not_found;
    if (missing) return std::nullopt;
    try {
        Json content = support::load_json_file(path, support::Bom::reject);
        if (content.is_object()) return content;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

std::string base_strategy_id(std::string_view strategy_id) {
    const std::size_t at = strategy_id.find('@');
    return std::string(strategy_id.begin(), at == std::string_view::npos ? strategy_id.end() : strategy_id.begin() + at);
}

// ---- parameter definitions ---------------------------------------------------------------------

Json ParameterDefinition::to_json() const {
    Json out = Json::object();
    out["key"] = key;
    out["label"] = label;
    out["type"] = type;
    out["default"] = to_json_value(default_value);
    if (minimum) out["minimum"] = to_json_value(*minimum);
    if (maximum) out["maximum"] = to_json_value(*maximum);
    if (step) out["step"] = to_json_value(*step);
    if (decimals) out["decimals"] = *decimals;
    out["description"] = description;
    return out;
}

std::vector<ParameterDefinition> strategy_parameter_definitions(std::string_view strategy_id) {
    const std::string base = base_strategy_id(strategy_id);
    if (base == CUSTOM_CODE_BASE_ID) return custom_parameter_definitions(strategy_id);
    const BuiltinParameters* entry = builtin_entry(base);
    return entry ? entry->definitions : std::vector<ParameterDefinition>{};
}

std::string parameter_group_name(std::string_view strategy_id, std::string_view key) {
    const std::string base = base_strategy_id(strategy_id);
    if (base == CUSTOM_CODE_BASE_ID) return custom_parameter_group_name(strategy_id, key);
    if (const BuiltinParameters* entry = builtin_entry(base)) {
        for (const auto& [group, keys] : entry->groups) {
            for (const std::string_view k : keys) {
                if (k == key) return std::string(group);
            }
        }
    }
    return "参数";
}

// ---- runtime parameters ------------------------------------------------------------------------

Json default_runtime_parameters(std::string_view strategy_id) {
    Json out = Json::object();
    for (const ParameterDefinition& definition : strategy_parameter_definitions(strategy_id)) {
        out[definition.key] = to_json_value(definition.default_value);
    }
    return out;
}

Json merge_runtime_parameters(std::string_view strategy_id, const Json& parameters) {
    Json merged = default_runtime_parameters(strategy_id);
    if (!support::py_truthy_json(parameters)) return merged;
    if (!parameters.is_object()) throw RuntimeParameterError("运行参数必须是键值表，收到：" + parameters.dump());
    for (const auto& [key, value] : parameters.items()) {
        const auto found = merged.find(key);
        if (found != merged.end()) *found = value;
    }
    return merged;
}

std::optional<std::string> parameter_set_refusal(const Json& values) {
    if (!values.is_object()) return std::nullopt;
    const auto normal = values.find("normal_score");
    const auto minimum = values.find("min_score");
    if (normal == values.end() || minimum == values.end()) return std::nullopt;
    const auto number = [](const Json& v) -> std::optional<double> {
        if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
        if (v.is_number()) return v.get<double>();
        return std::nullopt;
    };
    const std::optional<double> n = number(*normal), m = number(*minimum);
    if (n && m && *n < *m) return std::string("正常仓评分线不能低于最低入场评分。");
    return std::nullopt;
}

fs::path PARAMETER_STORE_PATH() {
    static std::mutex mutex;
    static uint64_t epoch = 0;
    static fs::path path;
    const std::lock_guard lock(mutex);
    const uint64_t now = support::state_epoch();
    if (path.empty() || epoch != now) {
        path = support::project_dir() / "config" / "strategy_runtime_params.local.json";
        epoch = now;
    }
    return path;
}

Json load_runtime_parameter_store() {
    bool missing = false;
    const std::optional<Json> content = read_store_file(PARAMETER_STORE_PATH(), missing);
    Json store = Json::object();
    if (!content) return store;
    for (const auto& [id, value] : content->items()) {
        if (strategy_parameter_definitions(id).empty()) continue;
        store[id] = merge_runtime_parameters(id, value.is_object() ? value : Json::object());
    }
    return store;
}

bool parameter_definitions_unreadable(std::string_view strategy_id) {
    return base_strategy_id(strategy_id) == CUSTOM_CODE_BASE_ID && custom_strategy_declarations_unreadable(strategy_id);
}

void save_runtime_parameter_store(const Json& store) {
    if (!store.is_object()) throw RuntimeParameterError("运行参数存档必须是以策略实例为键的键值表");
    const fs::path path = PARAMETER_STORE_PATH();
    bool missing = false;
    const std::optional<Json> stored = read_store_file(path, missing);

    Json cleaned = Json::object();
    for (const auto& [id, parameters] : store.items()) {
        if (parameter_definitions_unreadable(id)) {
            cleaned[id] = parameters;
            continue;
        }
        if (strategy_parameter_definitions(id).empty()) continue;
        cleaned[id] = merge_runtime_parameters(id, parameters);
    }
    if (stored) {
        for (const auto& [id, parameters] : stored->items()) {
            if (cleaned.contains(id) || !parameter_definitions_unreadable(id)) continue;
            cleaned[id] = parameters;
            qCWarning(support::lcBacktest, "策略 %s 的文件暂时无法解析，保存运行参数时原样保留它已存的参数", id.c_str());
        }
    }
    support::DumpOptions options;
    options.indent = 2;
    options.ensure_ascii = false;
    const std::string text = support::json_dumps(cleaned, options);

    if (!stored && !missing) support::keep_unreadable_file_aside(path, "运行参数文件");
    support::write_text_atomic(path, text);
}

}  // namespace orrery::backtest
