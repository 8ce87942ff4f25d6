#pragma once
// The workshop's operations on a strategy as a whole: the code it starts with and its first draft
// version ("原版") when it is loaded, the iteration version, the rollback, and the promotion of a
// draft into the strategy tree as a lineage child. Promotion goes through the tree model on the
// tree file as it stands at that moment, so it never writes an older tree over newer changes.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/ai/workshop/versions.h"
#include "orrery/support/json_fwd.h"

namespace orrery::ai::workshop {

// The code a strategy starts with when its ledger is empty: the user strategy file (the template
// when there is none or it cannot be read) for "custom_code", else the built-in's source, else the
// template.
std::string 起始代码(std::string_view strategy_id, std::string_view base_id);

struct 载入结果 {
    std::string code;     // the newest version's code
    long long 版本数 = 0;  // the ledger's length after the load
    bool 新建原版 = false;
};
// Reads the ledger; when it is empty stores the starting code as V1 ("原版", "载入时的原始代码").
// Errors of the ledger reach the caller.
载入结果 准备载入(std::string_view strategy_id, std::string_view base_id);

// The outcome of a rollback: the new version's number and the target's.
struct 回滚结果 {
    std::string code;
    long long 目标号 = 0;
    long long 新版本号 = 0;
};
// Stores the target's code again as a new newest version ("manual", "回滚自 V<n>"), with a copy of
// its score when it has one. None with fewer than two versions.
std::optional<回滚结果> 回滚(std::string_view strategy_id, std::string_view base_draft_id);

// What the iteration button did.
struct 迭代结果 {
    bool 仍空白 = false;   // the newest version is still a blank iteration version of this code
    long long 版本号 = 0;  // the new version's number (仍空白: the ledger's length)
};
迭代结果 迭代新版(std::string_view strategy_id, std::string_view editor_code);

struct 上树结果 {
    bool ok = false;
    std::string 标题;   // the notice title when not ok
    std::string 文本;   // the notice text when not ok
    std::string child_id;
    std::string parent_name;
    bool 已写文件 = false;  // the child's strategy file exists (also when a later step failed)
    Json state;             // the tree state as saved (ok only)
};
// The parent entry's name and whether the strategy is in the tree file now.
std::optional<std::string> 树上父名(std::string_view strategy_id);
// Writes the child's strategy file, marks the draft version whose code equals `code` (the newest
// such), appends the child to the parent's group of the tree as it is in the file now and saves the
// tree. `n` is the ledger's length when the promotion started.
上树结果 上树(std::string_view strategy_id, std::string_view code, std::string_view name, long long n);

}  // namespace orrery::ai::workshop
