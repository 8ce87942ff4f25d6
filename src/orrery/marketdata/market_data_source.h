#pragma once
// What a market-data load reads besides the installation's files: the present moment (no bar later
// than it is handed out; a replay sandbox runs on its own clock) and, inside a replay sandbox, the
// realtime database the sandbox runs on.
//
// A load is handed a source; a field left empty there is read from the process's source of the
// moment (current_market_data_source), which starts as the wall clock and the configured realtime
// tick database and is re-pointed by the replay-sandbox start-up (through the trading runtime
// record, which shares these two fields) and by tests. The process-wide caches of the loaders
// (latest bars, latest buckets, main contracts) are keyed by symbol and period, not by source: a
// process works with one source.
#include <filesystem>
#include <functional>
#include <memory>

#include "orrery/support/clock.h"

namespace orrery::marketdata {

struct MarketDataSource {
    // The present moment; none reads the process source's clock.
    std::shared_ptr<const support::Clock> clock;
    // Inside a replay sandbox: this file when it exists, else "realtime.sqlite3" in the sandbox
    // folder. Not used outside a sandbox. Empty reads the process source's path.
    std::filesystem::path realtime_db_path;

    // The clock's present moment (the process source's when this source names none). Errors of the
    // clock pass through.
    support::NaiveTime now() const;
    // realtime_db_path, or the process source's path when empty.
    std::filesystem::path realtime_db() const;
};

// The process's source of the moment: the wall clock and the configured realtime tick database
// until changed, and again after every reset of the process state (support::state_epoch).
MarketDataSource current_market_data_source();
// Changes the process's source under its lock.
void update_market_data_source(const std::function<void(MarketDataSource&)>& change);

}  // namespace orrery::marketdata
