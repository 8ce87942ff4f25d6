#pragma once
// The factor expression language: one-line bar formulas over O, H, L, C, V, declared parameters and
// the 32 bar-formula functions (REF, CROSS, MA, ...), with Python's operator precedence, checked
// against a whitelist of node kinds and evaluated over a BarFrame with the formula runtime's C++
// functions. Never a Python evaluator: nothing here runs Python.
//
// Values are doubles: a number that Python would let grow without bound becomes inf, so no
// expression hangs or fills memory; arithmetic on texts is an error. Failures of the evaluation
// (wrong argument counts, a number where a function needs a series, a truth test of a series, a
// division by zero between two numbers, missing columns) raise ExprEvalError in Chinese naming the
// function or operator; they are not ExprError, which the check and the constant rule raise.
// Every function is pure and may run on any thread.
#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/backtest/wh_runtime.h"
#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::frame {
class BarFrame;
}  // namespace orrery::frame

namespace orrery::ai::tools {

// The language's value error: the problems of the check joined by "；", or the constant rule.
class ExprError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// A failure while evaluating an expression that passed the check.
class ExprEvalError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// The 32 functions, in the table's order.
inline constexpr std::array<std::string_view, 32> ALLOWED_FUNCS = {
    "REF",  "CROSS", "CROSSDOWN", "HHV",  "LLV", "HV",  "LV",  "COUNT", "EVERY",  "BARSLAST", "BARSSINCE",
    "EXIST", "LAST", "VALUEWHEN", "SUMBARS", "FILTER", "SUM", "AVEDEV", "DMA",  "TRMA",  "SAR",      "MA",
    "EMA",  "SMA",   "STD",       "MAX",  "MIN", "ABS", "IFELSE", "WH_TR", "WH_POW", "WH_SQRT"};
inline constexpr std::array<std::string_view, 5> DATA_NAMES = {"O", "H", "L", "C", "V"};
// The node kinds an expression may contain.
inline constexpr std::array<std::string_view, 30> ALLOWED_NODES = {
    "Expression", "Name", "Load",  "Constant", "Call",   "BinOp", "UnaryOp", "Compare", "BoolOp", "Add",
    "Sub",        "Mult", "Div",   "FloorDiv", "Mod",    "Pow",   "BitAnd",  "BitOr",   "USub",   "UAdd",
    "Invert",     "Not",  "Lt",    "LtE",      "Gt",     "GtE",   "Eq",      "NotEq",   "And",    "Or"};

// What an evaluation gives: a series over the frame's rows, a plain array, or a single value.
struct ExprValue {
    enum class Kind { number, boolean, text, bytes, none, function, complex, ellipsis, series, array, other };
    Kind kind = Kind::none;
    double number = 0.0;      // number, boolean (1/0), complex (imaginary part)
    bool integral = false;    // number: written as an integer (literals, integer parameters)
    std::string text;         // text and bytes; the function's name for a function
    backtest::wh::Series series;
    backtest::wh::Array array;
    bool truth = false;       // array: holds truth values

    bool is_single() const { return kind != Kind::series && kind != Kind::array; }
};

// The problems of an expression (empty when it passes), free of duplicates, in code-point order.
// `params`: a map whose names are declared parameters (null or {}: none).
std::vector<std::string> check_syntax(std::string_view expr, const Json& params = Json());
// The value over the frame, whatever its kind; ExprError when the check finds problems.
ExprValue evaluate_raw(std::string_view expr, const frame::BarFrame& df, const Json& params = Json());
// The values of every part the evaluation of the expression computed (the expression itself and
// its sub-expressions), by canonical text; a part a short-circuit skipped is absent. Raises as
// evaluate_raw does. Equal to evaluate_raw of each part's text, computed once.
using ExprParts = std::map<std::string, std::shared_ptr<const ExprValue>, std::less<>>;
struct ExprEvaluation {
    std::shared_ptr<const ExprValue> value;  // the whole expression's, as evaluate_raw gives it
    ExprParts parts;
};
ExprEvaluation evaluate_parts(std::string_view expr, const frame::BarFrame& df, const Json& params = Json());
// The rule of evaluate for a value over `rows` rows: a series as it is, an array of that length as a
// series by position (ExprEvalError for another length), ExprError for a single value.
backtest::wh::Series as_series(const ExprValue& value, std::size_t rows);
// The value as a series over the frame's rows; ExprError also when it is a single value.
backtest::wh::Series evaluate(std::string_view expr, const frame::BarFrame& df, const Json& params = Json());
// The canonical texts of the expression and its parts, breadth-first, each once; empty when the
// text does not parse.
std::vector<std::string> subexpressions(std::string_view expr);
// One flag per element: missing false, any other non-zero value true.
std::vector<bool> as_signal(const backtest::wh::Series& series);

}  // namespace orrery::ai::tools
