#pragma once
// Compose and save strategy tools: workshop modules with parameters, a direction and an entry mode
// turned into a named strategy with its plain-language summary and source, through the workshop's
// own validator and compiler (so the same code gate), and saved as a user strategy file. No tree
// entry is made: listing a strategy in the strategy tree stays a human step.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::ai::tools {

// A combo with problems given to save_strategy ("组合有问题，不许存：…").
class ComboRefused : public orrery::Error {
public:
    using orrery::Error::Error;
};

// {"名字", "白话", "源码", "combo", "问题": []} on success; {"问题": [...]} for unknown module ids
// (one text naming them) or the workshop validator's problems. Errors of the compiler pass through.
Json compose_strategy(const Json& modules, std::string_view direction = "both", std::string_view entry_mode = "and",
                      std::string_view name = {});

// Saves the combo as "custom_code@<suffix>" and returns that id. Without a suffix: "ai_" and six
// digits of the combo's SHA-1, the same for the same combo in every run; when that file already
// holds another strategy, the next free number is taken, so no other strategy is ever replaced.
std::string save_strategy(const Json& combo, std::string_view instance_suffix = {});

}  // namespace orrery::ai::tools
