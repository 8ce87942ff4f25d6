#pragma once
// Strategy classification: the contract file "config/strategy_taxonomy.json" that enumerates the
// allowed codes of the six dimensions and their display texts, the check of a classification record
// against it, and the record's chips (short Chinese labels). This module is the only reader of the
// contract; nothing else keeps a copy of an enumeration.
//
// Also here, until the custom-strategy module provides them: the literal read of a top-level
// declaration of a strategy file (syntax only, nothing runs) and the path of a custom strategy's file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::backtest {

namespace taxonomy {

// The contract lacks a member the call needs (a dimension, a family's or bet's `subs`, `short` or
// `name`), or a member has the wrong form.
class ContractError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// config/strategy_taxonomy.json of the installation.
std::filesystem::path CONTRACT_PATH();

// The parsed contract, read on the first successful call and kept for the life of the process (a
// new installation root starts afresh). A missing or unreadable file raises support::FileError, text
// that is not JSON (a byte-order mark included) support::JsonError; nothing is kept after a failure.
std::shared_ptr<const Json> contract();

// Every fault of a classification record, in a fixed order: family (then its subcode), bet (then a
// non-empty bet_sub), period, then board, breadth, risk, param and verify when not empty. Texts such
// as "family 非法：''", "subcode 非法：None（family=trend）", "board 非法：'x'". Raises ContractError
// when a member it reads is missing.
std::vector<std::string> validate(const Json& tax);

// At most six chips: family[-subfamily], bet[-sub-bet], period, board-breadth, risk·param, verify;
// fields that are empty or not codes give none. Raises ContractError when a member it reads is missing.
std::vector<std::string> display_chips(const Json& tax);

}  // namespace taxonomy

// ---- literal declarations of strategy files (stand-in) ---------------------------------------------

// A value of Python's literal syntax, as the syntax tree of a strategy file holds it.
struct PyLiteral {
    enum class Kind { none, boolean, integer, real, complex, text, bytes, ellipsis, list, tuple, set, dict };

    Kind kind = Kind::none;
    bool boolean = false;
    int64_t integer = 0;
    double real = 0.0;             // a real, or the real part of a complex number
    double imag = 0.0;
    std::string text;              // a text (UTF-8) or the bytes of a byte string
    std::vector<PyLiteral> items;  // elements of a list, tuple or set; the keys of a dict
    std::vector<PyLiteral> values; // the values of a dict, one per key

    // Python's repr() and str() of the value.
    std::string repr() const;
    std::string str() const;
    // The value as an open record: a dict becomes an object of its text keys (other keys are left
    // out), lists, tuples and sets arrays; byte strings, complex numbers and the ellipsis their repr.
    Json to_json() const;
};

// A strategy file that is not UTF-8 text.
class StrategySourceError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// The value of the first top-level plain assignment to `name` in the source (chained assignments
// count, a parenthesised name counts; annotated, augmented, unpacking and nested assignments do
// not), evaluated under Python's literal rule (ast.literal_eval). Absent when the source does not
// parse, no such assignment exists or its value is not a literal; later assignments are never read.
//
// This reader parses the source itself: it recognises the tokens, the bracket and indentation
// structure and the statements it walks, but not every syntax error elsewhere in the file, and
// integers beyond 64 bits and "\N{...}" escapes make a value malformed.
std::optional<PyLiteral> parse_literal_declaration(std::string_view source, std::string_view name);

namespace taxonomy_standins {

// config/custom_strategies/<id with "@" as "__", "/" and "\" as "_">.py of the installation.
std::filesystem::path custom_strategy_path(std::string_view strategy_id);

}  // namespace taxonomy_standins

}  // namespace orrery::backtest
