#pragma once
// Fill ownership of the trading database: the migration and back-fill that gives every stored fill
// of `sim_trades` its owning task key where the owner can be derived.
#include <array>
#include <string_view>

namespace orrery::support {
class Database;
}

namespace orrery::combat {

// Strategy ids of fills that never belong to a task: fills recorded from the trading account
// ("zuri", also stored under its older id "tqkq"), manual and probe orders.
inline constexpr std::array<std::string_view, 4> OWNERLESS_STRATEGY_IDS = {"zuri", "tqkq", "manual", "simnow_probe"};

// Adds `task_key` to `sim_trades` when it is missing, then fills empty keys, in order: from the
// first order intent with the same order reference; from the first "TRADE_FILLED" event with the
// same trade id whose window key has the task-key form; from the fill's own `raw_json` (strategy id,
// analysis symbol, period) for fills without order reference and trade id. Only empty keys are
// ever written, so a second call changes nothing unless new evidence appeared. Commits once at the
// end. Database errors reach the caller (a database without `sim_trades` fails at the column step)
// and roll back the passes; an added column stays.
void ensure_sim_trades_task_key(support::Database& conn);

}  // namespace orrery::combat
