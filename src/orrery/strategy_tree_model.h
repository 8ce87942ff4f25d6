#pragma once
// The user's strategy library, kept in "strategy-tree.json" in the runtime folder.
//
// A tree state is the file's top-level JSON object (insertion-ordered): `version`, `groups` (each a
// group {name, builtin, note, strategies[, note_updated]}, each strategy an entry {instance_id,
// base_id, name, builtin, hidden, note, parent_instance_id, iteration_note, created_at} with the
// optional note_updated, tags, entry_style, hold_period, hold_close_minutes and
// entry_direction_auto), the optional tag registry `known_tags`, the tree window's view keys and
// any other key, which is carried through unchanged.
//
// Every load reads the file afresh, repairs and completes what it finds and returns a new state the
// caller owns; the caller changes it in place and saves the whole of it. The model takes no lock,
// keeps no cache and runs in its caller's thread.
//
// Walks follow tree order: groups in the order of `groups`, entries in the order of each group's
// `strategies`. Where an instance id occurs more than once, the first entry in tree order is the
// one meant. Lookups return the state's own records, so callers change entries through them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orrery/strategies_catalog.h"
#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::strategy_tree_model {

// ---- Stored values ---------------------------------------------------------------------------------

// Null, false, 0, 0.0, "", [] and {}.
bool is_empty_like(const Json& value);
// The text of a stored value: empty-like values give the empty text, a text itself, an integer
// its decimal digits, a fraction Python's repr, true "True", a list or object its compact JSON.
std::string text_form(const Json& value);
// text_form with white space (Unicode, U+3000 and U+00A0 included) trimmed at both ends.
std::string trimmed_text(const Json& value);
// The member `key` of a record, or null when it is absent (or `record` is not an object).
const Json& stored_value(const Json& record, std::string_view key);
// text_form of the member `key`, the empty text when it is absent.
std::string field_text(const Json& record, std::string_view key);

// ---- The file ----------------------------------------------------------------------------------------

// RUNTIME_DIR/strategy-tree.json of the current process state.
std::filesystem::path TREE_STATE_PATH();

// What a load found at TREE_STATE_PATH.
enum class TreeFileStatus {
    loaded,      // a valid tree, repaired and completed
    missing,     // no file: the default tree was returned
    unreadable,  // a file that cannot be read, decoded or parsed, or is not a tree: the default tree
};

// Raised by the stand-alone tag setters when the tree file exists but cannot be read: they refuse
// to write a default tree over the user's file.
class UnreadableTreeError : public Error {
public:
    explicit UnreadableTreeError(const std::filesystem::path& path);
};

// The catalogue's tree: {version: 1, groups: one built-in group per catalogue group}. No file.
Json default_tree_state();
// Reads, repairs and completes the file; the default tree for a missing or unreadable file. Never
// raises on bad content and never writes.
Json load_tree_state(TreeFileStatus* status = nullptr);
// Writes the whole state (indent 2, non-ASCII kept, keys in state order, no final newline) to a
// uniquely named sibling temporary file and renames it over the tree file, creating missing
// folders. A file already there that a load could not read is first renamed aside to
// "strategy-tree.json.unreadable-<stamp>" (with a warning in the log), so it is never overwritten.
// File-system failures raise support::FileError; the previous file then stays intact.
void save_tree_state(const Json& state);

// The entry of a catalogue strategy: {instance_id, base_id, name, builtin: true, hidden: false,
// note, parent_instance_id, iteration_note, created_at: ""}.
Json builtin_entry(const strategies_catalog::CatalogChild& child);
// Rebuilds groups and entries of a state read from the file, sets version 1 and breaks parent
// cycles. Keys other than `groups` and `version` stay in place.
void normalize_state(Json& state);
// Appends the catalogue strategies that no entry carries as its instance id.
void sync_with_catalog(Json& state);

// ---- Lookups and lineage --------------------------------------------------------------------------------

// Every entry in tree order (entries that are not objects are passed over).
std::vector<Json*> iter_entries(Json& state);
std::vector<const Json*> iter_entries(const Json& state);

// Instance id to the first entry in tree order that carries it; `ids` in order of first appearance.
struct EntryIndex {
    std::vector<std::string> ids;
    std::unordered_map<std::string, const Json*> entries;
    const Json* find(const std::string& id) const;
};
EntryIndex entry_index(const Json& state);

// The entry's parent_instance_id as text (empty-like: the empty text), untrimmed.
std::string parent_of(const Json& entry);

// Cuts each parent cycle once, at the first entry of the cycle a walk reaches; returns the count.
int break_parent_cycles(Json& state);
std::unordered_set<std::string> all_instance_ids(const Json& state);
// base_id + "@c" + the smallest counter from 1 not yet used as an instance id (nothing reserved).
std::string new_instance_id(const Json& state, std::string_view base_id);
// Tells whether an id still owns something outside the tree file (code file, parameters, runs).
using IdInUse = std::function<bool(const std::string&)>;
// As above, also passing over every id in `taken` and every id for which `in_use` answers true, so
// that a new strategy never inherits what a deleted one left behind.
std::string new_instance_id(const Json& state, std::string_view base_id, const IdInUse& in_use,
                            const std::unordered_set<std::string>& taken = {});

Json* find_group(Json& state, std::string_view name);
const Json* find_group(const Json& state, std::string_view name);

template <class J>
struct BasicStrategyRef {
    J* group;
    J* entry;
};
using StrategyRef = BasicStrategyRef<Json>;
using ConstStrategyRef = BasicStrategyRef<const Json>;
// The group and entry of the first entry whose instance_id equals `instance_id` exactly.
std::optional<StrategyRef> find_strategy(Json& state, std::string_view instance_id);
std::optional<ConstStrategyRef> find_strategy(const Json& state, std::string_view instance_id);

// `wanted` when no group bears that name, else the first free "wanted(2)", "wanted(3)", ...
std::string unique_group_name(const Json& state, std::string_view wanted);

// Entries whose parent id equals `instance_id`, in tree order.
std::vector<Json*> children_of(Json& state, std::string_view instance_id);
std::vector<const Json*> children_of(const Json& state, std::string_view instance_id);
// Every descendant, depth-first pre-order, each id once, never the entry of `instance_id` itself.
std::vector<Json*> descendants_of(Json& state, std::string_view instance_id);
std::vector<const Json*> descendants_of(const Json& state, std::string_view instance_id);
// Names from the top ancestor down to the entry; empty when no entry has the id.
std::vector<std::string> lineage_names(const Json& state, std::string_view instance_id);
// Clears every parent link that names no entry; returns how many were cleared.
int lift_orphans(Json& state);
// The record of a child forked from `parent_entry` (base "custom_code", created now). Not inserted.
Json new_child_entry(const Json& state, const Json& parent_entry, std::string_view new_name,
                     std::string_view iteration_note);

// Moves a strategy's code file and its save backup (the same name plus ".bak") into the sub-folder
// "trash" beside the code file, created when needed. A name already in the trash gets the local
// time "YYYYmmdd-HHMMSS" before its last suffix, then "-1", "-2", ... until free: nothing there is
// ever overwritten. A file that does not exist is skipped; returns how many files were moved. A
// failure on the code file leaves its backup too; failures are logged, never raised.
int move_code_to_trash(const std::filesystem::path& code_path);

// ---- Tags ---------------------------------------------------------------------------------------------
// Tags are trimmed texts compared exactly; none of these reads or writes the file.

// Puts the tag on the entry or takes it off; true when the entry carries it afterwards. Putting a
// tag on registers it.
bool toggle_entry_tag(Json& state, std::string_view instance_id, std::string_view tag);
// Registered tags in registration order, then tags only carried by entries, each once.
std::vector<std::string> all_tags(const Json& state);
// Appends the tag to `known_tags` when it is not there.
void register_tag(Json& state, std::string_view tag);
// Renames on every entry and in the registry (merging with an existing tag); returns how many
// entries carried `old_tag`.
int rename_tag(Json& state, std::string_view old_tag, std::string_view new_tag);
// Takes the tag off every entry and out of the registry; returns how many entries carried it.
int delete_tag(Json& state, std::string_view tag);

}  // namespace orrery::strategy_tree_model
