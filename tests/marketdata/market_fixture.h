#pragma once
// Market-data fixtures for the front door, resampling and realtime tests, beside the loader
// fixtures (time texts, fixed runtime clock): bars written by hand with every column, the
// market-history tables and canonical CSV files of a test installation, and a fake collector of
// the realtime 1-minute store.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marketdata/csv_loader_fixture.h"
#include "frame/bar_frames.h"
#include "demo_data/demo_data.h"
#include "fixtures/install_tree.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/paths.h"
#include "orrery/support/sqlite.h"
#include "orrery/marketdata/realtime_schema.h"

namespace orrery::testkit {

using frame::BarFrame;
using support::NaiveTime;

// Writes the frames into one market-history table of the installation ("market_bars_1m",
// "market_bars_15m" or "market_bars_1d").
inline void write_market_table(std::string_view table, const std::vector<BarFrame>& frames) {
    const support::Paths& paths = support::paths();
    const std::filesystem::path db = table == "market_bars_1m"    ? paths.MARKET_1M_DB_PATH
                                     : table == "market_bars_15m" ? paths.MARKET_15M_DB_PATH
                                                                  : paths.MARKET_1D_DB_PATH;
    demo::write_market_table(db, table, frames);
}

// Writes the symbol's canonical 1-minute CSV file.
inline void write_canonical_csv(const InstallTree& tree, std::string_view symbol, const BarFrame& minute_bars) {
    tree.write(tree.csv_dir() / (std::string(symbol) + ".csv"), demo::canonical_csv(minute_bars));
}

// The fake collector of `realtime_bars_1m`: the table created by the program's own schema set-up
// and rows written as the collector writes them (one row per symbol text and minute, rewritten
// while the minute forms).
class RealtimeStore {
public:
    explicit RealtimeStore(std::filesystem::path path = support::paths().REALTIME_1M_DB_PATH)
        : path_(std::move(path)), db_(marketdata::init_sqlite_database(path_, marketdata::REALTIME_1M_SCHEMA)) {}

    const std::filesystem::path& path() const { return path_; }

    void put(std::string_view symbol, std::string_view time, double open, double high, double low, double close,
             double volume = 1.0, std::optional<double> position = 100.0, double amount = 10.0,
             std::string_view exchange = "SHFE") const {
        support::Statement st(db_,
                              "INSERT OR REPLACE INTO realtime_bars_1m (symbol, exchange, datetime, open, high, low, "
                              "close, volume, position, amount, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        st.bind_all(symbol, exchange, time, open, high, low, close, volume, position, amount, std::string(time));
        st.run();
    }
    // A flat minute at `price`.
    void put_flat(std::string_view symbol, std::string_view time, double price, double volume = 1.0) const {
        put(symbol, time, price, price, price, price, volume);
    }
    // `count` flat minutes from `first`, prices rising by 1 from `price`.
    void put_run(std::string_view symbol, std::string_view first, int count, double price) const {
        NaiveTime t = at(first);
        for (int i = 0; i < count; ++i) {
            put_flat(symbol, t.to_string(), price + i);
            t = t.add_minutes(1);
        }
    }

private:
    std::filesystem::path path_;
    mutable support::Database db_;  // the collector keeps its writer connection open
};

// Writes config/tqsdk.local.json with the given subscription list.
inline void write_subscriptions(const InstallTree& tree, const std::vector<std::string>& symbols) {
    std::string text = "{\"symbols\": [";
    for (std::size_t i = 0; i < symbols.size(); ++i) text += (i ? ", \"" : "\"") + symbols[i] + "\"";
    text += "]}";
    tree.write("config/tqsdk.local.json", text);
}

}  // namespace orrery::testkit
