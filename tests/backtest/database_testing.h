#pragma once
// Test kit of the backtest results database: a temporary installation per test (so the database
// file lives in its own folder), small results and bar frames, a raw connection for looking at or
// tampering with the file, and a save with defaults for the arguments a test does not care about.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/backtest/database.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/paths.h"
#include "orrery/support/sqlite.h"

namespace orrery::backtest::testing {

using support::NaiveTime;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline NaiveTime at(const char* text) { return NaiveTime::parse(text); }

// A frame holding only bar times, which is all a save reads of it.
inline frame::BarFrame frame_of_times(const std::vector<const char*>& times) {
    std::vector<NaiveTime> parsed;
    for (const char* text : times) parsed.push_back(at(text));
    frame::BarFrame df;
    df.set_times(std::move(parsed));
    return df;
}

inline EquitySeries series(const std::vector<std::pair<const char*, double>>& points) {
    EquitySeries out;
    for (const auto& [time, value] : points) {
        out.index.push_back(at(time));
        out.values.push_back(value);
    }
    return out;
}

inline Trade closed_trade(const char* entry, const char* exit, double pnl, const char* direction = "多") {
    Trade trade;
    trade.entry_time = at(entry);
    trade.exit_time = at(exit);
    trade.direction = direction;
    trade.entry_price = 3500.0;
    trade.exit_price = 3500.0 + pnl / 10.0;
    trade.pnl = pnl;
    trade.bars = 3;
    trade.reason = "止盈";
    return trade;
}

// A position still held at the end of the data: no exit time, no exit price.
inline Trade open_trade(const char* entry, const char* direction, double entry_price) {
    Trade trade;
    trade.entry_time = at(entry);
    trade.direction = direction;
    trade.entry_price = entry_price;
    trade.exit_price = kNaN;
    trade.reason = "持仓中";
    return trade;
}

// A golden file of tests/fixtures/data/results_db, read with the JSON library's own parser so that
// the expected values never pass through the Python-compatible reader under test.
inline Json read_golden(const std::string& name) {
    std::ifstream in(std::filesystem::path(ORRERY_TEST_DATA_DIR) / "results_db" / name, std::ios::binary);
    EXPECT_TRUE(in) << "missing golden file " << name;
    std::stringstream ss;
    ss << in.rdbuf();
    return Json::parse(ss.str());
}

// What a save needs besides the result; each test changes the fields it is about.
struct SaveArgs {
    std::string symbol = "RB9999";
    std::string symbol_name = "螺纹钢主连";
    std::string period = "15";
    std::string strategy_id = "turtle_breakout";
    std::string strategy_name = "海龟突破";
    Json parameters = Json{{"window", 20}, {"atr", 2.5}};
    std::vector<const char*> bars = {"2024-01-02 09:00:00", "2024-01-02 09:15:00", "2024-01-02 09:30:00"};
    std::optional<EquitySeries> equity_points;
};

class ResultsDbTest : public ::testing::Test {
protected:
    const std::filesystem::path& db_path() const { return support::paths().BACKTEST_DB_PATH; }

    // A connection of the test's own to the database file.
    support::Database raw() const { return support::Database::open(db_path()); }

    int64_t count(const std::string& table_and_condition) const {
        support::Database db = raw();
        return db.query_int("SELECT COUNT(*) FROM " + table_and_condition).value_or(-1);
    }

    std::string save(const BacktestResult& result, const SaveArgs& args = {}) const {
        const frame::BarFrame df = frame_of_times(args.bars);
        return save_backtest_result({.symbol = args.symbol,
                                     .symbol_name = args.symbol_name,
                                     .period = args.period,
                                     .strategy_id = args.strategy_id,
                                     .strategy_name = args.strategy_name,
                                     .parameters = args.parameters,
                                     .df = df,
                                     .result = result,
                                     .equity_points = args.equity_points});
    }

    // A small result: two closed trades and a three-point equity curve.
    static BacktestResult small_result() {
        BacktestResult result;
        result.strategy_name = "海龟突破";
        result.initial_cash = 100000.0;
        result.trades = {closed_trade("2024-01-02 09:00:00", "2024-01-02 09:15:00", 300.0),
                         closed_trade("2024-01-02 09:15:00", "2024-01-02 09:30:00", -100.0, "空")};
        result.equity = series({{"2024-01-02 09:00:00", 100000.0},
                                {"2024-01-02 09:15:00", 100300.0},
                                {"2024-01-02 09:30:00", 100200.0}});
        return result;
    }

    testkit::InstallTree tree_;
};

}  // namespace orrery::backtest::testing
