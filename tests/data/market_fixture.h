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

#include "data/csv_loader_fixture.h"
#include "demo_data/demo_data.h"
#include "fixtures/install_tree.h"
#include "orrery/data/bar_frame.h"
#include "orrery/support/paths.h"
#include "orrery/support/sqlite.h"
#include "orrery/data/realtime_schema.h"

namespace orrery::testkit {

using data::BarFrame;
using support::NaiveTime;

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

// "%Y-%m-%d %H:%M:%S" or "%Y-%m-%d %H:%M" text as a time.
inline NaiveTime at(std::string_view text) {
    NaiveTime t = NaiveTime::parse(text);
    EXPECT_TRUE(t.valid()) << text;
    return t;
}

// One bar; volume, position and amount may be NaN.
struct Bar {
    std::string time;
    double open;
    double high;
    double low;
    double close;
    double volume = 1.0;
    double position = 100.0;
    double amount = 10.0;
};

// A frame as the market tables give it: symbol, datetime, open, high, low, close, volume,
// position, amount.
inline BarFrame bars(std::string_view symbol, const std::vector<Bar>& rows) {
    std::vector<std::string> symbols;
    std::vector<NaiveTime> times;
    std::vector<double> o, h, l, c, v, p, a;
    for (const Bar& r : rows) {
        symbols.emplace_back(symbol);
        times.push_back(at(r.time));
        o.push_back(r.open);
        h.push_back(r.high);
        l.push_back(r.low);
        c.push_back(r.close);
        v.push_back(r.volume);
        p.push_back(r.position);
        a.push_back(r.amount);
    }
    BarFrame f;
    f.set_texts(data::col::kSymbol, std::move(symbols));
    f.set_times(std::move(times));
    f.set_numbers(data::col::kOpen, std::move(o));
    f.set_numbers(data::col::kHigh, std::move(h));
    f.set_numbers(data::col::kLow, std::move(l));
    f.set_numbers(data::col::kClose, std::move(c));
    f.set_numbers(data::col::kVolume, std::move(v));
    f.set_numbers(data::col::kPosition, std::move(p));
    f.set_numbers(data::col::kAmount, std::move(a));
    return f;
}

// `count` flat bars `step_minutes` apart from `first`, the close rising by 1 from `price`.
inline BarFrame flat_bars(std::string_view symbol, std::string_view first, int count, double price,
                          int step_minutes = 1) {
    std::vector<Bar> rows;
    NaiveTime t = at(first);
    for (int i = 0; i < count; ++i) {
        const double x = price + i;
        rows.push_back(Bar{t.to_string(), x, x, x, x});
        t = t.add_minutes(step_minutes);
    }
    return bars(symbol, rows);
}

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
        : path_(std::move(path)), db_(data::init_sqlite_database(path_, data::REALTIME_1M_SCHEMA)) {}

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
