#pragma once
// The workshop compiler: the combo record with its checks, summary and automatic name, and the
// code generator that turns a combo into a complete, self-contained user strategy file.
//
// A combo is a strategy composed of registry modules (modules.h): a JSON object
//   {"name": text, "direction": "both" | "long" | "short", "entry_mode": "and" | "or",
//    "modules": [{"id": module id, "params": {parameter key: number}}, ...]}
// ("entry_mode" defaults to "and", "modules" to empty; any other key, such as the fields of a combo
// library item, travels along untouched and is ignored here). Parameter values are never used as
// stored: every function first normalises them against the module (normalized_params), so a
// parameter value is never a problem.
//
// The read-only functions (validate_combo, combo_warnings, combo_summary, auto_name,
// combo_chart_indicators) are pure and thread-safe; they never change their argument. They report
// a combo with wrong values (unknown direction, unknown or repeated modules, no entry or no exit)
// through validate_combo's list, and refuse a record of the wrong shape (not an object, "modules"
// not a list, a module entry that is not an object, "params" that is not a key/value table, a
// direction that is a list or an object) with ComboShapeError.
//
// Generating and storing (for the workshop panel, the main window's start-up pass and the AI tools
// that compose strategies):
// - compile_combo: the strategy file's text; writes nothing;
// - write_preview: compiles and stores the text as the one preview instance PREVIEW_INSTANCE_ID;
// - write_formal: compiles and stores it as "custom_code@" + a suffix of the caller's (a library
//   item's id, or "ai_..." for the AI tools). Registering the strategy in the strategy tree is the
//   caller's work.
// The generated file carries its own copy of the bar-formula runtime (wh_stamp_source), a
// plain-language header in the six-cell form the brief cards read, CHART_INDICATORS and
// `strategy(df, progress_callback=None)`; it passes the code gate and runs in the strategy sandbox.
#include <string>
#include <string_view>
#include <vector>

#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"
#include "orrery/support/naive_time.h"
#include "orrery/workshop/modules.h"

namespace orrery::workshop {

inline constexpr std::string_view WORKSHOP_VERSION = "1.0";
// The fixed instance every preview run is stored under (file "custom_code___workshop_preview.py").
inline constexpr std::string_view PREVIEW_INSTANCE_ID = "custom_code@_workshop_preview";
// Formal instances are this prefix followed by the caller's suffix.
inline constexpr std::string_view FORMAL_INSTANCE_PREFIX = "custom_code@";

// A combo that cannot be compiled or stored, with a plain Chinese message meant for the user: the
// problems of validate_combo joined by "；", "生成代码未过沙盒校验：" and the code gate's findings, or
// an instance suffix that cannot name a file.
class ComboError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// A record that is not a combo record at all (see the file comment). Message in Chinese.
class ComboShapeError : public ComboError {
public:
    using ComboError::ComboError;
};

// ---- the combo record --------------------------------------------------------------------------

// A module of a combo with its normalised parameters.
struct UsedModule {
    const WorkshopModule* module = nullptr;
    NormalizedParams params;
};

// The modules of a combo by category: entries and filters in the combo's order, exits sorted by
// priority (9 when a module has none; equal priorities keep the combo's order). Unknown ids are
// skipped.
struct ComboSplit {
    std::vector<UsedModule> entries;
    std::vector<UsedModule> filters;
    std::vector<UsedModule> exits;
};

enum class Side { long_side, short_side };

// A new default combo "迷你海龟": both directions, mode "and", entry_break_high (N 20),
// exit_stop_atr (倍 2.0, P 26), exit_reverse_signal.
Json default_combo();

ComboSplit split_combo(const Json& combo);

// The hard problems in plain Chinese, in a fixed order; empty means compilable:
// "方向必须是 双向反手/只做多/只做空"; "进场组合方式必须是 全部满足(and) 或 任一满足(or)"; per module entry
// "未知模块：<id>" or "模块重复勾选：<name>"; "还没选进场条件（至少勾1个）";
// "还没选出场条件（至少勾1个；双向反手也请勾上“反向信号出场”）".
std::vector<std::string> validate_combo(const Json& combo);

// Non-blocking warnings: several stop-losses, several take-profits, a both-direction combo whose
// only exit is the reverse signal.
std::vector<std::string> combo_warnings(const Json& combo);

// The entry conditions in words: each entry's fragment of that side, joined by "+" for mode "and"
// and by " 或 " otherwise; empty without entries.
std::string entry_fragments(const std::vector<UsedModule>& entries, Side side, std::string_view mode);

// The one-line summary, parts joined by "；": "方向=<caption or ?>", "进场(<mode name>)=<wording>",
// "过滤=<labels joined by +>", "出场=<labels joined by />". The wording is the long side's, and the
// short side's for a short-only combo.
std::string combo_summary(const Json& combo);

// Entry labels joined by "+", then "·" and the exit labels (reverse signal left out) joined by "+";
// cut to 24 code points and "…" when longer than 25; "未命名组合" when empty.
std::string auto_name(const Json& combo);

// The chart lines the combo implies: entries, filters, exits in exit order, repeats dropped.
std::vector<ChartSpec> combo_chart_indicators(const Json& combo);

// ---- strategy files ----------------------------------------------------------------------------

// The text placed into a header line of a generated file: line breaks and every other control
// character (C0, DEL, C1, U+2028, U+2029) removed, bytes that are not UTF-8 replaced by U+FFFD, so
// no name can end the comment and inject code.
std::string header_text(std::string_view text);

// The complete strategy file of the combo, generated at `generated_at` (local time; the wall clock
// for the first form). ComboError (problems, code gate), ComboShapeError, or the runtime's error
// when its source block cannot be found. Writes nothing; never changes the combo.
std::string compile_combo(const Json& combo);
std::string compile_combo(const Json& combo, support::NaiveTime generated_at);

// Compiles the combo and stores the text as PREVIEW_INSTANCE_ID, replacing the previous preview;
// returns the instance id. Nothing is written when compiling fails; errors of the store (files)
// reach the caller.
std::string write_preview(const Json& combo);

// FORMAL_INSTANCE_PREFIX + suffix, after checking that the suffix can name a file: non-empty, only
// ASCII letters, digits, "_", "-" and ".", neither "." nor holding "..". ComboError otherwise.
std::string formal_instance_id(std::string_view instance_suffix);

// Compiles the combo and stores it as formal_instance_id(instance_suffix), replacing an earlier
// file of that instance; returns the instance id. Nothing is written when the suffix or the combo
// is refused.
std::string write_formal(std::string_view instance_suffix, const Json& combo);

// Stores an already compiled text under an instance id (the code gate runs again). For callers
// that compile first and store later, such as the library's store operation.
void store_strategy_text(std::string_view instance_id, std::string_view text);

}  // namespace orrery::workshop
