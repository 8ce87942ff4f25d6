#pragma once
// Strategy classification: the contract file "config/strategy_taxonomy.json" that enumerates the
// allowed codes of the six dimensions and their display texts, the check of a classification record
// against it, and the record's chips (short Chinese labels). This module is the only reader of the
// contract; nothing else keeps a copy of an enumeration.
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

}  // namespace orrery::backtest
