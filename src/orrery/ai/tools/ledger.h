#pragma once
// The attempt ledger "research-ledger.json": every research attempt, failed ones included, so the
// number of attempts behind a result is never forgotten; and the multiple-testing check over it
// (research::multiple_testing_warning, registered here as the tool of the same name).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orrery/research/multiple_testing.h"
#include "orrery/support/json_fwd.h"

namespace orrery::ai::tools {

std::filesystem::path LEDGER_PATH();  // RUNTIME_DIR/research-ledger.json

// Appends one attempt and returns it: "时间" (local "%Y-%m-%d %H:%M"), the texts unchanged, 收益率 and
// 最大回撤 rounded to 4 places, 笔数 an integer. Errors of writing reach the caller; the ledger file
// keeps its previous content.
Json record_attempt(std::string_view 策略, std::string_view 品种, std::string_view 周期, double 收益率,
                    double 最大回撤 = 0.0, int64_t 笔数 = 0, std::string_view 结论 = {}, std::string_view 谁发起 = "AI");
// The attempts whose 策略 contains `策略` and whose 品种 equals `品种` (empty: no filter), oldest first.
Json read_ledger(std::string_view 策略 = {}, std::string_view 品种 = {});
// The attempts recorded at or after `since` (text order; empty: all).
int64_t attempt_count(std::string_view since = {});
// The verdict record of research::multiple_testing_warning as a map.
Json multiple_testing_json(const research::多重检验& verdict);

}  // namespace orrery::ai::tools
