#pragma once
// Small readers and the file layout shared by the AI layer's JSON files and records.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "orrery/support/json_fwd.h"
#include "orrery/support/pyjson.h"

namespace orrery::ai::core {

// The layout of the AI files: indent 2, non-ASCII characters kept.
support::DumpOptions file_json_format();

// Python's int() of a value: integers as they are, finite floats cut toward zero, true and false
// 1 and 0, texts holding a signed whole decimal number; nothing for anything else.
std::optional<int64_t> python_int(const Json& value);

// A stored count of a record read as an integer: missing, or anything int() refuses, is 0.
int64_t stored_count(const Json& record, std::string_view key);

// Writes a store's whole document atomically in that layout. A file found unreadable is moved
// aside first ("<name>.unreadable-<stamp>"), once: `unreadable` is cleared after the move. A failed
// write is only logged, with `label` and `kept` saying what stays in memory; the next write tries
// again.
void write_store_document(const std::filesystem::path& path, const Json& document, bool& unreadable,
                          std::string_view label, std::string_view kept);

}  // namespace orrery::ai::core
