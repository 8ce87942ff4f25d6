#pragma once
// The workshop's operations over compiler and library together, without any widget: the preview
// run with the recording of its backtest as a library item's last run, and storing a combo in the
// library as a formal strategy such that the library and the strategy files always agree.
//
// Everything runs synchronously on the caller's thread (the workshop panel's user-interface thread;
// the backtest itself belongs to the host window).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery/support/json_fwd.h"
#include "orrery/workshop/compiler.h"
#include "orrery/workshop/library.h"

namespace orrery::workshop {

// The prefix of the display name a preview is backtested under ("工坊·" + the combo's name).
inline constexpr std::string_view PREVIEW_NAME_PREFIX = "工坊·";

struct PreviewStart {
    std::string instance_id;   // PREVIEW_INSTANCE_ID
    std::string display_name;  // "工坊·" + the combo's name, or its automatic name when it has none
};

// The preview loop: every run writes the one preview strategy; a later backtest of it is recorded
// as the last run of the library item the preview came from.
class PreviewRuns {
public:
    // Checks the combo (ComboError with the problems joined by "；"), compiles it into the preview
    // strategy (ComboError with the compiler's refusal) and then, only then, remembers `item_id` as
    // the item the preview holds (none for a combo linked to no item). A refused run changes nothing.
    PreviewStart run(const Json& combo, const std::optional<std::string>& item_id);
    // A run of a library item: the item with its `name` (empty when it has none), attributed to its
    // `id` (none when missing or empty).
    PreviewStart run_item(const Json& item);

    // Called after every backtest the host accepts, of any strategy: a backtest of the preview
    // strategy is recorded as the last run of the pending item. Returns whether it was recorded.
    // The pending item stays until the next successful run.
    bool backtest_finished(ComboLibrary& library, std::string_view strategy_id, std::string_view symbol,
                           std::string_view period, double return_rate);

    const std::optional<std::string>& pending_item_id() const { return pending_item_id_; }

private:
    std::optional<std::string> pending_item_id_;
};

// What storing a combo did.
struct StoreOutcome {
    bool stored = false;                     // the library now holds `item`
    Json item;                               // the item as stored; the given item when nothing was stored
    std::optional<std::string> instance_id;  // the formal strategy written ("custom_code@" + id): register it
    std::string refusal;                     // the compiler's refusal; empty when the formal strategy was written
    std::string message;                     // one line for the user saying what happened
};

// Stores a combo (a library item without `id` to add it, or with a stored item's `id` to replace
// that item) and makes it the formal strategy "custom_code@" + its id:
// - compiled: the strategy file is written and the item stored; should storing the item fail, the
//   file is put back as it was and the error passes on. message: "已存入策略库并进入策略树·策略工坊：「name」".
// - a new item that does not compile: stored in the library only, no strategy file.
//   message: "已存入已有策略库：「name」".
// - a replacement that does not compile: nothing is changed, so the stored item and the strategy
//   made from it earlier keep matching. message: "组合没能生成策略，策略库和策略树都没有改动：" + refusal.
// LibraryError for a system template's id (nothing written); file errors pass on.
StoreOutcome store_combo(ComboLibrary& library, const Json& item);

// A formal strategy made from a library item.
struct FormalStrategy {
    std::string instance_id;  // "custom_code@" + the item's id
    std::string name;         // the item's name, or its id when it has none
};

struct FormalPass {
    std::vector<FormalStrategy> written;                       // in library order
    std::vector<std::pair<std::string, std::string>> skipped;  // (item id, why), each also logged
};

// The start-up pass: every user item of the library (not the templates) is compiled again into its
// formal strategy, rewriting its file, so the strategy tree can register each written one. An item
// that fails for any reason is skipped with a warning in the log; the others go on.
FormalPass write_user_strategies(const ComboLibrary& library);

}  // namespace orrery::workshop
