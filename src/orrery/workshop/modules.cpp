// Module parameters, template rendering and chart lines of the module registry.
#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "orrery/market/products.h"
#include "orrery/support/pytext.h"
#include "orrery/workshop/modules.h"

namespace orrery::workshop {

std::string_view category_key(ModuleCategory cat) {
    switch (cat) {
        case ModuleCategory::entry: return "entry";
        case ModuleCategory::filter: return "filter";
        case ModuleCategory::exit: break;
    }
    return "exit";
}

std::optional<ModuleCategory> category_from_key(std::string_view key) {
    for (const ModuleCategory cat : {ModuleCategory::entry, ModuleCategory::filter, ModuleCategory::exit}) {
        if (category_key(cat) == key) return cat;
    }
    return std::nullopt;
}

const ModuleParamSpec* WorkshopModule::param(std::string_view key) const {
    for (const ModuleParamSpec& def : params) {
        if (def.key == key) return &def;
    }
    return nullptr;
}

Json ChartSpec::to_json() const {
    Json out = Json::object();
    out["kind"] = kind;
    out["period"] = period;
    if (k) out["k"] = *k;
    return out;
}

std::string ChartSpec::python_literal() const {
    std::string out = "{'kind': '" + kind + "', 'period': " + std::to_string(period);
    if (k) out += ", 'k': " + support::py_repr(*k);
    return out + "}";
}

std::optional<std::string_view> direction_caption(std::string_view direction) {
    for (const auto& [value, caption] : DIRECTIONS) {
        if (value == direction) return caption;
    }
    return std::nullopt;
}

std::optional<double> NormalizedParams::find(std::string_view key) const {
    for (const auto& [k, v] : values_) {
        if (k == key) return v;
    }
    return std::nullopt;
}

double NormalizedParams::at(std::string_view key) const {
    if (const std::optional<double> v = find(key)) return *v;
    throw TemplateError("模块参数缺少「" + std::string(key) + "」");
}

Json NormalizedParams::to_json() const {
    Json out = Json::object();
    for (const auto& [k, v] : values_) out[k] = v;
    return out;
}

std::vector<const WorkshopModule*> modules_by_cat(ModuleCategory cat) {
    std::vector<const WorkshopModule*> out;
    for (const WorkshopModule& m : MODULES()) {
        if (m.cat == cat) out.push_back(&m);
    }
    return out;
}

std::vector<std::pair<std::string, std::vector<const WorkshopModule*>>> grouped_modules(ModuleCategory cat) {
    std::vector<std::pair<std::string, std::vector<const WorkshopModule*>>> out;
    for (const auto& [caption, ids] : MODULE_GROUPS(cat)) {
        std::vector<const WorkshopModule*> members;
        for (const std::string& id : ids) {
            if (const WorkshopModule* m = find_module(id)) members.push_back(m);
        }
        out.emplace_back(caption, std::move(members));
    }
    return out;
}

std::string format_param_value(double value, const ModuleParamSpec& def) {
    if (!std::isfinite(value)) {
        throw ParamValueError("参数「" + def.label + "」的值不是有限数：" + support::py_repr(value));
    }
    const double nearest = support::py_round(value);
    if (def.decimals <= 0 && std::fabs(value - nearest) < 1e-09) {
        return std::to_string(static_cast<long long>(nearest));
    }
    return support::py_format_fixed(value, std::max(def.decimals, 1));
}

namespace {

// Python's float() of a JSON value; nothing where it would raise or gives NaN.
std::optional<double> finite_or_infinite_number(const Json& value) {
    double number = 0;
    if (value.is_boolean()) {
        number = value.get<bool>() ? 1.0 : 0.0;
    } else if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        const std::optional<double> parsed = support::py_float(value.get_ref<const std::string&>());
        if (!parsed) return std::nullopt;
        number = *parsed;
    } else {
        return std::nullopt;
    }
    // NaN has no place within the bounds and no whole-number form: it counts as no number.
    if (std::isnan(number)) return std::nullopt;
    return number;
}

}  // namespace

NormalizedParams normalized_params(const WorkshopModule& module, const Json& raw) {
    const bool empty = !support::py_truthy_json(raw);
    if (!empty && !raw.is_object()) {
        throw ParamShapeError("组合里模块「" + module.name + "」的参数不是键值表：" + raw.dump());
    }
    std::vector<std::pair<std::string, double>> values;
    values.reserve(module.params.size());
    for (const ModuleParamSpec& def : module.params) {
        double number = def.default_value;
        if (!empty) {
            const auto it = raw.find(def.key);
            if (it != raw.end()) number = finite_or_infinite_number(*it).value_or(def.default_value);
        }
        number = std::min(std::max(number, def.min), def.max);
        if (def.decimals <= 0) number = support::py_round(number);
        values.emplace_back(def.key, number);
    }
    return NormalizedParams(std::move(values));
}

std::string render(std::string_view template_text, const WorkshopModule& module, const NormalizedParams& params) {
    std::vector<std::pair<std::string_view, std::string>> texts;
    texts.reserve(module.params.size());
    for (const ModuleParamSpec& def : module.params) {
        const std::optional<double> value = params.find(def.key);
        if (!value) throw TemplateError("模块「" + module.name + "」缺少参数「" + def.key + "」");
        texts.emplace_back(def.key, format_param_value(*value, def));
    }
    std::string out;
    out.reserve(template_text.size() + 16);
    std::size_t pos = 0;
    while (pos < template_text.size()) {
        const std::size_t open = template_text.find_first_of("{}", pos);
        if (open == std::string_view::npos) {
            out.append(template_text.substr(pos));
            break;
        }
        out.append(template_text.substr(pos, open - pos));
        const std::size_t close = template_text[open] == '{' ? template_text.find('}', open + 1) : std::string_view::npos;
        if (close == std::string_view::npos) {
            throw TemplateError("模块「" + module.name + "」的模板括号不成对：" + std::string(template_text));
        }
        const std::string_view name = template_text.substr(open + 1, close - open - 1);
        if (name.empty() || std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            throw TemplateError("模块「" + module.name + "」的模板占位符无名：" + std::string(template_text));
        }
        const auto it = std::find_if(texts.begin(), texts.end(), [&](const auto& t) { return t.first == name; });
        if (it == texts.end()) {
            throw TemplateError("模块「" + module.name + "」没有参数「" + std::string(name) + "」");
        }
        out += it->second;
        pos = close + 1;
    }
    return out;
}

std::string module_abbr(const WorkshopModule& module, const NormalizedParams& params) {
    try {
        return render(module.abbr.empty() ? module.name : module.abbr, module, params);
    } catch (const TemplateError&) {
        return module.name;
    }
}

std::vector<ChartSpec> module_chart_specs(std::string_view module_id, const NormalizedParams& params) {
    std::vector<ChartSpec> out;
    for (const ChartContribution& c : MODULE_CHART_SPECS(module_id)) {
        ChartSpec def{c.kind, static_cast<int64_t>(std::trunc(params.at(c.period_key))), std::nullopt};
        if (c.kind == "boll" && c.k_key) def.k = params.at(*c.k_key);
        out.push_back(std::move(def));
    }
    return out;
}

bool is_minute_period(std::string_view period) {
    const std::optional<int> minutes = market::table_lookup(market::PERIOD_TO_MINUTES, period);
    return minutes && *minutes < 1440;
}

bool module_matches(const WorkshopModule& module, std::string_view keyword) {
    return module.name.find(keyword) != std::string::npos;
}

}  // namespace orrery::workshop
