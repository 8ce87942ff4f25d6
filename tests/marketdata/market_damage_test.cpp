// Market-history databases that are damaged, missing or hold times the time type cannot carry:
// damage is reported as damage (in Chinese, naming the file), missing data as missing, and a time
// outside the range of times is no bar time.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "marketdata/market_fixture.h"
#include "fixtures/captured_warnings.h"
#include "orrery/marketdata/market_data.h"
#include "orrery/marketdata/realtime_bars.h"
#include "orrery/support/atomic_file.h"

namespace orrery::marketdata {

using frame::BarFrame;

namespace {

namespace fs = std::filesystem;

using testkit::at;
using testkit::flat_bars;
using testkit::ScopedRuntimeClock;

class MarketDamage : public ::testing::Test {
protected:
    void SetUp() override { clear_realtime_market_caches(); }
    void TearDown() override { clear_realtime_market_caches(); }

    testkit::InstallTree tree_;
};

enum class Outcome { damaged, not_found, empty_frame, bars };

// What a load gives: the kind of failure, or the frame's rows.
struct Result {
    Outcome outcome;
    std::string message;
    std::size_t rows = 0;
};

Result run(const std::function<BarFrame()>& load) {
    try {
        const BarFrame frame = load();
        return {frame.empty() ? Outcome::empty_frame : Outcome::bars, "", frame.rows()};
    } catch (const MarketDatabaseError& e) {
        return {Outcome::damaged, e.what()};
    } catch (const MarketDataNotFoundError& e) {
        return {Outcome::not_found, e.what()};
    }
}

// The market-history file of a table, in the installation of the moment.
fs::path db_of(MarketTable table) {
    const support::Paths& paths = support::paths();
    switch (table) {
        case MarketTable::Bars1m: return paths.MARKET_1M_DB_PATH;
        case MarketTable::Bars15m: return paths.MARKET_15M_DB_PATH;
        case MarketTable::Bars1d: return paths.MARKET_1D_DB_PATH;
    }
    return {};
}

TEST(MarketDamageCases, DamageIsReportedAsDamageAndMissingDataAsMissing) {
    struct Case {
        const char* name;
        std::optional<MarketTable> damaged;  // the file damaged; the others are missing
        bool csv;                            // a canonical CSV file for the symbol
        std::function<BarFrame()> load;
        Outcome outcome;
        std::string message_part;
    };
    const auto load = [](const char* period, std::optional<double> years = std::nullopt) {
        return [period, years] { return load_market_data("NI9999", period, {}, years); };
    };
    const auto tail = [] { return load_market_data_tail("NI9999", "1"); };
    const std::vector<Case> cases = {
        {"1 minute, damaged, no CSV", MarketTable::Bars1m, false, load("1"), Outcome::damaged, "已损坏"},
        {"1 minute, missing, no CSV", std::nullopt, false, load("1"), Outcome::empty_frame, ""},
        {"5 minutes, damaged, no CSV", MarketTable::Bars1m, false, load("5"), Outcome::damaged, "已损坏"},
        {"5 minutes, missing, no CSV", std::nullopt, false, load("5"), Outcome::not_found, "No 5m market bars for NI9999"},
        {"15 minutes, damaged, no CSV", MarketTable::Bars15m, false, load("15"), Outcome::damaged, "已损坏"},
        {"trading days, damaged", MarketTable::Bars1d, false, load("1交易日"), Outcome::damaged, "已损坏"},
        {"1 minute with a year limit, damaged", MarketTable::Bars1m, false, load("1", 1.0), Outcome::damaged, "已损坏"},
        {"1 minute tail, damaged, no realtime bars", MarketTable::Bars1m, false, tail, Outcome::damaged, "已损坏"},
        {"1 minute tail, missing", std::nullopt, false, tail, Outcome::empty_frame, ""},
        {"5 minutes tail, damaged, no realtime bars", MarketTable::Bars1m, false,
         [] { return load_market_data_tail("NI9999", "5"); }, Outcome::damaged, "已损坏"},
        {"1 minute, damaged, the CSV stands in", MarketTable::Bars1m, true, load("1"), Outcome::bars, ""},
        {"5 minutes, damaged, the CSV stands in", MarketTable::Bars1m, true, load("5"), Outcome::bars, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::InstallTree tree;  // a fresh installation: no file, no cache from the case before
        ScopedRuntimeClock clock(at("2027-01-01 00:00:00"));
        clear_realtime_market_caches();
        if (c.damaged) support::write_file_atomic(db_of(*c.damaged), std::string(8192, 'x'));
        if (c.csv) testkit::write_canonical_csv(tree, "NI9999", flat_bars("NI9999", "2026-12-11 09:00:00", 10, 100.0));
        testkit::CapturedWarnings warnings;
        const Result result = run(c.load);
        EXPECT_EQ(result.outcome, c.outcome) << result.message;
        EXPECT_NE(result.message.find(c.message_part), std::string::npos) << result.message;
        if (c.damaged && c.outcome == Outcome::damaged) {
            EXPECT_NE(result.message.find(db_of(*c.damaged).string()), std::string::npos) << result.message;
            EXPECT_NE(result.message.find("（file is not a database）"), std::string::npos) << result.message;
        }
        if (c.damaged && c.outcome == Outcome::bars) {
            // The CSV stood in for the damaged file, and the damage was not passed over in silence.
            EXPECT_NE(warnings.text().find(db_of(*c.damaged).string()), std::string::npos) << warnings.text();
        }
    }
}

// A time the time type cannot hold is no bar time: the row is dropped as unreadable, and the newest
// stored bar and the data bounds are the readable ones.
TEST_F(MarketDamage, TimesOutsideTheRangeOfTimesAreDroppedNotWrapped) {
    ScopedRuntimeClock clock(at("2027-01-01 00:00:00"));
    const support::Paths& paths = support::paths();
    {
        testkit::write_1m(testkit::make_bars("NI9999", {"2026-12-11 09:00:00", "2026-12-11 09:01:00"}, {1, 2}));
        support::Database db = support::open_writer(paths.MARKET_1M_DB_PATH);
        for (const char* text : {"0001-01-01 00:00:00", "9999-12-31 23:59:59", "1677-09-21 00:12:43", "2262-04-12"}) {
            support::Statement insert(db, "INSERT INTO market_bars_1m (symbol, datetime, open, high, low, close) "
                                          "VALUES ('NI9999', ?, 5, 5, 5, 5)");
            insert.bind(1, text);
            insert.run();
        }
    }
    const BarFrame bars = load_market_1m_bars("NI9999");
    EXPECT_EQ(testkit::time_texts(bars), (std::vector<std::string>{"2026-12-11 09:00:00", "2026-12-11 09:01:00"}));
    EXPECT_EQ(latest_market_datetime("NI9999", "1"), at("2026-12-11 09:01:00"));
    EXPECT_EQ(cutoff_for_years("NI9999", "1", 1.0), at("2025-12-11 09:01:00"));
    EXPECT_EQ(market_data_bounds("1"), std::make_pair(std::string("2026-12-11"), std::string("2026-12-11")));
}

}  // namespace
}  // namespace orrery::marketdata
