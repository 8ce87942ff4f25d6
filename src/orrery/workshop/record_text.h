#pragma once
// Values of open records (combos, library items) read as text, the way the stored files were
// written to be read: str() of the value as Python prints it (support::py_str_json).
#include <string>
#include <string_view>

#include "orrery/support/json_fwd.h"

namespace orrery::workshop {

// The text of `record[key]`, or `fallback` when the record is no object, lacks the key or holds an
// empty value there (null, "", 0, false, [] or {}).
std::string record_text_or(const Json& record, std::string_view key, std::string_view fallback);

}  // namespace orrery::workshop
