#pragma once
// Export of built-in strategies as self-contained user strategy files.
//
// The exporter's source texts are the functions of the Python twins of the built-in strategies,
// shipped with the program (compiled in as a resource). An export takes the entry function of a
// built-in, renames it `strategy`, rewrites it into the form the strategy sandbox can run (type
// annotations removed; for the pullback-quality family the context record turned into a plain
// dict; for pullback_quality_score the runtime parameters frozen to their defaults) and prepends a
// header and every helper piece the entry reaches through the names it uses: the contract
// multiplier table frozen from the configuration with the function `真实乘数`, the runner's
// time-of-day constants, the frozen defaults and the helper functions.
//
// Nothing is written and nothing is cached: every export reads the configuration and the parameter
// tables as they stand. The texts are only parsed and printed (in the embedded interpreter), never
// executed.
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery/support/error.h"

namespace orrery::backtest {

// The built-ins that can be exported, in display order.
inline constexpr std::array<std::string_view, 10> BUILTIN_EXPORTABLE_IDS = {
    "turtle_breakout",          "turtle_close20_reversal", "candle_color_test",    "pullback_ma",
    "volume_position_pullback", "vp_pullback_standard",    "vp_pullback_strict",   "vp_pullback_ma20_exit",
    "deep_pullback_reconfirm",  "pullback_quality_score",
};

// A value that cannot be exported: an id outside BUILTIN_EXPORTABLE_IDS ("不支持导出的内置策略：<id>") or
// a source text that is not a plain function ("无法导出：<name> 不是普通函数").
class StrategyExportError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// A function the exporter needs has no source text among the shipped ones.
class StrategySourceMissingError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// The strategy file text exported from the built-in of `strategy_id`'s base id (the text before
// the first "@"): header lines, the needed pieces in registry order and the entry function named
// `strategy`, separated by two empty lines, ending with one newline. StrategyExportError for an id
// that cannot be exported; StrategySourceMissingError when a shipped text is missing; orrery::Error
// when the interpreter fails.
std::string export_builtin_strategy_source(std::string_view strategy_id);

// How one function text is exported.
struct FunctionExportOptions {
    std::string rename_to;                 // empty: keep the name
    bool rewrite_ctx = false;              // context attributes become dict subscripts
    bool fixate_quality_defaults = false;  // (df, progress_callback=None), parameters from the frozen defaults
};

// The shipped function `name` exported: dedented, parsed, rewritten as the options say, annotations
// removed, printed back by the interpreter's own printer (comments dropped, no trailing newline).
std::string export_function_source(std::string_view name, const FunctionExportOptions& options = {});
// The same for a function whose text is given: `source_text` must hold the definition of `name` as
// its first statement (StrategyExportError otherwise).
std::string export_function_text(std::string_view name, std::string_view source_text,
                                 const FunctionExportOptions& options = {});

// The export registry built afresh: 真实乘数, the six _SEC_ constants, PULLBACK_QUALITY_DEFAULTS, the
// five runner helpers and the eight pullback-quality helpers (context rewrite), in that order.
std::vector<std::pair<std::string, std::string>> builtin_export_registry();

// The multiplier piece: the configuration's multipliers sorted by root as CONTRACT_SPECS, and the
// function 真实乘数 that reads them.
std::string 真实乘数导出源();

// The plain names (name nodes of the syntax tree, in any role) of a source text.
std::set<std::string> referenced_names(std::string_view source_text);

// The shipped module text of the Python twins of the built-in strategies.
const std::string& builtin_strategy_twin_source();

}  // namespace orrery::backtest
