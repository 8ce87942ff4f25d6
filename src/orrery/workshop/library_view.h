#pragma once
// What the combo library window shows of the library, without any widget: which items a filter
// keeps and in what order, and the last-run line of an item's card.
#include <string>
#include <vector>

#include "orrery/support/json_fwd.h"

namespace orrery::workshop {

// The category side list's choice: every item, the user's items, the system templates, or the
// user's items of one category (`category`; a missing or empty category counts as "未分类").
enum class CategoryChoice { all, mine, system, category };

struct LibraryFilter {
    CategoryChoice choice = CategoryChoice::all;
    std::string category;           // for CategoryChoice::category
    std::vector<std::string> tags;  // an item must carry every one (exact text)
    std::string keyword;            // trimmed and lower-cased here; found in "name tags note"
};

// The items (as ComboLibrary::all_items lists them) that pass the filter, ordered by the time text
// of their last run, newest first; items that never ran keep their order after the others.
std::vector<Json> filter_library_items(std::vector<Json> items, const LibraryFilter& filter);

// "还没跑过", or "上次 <symbol> <period> <return as a signed percentage with one decimal>".
std::string last_run_label(const Json& item);

}  // namespace orrery::workshop
