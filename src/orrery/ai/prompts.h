#pragma once
// The fixed system prompt of the strategy chat: the model as the terminal's futures-strategy
// engineer, its scope, the strategy code convention, the one refusal sentence and the answer style.
#include <string_view>

namespace orrery::ai {

extern const std::string_view STRATEGY_SYSTEM_PROMPT;

}  // namespace orrery::ai
