// The demo market-history generator (tools/demo_data): sessions, trading days, aggregates, the
// database schema and the canonical CSV files.
#include "demo_data/demo_data.h"

#include "fixtures/install_tree.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/sqlite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orrery::demo {
namespace {

namespace col = frame::col;
using frame::BarFrame;

NaiveTime at(const char* text) {
    NaiveTime t = NaiveTime::parse_datetime(text);
    EXPECT_TRUE(t.valid()) << text;
    return t;
}

NaiveTime day(const char* text) {
    NaiveTime t = NaiveTime::parse_date(text);
    EXPECT_TRUE(t.valid()) << text;
    return t;
}

const SeriesSpec& series(const char* symbol) {
    const SeriesSpec* s = find_series(symbol);
    EXPECT_NE(s, nullptr) << symbol;
    return *s;
}

// 2026-12-14 is a Monday; its night session is Friday 2026-12-11 evening.
constexpr const char* kMonday = "2026-12-14";

TEST(DemoCalendar, TradingDaysAreWeekdaysEndingAtTheEndDate) {
    const std::vector<NaiveTime> days = trading_days_ending(day("2026-12-11"), 6);
    ASSERT_EQ(days.size(), 6u);
    EXPECT_EQ(days.front(), day("2026-12-04"));
    EXPECT_EQ(days[1], day("2026-12-07"));
    EXPECT_EQ(days.back(), day("2026-12-11"));
    for (NaiveTime d : days) EXPECT_LT(d.weekday(), 5) << d.date_string();

    // An end date on a weekend ends at the Friday before.
    EXPECT_EQ(trading_days_ending(day("2026-12-13"), 1).back(), day("2026-12-11"));
    EXPECT_TRUE(trading_days_ending(day("2026-12-13"), 0).empty());
    EXPECT_EQ(DemoOptions().end_date, day("2026-12-11"));
}

TEST(DemoCalendar, TradingDayOfBar) {
    const struct {
        const char* bar;
        const char* trading_day;
    } cases[] = {
        {"2026-12-11 21:00:00", "2026-12-14"},  // Friday night belongs to Monday
        {"2026-12-11 23:59:00", "2026-12-14"},
        {"2026-12-12 00:30:00", "2026-12-14"},  // Saturday after midnight too
        {"2026-12-13 10:00:00", "2026-12-14"},  // Sunday
        {"2026-12-14 09:00:00", "2026-12-14"},
        {"2026-12-14 20:59:00", "2026-12-14"},
        {"2026-12-14 21:00:00", "2026-12-15"},  // Monday night belongs to Tuesday
        {"2026-12-15 00:59:00", "2026-12-15"},
        {"2026-12-31 21:00:00", "2027-01-01"},
    };
    for (const auto& c : cases) EXPECT_EQ(trading_day_of(at(c.bar)), day(c.trading_day)) << c.bar;
}

TEST(DemoSessions, MinutesPerTradingDay) {
    const struct {
        const char* symbol;
        int minutes;
        const char* first;
        const char* last;
    } cases[] = {
        {"L9999", 345, "2026-12-11 21:00:00", "2026-12-14 14:59:00"},
        {"NI9999", 465, "2026-12-11 21:00:00", "2026-12-14 14:59:00"},
        {"IF9999", 240, "2026-12-14 09:30:00", "2026-12-14 14:59:00"},
        {"RB9999", 345, "2026-12-11 21:00:00", "2026-12-14 14:59:00"},
    };
    for (const auto& c : cases) {
        const std::vector<NaiveTime> minutes = session_minutes(series(c.symbol), day(kMonday));
        ASSERT_EQ(static_cast<int>(minutes.size()), c.minutes) << c.symbol;
        EXPECT_EQ(series(c.symbol).minutes_per_trading_day(), c.minutes) << c.symbol;
        EXPECT_EQ(minutes.front(), at(c.first)) << c.symbol;
        EXPECT_EQ(minutes.back(), at(c.last)) << c.symbol;
        EXPECT_TRUE(std::is_sorted(minutes.begin(), minutes.end())) << c.symbol;
        for (NaiveTime t : minutes) {
            EXPECT_EQ(trading_day_of(t), day(kMonday)) << c.symbol << " " << t.to_string();
        }
    }
}

TEST(DemoSessions, BarLabelsAtSessionEdges) {
    const struct {
        const char* symbol;
        const char* bar;
        bool present;
    } cases[] = {
        {"L9999", "2026-12-14 08:59:00", false}, {"L9999", "2026-12-14 09:00:00", true},
        {"L9999", "2026-12-14 10:14:00", true},  {"L9999", "2026-12-14 10:15:00", false},
        {"L9999", "2026-12-14 10:29:00", false}, {"L9999", "2026-12-14 10:30:00", true},
        {"L9999", "2026-12-14 11:29:00", true},  {"L9999", "2026-12-14 11:30:00", false},
        {"L9999", "2026-12-14 13:29:00", false}, {"L9999", "2026-12-14 13:30:00", true},
        {"L9999", "2026-12-14 15:00:00", false}, {"L9999", "2026-12-11 22:59:00", true},
        {"L9999", "2026-12-11 23:00:00", false}, {"L9999", "2026-12-14 21:00:00", false},
        {"NI9999", "2026-12-11 23:00:00", true}, {"NI9999", "2026-12-12 00:00:00", true},
        {"NI9999", "2026-12-12 00:59:00", true}, {"NI9999", "2026-12-12 01:00:00", false},
        {"IF9999", "2026-12-14 09:29:00", false}, {"IF9999", "2026-12-14 09:30:00", true},
        {"IF9999", "2026-12-14 11:29:00", true},  {"IF9999", "2026-12-14 11:30:00", false},
        {"IF9999", "2026-12-14 12:59:00", false}, {"IF9999", "2026-12-14 13:00:00", true},
        {"IF9999", "2026-12-14 14:59:00", true},  {"IF9999", "2026-12-14 15:00:00", false},
        {"IF9999", "2026-12-11 21:00:00", false},
    };
    std::map<std::string, std::set<NaiveTime>> minutes;
    for (const char* symbol : {"L9999", "NI9999", "IF9999"}) {
        auto m = session_minutes(series(symbol), day(kMonday));
        minutes[symbol] = std::set<NaiveTime>(m.begin(), m.end());
    }
    for (const auto& c : cases) {
        EXPECT_EQ(minutes[c.symbol].count(at(c.bar)) == 1, c.present) << c.symbol << " " << c.bar;
    }
}

// Every generated bar lies in a session of its series, on a weekday rule the exchanges follow.
TEST(DemoSessions, GeneratedBarsFollowTheClock) {
    const std::vector<NaiveTime> days = trading_days_ending(day("2026-12-15"), 4);  // Wed..Tue
    for (const SeriesSpec& s : known_series()) {
        const BarFrame bars = generate_minute_bars(s, days);
        ASSERT_EQ(static_cast<int>(bars.rows()), 4 * s.minutes_per_trading_day()) << s.symbol;
        std::set<NaiveTime> allowed;
        for (NaiveTime d : days) {
            for (NaiveTime t : session_minutes(s, d)) allowed.insert(t);
        }
        const auto& times = bars.times();
        for (std::size_t i = 0; i < times.size(); ++i) {
            const NaiveTime t = times[i];
            ASSERT_TRUE(allowed.count(t)) << s.symbol << " " << t.to_string();
            if (i > 0) {
                ASSERT_LT(times[i - 1], t) << s.symbol;
            }
            EXPECT_NE(t.weekday(), 6) << "Sunday bar " << t.to_string();
            if (t.weekday() == 5) {  // Saturday: only the small hours of a Friday night session
                EXPECT_EQ(s.symbol, "NI9999") << t.to_string();
                EXPECT_LT(t.hour(), 1) << t.to_string();
            }
            if (s.night_sessions.empty()) {
                EXPECT_GE(t.hour(), 9) << s.symbol << " " << t.to_string();
                EXPECT_LT(t.hour(), 15) << s.symbol << " " << t.to_string();
            }
        }
    }
}

bool on_tick(double price, const SeriesSpec& s) {
    const double ticks = price * static_cast<double>(s.tick_den) / static_cast<double>(s.tick_num);
    return std::abs(ticks - std::round(ticks)) < 1e-6 && s.price_of_ticks(std::llround(ticks)) == price;
}

TEST(DemoBars, PricesOnTickAndOhlcConsistent) {
    const std::vector<NaiveTime> days = trading_days_ending(day("2026-12-11"), 5);
    for (const SeriesSpec& s : known_series()) {
        const BarFrame bars = generate_minute_bars(s, days);
        EXPECT_EQ(bars.column_names(),
                  (std::vector<std::string>{"symbol", "datetime", "open", "high", "low", "close", "volume",
                                            "position", "amount"}));
        const auto& o = bars.numbers(col::kOpen);
        const auto& h = bars.numbers(col::kHigh);
        const auto& l = bars.numbers(col::kLow);
        const auto& c = bars.numbers(col::kClose);
        const auto& v = bars.numbers(col::kVolume);
        const auto& p = bars.numbers(col::kPosition);
        const auto& a = bars.numbers(col::kAmount);
        for (std::size_t i = 0; i < bars.rows(); ++i) {
            for (double price : {o[i], h[i], l[i], c[i]}) {
                ASSERT_TRUE(on_tick(price, s)) << s.symbol << " row " << i << " price " << price;
                ASSERT_GT(price, 0) << s.symbol;
                // Levels stay realistic: within a factor of two of the series' level.
                ASSERT_GT(price, s.start_price / 2) << s.symbol;
                ASSERT_LT(price, s.start_price * 2) << s.symbol;
            }
            ASSERT_GE(h[i], std::max(o[i], c[i])) << s.symbol << " row " << i;
            ASSERT_LE(l[i], std::min(o[i], c[i])) << s.symbol << " row " << i;
            ASSERT_GE(v[i], 1) << s.symbol;
            ASSERT_EQ(v[i], std::round(v[i])) << s.symbol;
            ASSERT_GT(p[i], 0) << s.symbol;
            // Amount = volume x a price inside the bar x multiplier (to the yuan).
            ASSERT_GE(a[i], std::floor(v[i] * l[i] * s.multiplier)) << s.symbol;
            ASSERT_LE(a[i], std::ceil(v[i] * h[i] * s.multiplier)) << s.symbol;
        }
        for (const std::string& sym : bars.texts(col::kSymbol)) ASSERT_EQ(sym, s.symbol);
    }
}

TEST(DemoBars, SameOptionsSameBarsOtherSeriesOtherWalk) {
    const std::vector<NaiveTime> days = trading_days_ending(day("2026-12-11"), 2);
    EXPECT_EQ(generate_minute_bars(series("L9999"), days), generate_minute_bars(series("L9999"), days));
    const BarFrame l = generate_minute_bars(series("L9999"), days);
    const BarFrame rb = generate_minute_bars(series("RB9999"), days);
    EXPECT_NE(l.numbers(col::kVolume), rb.numbers(col::kVolume));
}

// Aggregation recomputed independently: bins keyed by label, in a map.
struct Agg {
    std::string symbol;
    double open = 0, high = -1e300, low = 1e300, close = 0, volume = 0, position = 0, amount = 0;
    bool started = false;
};

std::map<NaiveTime, Agg> aggregate_by(const BarFrame& m, NaiveTime (*label)(NaiveTime)) {
    std::map<NaiveTime, Agg> out;
    for (std::size_t i = 0; i < m.rows(); ++i) {
        Agg& g = out[label(m.times()[i])];
        if (!g.started) g.open = m.numbers(col::kOpen)[i];
        g.started = true;
        g.symbol = m.texts(col::kSymbol)[i];
        g.high = std::max(g.high, m.numbers(col::kHigh)[i]);
        g.low = std::min(g.low, m.numbers(col::kLow)[i]);
        g.close = m.numbers(col::kClose)[i];
        g.volume += m.numbers(col::kVolume)[i];
        g.amount += m.numbers(col::kAmount)[i];
        g.position = m.numbers(col::kPosition)[i];
    }
    return out;
}

void expect_matches(const BarFrame& agg, const std::map<NaiveTime, Agg>& expected, const char* what) {
    ASSERT_EQ(agg.rows(), expected.size()) << what;
    std::size_t i = 0;
    for (const auto& [t, g] : expected) {
        SCOPED_TRACE(std::string(what) + " " + t.to_string());
        EXPECT_EQ(agg.times()[i], t);
        EXPECT_EQ(agg.texts(col::kSymbol)[i], g.symbol);
        EXPECT_EQ(agg.numbers(col::kOpen)[i], g.open);
        EXPECT_EQ(agg.numbers(col::kHigh)[i], g.high);
        EXPECT_EQ(agg.numbers(col::kLow)[i], g.low);
        EXPECT_EQ(agg.numbers(col::kClose)[i], g.close);
        EXPECT_EQ(agg.numbers(col::kVolume)[i], g.volume);
        EXPECT_EQ(agg.numbers(col::kPosition)[i], g.position);
        EXPECT_DOUBLE_EQ(agg.numbers(col::kAmount)[i], g.amount);
        ++i;
    }
}

TEST(DemoAggregates, FifteenMinuteAndDailyFromMinuteBars) {
    const std::vector<NaiveTime> days = trading_days_ending(day("2026-12-15"), 3);  // Fri, Mon, Tue
    for (const char* symbol : {"NI9999", "IF9999", "L9999"}) {
        const BarFrame m = generate_minute_bars(series(symbol), days);
        expect_matches(aggregate_15m(m),
                       aggregate_by(m, [](NaiveTime t) { return t.floor(15 * NaiveTime::kNanosPerMinute); }),
                       symbol);
        const BarFrame d = aggregate_daily(m);
        expect_matches(d, aggregate_by(m, trading_day_of), symbol);
        ASSERT_EQ(d.times(), days) << symbol;
    }
    // Session edges on the 15-minute clock: the 10:00 bin closes at 10:15, 10:30 opens a bin, a
    // night to 01:00 ends with the 00:45 bin of Saturday for Monday's trading day.
    const BarFrame ni = aggregate_15m(generate_minute_bars(series("NI9999"), {day(kMonday)}));
    std::set<NaiveTime> bins(ni.times().begin(), ni.times().end());
    EXPECT_EQ(ni.rows(), 31u);  // 16 at night, 5 + 4 + 6 by day
    for (const char* t : {"2026-12-11 21:00:00", "2026-12-12 00:45:00", "2026-12-14 10:00:00",
                          "2026-12-14 10:30:00", "2026-12-14 11:15:00", "2026-12-14 13:30:00",
                          "2026-12-14 14:45:00"}) {
        EXPECT_TRUE(bins.count(at(t))) << t;
    }
    for (const char* t : {"2026-12-12 01:00:00", "2026-12-14 10:15:00", "2026-12-14 11:30:00",
                          "2026-12-14 15:00:00"}) {
        EXPECT_FALSE(bins.count(at(t))) << t;
    }
}

// ---- files -----------------------------------------------------------------------------------------

DemoOptions small_options() {
    DemoOptions o;
    o.trading_days = 3;
    o.end_date = day("2026-12-15");
    return o;
}

struct TableRow {
    std::string symbol, datetime;
    double open, high, low, close, volume, position, amount;
    bool operator==(const TableRow&) const = default;
};

std::vector<TableRow> read_table(const std::filesystem::path& db_path, const std::string& table) {
    support::Database db = support::open_read_only(db_path);
    support::Statement st(db, "SELECT symbol, datetime, open, high, low, close, volume, position, amount FROM " +
                                  table + " ORDER BY symbol, datetime");
    std::vector<TableRow> rows;
    while (st.step()) {
        rows.push_back({st.column_text(0), st.column_text(1), st.column_double(2), st.column_double(3),
                        st.column_double(4), st.column_double(5), st.column_double(6), st.column_double(7),
                        st.column_double(8)});
    }
    return rows;
}

std::filesystem::path db_file(const std::filesystem::path& root, const char* name) {
    return root / "数据库" / name;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(DemoFiles, DatabasesAndCsvAgree) {
    testkit::TempDir dir;
    const DemoSummary summary = generate_demo_data(dir.path(), small_options());
    EXPECT_EQ(summary.symbols, (std::vector<std::string>{"L9999", "NI9999", "IF9999", "RB9999"}));
    EXPECT_EQ(summary.minute_rows, 3u * (345 + 465 + 240 + 345));
    EXPECT_EQ(summary.daily_rows, 12u);

    const auto m1 = read_table(db_file(dir.path(), "market_1m.sqlite3"), "market_bars_1m");
    const auto m15 = read_table(db_file(dir.path(), "market_15m.sqlite3"), "market_bars_15m");
    const auto d1 = read_table(db_file(dir.path(), "market_1d.sqlite3"), "market_bars_1d");
    EXPECT_EQ(m1.size(), summary.minute_rows);
    EXPECT_EQ(m15.size(), summary.fifteen_minute_rows);
    ASSERT_EQ(d1.size(), 12u);
    EXPECT_EQ(d1.front().datetime, "2026-12-11 00:00:00");
    EXPECT_EQ(d1.back().datetime, "2026-12-15 00:00:00");

    for (const char* symbol : {"L9999", "NI9999", "IF9999", "RB9999"}) {
        SCOPED_TRACE(symbol);
        const std::string csv = support::read_file(dir.path() / "1m-整理后" / (std::string(symbol) + ".csv"));
        const std::vector<std::string> lines = lines_of(csv);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "datetime,symbol,open,high,low,close,volume,position,amount");
        std::vector<TableRow> db_rows;
        std::copy_if(m1.begin(), m1.end(), std::back_inserter(db_rows),
                     [&](const TableRow& r) { return r.symbol == symbol; });
        ASSERT_EQ(lines.size() - 1, db_rows.size());
        // Each CSV line carries the database row's values.
        for (std::size_t i = 0; i < db_rows.size(); ++i) {
            const TableRow& r = db_rows[i];
            std::vector<std::string> f;
            std::size_t s = 0;
            const std::string& line = lines[i + 1];
            while (true) {
                std::size_t e = line.find(',', s);
                f.push_back(line.substr(s, e == std::string::npos ? std::string::npos : e - s));
                if (e == std::string::npos) break;
                s = e + 1;
            }
            ASSERT_EQ(f.size(), 9u) << line;
            ASSERT_EQ(f[0], r.datetime);
            ASSERT_EQ(f[1], r.symbol);
            ASSERT_EQ(std::stod(f[2]), r.open) << line;
            ASSERT_EQ(std::stod(f[3]), r.high) << line;
            ASSERT_EQ(std::stod(f[4]), r.low) << line;
            ASSERT_EQ(std::stod(f[5]), r.close) << line;
            ASSERT_EQ(std::stod(f[6]), r.volume) << line;
            ASSERT_EQ(std::stod(f[7]), r.position) << line;
            ASSERT_EQ(std::stod(f[8]), r.amount) << line;
        }
    }
}

TEST(DemoFiles, SchemaPrimaryKeyAndRepeatedImport) {
    testkit::TempDir dir;
    generate_demo_data(dir.path(), small_options());
    const struct {
        const char* file;
        const char* table;
    } tables[] = {{"market_1m.sqlite3", "market_bars_1m"},
                  {"market_15m.sqlite3", "market_bars_15m"},
                  {"market_1d.sqlite3", "market_bars_1d"}};
    std::vector<std::vector<TableRow>> before;
    for (const auto& t : tables) {
        SCOPED_TRACE(t.table);
        support::Database db = support::Database::open(db_file(dir.path(), t.file));
        support::Statement info(db, std::string("PRAGMA table_info(") + t.table + ")");
        std::vector<std::string> columns;
        while (info.step()) {
            const std::string name = info.column_text(1);
            columns.push_back(name);
            const bool key = name == "symbol" || name == "datetime";
            EXPECT_EQ(info.column_text(2), key ? "TEXT" : "REAL") << name;
            EXPECT_EQ(info.column_int(3), key ? 1 : 0) << name << " NOT NULL";
            EXPECT_EQ(info.column_int(5), name == "symbol" ? 1 : name == "datetime" ? 2 : 0) << name;
        }
        EXPECT_EQ(columns, (std::vector<std::string>{"symbol", "datetime", "open", "high", "low", "close",
                                                     "volume", "position", "amount"}));
        // An index made on purpose (origin "c") on (symbol, datetime).
        support::Statement indexes(db, std::string("PRAGMA index_list(") + t.table + ")");
        std::vector<std::string> created;
        while (indexes.step()) {
            if (indexes.column_text(3) == "c") created.push_back(indexes.column_text(1));
        }
        ASSERT_EQ(created.size(), 1u);
        support::Statement index_info(db, "PRAGMA index_info(" + created[0] + ")");
        std::vector<std::string> indexed;
        while (index_info.step()) indexed.push_back(index_info.column_text(2));
        EXPECT_EQ(indexed, (std::vector<std::string>{"symbol", "datetime"}));

        // The key refuses a second row for one symbol and time.
        const auto first = db.query_text(std::string("SELECT datetime FROM ") + t.table + " LIMIT 1");
        ASSERT_TRUE(first.has_value());
        EXPECT_THROW(db.exec(std::string("INSERT INTO ") + t.table +
                             " (symbol, datetime) SELECT symbol, datetime FROM " + t.table + " LIMIT 1"),
                     support::SqliteError);
        db.close();
        before.push_back(read_table(db_file(dir.path(), t.file), t.table));
    }

    // A second import over the same folder adds nothing and changes nothing.
    generate_demo_data(dir.path(), small_options());
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(read_table(db_file(dir.path(), tables[k].file), tables[k].table), before[k]) << tables[k].table;
    }
}

TEST(DemoFiles, SameOptionsGiveIdenticalBytes) {
    testkit::TempDir a, b;
    DemoOptions options = small_options();
    options.symbols = {"NI9999", "IF9999"};
    generate_demo_data(a.path(), options);
    generate_demo_data(b.path(), options);
    for (const char* rel : {"1m-整理后/NI9999.csv", "1m-整理后/IF9999.csv", "数据库/market_1m.sqlite3",
                            "数据库/market_15m.sqlite3", "数据库/market_1d.sqlite3"}) {
        EXPECT_EQ(support::read_file(a.path() / rel), support::read_file(b.path() / rel)) << rel;
    }
    EXPECT_FALSE(std::filesystem::exists(a.path() / "1m-整理后/L9999.csv"));
}

TEST(DemoFiles, CsvOnlyIntoAnotherFolder) {
    testkit::TempDir dir;
    DemoOptions options = small_options();
    options.symbols = {"if9999"};
    options.write_databases = false;
    options.csv_dir = dir.path() / "csv";
    std::vector<std::string> progress;
    options.progress = [&](const std::string& line) { progress.push_back(line); };
    const DemoSummary summary = generate_demo_data(dir.path(), options);
    EXPECT_EQ(summary.symbols, std::vector<std::string>{"IF9999"});
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "数据库"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "1m-整理后"));
    const std::string csv = support::read_file(dir.path() / "csv" / "IF9999.csv");
    EXPECT_EQ(lines_of(csv).size(), 1u + 3 * 240);
    EXPECT_FALSE(progress.empty());
}

TEST(DemoFiles, RefusesUnknownSymbolAndNoDays) {
    testkit::TempDir dir;
    DemoOptions unknown = small_options();
    unknown.symbols = {"L9999", "XX9999"};
    EXPECT_THROW(generate_demo_data(dir.path(), unknown), orrery::Error);
    DemoOptions none = small_options();
    none.trading_days = 0;
    EXPECT_THROW(generate_demo_data(dir.path(), none), orrery::Error);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "数据库"));
}

}  // namespace
}  // namespace orrery::demo
