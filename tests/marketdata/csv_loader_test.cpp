// Time parsing, merging bars that share a time, progress, product root, normalisation and the
// CSV-primary merge of the market-data loader.
#include "orrery/marketdata/csv_loader.h"

#include "csv_loader_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace orrery::marketdata {

using frame::BarFrame;
using frame::ColumnError;
using frame::ColumnKind;
namespace col = frame::col;
using support::NaiveTime;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

NaiveTime T(const char* text) { return NaiveTime::parse_datetime(text); }

// A frame with datetime, open, high, low, close, volume, position (and more when given).
BarFrame bars(std::vector<NaiveTime> times, std::vector<double> open, std::vector<double> high,
              std::vector<double> low, std::vector<double> close, std::vector<double> volume,
              std::vector<double> position) {
    BarFrame f;
    f.set_times(std::move(times));
    f.set_numbers(col::kOpen, std::move(open));
    f.set_numbers(col::kHigh, std::move(high));
    f.set_numbers(col::kLow, std::move(low));
    f.set_numbers(col::kClose, std::move(close));
    f.set_numbers(col::kVolume, std::move(volume));
    f.set_numbers(col::kPosition, std::move(position));
    return f;
}

// A frame whose rows are identified by their close.
BarFrame closes(std::vector<const char*> times, std::vector<double> close) {
    std::vector<NaiveTime> t;
    for (const char* s : times) t.push_back(s ? T(s) : NaiveTime::not_a_time());
    const std::size_t n = t.size();
    return bars(std::move(t), close, close, close, close, std::vector<double>(n, 1.0), std::vector<double>(n, 2.0));
}

using testkit::time_texts;

// ---- time parsing --------------------------------------------------------------------------------

TEST(ParseDatetime, StrictFirstThenLenientMissingForBlanks) {
    struct Case {
        std::optional<std::string> text;
        const char* expected;  // nullptr: missing
    };
    const Case cases[] = {
        {"  2024-01-02 09:30:00 \t", "2024-01-02 09:30:00"},
        {"2024/01/02 09:30", "2024-01-02 09:30:00"},
        {"2024-01-02T09:30:15", "2024-01-02 09:30:15"},
        {"2024-01-02", "2024-01-02 00:00:00"},
        {"", nullptr},
        {"    ", nullptr},
        {std::nullopt, nullptr},
        {"abcdef", nullptr},
        {"2024-13-02 09:30:00", nullptr},
    };
    std::vector<std::optional<std::string>> column;
    for (const Case& c : cases) column.push_back(c.text);
    const std::vector<NaiveTime> parsed = parse_datetime(column);
    ASSERT_EQ(parsed.size(), std::size(cases));
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        if (cases[i].expected) EXPECT_EQ(parsed[i], T(cases[i].expected)) << i;
        else EXPECT_TRUE(parsed[i].is_nat()) << i;
    }
}

TEST(StartTime, TimeTextOrNothing) {
    EXPECT_FALSE(StartTime().given());
    EXPECT_FALSE(StartTime(std::nullopt).given());
    EXPECT_FALSE(StartTime(NaiveTime::not_a_time()).given());
    EXPECT_EQ(StartTime(T("2021-07-22 14:59:00")).parsed(), T("2021-07-22 14:59:00"));
    EXPECT_EQ(StartTime("2021-07-22 14:59:00").parsed(), T("2021-07-22 14:59:00"));
    const StartTime bad("not a time");
    EXPECT_TRUE(bad.given());
    EXPECT_FALSE(bad.parsed());
    EXPECT_EQ(bad.text(), "not a time");
}

// ---- de-duplication ------------------------------------------------------------------------------

TEST(DeduplicateDatetime, UniqueTimesComeBackUntouchedInTheirOwnOrder) {
    const BarFrame f = closes({"2024-01-02 09:32:00", "2024-01-02 09:30:00", "2024-01-02 09:31:00"}, {3, 1, 2});
    const BarFrame out = deduplicate_datetime(f);
    EXPECT_EQ(out, f);
    EXPECT_EQ(time_texts(out), time_texts(f));
}

TEST(DeduplicateDatetime, IdenticalRowsCollapseToTheFirstWithoutSorting) {
    BarFrame f = closes({"2024-01-02 09:32:00", "2024-01-02 09:30:00", "2024-01-02 09:32:00"}, {3, 1, 3});
    f.set_texts(col::kSymbol, {"NI9999", "NI9999", "NI9999"});
    f.set_numbers("extra", {7, 8, 7});
    const BarFrame out = deduplicate_datetime(f);
    EXPECT_EQ(time_texts(out), (std::vector<std::string>{"2024-01-02 09:32:00", "2024-01-02 09:30:00"}));
    EXPECT_TRUE(out.has_column("extra"));  // nothing merged, nothing dropped but the repeat
}

TEST(DeduplicateDatetime, RowsSharingATimeMergeByColumnRule) {
    BarFrame f = bars({T("2024-01-02 09:31:00"), T("2024-01-02 09:30:00"), T("2024-01-02 09:30:00"),
                       NaiveTime::not_a_time()},
                      {20, 10, 11, 1}, {21, 12, 13, 1}, {19, 9, 8, 1}, {20, 11, 12, 1}, {1, 5, 7, 1},
                      {300, 100, 101, 1});
    f.set_numbers(col::kAmount, {1, kNaN, 4, 1});
    f.set_texts(col::kSymbol, {"NI9999", "ni2609", "NI9999", "x"});
    f.set_numbers("signal", {1, 2, 3, 4});
    const BarFrame out = deduplicate_datetime(f);
    ASSERT_EQ(out.rows(), 2u);
    EXPECT_EQ(time_texts(out), (std::vector<std::string>{"2024-01-02 09:30:00", "2024-01-02 09:31:00"}));
    EXPECT_EQ(out.numbers(col::kOpen)[0], 10);
    EXPECT_EQ(out.numbers(col::kHigh)[0], 13);
    EXPECT_EQ(out.numbers(col::kLow)[0], 8);
    EXPECT_EQ(out.numbers(col::kClose)[0], 12);
    EXPECT_EQ(out.numbers(col::kVolume)[0], 12);
    EXPECT_EQ(out.numbers(col::kPosition)[0], 101);
    EXPECT_EQ(out.numbers(col::kAmount)[0], 4);  // a missing piece counts as nothing
    EXPECT_EQ(out.texts(col::kSymbol)[0], "NI9999");
    EXPECT_FALSE(out.has_column("signal"));
}

TEST(DeduplicateDatetime, FirstAndLastSkipMissingValues) {
    const BarFrame f = bars({T("2024-01-02 09:30:00"), T("2024-01-02 09:30:00"), T("2024-01-02 09:30:00")},
                            {kNaN, 5, 6}, {1, 2, 3}, {1, 2, 3}, {7, 8, kNaN}, {kNaN, kNaN, kNaN}, {1, kNaN, kNaN});
    const BarFrame out = deduplicate_datetime(f);
    ASSERT_EQ(out.rows(), 1u);
    EXPECT_EQ(out.numbers(col::kOpen)[0], 5);
    EXPECT_EQ(out.numbers(col::kClose)[0], 8);
    EXPECT_EQ(out.numbers(col::kVolume)[0], 0);
    EXPECT_EQ(out.numbers(col::kPosition)[0], 1);
}

TEST(DeduplicateDatetime, MergeNeedsThePriceColumns) {
    BarFrame f;
    f.set_times({T("2024-01-02 09:30:00"), T("2024-01-02 09:30:00")});
    f.set_numbers(col::kOpen, {1, 2});
    EXPECT_THROW(deduplicate_datetime(f), ColumnError);
}

// ---- progress and product root -------------------------------------------------------------------

TEST(EmitProgress, TruncatesAndClamps) {
    std::vector<int> seen;
    const ProgressCallback record = [&](int p) { seen.push_back(p); };
    for (double v : {150.0, -3.0, 42.9, -0.5, 100.0}) emit_progress(record, v);
    EXPECT_EQ(seen, (std::vector<int>{100, 0, 42, 0, 100}));
    EXPECT_NO_THROW(emit_progress(ProgressCallback(), 50));
    EXPECT_THROW(emit_progress(record, kNaN), orrery::Error);
}

TEST(SymbolRoot, LeadingLettersWithoutMainSuffix) {
    const std::pair<const char*, const char*> cases[] = {
        {"NI9999", "NI"}, {"ni2609", "NI"}, {"SHFE.ni2609", "SHFE"}, {"9999", ""}, {"", ""},
        {"2609ni", ""},   {"A99999", "A"},  {"rb", "RB"},            {"a9999b", "AB"},
    };
    for (const auto& [symbol, root] : cases) EXPECT_EQ(symbol_root(symbol), root) << symbol;
}

// ---- normalisation -------------------------------------------------------------------------------

TEST(NormalizeMarketDataframe, DropsRowsWithoutTimeOrPriceAndSortsStably) {
    BarFrame f;
    f.set_texts(col::kDatetime, {"2024-01-02 09:32:00", "2024-01-02 09:30:00", "garbage", "2024-01-02 09:30:00",
                                 "2024-01-02 09:31:00"});
    f.set_texts(col::kOpen, {"1", "2", "3", "4", "5"});
    f.set_numbers(col::kHigh, {1, 2, 3, 4, 5});
    f.set_numbers(col::kLow, {1, 2, 3, 4, 5});
    f.set_texts(col::kClose, {"1.5", "2.5", "3.5", "4.5", "n/a"});
    f.set_texts(col::kVolume, {"", "7", "8", "9", "10"});
    f.set_texts(col::kSymbol, {"a", "b", "c", "d", "e"});
    const BarFrame out = normalize_market_dataframe(f);
    EXPECT_EQ(out.column_kind(col::kDatetime), ColumnKind::Time);
    EXPECT_EQ(out.texts(col::kSymbol), (std::vector<std::string>{"b", "d", "a"}));  // equal times both kept
    EXPECT_EQ(out.numbers(col::kClose), (std::vector<double>{2.5, 4.5, 1.5}));
    EXPECT_TRUE(std::isnan(out.numbers(col::kVolume)[2]));  // missing volume stays
    EXPECT_FALSE(out.has_column(col::kPosition));           // a lacking column is not added
    EXPECT_EQ(f.rows(), 5u);                                 // the input is unchanged
    EXPECT_EQ(normalize_market_dataframe(BarFrame(f)), out);  // in place on a frame handed over
}

TEST(NormalizeMarketDataframe, RefusesTablesWithoutTheNeededColumns) {
    BarFrame f = closes({"2024-01-02 09:30:00"}, {1});
    f.drop_column(col::kClose);
    try {
        normalize_market_dataframe(f);
        FAIL() << "no error";
    } catch (const ColumnError& error) {
        EXPECT_NE(std::string(error.what()).find("close"), std::string::npos);
    }
    EXPECT_THROW(normalize_market_dataframe(BarFrame()), ColumnError);
}

// ---- CSV-primary merge ---------------------------------------------------------------------------

TEST(CombineCsvPrimary, CsvWinsAtSharedTimesAndDatabaseFillsTheRest) {
    BarFrame csv = closes({"2026-01-05 09:03:00", "2026-01-05 09:01:00", "2026-01-05 09:05:00"}, {103, 101, 105});
    csv.set_texts(col::kSymbol, {"csv", "csv", "csv"});
    BarFrame db = closes({"2026-01-05 09:00:00", "2026-01-05 09:01:00", "2026-01-05 09:04:00", "2026-01-05 09:06:00",
                          nullptr},
                         {900, 901, 904, 906, 999});
    db.set_texts(col::kSymbol, {"db", "db", "db", "db", "db"});
    db.set_numbers("db_only", {1, 1, 1, 1, 1});
    // Sides in any order, and both in time order (as the loaders hand them over).
    const BarFrame sorted_db = db.filter({true, true, true, true, false});
    for (const auto& [c, d] : {std::pair(csv, db), std::pair(csv.sorted_by_time(), sorted_db)}) {
        const BarFrame out = combine_csv_primary(c, d);
        EXPECT_EQ(time_texts(out), (std::vector<std::string>{"2026-01-05 09:00:00", "2026-01-05 09:01:00",
                                                             "2026-01-05 09:03:00", "2026-01-05 09:04:00",
                                                             "2026-01-05 09:05:00", "2026-01-05 09:06:00"}));
        EXPECT_EQ(out.numbers(col::kClose), (std::vector<double>{900, 101, 103, 904, 105, 906}));
        EXPECT_TRUE(out.has_column("db_only"));
        EXPECT_TRUE(std::isnan(out.numbers("db_only")[1]));
    }
}

TEST(CombineCsvPrimary, EmptySidesAndFullOverlap) {
    const BarFrame csv = closes({"2026-01-05 09:02:00", "2026-01-05 09:01:00"}, {2, 1});
    const BarFrame db = closes({"2026-01-05 09:01:00", "2026-01-05 09:02:00"}, {11, 12});
    EXPECT_EQ(combine_csv_primary(BarFrame(), db), db);
    EXPECT_EQ(combine_csv_primary(csv, BarFrame()), csv);  // unchanged, not even sorted
    const BarFrame covered = combine_csv_primary(csv, db);
    EXPECT_EQ(covered.numbers(col::kClose), (std::vector<double>{1, 2}));  // CSV alone, sorted
    EXPECT_EQ(combine_csv_primary(csv.sorted_by_time(), db), covered);
}

}  // namespace
}  // namespace orrery::marketdata
