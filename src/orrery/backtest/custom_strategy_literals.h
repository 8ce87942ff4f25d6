#pragma once
// What a strategy file declares as plain literals at its top level (PARAMS, PARAM_HINTS,
// CHART_INDICATORS, CHART_TAXONOMY), read without running any of the file's code: the file is
// parsed by the embedded interpreter and only the value of one assignment is evaluated, under the
// interpreter's literal-only rule (ast.literal_eval).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::backtest {

// A value of Python's literal syntax.
struct PyLiteral {
    enum class Kind { none, boolean, integer, real, complex, text, bytes, ellipsis, list, tuple, set, dict };

    Kind kind = Kind::none;
    bool boolean = false;
    int64_t integer = 0;           // an integer within 64 bits
    double real = 0.0;             // a real, or the real part of a complex number
    double imag = 0.0;
    std::string text;              // a text (UTF-8), the bytes of a byte string, or the decimal
                                   // digits of an integer beyond 64 bits (`integer` is then 0)
    std::vector<PyLiteral> items;  // elements of a list, tuple or set; the keys of a dict
    std::vector<PyLiteral> values; // the values of a dict, one per key

    bool is_number() const { return kind == Kind::integer || kind == Kind::real; }
    // An integer or real as a double (an integer beyond 64 bits rounded, infinite when too large).
    double number() const;
    // Python's repr() and str() of the value.
    std::string repr() const;
    std::string str() const;
    // Python's truth value.
    bool truthy() const;
    // The value under a key of a dict whose key's str() is `key`; nullptr when none or no dict.
    const PyLiteral* find(std::string_view key) const;
    // The value as an open record: a dict becomes an object of its text keys (other keys are left
    // out), lists, tuples and sets arrays; byte strings, complex numbers, the ellipsis and integers
    // beyond 64 bits their repr.
    Json to_json() const;

    static PyLiteral empty_list() { return PyLiteral{.kind = Kind::list}; }
    static PyLiteral empty_dict() { return PyLiteral{.kind = Kind::dict}; }
};

// A strategy file that is not UTF-8 text.
class StrategySourceError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// The value of the first top-level plain assignment to `name` in the source (chained assignments
// count, wherever the name stands in the chain, and a parenthesised name counts; annotated,
// augmented, unpacking, attribute and subscript targets and assignments nested in any block do
// not), evaluated under the literal rule. Absent when the source does not parse (anywhere), is
// larger than the code gate takes (not parsed at all), no such assignment exists or the first
// one's value is not a literal; later assignments are never read.
// Dictionaries keep the order in which each key is first written, with its last value.
std::optional<PyLiteral> parse_literal_declaration(std::string_view source, std::string_view name);

// The declarations of the strategy file of an instance, read anew on every call. Each gives its
// empty value (an empty list or dict) whenever the file is missing or unreadable, is not UTF-8,
// does not parse, lacks the declaration, holds a malformed literal or a value of another kind (a
// tuple is no list, a set no dict), and for an instance id that cannot name a strategy file.
PyLiteral custom_chart_indicators(std::string_view instance_id);  // CHART_INDICATORS, a list
PyLiteral custom_strategy_params(std::string_view instance_id);   // PARAMS, a dict
PyLiteral custom_param_hints(std::string_view instance_id);       // PARAM_HINTS, a dict

// Whether the strategy file of an instance is there but its declarations cannot be read at the
// moment: the file cannot be read, is not UTF-8 or does not parse (a syntax error while it is being
// edited). A missing file and an id that names no file are not unreadable: there is nothing to read.
bool custom_strategy_declarations_unreadable(std::string_view instance_id);

}  // namespace orrery::backtest
