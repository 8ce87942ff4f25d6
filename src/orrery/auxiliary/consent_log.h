#pragma once
// The user agreement and the consent log: an append-only JSON array in the runtime folder
// ("consents.json") with one row per consent the user gives (kind, agreement version, local time,
// program version, note). Every lookup and recording reads the file afresh; a recording rewrites the
// whole array through "consents.json.tmp" and a rename, so a reader sees the old log or the new one.
#include <filesystem>
#include <string>
#include <string_view>

#include "orrery/support/json_fwd.h"

namespace orrery::auxiliary {

// The agreement version the consents apply to; a new version asks every user again.
inline constexpr std::string_view AGREEMENT_VERSION = "v1.0-draft-20260803";
// The kinds of consent the program records.
inline constexpr std::string_view CONSENT_USER_AGREEMENT = "user_agreement";
inline constexpr std::string_view CONSENT_AUTO_ORDER_RISK = "auto_order_risk";

// "v" followed by the program version, as recorded in every row.
std::string CONSENT_APP_VERSION();
// The runtime folder's "consents.json", and its temporary sibling "consents.json.tmp".
std::filesystem::path CONSENTS_PATH();
std::filesystem::path consents_temp_path();
// The agreement and risk disclosure, 30 lines each ended by a line break.
const std::string& AGREEMENT_TEXT();

// The log's entries, oldest first; an empty array when the file is missing, unreadable, not UTF-8,
// not JSON or not an array.
Json load_consents();
// Whether the log holds an object row whose "kind" and "version" are exactly these strings.
bool has_consent(std::string_view kind, std::string_view version);
// Appends one row (kind, version, agreed_at, app_version, note) and rewrites the log. A log that
// exists but cannot be read as an array is first moved aside ("consents.json.unreadable-<stamp>"),
// never overwritten. File-system failures raise support::FileError and leave the log as it was.
void record_consent(std::string_view kind, std::string_view version, std::string_view note = {});

// The file text of a list of entries: two-space indented JSON, non-ASCII kept, no final newline.
std::string consent_log_text(const Json& entries);

}  // namespace orrery::auxiliary
