#pragma once
// The result viewer's view-state file "backtest-result-viewer-state.json": the time range, search
// text, sort key, the checked strategies, symbols and periods and the checked runs, kept from one
// start of the program to the next.
//
// The file holds the seven keys range_value, search, sort_key, strategy_ids, symbols, periods and
// checked_run_ids, plus "seen_leaves": the strategies and symbols the filter trees listed when the
// file was written, so that one whose first run was saved later starts checked instead of hidden.
// Reading never fails: a missing or unreadable file, text that is not JSON, a top level that is not
// an object and fields of the wrong type all read as absent. Writing goes through a temporary file
// and a rename.
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace orrery::research {

inline constexpr const char* VIEWER_STATE_FILE = "backtest-result-viewer-state.json";

using TextSet = std::set<std::string>;

struct ResultViewState {
    // The range value to select: range_value, else the legacy range_years as "Ny", else "3y"; an
    // empty or zero value also gives "3y". The combo falls back to "3y" for a value it lacks.
    std::string range_value = "3y";
    std::string search;
    // Absent, null, empty or false: none (the window keeps its current key).
    std::optional<std::string> sort_key;
    // Absent (no such list in the file): none. Text entries only.
    std::optional<TextSet> strategy_ids;
    std::optional<TextSet> symbols;
    std::optional<TextSet> periods;
    TextSet checked_run_ids;
    std::optional<TextSet> seen_strategy_ids;
    std::optional<TextSet> seen_symbols;
};

ResultViewState read_view_state(const std::filesystem::path& path);

// What a write stores; every list is written sorted.
struct ResultViewRecord {
    std::optional<std::string> range_value;  // none: null
    std::string search;
    std::string sort_key;
    TextSet strategy_ids;
    TextSet symbols;
    TextSet periods;
    TextSet checked_run_ids;
    TextSet seen_strategy_ids;
    TextSet seen_symbols;
};

// The file's text: indent 2, non-ASCII kept, no line end after the closing brace.
std::string view_state_text(const ResultViewRecord& record);
// Writes the file (folders created); false when anything failed, leaving the old file in place.
bool write_view_state(const std::filesystem::path& path, const ResultViewRecord& record);
// The record as the reader would give it back.
ResultViewState state_of_record(const ResultViewRecord& record);

// Whether a filter leaf starts checked: every leaf when no list was stored; a leaf whose value the
// list holds; and a leaf the stored trees did not list yet (its first run came after the save).
bool leaf_starts_checked(const std::optional<TextSet>& checked, const std::optional<TextSet>& seen,
                         const std::string& value);

}  // namespace orrery::research
