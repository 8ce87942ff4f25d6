#pragma once
// Text conversions that reproduce Python 3 exactly: repr/str of floats, the "%" and format-spec
// number formats, round(), int()/float() parsing of text and truthiness. Results are UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orrery::support {

// repr(x): shortest round-trip digits, "1.0", "1e-05", "1e+16", "inf", "-inf", "nan", "-0.0".
std::string py_repr(double x);
// str(x): the same text as repr(x) in Python 3.
std::string py_str(double x);

// "%.Nf" % x (and f"{x:.Nf}"), or "%+.Nf" with force_sign; correctly rounded, "-0.00" kept.
std::string py_format_fixed(double x, int decimals, bool force_sign = false);
// "%.Ng" % x (and f"{x:.Ng}"): N significant digits (0 counts as 1), trailing zeros dropped.
std::string py_format_general(double x, int precision = 6);
// f"{x:,.Nf}", or f"{x:+,.Nf}" with force_sign: fixed decimals with thousands commas.
std::string py_format_grouped(double x, int decimals, bool force_sign = false);
// f"{n:,}", or f"{n:+,}" with force_sign: an integer with thousands commas.
std::string py_format_grouped_int(int64_t n, bool force_sign = false);
// f"{x:.N%}", or f"{x:+.N%}" with force_sign: x * 100 in fixed decimals followed by "%".
std::string py_format_percent(double x, int decimals, bool force_sign = false);

// round(x, ndigits) on a float: the exact binary value rounded half-even at 10**-ndigits. NaN and
// infinities come back unchanged; where Python raises OverflowError the result is +-inf.
double py_round(double x, int ndigits = 0);

// int(text): optional sign, decimal digits with single underscores between them, surrounding
// whitespace (Unicode too); full-width digits count. nullopt where Python raises ValueError, and
// for values outside int64.
std::optional<int64_t> py_int(std::string_view text);
// float(text): decimal literals (underscores between digits), "inf"/"infinity"/"nan" in any case,
// with sign and surrounding whitespace; nullopt where Python raises ValueError.
std::optional<double> py_float(std::string_view text);

// bool(x) of a number: nonzero, NaN included, is true.
constexpr bool py_truthy(double x) { return x != 0.0; }
// bool(text): a non-empty text is true.
constexpr bool py_truthy_text(std::string_view text) { return !text.empty(); }
// str(value) of a value read from JSON: a text as it stands, null "None", true/false "True"/"False",
// numbers as Python prints them; lists and objects as compact JSON with non-ASCII kept.
std::string py_str_json(const nlohmann::ordered_json& value);
// bool(value) of a JSON value: null, false, 0, 0.0, "", [] and {} are false, all else true.
bool py_truthy_json(const nlohmann::ordered_json& value);

}  // namespace orrery::support
