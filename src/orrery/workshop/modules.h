#pragma once
// The workshop's module registry: the 36 composable strategy modules (15 entry conditions, 7
// filters, 14 exits) from which the strategy workshop builds strategies without code, and the
// functions every reader uses on them: selecting modules, normalising a combo's raw parameter
// values, filling the modules' code and text templates, short labels and chart lines.
//
// A module carries a Chinese name, a short label template, numeric parameters with bounds, and
// templates of bar-formula source (the runtime every generated strategy file carries, see
// backtest/wh_runtime.h): preparation lines, a long-side and a short-side condition and, for exits,
// one close rule per side with its plain-language reason. A template names parameters as "{key}".
//
// Everything is built once, on first use, and never changes afterwards: the tables are read from
// any thread without locks, and the functions are pure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::workshop {

// ---- records -----------------------------------------------------------------------------------

enum class ModuleCategory { entry, filter, exit };

// "entry", "filter", "exit".
std::string_view category_key(ModuleCategory cat);
// The category of such a key; nothing for any other text.
std::optional<ModuleCategory> category_from_key(std::string_view key);

// One parameter of a module.
struct ModuleParamSpec {
    std::string key;       // placeholder name in the templates and key in a combo's `params`
    std::string label;     // caption of the parameter box
    double default_value;  // used when a combo gives none or one that is not a number
    double min;            // inclusive bounds; values are clamped into them
    double max;
    double step = 1;       // increment of the parameter box
    int decimals = 0;      // 0: whole numbers written without a decimal point; n > 0: n decimals
};

// The close rule of an exit for one side: instruction ("SP" closes a long, "BP" a short), condition
// template (a series expression or a text beginning "lambda i, st: "), reason template.
struct ExitRuleTemplate {
    std::string instruction;
    std::string condition;
    std::string reason;
};

// One module. Optional fields are absent where the module has none.
struct WorkshopModule {
    std::string id;  // begins with its category key and "_"
    ModuleCategory cat;
    std::string name;               // plain-language name
    std::optional<int> priority;    // exits only: 1 stop-loss ... 7 reverse signal
    std::string abbr;               // short label template
    bool minute_only = false;       // works on intraday bars only
    std::vector<ModuleParamSpec> params;
    std::vector<std::string> prep;  // preparation-line templates
    std::optional<std::string> long_condition;   // entries and filters
    std::optional<std::string> short_condition;
    std::optional<std::string> frag_long;        // entries: plain-language fragments of the reasons
    std::optional<std::string> frag_short;
    std::optional<ExitRuleTemplate> exit_long;   // exits except the reverse-signal one
    std::optional<ExitRuleTemplate> exit_short;
    std::optional<std::string> special;          // "reverse" on the reverse-signal exit

    // The priority the exit order sorts by: 9 when the module has none.
    int sort_priority() const { return priority.value_or(9); }
    bool is_reverse() const { return special && *special == "reverse"; }
    const ModuleParamSpec* param(std::string_view key) const;
};

// One chart line a module contributes: a kind ("channel", "ma", "boll") and the keys of the
// parameters giving its period and, for "boll", its band multiplier.
struct ChartContribution {
    std::string kind;
    std::string period_key;
    std::optional<std::string> k_key;
};

// A chart line with the current parameter values, as generated strategy files declare them in
// CHART_INDICATORS.
struct ChartSpec {
    std::string kind;
    int64_t period = 0;
    std::optional<double> k;  // "boll" only

    // {"kind", "period"[, "k"]}.
    Json to_json() const;
    // Python's printed form of the record, a literal: {'kind': 'boll', 'period': 20, 'k': 2.0}.
    std::string python_literal() const;
    friend bool operator==(const ChartSpec&, const ChartSpec&) = default;
};

// ---- the tables --------------------------------------------------------------------------------

// The 36 modules in catalogue order.
const std::vector<WorkshopModule>& MODULES();
// The module of an id (MODULE_INDEX); nullptr for an id the registry does not hold.
const WorkshopModule* find_module(std::string_view id);

// Display groups of a category: (group caption, module ids in display order).
using ModuleGroup = std::pair<std::string, std::vector<std::string>>;
const std::vector<ModuleGroup>& MODULE_GROUPS(ModuleCategory cat);

// The chart contributions of a module id, in order; empty for a module that draws nothing.
const std::vector<ChartContribution>& MODULE_CHART_SPECS(std::string_view module_id);

// The trading directions (value, caption) in display order: both 双向反手, long 只做多, short 只做空.
inline constexpr std::pair<std::string_view, std::string_view> DIRECTIONS[] = {
    {"both", "双向反手"}, {"long", "只做多"}, {"short", "只做空"}};
// The caption of a direction value; nothing for any other text.
std::optional<std::string_view> direction_caption(std::string_view direction);

inline constexpr std::string_view EXIT_PRIORITY_NOTE = "先碰先出：止损 > 保本 > 跟踪 > 目标 > 时间 > 破位 > 反向";

// ---- parameters and templates ------------------------------------------------------------------

// A template names a placeholder the module does not declare, holds an empty or numeric
// placeholder, or the parameters lack a declared key. Message: which template and which name.
class TemplateError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// A parameter value that has no text in generated code (not a finite number).
class ParamValueError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// Raw parameters of one module entry that are not a key/value table (a combo record of the wrong
// shape, as a hand-edited library file may hold).
class ParamShapeError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// Normalised parameters: exactly the module's keys, in the module's order, each a finite number
// within its bounds; whole for parameters without decimals.
class NormalizedParams {
public:
    NormalizedParams() = default;
    explicit NormalizedParams(std::vector<std::pair<std::string, double>> values) : values_(std::move(values)) {}

    const std::vector<std::pair<std::string, double>>& values() const { return values_; }
    // The value of a key; nothing when absent.
    std::optional<double> find(std::string_view key) const;
    // The value of a key; TemplateError when absent.
    double at(std::string_view key) const;
    bool empty() const { return values_.empty(); }
    // {key: value, ...} in order.
    Json to_json() const;
    friend bool operator==(const NormalizedParams&, const NormalizedParams&) = default;

private:
    std::vector<std::pair<std::string, double>> values_;
};

// The modules of a category in MODULES order.
std::vector<const WorkshopModule*> modules_by_cat(ModuleCategory cat);
// The display groups of a category with their module records; ids the registry lacks are skipped,
// a group left empty is kept.
std::vector<std::pair<std::string, std::vector<const WorkshopModule*>>> grouped_modules(ModuleCategory cat);

// A parameter value as code text: a parameter without decimals within 1e-09 of a whole number as
// that number without a decimal point ("20", "0" for -0.0); otherwise fixed-point with the
// parameter's decimals, at least one ("2.0", "2.5"). ParamValueError for NaN and infinities.
std::string format_param_value(double value, const ModuleParamSpec& def);

// Normalises a combo's raw `params` for a module: for each declared parameter in order, the raw
// value under its key (the default when `raw` is null or empty or lacks the key), converted to a
// number (numbers, true/false and numeric texts; anything else, NaN included, gives the default),
// clamped into [min, max] and, for parameters without decimals, rounded half to even. Undeclared
// keys are dropped; `raw` is never changed. ParamShapeError when `raw` is neither empty nor an
// object.
NormalizedParams normalized_params(const WorkshopModule& module, const Json& raw);

// The template with every "{key}" replaced by format_param_value of that parameter. TemplateError
// when `params` lacks a declared key or the template names an undeclared or empty/numeric
// placeholder; ParamValueError for a value that is not finite.
std::string render(std::string_view template_text, const WorkshopModule& module, const NormalizedParams& params);

// The module's short label: its `abbr` (its name when that is empty) rendered with the parameters;
// the name itself when rendering fails with a TemplateError.
std::string module_abbr(const WorkshopModule& module, const NormalizedParams& params);

// The chart lines of a module with these parameters, in table order: the period as a whole number
// (fraction dropped), the "boll" multiplier as a real. TemplateError when a named key is missing.
std::vector<ChartSpec> module_chart_specs(std::string_view module_id, const NormalizedParams& params);

// ---- what the workshop panel asks of the registry ------------------------------------------------

// True for a chart period of fewer than 1440 minutes ("1", "5", "15", "30", "1小时"); false for
// "1交易日", "1d", the empty text and anything else. Minute-only modules are usable only then.
bool is_minute_period(std::string_view period);

// Whether the module's name contains the keyword (case significant); an empty keyword matches.
bool module_matches(const WorkshopModule& module, std::string_view keyword);

}  // namespace orrery::workshop
