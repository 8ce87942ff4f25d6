#pragma once
// Strategy ids, parameter definitions and the runtime parameter store.
//
// Strategy ids: an instance id is a base id, optionally followed by "@" and a suffix that tells
// instances of one implementation apart ("turtle_breakout@c1"). Runtime parameter values are kept
// per instance id; parameter definitions of built-in strategies per base id, so all instances of a
// built-in share one table while holding different values. Every user strategy has the base id
// `custom_code`; its definitions come from its own strategy file.
//
// Runtime parameters of one instance are a JSON object from parameter key to value; the store is a
// JSON object from instance id to such an object, kept in "strategy_runtime_params.local.json" in
// the installation's config folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::backtest {

inline constexpr std::string_view CUSTOM_CODE_BASE_ID = "custom_code";

// The part of the id before the first "@", the whole id when it holds none; "" for "". Nothing
// else is changed (no trimming, no case change). Pure.
std::string base_strategy_id(std::string_view strategy_id);

// ---- parameter definitions ---------------------------------------------------------------------

// A parameter value as a definition holds it: a truth value, an integer or a real.
using ParamValue = std::variant<bool, int64_t, double>;

// One tunable parameter of a strategy. `minimum`, `maximum` and `step` are absent for "bool";
// `decimals` is present only for "float". Group membership is asked for with parameter_group_name.
struct ParameterDefinition {
    std::string key;          // name under which the strategy reads the value
    std::string label;        // display name
    std::string type;         // "int", "float" or "bool"
    ParamValue default_value; // the record's `default`, of the kind `type` names
    std::optional<ParamValue> minimum;  // inclusive
    std::optional<ParamValue> maximum;  // inclusive
    std::optional<ParamValue> step;
    std::optional<int> decimals;
    std::string description;

    // The record as an open key/value object: key, label, type, default, minimum, maximum, step,
    // decimals, description, each present field in that order.
    Json to_json() const;

    friend bool operator==(const ParameterDefinition&, const ParameterDefinition&) = default;
};

// The definitions of a strategy instance in display order; an empty list when it has no tunable
// parameters. The caller owns the copies. A user strategy's list is built afresh on every call.
std::vector<ParameterDefinition> strategy_parameter_definitions(std::string_view strategy_id);

// The group under which a parameter is shown: for a built-in, the first group of its table that
// lists the key, else "参数"; for a user strategy, the group its hint names, else "高级参数".
std::string parameter_group_name(std::string_view strategy_id, std::string_view key);

// Definitions and group rule of a user strategy (base id custom_code), generated afresh on every
// call from its strategy file's PARAMS and PARAM_HINTS and the built-in hints of shared keys: every
// integer or real in PARAMS becomes a definition, hinted ranges widened to hold the default, listed
// by group (核心参数 first, keys without hint before 辅助 and 高级参数), file order within a group.
// A key without hint is shown under "高级参数".
std::vector<ParameterDefinition> custom_parameter_definitions(std::string_view strategy_id);
std::string custom_parameter_group_name(std::string_view strategy_id, std::string_view key);

// Whether the definitions of an instance cannot be read at the moment: a user strategy whose file is
// there but cannot be read or parsed (a syntax error while it is being edited). Built-ins always
// have readable definitions; a user strategy without a file has none to read.
bool parameter_definitions_unreadable(std::string_view strategy_id);

// ---- runtime parameters ------------------------------------------------------------------------

// A parameters value that is neither null, nor empty, nor an object.
class RuntimeParameterError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// Each definition's key with its default, in definition order; {} without definitions.
Json default_runtime_parameters(std::string_view strategy_id);

// The defaults with every given pair whose key is a defined key replaced by the given value,
// unchanged (no conversion, no clamping); other keys are ignored. `parameters` is null, empty or an
// object (RuntimeParameterError otherwise; any empty value such as [] counts as none).
Json merge_runtime_parameters(std::string_view strategy_id, const Json& parameters);

// The one cross-parameter rule of an edited parameter set (key -> value): the normal-position
// score line `normal_score` may not lie below the minimum entry score `min_score`. It applies only
// when the set holds both keys (numbers or truth values; equal values pass); a set that lacks
// either passes. The refusal text, or nothing when the set passes; the parameter dialog shows it
// under PARAMETER_SET_REFUSAL_TITLE.
inline constexpr std::string_view PARAMETER_SET_REFUSAL_TITLE = "参数不合理";
std::optional<std::string> parameter_set_refusal(const Json& values);

// The settings file: PROJECT_DIR/config/strategy_runtime_params.local.json, computed afresh when
// the process state epoch moves on.
std::filesystem::path PARAMETER_STORE_PATH();

// The stored values of every instance that has definitions, each merged with its defaults. A
// missing, unreadable, undecodable or invalid file, a byte-order mark and a top-level value that is
// not an object all give {} without a message.
Json load_runtime_parameter_store();

// Writes the store (instance id -> parameters) atomically, keeping only instances with definitions,
// each with its full merged set; indented JSON (2 blanks), non-ASCII kept. Instances whose
// definitions cannot be read at the moment (parameter_definitions_unreadable) keep their values as
// they are: the given ones, else those stored in the file, so that a strategy file saved with a
// syntax error never costs the user its stored values. An existing file that a load could not read
// is first renamed aside to "<name>.unreadable-<stamp>" with a warning in the log, so that a save
// never destroys it. Failures raise (support::FileError, RuntimeParameterError).
void save_runtime_parameter_store(const Json& store);

}  // namespace orrery::backtest
