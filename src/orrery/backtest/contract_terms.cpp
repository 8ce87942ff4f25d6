#include "orrery/backtest/contract_terms.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>

#include <QtGlobal>
#include <nlohmann/json.hpp>

#include "orrery/backtest/money_guard.h"
#include "orrery/market/products.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/install_root.h"
#include "orrery/support/log.h"
#include "orrery/support/paths.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"

namespace orrery::backtest {
namespace {

struct FeeRow {
    std::string_view root;
    std::string_view mode;
    double value;
    double margin;
    std::string_view unit;
};

// Exchange standard reference values: one rate for opening and closing, the usual margin tier.
// The roots are exactly those of market::CONTRACT_MULTIPLIERS.
constexpr std::array<FeeRow, 47> kFeeTable = {{
    {"RB", 万分比, 1.0, 0.07, "吨"},     {"HC", 万分比, 1.0, 0.07, "吨"},
    {"I", 万分比, 1.0, 0.11, "吨"},      {"J", 万分比, 1.4, 0.12, "吨"},
    {"JM", 万分比, 1.0, 0.12, "吨"},     {"SF", 每手, 2.0, 0.07, "吨"},
    {"SM", 每手, 2.0, 0.07, "吨"},       {"CU", 万分比, 0.5, 0.11, "吨"},
    {"AL", 每手, 3.0, 0.11, "吨"},       {"ZN", 每手, 3.0, 0.11, "吨"},
    {"NI", 每手, 3.0, 0.12, "吨"},       {"SN", 每手, 3.0, 0.14, "吨"},
    {"PB", 万分比, 0.4, 0.11, "吨"},     {"SS", 每手, 2.0, 0.07, "吨"},
    {"AO", 万分比, 1.0, 0.11, "吨"},     {"AU", 每手, 20.0, 0.16, "克"},
    {"AG", 万分比, 0.5, 0.22, "千克"},   {"M", 每手, 1.5, 0.07, "吨"},
    {"Y", 每手, 2.5, 0.07, "吨"},        {"A", 每手, 2.0, 0.07, "吨"},
    {"C", 每手, 1.2, 0.07, "吨"},        {"P", 每手, 2.5, 0.08, "吨"},
    {"JD", 万分比, 1.5, 0.07, "500千克"}, {"LH", 万分比, 2.0, 0.08, "千克"},
    {"SR", 每手, 2.0, 0.06, "吨"},       {"CF", 每手, 4.3, 0.07, "吨"},
    {"OI", 每手, 2.0, 0.07, "吨"},       {"RM", 每手, 1.5, 0.07, "吨"},
    {"TA", 每手, 3.0, 0.07, "吨"},       {"MA", 万分比, 1.0, 0.07, "吨"},
    {"FG", 每手, 2.0, 0.09, "吨"},       {"SA", 万分比, 1.0, 0.08, "吨"},
    {"L", 每手, 1.0, 0.07, "吨"},        {"PP", 每手, 1.0, 0.07, "吨"},
    {"V", 每手, 1.0, 0.07, "吨"},        {"EG", 每手, 3.0, 0.07, "吨"},
    {"EB", 每手, 1.0, 0.07, "吨"},       {"PF", 每手, 2.0, 0.07, "吨"},
    {"PG", 每手, 6.0, 0.11, "吨"},       {"RU", 每手, 3.0, 0.09, "吨"},
    {"FU", 万分比, 0.5, 0.16, "吨"},     {"BU", 万分比, 0.5, 0.12, "吨"},
    {"SC", 每手, 20.0, 0.16, "桶"},      {"IF", 万分比, 0.23, 0.12, "指数点"},
    {"IH", 万分比, 0.23, 0.12, "指数点"}, {"IC", 万分比, 0.23, 0.12, "指数点"},
    {"IM", 万分比, 0.23, 0.12, "指数点"},
}};

// The row of every root the table lacks.
constexpr FeeRow kDefaultRow = {"", 每手, 3.0, 0.1, ""};

const FeeRow* find_row(std::string_view root) {
    for (const FeeRow& row : kFeeTable) {
        if (row.root == root) return &row;
    }
    return nullptr;
}

bool has_non_ascii(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
}

// ---- override file cache ------------------------------------------------------------------------

struct OverrideCache {
    uint64_t epoch = 0;
    std::filesystem::path path;
    std::optional<std::filesystem::file_time_type> mtime;
    std::shared_ptr<const Json> map;
};

struct OverrideState {
    std::mutex mutex;  // guards cache; never held while the file is examined or read
    std::optional<OverrideCache> cache;
};

OverrideState& override_state() {
    static OverrideState state;
    return state;
}

// The reason a value of an override entry cannot be used; nothing when it can. JSON true and false
// are not numbers here; a fee or margin must be a finite number of at least 0.
std::optional<std::string> refused_value(std::string_view key, const Json& value) {
    if (key == "手续费方式") {
        if (value.is_string() && (value.get<std::string>() == 每手 || value.get<std::string>() == 万分比)) return std::nullopt;
        return "只能是 \"每手\" 或 \"万分比\"";
    }
    if (key == "单位") return value.is_string() ? std::nullopt : std::optional<std::string>("必须是文字");
    if (key == "手续费值" || key == "保证金率") {
        if (!value.is_number()) return "必须是数字";
        const double number = value.get<double>();
        if (!std::isfinite(number)) return "必须是有限的数";
        if (number < 0.0) return "不能是负数";
        return std::nullopt;
    }
    return std::nullopt;  // other keys are not overrides and are passed over
}

std::string shown_value(const Json& value) {
    support::DumpOptions options;
    options.ensure_ascii = false;
    try {
        return support::json_dumps(value, options);
    } catch (const std::exception&) {
        return "?";
    }
}

// Reads the override file into the map of usable entries. The file is the user's: whatever in it
// cannot be used is reported in the log, naming the file and the product, and the table's own
// value stays.
std::shared_ptr<const Json> read_override_file(const std::filesystem::path& path) {
    const std::string file = path.string();
    Json parsed;
    try {
        parsed = support::load_json_file(path, support::Bom::reject);
    } catch (const support::JsonError& error) {
        bool bom = false;
        try {
            bom = support::read_file(path).starts_with("\xEF\xBB\xBF");
        } catch (const support::FileError&) {
        }
        qCWarning(support::lcBacktest, "手续费设置文件 %s 不是有效的 JSON（%s），其中的手续费和保证金设置这次都不生效%s", file.c_str(), error.what(),
                 bom ? "；文件开头带有 BOM（字节顺序标记），请另存为不带 BOM 的 UTF-8" : "");
        return std::make_shared<const Json>(Json::object());
    } catch (const support::FileError& error) {
        qCWarning(support::lcBacktest, "手续费设置文件 %s 无法读取（%s），其中的手续费和保证金设置这次都不生效", file.c_str(),
                 error.code().message().c_str());
        return std::make_shared<const Json>(Json::object());
    }
    if (!parsed.is_object()) {
        qCWarning(support::lcBacktest, "手续费设置文件 %s 的最外层不是以品种代码为键的对象，其中的设置这次都不生效", file.c_str());
        return std::make_shared<const Json>(Json::object());
    }
    Json usable = Json::object();
    for (const auto& [root, entry] : parsed.items()) {
        if (!entry.is_object()) {
            qCWarning(support::lcBacktest, "手续费设置文件 %s 中品种 %s 的设置不是对象，已忽略", file.c_str(), root.c_str());
            continue;
        }
        Json kept = Json::object();
        for (const auto& [key, value] : entry.items()) {
            if (const std::optional<std::string> reason = refused_value(key, value)) {
                qCWarning(support::lcBacktest, "手续费设置文件 %s 中品种 %s 的 %s = %s 不能用（%s），仍按内置值计算", file.c_str(), root.c_str(),
                         key.c_str(), shown_value(value).c_str(), reason->c_str());
                continue;
            }
            kept[key] = value;
        }
        usable[root] = std::move(kept);
    }
    return std::make_shared<const Json>(std::move(usable));
}

// Lays the override entry of `spec.代码根` over the record; read_override_file has checked its values.
void apply_overrides(品种规格& spec, const Json& overrides) {
    const auto entry = overrides.find(spec.代码根);
    if (entry == overrides.end() || !entry->is_object()) return;
    for (const auto& [key, value] : entry->items()) {
        if (key == "手续费方式" && value.is_string()) {
            spec.手续费方式 = value.get<std::string>();
        } else if (key == "手续费值" && value.is_number()) {
            spec.手续费值 = value.get<double>();
        } else if (key == "保证金率" && value.is_number()) {
            spec.保证金率 = value.get<double>();
        } else if (key == "单位" && value.is_string()) {
            spec.单位 = value.get<std::string>();
        }
    }
}

}  // namespace

std::string 品种规格::手续费说法() const {
    if (手续费方式 == 每手) return support::py_format_general(手续费值) + " 元/手";
    return "成交额的万分之" + support::py_format_general(手续费值);
}

std::string 品种规格::单位说法() const {
    const std::string unit = 单位.empty() ? std::string("单位") : 单位;
    return support::py_format_general(乘数) + unit + "/手";
}

std::filesystem::path 覆盖路径() { return support::project_dir() / "config" / "contract_specs.local.json"; }

std::shared_ptr<const Json> 读覆盖() {
    const uint64_t epoch = support::state_epoch();
    const std::filesystem::path path = 覆盖路径();
    std::optional<std::filesystem::file_time_type> mtime;
    {
        std::error_code code;
        const auto time = std::filesystem::last_write_time(path, code);
        if (!code) mtime = time;
    }
    OverrideState& state = override_state();
    {
        std::lock_guard lock(state.mutex);
        if (state.cache && state.cache->epoch == epoch && state.cache->path == path && state.cache->mtime == mtime) {
            return state.cache->map;
        }
    }
    std::shared_ptr<const Json> map =
        mtime ? read_override_file(path) : std::make_shared<const Json>(Json::object());
    std::lock_guard lock(state.mutex);
    state.cache = OverrideCache{epoch, path, mtime, map};
    return map;
}

品种规格 规格(std::string_view symbol) {
    std::string root = market::symbol_root(symbol);
    if (has_non_ascii(root)) {
        throw SpecSymbolError("规格() 收到的不是合约代码而是显示名：" + quoted_literal(symbol) +
                              "——上游该传 NI9999 这种真实代码");
    }
    const FeeRow* found = find_row(root);
    const FeeRow& row = found ? *found : kDefaultRow;
    品种规格 spec;
    spec.代码根 = std::move(root);
    spec.乘数 = static_cast<double>(market::contract_multiplier(symbol));
    spec.最小变动 = market::contract_price_tick(symbol);
    spec.一跳价值 = spec.乘数 * spec.最小变动;
    spec.手续费方式 = std::string(row.mode);
    spec.手续费值 = row.value;
    spec.保证金率 = row.margin;
    spec.单位 = std::string(row.unit);
    apply_overrides(spec, *读覆盖());
    return spec;
}

double 单边手续费(std::string_view symbol, double price, int 手数) {
    const 品种规格 spec = 规格(symbol);
    if (spec.手续费方式 == 每手) return spec.手续费值 * 手数;
    return price * spec.乘数 * 手数 * spec.手续费值 / 10000.0;
}

bool 已登记(std::string_view symbol) { return find_row(market::symbol_root(symbol)) != nullptr; }

std::vector<std::string> 全部品种根() {
    std::vector<std::string> roots;
    roots.reserve(market::CONTRACT_MULTIPLIERS.size());
    for (const auto& [root, multiplier] : market::CONTRACT_MULTIPLIERS) roots.emplace_back(root);
    std::sort(roots.begin(), roots.end());
    return roots;
}

}  // namespace orrery::backtest
