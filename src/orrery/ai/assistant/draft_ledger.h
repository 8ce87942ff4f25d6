#pragma once
// The draft version ledger of the AI workshop: for each strategy one book of draft versions (every
// code change the AI makes, every save by the user), each version able to carry the score of its
// draft backtest. Drafts are a notebook beside the strategy tree; they never enter the tree or the
// research matrix, and the ledger stores code as text without ever running it.
//
// File: PROJECT_DIR/config/strategy_drafts/<id>.json, the id with every character that is neither a
// letter or digit (Unicode) nor "-" nor "_" written as "_". One JSON object {"versions": [...]} on
// one line, ", " and ": " separators, non-ASCII kept, figures that are not finite written as NaN,
// Infinity or -Infinity (and read back), no line break at the end.
//
// Every change reads, changes and rewrites the whole file (atomically). Changes to one ledger are
// serialised in this process by a lock of the file, so the window and the autopilot thread never
// lose each other's versions or scores. A file that exists but cannot be read reads as an empty
// ledger, and is moved aside ("<name>.unreadable-<stamp>") before a change writes the file again.
// Reading keeps the versions parsed from a file's exact bytes, so a ledger read at every redraw is
// parsed again only after its bytes changed.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/support/json_fwd.h"

namespace orrery::ai::assistant {

// One draft version. `成绩` is null while the version has not been backtested.
struct 草稿版本 {
    std::string draft_id;  // 10 lower-case hexadecimal characters
    std::string code;
    std::string 来源;      // "原版", "ai", "manual", "迭代"
    std::string 摘要;
    std::string created_at;  // local "%Y-%m-%d %H:%M:%S"
    Json 成绩 = nullptr;
    std::string 上树名;

    bool 有成绩() const;
    // The seven fields in this order: draft_id, code, 来源, 摘要, created_at, 成绩, 上树名.
    Json to_dict() const;
};

// PROJECT_DIR/config/strategy_drafts.
std::filesystem::path 草稿目录();
// The ledger file of a strategy id (the name rule above).
std::filesystem::path 账路径(std::string_view strategy_id);

// The one-line document text of a list of versions.
std::string 版本账文本(const std::vector<草稿版本>& versions);
// The versions of a parsed document: entries that are not objects or lack draft_id are skipped;
// a document that is not an object, or whose "versions" is not a list, gives none.
std::vector<草稿版本> 解析版本账(Json document);

// The versions in ledger order (oldest first); none for a missing or unreadable file. Never fails.
std::vector<草稿版本> 读版本账(std::string_view strategy_id);
// The same as a shared snapshot that is not copied: for readers that redraw from the ledger often.
std::shared_ptr<const std::vector<草稿版本>> 读版本账快照(std::string_view strategy_id);

// Appends a new version (fresh draft_id, summary cut to 120 characters, the local time, no score)
// and returns it. Errors of writing reach the caller; the file then keeps its previous content.
草稿版本 存新版本(std::string_view strategy_id, std::string_view code, std::string_view 来源, std::string_view 摘要);
// Every version with that id gets the code, the summary (only when not empty, cut to 120
// characters) and loses its score.
void 改代码(std::string_view strategy_id, std::string_view draft_id, std::string_view code, std::string_view 摘要 = {});
// Every version with that id gets the score (any JSON value, stored as given).
void 记成绩(std::string_view strategy_id, std::string_view draft_id, const Json& 成绩);
// Every version with that id is marked promoted to the child strategy `子策略名`.
void 记上树(std::string_view strategy_id, std::string_view draft_id, std::string_view 子策略名);
// Removes every version with that id.
void 删草稿(std::string_view strategy_id, std::string_view draft_id);

}  // namespace orrery::ai::assistant
