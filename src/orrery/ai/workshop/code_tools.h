#pragma once
// Code tools between the AI's chat replies and the strategy sandbox: the strategy code block of a
// reply, the entry function renamed to `strategy`, and the source text of a built-in strategy (its
// Python twin) as the workshop's first version of it. Pure functions; any thread.
#include <string>
#include <string_view>

namespace orrery::ai::workshop {

// The last fenced block ("```" optionally followed by "python", white space, a line break, up to the
// next "```") that holds a function whose first parameter is `df` or the text "Trade(", else the
// last block; stripped. The empty text when the reply has no fenced block.
std::string extract_python_block(std::string_view text);

// The code with its entry function named `strategy`: unchanged when a top-level `def strategy(`
// exists; otherwise the first top-level function taking `df` first whose name contains "strategy"
// (any case), else the last such function, is renamed by whole word all over the text.
std::string normalize_strategy_entry_name(std::string_view code);

// The built-in strategy of a base id exported from its Python twin as a runnable strategy file; empty for an id without one;
// "# 无法读取源码：…" when the text cannot be had. Never raises.
std::string builtin_source(std::string_view base_id);

}  // namespace orrery::ai::workshop
