#pragma once
// What the strategy tree needs of neighbours that are not built yet or live elsewhere, kept small:
// the AI workshop's draft version ledgers (read only), the open-unfilled action of an execution
// settings record, and the check that an instance id still has files or runs of its own.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/support/json_fwd.h"

namespace orrery::ui::tree {

// PROJECT_DIR/config/strategy_drafts: one ledger "<id>.json" per strategy.
std::filesystem::path draft_ledger_dir();
// The ledger file of an id: every character but ASCII letters, digits, "-" and "_" becomes "_".
std::filesystem::path draft_ledger_path(std::string_view strategy_id);

// One version of a strategy's draft ledger.
struct DraftVersion {
    std::string draft_id;
    std::string source;      // 来源, "manual" when the row has none
    std::string summary;     // 摘要
    std::string created_at;
    Json score;              // 成绩: the stored mapping, or null
    std::string promoted_as; // 上树名
};

// The versions in file order (oldest first). Missing, unreadable or unparsable file: none; rows
// that are not objects or lack draft_id are skipped; a top-level value that is not an object raises.
std::vector<DraftVersion> read_version_ledger(std::string_view strategy_id);

// "撤单追价", "撤单放弃" or "一直等" for an execution settings record (older action names mapped).
std::string open_unfilled_action_of(const Json& settings);

// True when something outside the tree file still belongs to the id: its code file (or the code
// file's save backup), stored runtime parameters, saved backtest runs or a draft ledger. Such an id
// must not be given to a new strategy, which would inherit them.
bool instance_id_has_residue(const std::string& instance_id);

}  // namespace orrery::ui::tree
