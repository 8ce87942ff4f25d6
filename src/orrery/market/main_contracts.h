#pragma once
// The written forms of a futures product and their conversions:
// - the main continuous code, the upper-case product root followed by "9999" ("RB9999");
// - the market-data service's main-continuous quote symbol, "KQ.m@" + exchange + "." + root, the
//   root in its exchange's letter case;
// - a dated contract in any form a source delivers (bare, behind an exchange or quote prefix, any
//   letter case);
// - the canonical form of a dated contract: upper case on CZCE and CFFEX, lower case elsewhere.
// Realtime bar rows are keyed by the exact contract text, so one contract written in two letter
// cases would become two series; the canonical form keeps them one.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orrery::market {

// Main continuous code to quote symbol, one entry per liquid main series, ascending by code.
extern const std::array<std::pair<std::string_view, std::string_view>, 46> MAIN_QUOTE_SYMBOLS;

// The quote symbol of the product of `main_symbol` (a main code, a dated contract or a bare root,
// any case); the empty text for a product the table does not hold.
std::string main_quote_symbol(std::string_view main_symbol);

// The first letters-then-3-or-4-digits run of the value (after a quote prefix up to "@" and an
// exchange prefix up to the last "." are dropped), as lower-case letters plus digits ("cu2609");
// the empty text when there is none, or when `expected_root` is given and the contract's product
// root differs from it.
std::string normalize_contract_symbol(std::string_view value, std::string_view expected_root = {});

// `symbol` in its canonical letter case: the first candidate equal to it without regard to case,
// as the candidate writes it; else the exchange's case (exchange_case_contract). Candidates are
// trimmed; empty ones are skipped.
std::string canonical_contract_text(std::string_view symbol, std::span<const std::string> candidates = {});

// The trimmed text in upper case for CZCE and CFFEX products, lower case for every other.
std::string exchange_case_contract(std::string_view symbol);

}  // namespace orrery::market
