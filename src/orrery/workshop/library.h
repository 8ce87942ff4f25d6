#pragma once
// The combo library: the user's stored combos in one JSON file ("workshop_library.json" in the
// installation's config folder), with five built-in system templates merged into every listing.
//
// A library item is a combo record (compiler.h) plus its library fields, all at the top level of
// one JSON object: `id` ("ws-<yyyymmddHHMMSS>-<4 hex digits>" for stored items, "sys-..." for the
// templates), `source` ("user" or "system"), `name`, `category`, `tags` (list of texts), `note`,
// `created_at` and `updated_at` ("%Y-%m-%d %H:%M:%S", local time) and `last_run` ({"symbol",
// "period", "return_rate" as a fraction, "time"}). Any further key is stored and returned
// unchanged.
//
// The file: {"version": 1, "items": [stored items in order], "system_runs": {template id: last
// run}}, UTF-8, non-ASCII kept, indent 2; unknown top-level keys are kept. Every operation reads
// the file afresh, every change rewrites it whole, atomically. A file that cannot be read (not
// UTF-8, not JSON, not an object, `items` not a list) lists as the empty library; the first change
// after that first moves it aside ("<name>.unreadable-<stamp>", with a warning in the log), so the
// rewrite never destroys what it may still hold.
//
// Items handed out are independent copies. There is no lock: callers are user-interface windows
// on one thread; readers see the previous file or the new one, never a part.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"
#include "orrery/support/naive_time.h"

namespace orrery::workshop {

// A refused library operation, message in Chinese: a system template stored over or deleted, an
// item that does not exist.
class LibraryError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// PROJECT_DIR/config/workshop_library.json of the current installation.
std::filesystem::path LIBRARY_PATH();

// The five system templates (sys-turtle, sys-ma-trend, sys-dip-rebound, sys-volume-break,
// sys-boll-break) in their fixed order, and whether an id is one of theirs.
const std::vector<Json>& SYSTEM_TEMPLATES();
bool is_system_id(std::string_view item_id);

// What the library takes from its surroundings: the local time and a 16-bit random number for
// fresh ids. Tests pass fixed ones.
struct LibraryEnvironment {
    std::function<support::NaiveTime()> now;  // empty: the wall clock, local time
    std::function<std::uint16_t()> random16;  // empty: a random device
};

class ComboLibrary {
public:
    explicit ComboLibrary(std::filesystem::path file, LibraryEnvironment environment = {});
    // The library at LIBRARY_PATH() with the wall clock.
    static ComboLibrary standard();

    const std::filesystem::path& file() const { return file_; }

    // The five templates (each with `last_run` from `system_runs` when recorded), then every stored
    // item in file order (with `source` "user" when it has none). Stored entries that are not
    // objects are left out of the listing (and kept in the file).
    std::vector<Json> all_items() const;
    // The first listed item whose `id` equals item_id exactly.
    std::optional<Json> get_item(std::string_view item_id) const;
    // The first listed item whose trimmed `name` equals the trimmed name (templates first).
    std::optional<Json> find_by_name(std::string_view name) const;

    // Stores a copy of `item` and returns it as stored: an empty or missing `id` gets a fresh one
    // and `created_at` now; `source` becomes "user", `updated_at` now. A stored item with the same
    // id is replaced in place (its `created_at` kept when the new one has none; nothing else of it
    // survives); otherwise the item is appended (with `created_at` now when it has none).
    // LibraryError "系统模板不可覆盖，请先复制成我的再改" for a template id; nothing is written then.
    Json upsert_item(const Json& item);
    // Removes every stored item with that id; writes only when something was removed. LibraryError
    // "系统模板不可删除" for a template id.
    void delete_item(std::string_view item_id);
    // Stores a copy of any item (template or user item) as a new user item: fresh id, `name`
    // new_name or the source's name + "-副本", no `last_run`, category "系统模板" emptied. LibraryError
    // "条目不存在：<id>" when no item has the id.
    Json duplicate_item(std::string_view item_id, const std::optional<std::string>& new_name = std::nullopt);
    // Records {symbol, period, return_rate, time now} as the last run of a template (in
    // `system_runs`) or of the first stored item with that id. An id nobody has changes nothing.
    void update_last_run(std::string_view item_id, std::string_view symbol, std::string_view period,
                         double return_rate);
    // (category, count) over the user's items in order of first appearance; a missing, empty or
    // blank category counts as "未分类".
    std::vector<std::pair<std::string, int>> user_categories() const;
    // The distinct tags of all items, templates first, in order of first appearance.
    std::vector<std::string> all_tags() const;
    // A fresh id "ws-<yyyymmddHHMMSS>-<4 lower-case hex digits>", drawn again while it equals a
    // stored or template id.
    std::string new_item_id() const;

private:
    struct Raw;
    Raw load_raw() const;
    void save_raw(const Raw& raw) const;
    std::string now_text() const;
    std::string fresh_id(const Json& items) const;

    std::filesystem::path file_;
    LibraryEnvironment environment_;
};

}  // namespace orrery::workshop
