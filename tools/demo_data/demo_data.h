#pragma once
// Deterministic demo market history: 1-minute bars of a few main continuous series following the
// exchanges' session clocks, their 15-minute and daily aggregates, written into the three
// market-history databases and the canonical 1-minute CSV folder of an installation.
//
// Everything is a function of the options alone (a fixed end date, a fixed seed, an own random
// generator and integer tick arithmetic), never of today's date or the standard library's
// distributions, so the same options always give the same bytes.
#include "orrery/frame/bar_frame.h"
#include "orrery/support/naive_time.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orrery::demo {

using support::NaiveTime;

// One trading session on the clock, [start, end) in minutes after midnight; a night session that
// runs past midnight has end > 24 * 60.
struct Session {
    int start_minute;
    int end_minute;
};

struct SeriesSpec {
    std::string symbol;        // "L9999"
    std::string exchange;      // "DCE"
    double start_price;        // level the walk starts from and is pulled back towards
    int64_t tick_num;          // price tick = tick_num / tick_den (0.2 = 1 / 5)
    int64_t tick_den;
    double multiplier;         // contract multiplier, for the traded amount
    double step_ticks;         // standard deviation of a 1-minute move, in ticks
    double base_volume;        // typical volume of one minute
    double base_position;      // typical open interest
    std::vector<Session> day_sessions;
    std::vector<Session> night_sessions;  // empty: no night trading

    double tick() const { return static_cast<double>(tick_num) / static_cast<double>(tick_den); }
    double price_of_ticks(int64_t ticks) const {
        return static_cast<double>(ticks * tick_num) / static_cast<double>(tick_den);
    }
    int minutes_per_trading_day() const;
};

// The series the generator knows: L9999, NI9999, IF9999, RB9999.
const std::vector<SeriesSpec>& known_series();
// Upper-case symbol lookup; nullptr for an unknown one.
const SeriesSpec* find_series(std::string_view symbol);

struct DemoOptions {
    std::vector<std::string> symbols{"L9999", "NI9999", "IF9999", "RB9999"};
    int trading_days = 250;
    NaiveTime end_date = NaiveTime::from_fields(2026, 12, 11);  // last trading day (a Friday)
    std::filesystem::path csv_dir;  // empty: ROOT/"1m-整理后"
    bool write_databases = true;
    bool write_csv = true;
    // Progress lines for long runs; may be empty.
    std::function<void(const std::string&)> progress;
};

// `count` weekdays ending at `end_date` (or at the last weekday before it), oldest first, each at
// midnight.
std::vector<NaiveTime> trading_days_ending(NaiveTime end_date, int count);

// Trading day of a bar starting at `bar_time`: its calendar date, one day later from 21:00 on,
// Saturday and Sunday moved on to Monday.
NaiveTime trading_day_of(NaiveTime bar_time);

// Bar start times of one trading day, ascending: the night session of the evening before (the
// previous weekday: Friday evening for a Monday, running into Saturday morning past midnight),
// then the day sessions.
std::vector<NaiveTime> session_minutes(const SeriesSpec& series, NaiveTime trading_day);

// 1-minute bars of one series over the trading days, columns symbol, datetime, open, high, low,
// close, volume, position, amount. The walk starts afresh at the first of the given days.
frame::BarFrame generate_minute_bars(const SeriesSpec& series, const std::vector<NaiveTime>& days);

// 15-minute bars on the clock, left-closed and left-labelled: open first, high max, low min,
// close last, volume and amount summed, position last. Same columns as the input.
frame::BarFrame aggregate_15m(const frame::BarFrame& minute_bars);
// One bar per trading day (`trading_day_of`), labelled with the day at 00:00:00.
frame::BarFrame aggregate_daily(const frame::BarFrame& minute_bars);

// Market-history databases below an installation root.
inline constexpr std::string_view kDatabaseFolder = "数据库";
inline constexpr std::string_view kCsvFolder = "1m-整理后";

// Replaces the rows of the frames' symbols in one market-history table ("market_bars_1m",
// "market_bars_15m" or "market_bars_1d") of the database at `db_path`, creating the file, table
// and index as needed; one transaction, one prepared statement. orrery::Error for another table.
void write_market_table(const std::filesystem::path& db_path, std::string_view table,
                        const std::vector<frame::BarFrame>& frames);
// The canonical CSV text of a frame: header line, then one line per bar.
std::string canonical_csv(const frame::BarFrame& bars);

struct DemoSummary {
    std::vector<std::string> symbols;
    std::size_t minute_rows = 0;
    std::size_t fifteen_minute_rows = 0;
    std::size_t daily_rows = 0;
};

// Writes the demo data under `root` (an installation folder). orrery::Error for an unknown
// symbol or a day count below 1.
DemoSummary generate_demo_data(const std::filesystem::path& root, const DemoOptions& options);

}  // namespace orrery::demo
