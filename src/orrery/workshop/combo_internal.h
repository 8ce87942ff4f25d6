#pragma once
// Readers of a combo record's fields shared by the checks and the code generator.
#include <optional>
#include <string>
#include <string_view>

#include "orrery/support/json_fwd.h"

namespace orrery::workshop::combo_internal {

// ComboShapeError unless the combo is an object.
void require_combo_object(const Json& combo);
// The direction text; nothing when missing or not a string; ComboShapeError for a list or object.
std::optional<std::string> direction_of(const Json& combo);
// The entry mode as text, "and" when missing.
std::string entry_mode_of(const Json& combo);
// The module entries (an empty list when missing); ComboShapeError unless a list of objects.
const Json& modules_of(const Json& combo);
// A module entry's id as text ("None" when missing).
std::string module_id_of(const Json& entry);
// "全部满足" for "and", "任一满足" for any other mode.
std::string_view mode_name(std::string_view mode);

}  // namespace orrery::workshop::combo_internal
