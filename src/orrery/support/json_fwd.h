#pragma once
// The program's open-record value type, declared without pulling in the whole JSON library.
// Include <nlohmann/json.hpp> where values are built or inspected.
#include <nlohmann/json_fwd.hpp>

namespace orrery {

// Insertion-ordered JSON value: objects keep their keys in the order they were first inserted.
using Json = nlohmann::ordered_json;

}  // namespace orrery
