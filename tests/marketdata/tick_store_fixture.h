#pragma once
// A fake collector for the realtime tick database of a test installation: the tables are created
// by the program's own schema set-up and filled with the rows the collector writes.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "orrery/marketdata/main_contract_resolver.h"
#include "orrery/support/paths.h"
#include "orrery/support/sqlite.h"
#include "orrery/marketdata/realtime_schema.h"

namespace orrery::testkit {

class TickStore {
public:
    std::filesystem::path path() const { return support::paths().REALTIME_TICK_DB_PATH; }

    // Creates the file with every table of the realtime tick layout.
    void create() const { marketdata::init_sqlite_database(path(), marketdata::TICK_SCHEMA).close(); }

    // Runs `write` on a writer connection, closed afterwards.
    void write(const std::function<void(support::Database&)>& write) const {
        support::Database db = support::open_writer(path());
        write(db);
    }

    void put_snapshot(const std::string& root, const std::string& main, const std::string& source,
                      const std::string& exchange = "", const std::string& quote_symbol = "",
                      const std::string& quote_datetime = "", const std::string& updated_at = "2026-01-05 10:00:00.000") const {
        write([&](support::Database& db) {
            support::Statement st(db,
                                  "INSERT OR REPLACE INTO main_contract_snapshots (root_symbol, main_symbol, exchange, "
                                  "quote_symbol, quote_datetime, source, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
            st.bind_all(root, main, exchange, quote_symbol, quote_datetime, source, updated_at);
            st.run();
        });
    }

    void put_tick(const std::string& symbol, std::optional<double> open_interest, std::optional<double> volume,
                  const std::string& updated_at = "2026-01-05 10:00:00.000",
                  const std::string& datetime = "2026-01-05 10:00:00.000000", const std::string& exchange = "SHFE") const {
        write([&](support::Database& db) {
            support::Statement st(db,
                                  "INSERT OR REPLACE INTO latest_ticks (symbol, exchange, datetime, received_at, last_price, "
                                  "volume, open_interest, updated_at) VALUES (?, ?, ?, ?, 1.0, ?, ?, ?)");
            st.bind_all(symbol, exchange, datetime, updated_at, volume, open_interest, updated_at);
            st.run();
        });
    }

    void put_event(const std::string& root, const std::string& main, const std::string& switch_time,
                   const std::string& source = "tqsdk_main_quote") const {
        write([&](support::Database& db) {
            support::Statement st(db,
                                  "INSERT OR IGNORE INTO main_contract_chain_events (root_symbol, main_symbol, switch_time, "
                                  "source, updated_at) VALUES (?, ?, ?, ?, '2026-01-05 10:00:00')");
            st.bind_all(root, main, switch_time, source);
            st.run();
        });
    }

    void put_historical(const std::string& root, const std::string& main, const std::string& start,
                        const std::optional<std::string>& end, const std::string& source) const {
        write([&](support::Database& db) {
            support::Statement st(db,
                                  "INSERT OR REPLACE INTO historical_main_contract_segments (root_symbol, main_symbol, "
                                  "start_time, end_time, source, updated_at) VALUES (?, ?, ?, ?, ?, '2026-01-05 10:00:00')");
            st.bind_all(root, main, start, end, source);
            st.run();
        });
    }

    std::filesystem::file_time_type mtime() const { return std::filesystem::last_write_time(path()); }
    void set_mtime(std::filesystem::file_time_type t) const { std::filesystem::last_write_time(path(), t); }
    // Moves the file's modification time on, as a write by the collector does.
    void touch() const { set_mtime(mtime() + std::chrono::seconds(1)); }
    // Runs `change` and puts the modification time back, so that the file looks untouched.
    void unnoticed(const std::function<void()>& change) const {
        const auto before = mtime();
        change();
        set_mtime(before);
    }
};

// The monotonic clock of the main-contract caches, moved by hand.
class ManualClock {
public:
    ManualClock() {
        marketdata::set_main_contract_clock_for_testing([this] { return now_; });
    }
    ~ManualClock() { marketdata::set_main_contract_clock_for_testing({}); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void advance(double seconds) {
        now_ += std::chrono::duration_cast<marketdata::MonotonicClock::duration>(std::chrono::duration<double>(seconds));
    }

private:
    marketdata::MonotonicClock::time_point now_ = marketdata::MonotonicClock::time_point(std::chrono::hours(1000));
};

}  // namespace orrery::testkit
