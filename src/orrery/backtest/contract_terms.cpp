#include "orrery/backtest/contract_terms.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "orrery/backtest/money_guard.h"
#include "orrery/config.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/install_root.h"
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
// The roots are exactly those of config::CONTRACT_MULTIPLIERS.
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

std::shared_ptr<const Json> read_override_file(const std::filesystem::path& path) {
    try {
        Json parsed = support::load_json_file(path, support::Bom::reject);
        if (parsed.is_object()) return std::make_shared<const Json>(std::move(parsed));
    } catch (const orrery::Error&) {
        // Unreadable, not UTF-8 or not JSON: no overrides.
    }
    return std::make_shared<const Json>(Json::object());
}

// Lays the override entry of `spec.代码根` over the record. Values of the wrong kind (a text where a
// number belongs, a number where the mode or unit text belongs) are dropped, so a record never
// holds a value its readers cannot use. JSON true and false are not numbers here.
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

std::filesystem::path 覆盖路径() { return config::project_dir() / "config" / "contract_specs.local.json"; }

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
    std::string root = config::symbol_root(symbol);
    if (has_non_ascii(root)) {
        throw SpecSymbolError("规格() 收到的不是合约代码而是显示名：" + quoted_literal(symbol) +
                              "——上游该传 NI9999 这种真实代码");
    }
    const FeeRow* found = find_row(root);
    const FeeRow& row = found ? *found : kDefaultRow;
    品种规格 spec;
    spec.代码根 = std::move(root);
    spec.乘数 = static_cast<double>(config::contract_multiplier(symbol));
    spec.最小变动 = config::contract_price_tick(symbol);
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

bool 已登记(std::string_view symbol) { return find_row(config::symbol_root(symbol)) != nullptr; }

std::vector<std::string> 全部品种根() {
    std::vector<std::string> roots;
    roots.reserve(config::CONTRACT_MULTIPLIERS.size());
    for (const auto& [root, multiplier] : config::CONTRACT_MULTIPLIERS) roots.emplace_back(root);
    std::sort(roots.begin(), roots.end());
    return roots;
}

}  // namespace orrery::backtest
