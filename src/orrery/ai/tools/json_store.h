#pragma once
// The research tools' JSON files (attempt ledger, knowledge base, factor library): read afresh on
// every call, written whole and atomically (UTF-8, non-ASCII kept, indent 2). A file that exists but
// cannot be read or used is moved aside ("<name>.unreadable-<stamp>") before a write replaces it,
// and writes to one file are serialised by a lock of that file.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orrery/support/json_fwd.h"

namespace orrery::ai::tools {

struct StoredDocument {
    Json value;               // the parsed document; null when missing or unreadable
    bool unreadable = false;  // the file exists but could not be read or parsed
};

// Reads and parses the file (UTF-8, a byte-order mark refused). Never raises.
StoredDocument read_document(const std::filesystem::path& path, std::string_view label);
// Writes the document; an unreadable file is kept aside first. FileError when that or the write
// fails (the file then keeps its previous content).
void write_document(const std::filesystem::path& path, const Json& document, bool unreadable, std::string_view label);
// The lock of one file, shared by every writer in this process.
std::mutex& file_lock(const std::filesystem::path& path);
// The local time "%Y-%m-%d %H:%M" of records.
std::string local_minute_text();

}  // namespace orrery::ai::tools
