#include "orrery/ui/tree/tree_services.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/support/paths.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/support/error.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/sqlite.h"

namespace orrery::ui::tree {

namespace model = strategy_tree_model;

std::filesystem::path draft_ledger_dir() { return support::project_dir() / "config" / "strategy_drafts"; }

std::filesystem::path draft_ledger_path(std::string_view strategy_id) {
    std::string name;
    for (const char c : strategy_id) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        name.push_back(keep ? c : '_');
    }
    return draft_ledger_dir() / (name + ".json");
}

std::vector<DraftVersion> read_version_ledger(std::string_view strategy_id) {
    const std::filesystem::path path = draft_ledger_path(strategy_id);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    Json doc;
    try {
        doc = support::load_json_file(path);
    } catch (...) {
        return {};
    }
    if (!doc.is_object()) throw Error("草稿版本账不是对象：" + path.filename().string());
    std::vector<DraftVersion> versions;
    const Json& rows = model::stored_value(doc, "versions");
    if (!rows.is_array()) return versions;
    for (const Json& row : rows) {
        if (!row.is_object() || !row.contains("draft_id")) continue;
        DraftVersion v;
        v.draft_id = model::text_form(row["draft_id"]);
        v.source = model::field_text(row, "来源");
        if (!row.contains("来源") || row["来源"].is_null()) v.source = "manual";
        v.summary = model::field_text(row, "摘要");
        v.created_at = model::field_text(row, "created_at");
        v.score = model::stored_value(row, "成绩");
        v.promoted_as = model::field_text(row, "上树名");
        versions.push_back(std::move(v));
    }
    return versions;
}

std::string open_unfilled_action_of(const Json& settings) {
    static const std::array<std::pair<std::string_view, std::string_view>, 5> legacy = {{
        {"撤单重挂", "撤单追价"}, {"撤单换价追", "撤单追价"}, {"撤单", "撤单放弃"}, {"到点撤单作废", "撤单放弃"},
        {"继续等", "一直等"},
    }};
    auto mapped = [](const std::string& value) -> std::string {
        for (const auto& [old_name, now] : legacy) {
            if (value == old_name) return std::string(now);
        }
        return {};
    };
    if (!settings.is_object()) return "撤单追价";
    const std::string action = model::field_text(settings, "open_unfilled_action");
    if (action == "撤单追价" || action == "撤单放弃" || action == "一直等") return action;
    if (std::string m = mapped(action); !m.empty()) return m;
    if (std::string m = mapped(model::field_text(settings, "unfilled_action")); !m.empty()) return m;
    return "撤单追价";
}

bool instance_id_has_residue(const std::string& instance_id) {
    std::error_code ec;
    try {
        const std::filesystem::path code = backtest::custom_strategy_path(instance_id);
        if (std::filesystem::exists(code, ec)) return true;
        std::filesystem::path backup = code;
        backup += ".bak";
        if (std::filesystem::exists(backup, ec)) return true;
    } catch (...) {
        // an id that cannot name a code file has none
    }
    if (std::filesystem::exists(draft_ledger_path(instance_id), ec)) return true;
    try {
        const Json store = support::load_json_file(backtest::PARAMETER_STORE_PATH());
        if (store.is_object() && store.contains(instance_id)) return true;
    } catch (...) {
        // no readable parameter store: nothing stored
    }
    try {
        const std::filesystem::path db_path = support::paths().BACKTEST_DB_PATH;
        if (std::filesystem::is_regular_file(db_path, ec)) {
            support::Database db = support::Database::open(db_path, 5000);
            if (db.query_int("SELECT 1 FROM backtest_runs WHERE strategy_id = ? LIMIT 1", instance_id)) return true;
        }
    } catch (...) {
        // no readable results database: no runs
    }
    return false;
}

}  // namespace orrery::ui::tree
