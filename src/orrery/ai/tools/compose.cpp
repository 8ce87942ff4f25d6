#include "orrery/ai/tools/compose.h"

#include <mutex>

#include <QByteArray>
#include <QCryptographicHash>
#include <fmt/format.h>

#include "orrery/ai/tools/registry.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/utf8.h"
#include "orrery/workshop/compiler.h"
#include "orrery/workshop/modules.h"

namespace orrery::ai::tools {
namespace {

std::string id_text(const Json& item) {
    if (!item.is_object()) return support::json_dumps(item);
    const auto it = item.find("id");
    if (it == item.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : support::json_dumps(*it);
}

// The six digits of the combo's SHA-1: its canonical JSON text (keys sorted, UTF-8).
uint64_t combo_digits(const Json& combo) {
    support::DumpOptions options;
    options.sort_keys = true;
    options.ensure_ascii = false;
    const std::string text = support::json_dumps(combo, options);
    const QByteArray digest = QCryptographicHash::hash(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                       QCryptographicHash::Sha1);
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | static_cast<unsigned char>(digest[i]);
    return value % 1000000u;
}

// A strategy file's text without its generation-time line, which changes with every compile.
std::string without_stamp(std::string_view text) {
    std::string out;
    for (const std::string& line : support::split(text, "\n")) {
        if (line.rfind("# 生成时间 ", 0) == 0) continue;
        out += line;
        out += '\n';
    }
    return out;
}

std::mutex& save_lock() {
    static std::mutex m;
    return m;
}

}  // namespace

Json compose_strategy(const Json& modules, std::string_view direction, std::string_view entry_mode, std::string_view name) {
    std::vector<std::string> unknown;
    if (modules.is_array()) {
        for (const Json& item : modules) {
            const std::string id = id_text(item);
            if (!item.is_object() || !item.contains("id") || workshop::find_module(id) == nullptr) unknown.push_back(id);
        }
    }
    if (!unknown.empty()) {
        return Json{{"问题", Json::array({"不认识的因子：" + support::join(unknown, ", ") + "（先 save_factor 入库，或查 list_factors）"})}};
    }
    Json combo = Json::object();
    combo["name"] = std::string(name);
    combo["direction"] = std::string(direction);
    combo["entry_mode"] = std::string(entry_mode);
    combo["modules"] = modules;
    const std::vector<std::string> problems = workshop::validate_combo(combo);
    if (!problems.empty()) return Json{{"问题", problems}};
    combo["name"] = name.empty() ? workshop::auto_name(combo) : std::string(name);
    Json result = Json::object();
    result["名字"] = combo["name"];
    result["白话"] = workshop::combo_summary(combo);
    result["源码"] = workshop::compile_combo(combo);
    result["combo"] = combo;
    result["问题"] = Json::array();
    return result;
}

std::string save_strategy(const Json& combo, std::string_view instance_suffix) {
    const std::vector<std::string> problems = workshop::validate_combo(combo);
    if (!problems.empty()) throw ComboRefused("组合有问题，不许存：" + support::join(problems, "；"));
    const std::string text = workshop::compile_combo(combo);
    std::lock_guard lock(save_lock());
    std::string instance_id;
    if (!instance_suffix.empty()) {
        instance_id = "custom_code@" + std::string(instance_suffix);
    } else {
        // The digest's suffix, or the next free one when that file holds another strategy.
        const uint64_t first = combo_digits(combo);
        for (uint64_t k = 0; k < 1000000u; ++k) {
            instance_id = fmt::format("custom_code@ai_{:06d}", (first + k) % 1000000u);
            const std::filesystem::path path = backtest::custom_strategy_path(instance_id);
            std::error_code ec;
            if (!std::filesystem::exists(path, ec)) break;
            if (without_stamp(support::read_file(path)) == without_stamp(text)) break;
        }
    }
    // The workshop's store (code gate again, atomic write); the id is checked by the strategy
    // store's own file-name rule, so tags such as "ablation_全量" are kept as given.
    workshop::store_strategy_text(instance_id, text);
    return instance_id;
}

void register_compose_tools() {
    static std::once_flag once;
    std::call_once(once, [] {
        tool({"compose_strategy", "组策略：把因子（模块id+参数）拼成能跑的策略源码，走工坊同一个编译器",
              {{"modules", "list[dict]", {}},
               {"direction", "str", Json("both")},
               {"entry_mode", "str", Json("and")},
               {"name", "str", Json("")}},
              "dict",
              [](const BoundArgs& a) {
                  return ToolValue(compose_strategy(a.json("modules"), a.text("direction"), a.text("entry_mode"), a.text("name")));
              }});
        tool({"save_strategy", "把组好的策略存进策略树的「策略工坊」组（存了才能跑批/进矩阵）",
              {{"combo", "dict", {}}, {"instance_suffix", "str", Json("")}},
              "str",
              [](const BoundArgs& a) { return ToolValue(save_strategy(a.json("combo"), a.text("instance_suffix"))); }});
    });
}

}  // namespace orrery::ai::tools
