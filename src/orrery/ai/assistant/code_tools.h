#pragma once
// The workshop's code tools between the model's chat replies and the strategy sandbox: the code
// block of a reply, the entry function renamed to `strategy` (the name the sandbox runs), and the
// source text a built-in strategy starts from in the workshop. No state; callable from any thread.
#include <string>
#include <string_view>

namespace orrery::ai::assistant {

// The content of the reply's strategy block, trimmed: of the fenced blocks (``` or ```python
// followed by a line break), the last one holding "def <name>(df" or "Trade(", else the last
// block; the empty text when the reply has no fenced block. Text outside fences never counts.
std::string extract_python_block(std::string_view text);

// The code with its entry function named `strategy`: unchanged when a top-level `def strategy(`
// exists or no top-level function takes `df` first; otherwise the first such function whose name
// holds "strategy" (case-insensitive), else the last one, is renamed as a whole word everywhere.
std::string normalize_strategy_entry_name(std::string_view code);

// The source text a built-in strategy starts from: a self-contained strategy file whose entry is
// `strategy(df, ...)`. Empty for a base id without a built-in routine (custom_code, instance ids);
// "# 无法读取源码：<reason>" on one line when the text cannot be produced. Never throws.
std::string builtin_source(std::string_view base_id);

// The routine a base id's source comes from (vp_pullback_research shares volume_position_pullback);
// empty for an id without one.
std::string_view builtin_source_routine(std::string_view base_id);

}  // namespace orrery::ai::assistant
