#include "orrery/marketdata/main_chain.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "marketdata/tick_store_fixture.h"
#include "fixtures/install_tree.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/marketdata/main_contract_resolver.h"
#include "orrery/market/trading_calendar.h"

namespace orrery::marketdata {

using frame::BarFrame;
using support::NaiveTime;

namespace {

using namespace main_chain_detail;
using Segments = std::vector<MainChainSegment>;

NaiveTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return NaiveTime::from_fields(y, mo, d, h, mi, s); }
NaiveTime ts(std::string_view text) { return NaiveTime::parse(text); }

std::vector<NaiveTime> times_of(std::initializer_list<std::string_view> texts) {
    std::vector<NaiveTime> out;
    for (std::string_view t : texts) out.push_back(ts(t));
    return out;
}

// A frame with `datetime` texts read as times (unreadable ones missing) and text columns.
BarFrame frame(const std::vector<std::string>& datetimes,
               const std::vector<std::pair<std::string, std::vector<std::string>>>& text_columns = {}) {
    BarFrame df;
    std::vector<NaiveTime> times;
    for (const std::string& t : datetimes) times.push_back(NaiveTime::parse(t));
    df.set_times(times);
    for (const auto& [name, values] : text_columns) df.set_texts(name, values);
    return df;
}

MainChainSegment seg(std::string main, std::string start, std::string end = {}, std::string source = {},
                     std::string root = "NI9999") {
    return MainChainSegment(std::move(root), std::move(main), std::move(start), std::move(end), std::move(source));
}

// (main_symbol, start_time, end_time) of every segment, for compact comparisons.
std::vector<std::array<std::string, 3>> spans(const Segments& segments) {
    std::vector<std::array<std::string, 3>> out;
    for (const MainChainSegment& s : segments) out.push_back({s.main_symbol(), s.start_time(), s.end_time()});
    return out;
}

// ---- the record and shared rules ------------------------------------------------------------------

TEST(MainChainSegment, DefaultsDictEqualityAndHash) {
    const MainChainSegment a("NI9999", "NI2609", "2022-12-16 00:00:00");
    EXPECT_EQ(a.end_time(), "");
    EXPECT_EQ(a.source(), "");
    EXPECT_EQ(a.label(), "");
    std::vector<std::string> keys;
    const Json dict = a.to_dict();
    for (const auto& [key, value] : dict.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"root_symbol", "main_symbol", "start_time", "end_time", "source", "label"}));
    EXPECT_EQ(a.to_dict()["main_symbol"], "NI2609");

    const MainChainSegment b("NI9999", "NI2609", "2022-12-16 00:00:00");
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<MainChainSegment>{}(a), std::hash<MainChainSegment>{}(b));
    std::unordered_set<MainChainSegment> set{a, b, MainChainSegment("NI9999", "NI2610", "2023-01-16 00:00:00")};
    EXPECT_EQ(set.size(), 2u);
    // Fields are read through const accessors only.
    static_assert(!std::is_assignable_v<decltype(a.root_symbol()), std::string>);
}

TEST(MainChainRules, NormalizeRootSymbol) {
    using resolver_detail::normalize_root_symbol;
    EXPECT_EQ(normalize_root_symbol(" ni2609 "), "NI9999");
    EXPECT_EQ(normalize_root_symbol("ni9999"), "NI9999");
    EXPECT_EQ(normalize_root_symbol(""), "");
    EXPECT_EQ(normalize_root_symbol("   "), "");
    EXPECT_EQ(normalize_root_symbol("2609"), "26099999");
}

TEST(MainChainRules, DbMtimeAndReadConnectionOfAMissingFile) {
    testkit::TempDir dir;
    const auto missing = dir / "absent.sqlite3";
    EXPECT_EQ(resolver_detail::db_mtime(missing), 0.0);
    EXPECT_ANY_THROW(resolver_detail::open_read_connection(missing));
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(MainChainRules, FormatTime) {
    EXPECT_EQ(format_time("2022-12-16"), "2022-12-16 00:00:00");
    EXPECT_EQ(format_time("2022-12-16 21:00:00.5"), "2022-12-16 21:00:00");
    EXPECT_EQ(format_time("2022-12-16 21:00:00.999"), "2022-12-16 21:00:00");
    EXPECT_EQ(format_time("2022-12-16 21:00:00+08:00"), "2022-12-16 21:00:00");
    EXPECT_EQ(format_time(at(2022, 12, 16, 21)), "2022-12-16 21:00:00");
    EXPECT_EQ(format_time(NaiveTime()), "");
    EXPECT_EQ(format_time(""), "");
    EXPECT_EQ(format_time("no time"), "");
}

TEST(MainChainRules, LabelForContract) {
    EXPECT_EQ(label_for_contract("ni2609"), "沪镍 NI2609");
    EXPECT_EQ(label_for_contract("NI9999"), "沪镍主连");
    EXPECT_EQ(label_for_contract("qq2609"), "QQ QQ2609");
}

// ---- segment start placement ------------------------------------------------------------------------

class SegmentStart : public testing::Test {
protected:
    // A product with a night session; trading days 15, 16, 16, 16, 16 December 2022.
    std::vector<NaiveTime> bars = times_of({"2022-12-15 14:59:00", "2022-12-15 21:00:00", "2022-12-15 22:59:00",
                                            "2022-12-16 09:00:00", "2022-12-16 14:59:00"});
};

TEST_F(SegmentStart, Cases) {
    struct Case {
        std::string start;
        std::optional<std::size_t> index;
    };
    for (const Case& c : std::vector<Case>{
             {"2022-12-16 00:00:00", 1},
             {"2022-12-16", 1},
             {"2022-12-15 00:00:00", 0},
             {"2022-12-14 00:00:00", std::nullopt},
             {"2022-12-19 00:00:00", 4},
             {"2022-12-16 09:00:00", 3},
             {"2022-12-15 18:00:00", 1},
             {"2022-12-15 17:59:30", 0},
             {"2022-12-15 10:00:00", 0},
             {"2022-12-17 10:00:00", 4},
             {"not a time", std::nullopt},
             {"", std::nullopt},
         }) {
        EXPECT_EQ(segment_start_index(bars, c.start), c.index) << c.start;
        const std::vector<NaiveTime> days = market::trading_day_series(bars);
        EXPECT_EQ(segment_start_index(bars, c.start, std::span<const NaiveTime>(days)), c.index) << c.start;
    }
}

TEST_F(SegmentStart, BarTime) {
    EXPECT_EQ(segment_start_bar_time(bars, "2022-12-16 00:00:00"), ts("2022-12-15 21:00:00"));
    EXPECT_EQ(segment_start_bar_time(bars, "2022-12-14 00:00:00"), ts("2022-12-14 00:00:00"));
    EXPECT_EQ(segment_start_bar_time(bars, "bogus"), NaiveTime());
    EXPECT_EQ(segment_start_bar_time(bars, ""), NaiveTime());
    EXPECT_EQ(segment_start_bar_time(bars, at(2022, 12, 16, 9)), ts("2022-12-16 09:00:00"));
}

TEST(SegmentStartPlacement, NoBars) {
    const std::vector<NaiveTime> none;
    EXPECT_EQ(segment_start_index(none, "2022-12-16 00:00:00"), std::nullopt);
    EXPECT_EQ(segment_start_bar_time(none, "2022-12-16 00:00:00"), ts("2022-12-16 00:00:00"));
}

TEST(SegmentStartPlacement, AcrossAWeekendTheFridayNightBar) {
    const auto bars = times_of({"2022-12-16 14:59:00", "2022-12-16 21:00:00", "2022-12-19 09:00:00"});
    EXPECT_EQ(segment_start_index(bars, "2022-12-17 00:00:00"), 1u);
    EXPECT_EQ(segment_start_index(bars, "2022-12-19 00:00:00"), 1u);
}

TEST(SegmentStartPlacement, MissingTradingDaysFallBackToTheCalendarMidnight) {
    const auto bars = times_of({"2022-12-15 14:59:00", "2022-12-15 21:00:00", "2022-12-16 09:00:00"});
    const std::vector<NaiveTime> days(3, NaiveTime());
    EXPECT_EQ(segment_start_index(bars, "2022-12-16 00:00:00", std::span<const NaiveTime>(days)), 2u);
    EXPECT_EQ(segment_start_index(bars, "2022-12-20 00:00:00", std::span<const NaiveTime>(days)), 2u);
    // Trading days that do not line up with the bars are not consulted either.
    const std::vector<NaiveTime> short_days = {at(2022, 12, 15)};
    EXPECT_EQ(segment_start_index(bars, "2022-12-16 00:00:00", std::span<const NaiveTime>(short_days)), 2u);
}

TEST(SegmentStartPlacement, SwitchEventAtMidnightCountsAsATradingDay) {
    const auto bars = times_of({"2022-12-15 21:00:00", "2022-12-15 23:59:00", "2022-12-16 00:00:00"});
    EXPECT_EQ(segment_start_index(bars, "2022-12-16 00:00:00"), 0u);
}

// ---- per-bar contract columns -------------------------------------------------------------------------

TEST(SegmentsFromDf, NothingWithoutFrameRowsOrTimeColumn) {
    EXPECT_TRUE(segments_from_df("NI9999", nullptr).empty());
    const BarFrame empty;
    EXPECT_TRUE(segments_from_df("NI9999", &empty).empty());
    BarFrame renamed;
    renamed.set_time_column("Datetime", {at(2026, 1, 5, 9), at(2026, 1, 5, 10)});
    renamed.set_texts("main_symbol", {"ni2609", "ni2610"});
    EXPECT_TRUE(segments_from_df("NI9999", &renamed).empty());
}

TEST(SegmentsFromDf, CandidateColumns) {
    const BarFrame df = frame({"2026-01-05 09:00:00"}, {{"symbol", {"x"}},
                                                         {"display_symbol", {"x"}},
                                                         {"Quote_Symbol", {"x"}},
                                                         {"contract", {"x"}},
                                                         {"exchange", {"x"}},
                                                         {"MAIN_SYMBOL", {"x"}}});
    EXPECT_EQ(candidate_contract_columns(df), (std::vector<std::string>{"Quote_Symbol", "contract", "MAIN_SYMBOL"}));
    const BarFrame plain = frame({"2026-01-05 09:00:00", "2026-01-05 10:00:00"},
                                 {{"symbol", {"ni2609", "ni2610"}}, {"display_symbol", {"ni2609", "ni2610"}}});
    EXPECT_TRUE(candidate_contract_columns(plain).empty());
    EXPECT_TRUE(segments_from_df("NI9999", &plain).empty());
}

TEST(SegmentsFromDf, AllTimesUnreadable) {
    const BarFrame df = frame({"x", "y"}, {{"main_symbol", {"ni2609", "ni2610"}}});
    EXPECT_TRUE(segments_from_df("NI9999", &df).empty());
}

TEST(SegmentsFromDf, RunsBecomeSegments) {
    const BarFrame df = frame({"2026-01-05 09:00:00", "2026-01-05 09:01:00", "2026-01-05 09:02:00", "2026-01-05 09:03:00",
                               "2026-01-05 09:04:00", "2026-01-05 09:05:00", "2026-01-05 09:06:00", "2026-01-05 09:07:00"},
                              {{"Trade_Symbol", {"ni2609", "SHFE.NI2609", "NI2609", "ni2610", "ni2610", "ni2610", "ni2609",
                                                 "KQ.m@SHFE.ni2609"}}});
    const Segments s = segments_from_df("NI9999", &df);
    EXPECT_EQ(spans(s), (std::vector<std::array<std::string, 3>>{
                            {"ni2609", "2026-01-05 09:00:00", "2026-01-05 09:02:00"},
                            {"ni2610", "2026-01-05 09:03:00", "2026-01-05 09:05:00"},
                            {"ni2609", "2026-01-05 09:06:00", ""}}));
    for (const MainChainSegment& one : s) {
        EXPECT_EQ(one.root_symbol(), "NI9999");
        EXPECT_EQ(one.source(), "df.Trade_Symbol");
    }
    EXPECT_EQ(s[1].label(), "沪镍 NI2610");
}

TEST(SegmentsFromDf, SkippedRowsNeitherEndNorLengthenARun) {
    const BarFrame df = frame({"2026-01-05 09:00:00", "2026-01-05 09:01:00", "2026-01-05 09:02:00", "2026-01-05 09:03:00",
                               "bad time", "2026-01-05 09:05:00", "2026-01-05 09:06:00"},
                              {{"main_symbol", {"cu2609", "AL2609", "nan", "cu2609", "cu2610", "cu2610", ""}}});
    EXPECT_EQ(spans(segments_from_df("CU9999", &df)), (std::vector<std::array<std::string, 3>>{
                                                          {"cu2609", "2026-01-05 09:00:00", "2026-01-05 09:03:00"},
                                                          {"cu2610", "2026-01-05 09:05:00", ""}}));
}

TEST(SegmentsFromDf, FirstColumnShowingASwitchWins) {
    const std::vector<std::string> times = {"2026-01-05 09:00:00", "2026-01-05 09:01:00"};
    const BarFrame one_contract = frame(times, {{"main_symbol", {"ni2609", "ni2609"}}, {"real_symbol", {"ni2609", "ni2610"}}});
    const Segments s = segments_from_df("NI9999", &one_contract);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].source(), "df.real_symbol");

    const BarFrame both = frame(times, {{"zz_symbol", {"ni2610", "ni2611"}}, {"main_symbol", {"ni2609", "ni2610"}}});
    EXPECT_EQ(segments_from_df("NI9999", &both)[0].source(), "df.zz_symbol");

    const BarFrame none = frame(times, {{"main_symbol", {"ni2609", "ni2609"}}});
    EXPECT_TRUE(segments_from_df("NI9999", &none).empty());
}

// ---- assembly helpers -----------------------------------------------------------------------------

TEST(MergeSegments, Rules) {
    using S = std::vector<std::array<std::string, 3>>;
    // A repeated segment collapses into the first, keeping its source and label; the later end wins.
    Segments merged = merge_segments("NI9999", std::vector<MainChainSegment>{
                                                   MainChainSegment("NI9999", "ni2609", "t1", "", "daily_csv_match", "A"),
                                                   MainChainSegment("NI9999", "ni2609", "t1", "t5", "events", "B")});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0], MainChainSegment("NI9999", "ni2609", "t1", "t5", "daily_csv_match", "A"));

    // An open segment is closed at the next start.
    EXPECT_EQ(spans(merge_segments("NI9999", std::vector{seg("a", "t1"), seg("b", "t2")})),
              (S{{"a", "t1", "t2"}, {"b", "t2", ""}}));
    // Joins keep an end when the later one is empty, and take the later end even when it is earlier.
    EXPECT_EQ(spans(merge_segments("NI9999", std::vector{seg("a", "t1", "t3"), seg("a", "t2")})), (S{{"a", "t1", "t3"}}));
    EXPECT_EQ(spans(merge_segments("NI9999", std::vector{seg("a", "t1", "t4"), seg("a", "t2", "t3")})), (S{{"a", "t1", "t3"}}));
    // Equal starts of different contracts: both stay, ordered by contract.
    EXPECT_EQ(spans(merge_segments("NI9999", std::vector{seg("b", "t1"), seg("a", "t1")})),
              (S{{"a", "t1", "t1"}, {"b", "t1", ""}}));
    // A, B, A stay three; set ends are never moved.
    EXPECT_EQ(spans(merge_segments("NI9999", std::vector{seg("a", "t1", "t9"), seg("b", "t2"), seg("a", "t3")})),
              (S{{"a", "t1", "t9"}, {"b", "t2", "t3"}, {"a", "t3", ""}}));
    // Other roots and empty starts are dropped.
    EXPECT_EQ(spans(merge_segments("NI9999", std::vector{seg("a", "t1", "", "", "CU9999"), seg("b", ""), seg("c", "t2")})),
              (S{{"c", "t2", ""}}));
}

TEST(IsIntradayFrame, Cases) {
    EXPECT_TRUE(is_intraday_frame(nullptr));
    const BarFrame empty;
    EXPECT_TRUE(is_intraday_frame(&empty));
    BarFrame no_time;
    no_time.set_numbers("close", {1, 2, 3});
    EXPECT_TRUE(is_intraday_frame(&no_time));
    const BarFrame two = frame({"2026-01-05", "2026-01-06", "bad", "bad"});
    EXPECT_TRUE(is_intraday_frame(&two));
    const BarFrame daily = frame({"2026-01-01", "2026-01-02", "2026-01-05", "2026-01-06", "2026-01-07"});
    EXPECT_FALSE(is_intraday_frame(&daily));
    const BarFrame minutes = frame({"2026-01-05 09:00:00", "2026-01-05 09:01:00", "2026-01-05 09:02:00"});
    EXPECT_TRUE(is_intraday_frame(&minutes));
    const BarFrame quarter = frame({"2026-01-05 09:00:00", "2026-01-05 09:15:00", "2026-01-05 09:30:00", "2026-01-05 21:00:00"});
    EXPECT_TRUE(is_intraday_frame(&quarter));
}

TEST(MainChainFingerprint, LeavesLabelsOutKeepsOrder) {
    const Segments a = {MainChainSegment("NI9999", "ni2609", "t1", "t2", "s", "A"), MainChainSegment("NI9999", "ni2610", "t2")};
    const Segments b = {MainChainSegment("NI9999", "ni2609", "t1", "t2", "s", "B"), MainChainSegment("NI9999", "ni2610", "t2")};
    EXPECT_EQ(main_chain_fingerprint(a), main_chain_fingerprint(b));
    const Segments reversed = {a[1], a[0]};
    EXPECT_NE(main_chain_fingerprint(a), main_chain_fingerprint(reversed));
    EXPECT_TRUE(main_chain_fingerprint({}).empty());
    EXPECT_EQ(main_chain_fingerprint(a)[0], (std::array<std::string, 5>{"NI9999", "ni2609", "t1", "t2", "s"}));
}

// ---- sources in the tick database, and the assembly -------------------------------------------------

class ChainDbTest : public testing::Test {
protected:
    void SetUp() override {
        clear_main_chain_cache();
        clear_main_contract_cache();
    }
    void TearDown() override {
        clear_main_chain_cache();
        clear_main_contract_cache();
    }

    testkit::InstallTree tree;
    testkit::TickStore store;
    testkit::ManualClock clock;
};

TEST_F(ChainDbTest, NoDatabaseFile) {
    EXPECT_TRUE(segments_from_events("NI9999").empty());
    EXPECT_TRUE(segments_from_historical_table("NI9999").empty());
    EXPECT_FALSE(std::filesystem::exists(store.path()));
}

TEST_F(ChainDbTest, MissingTablesAreLookedForOnEveryCall) {
    store.write([](support::Database& db) { db.exec("CREATE TABLE unrelated (x)"); });
    EXPECT_TRUE(segments_from_events("NI9999").empty());
    EXPECT_TRUE(segments_from_historical_table("NI9999", INTRADAY_MATCH_SOURCE).empty());
    store.unnoticed([&] {
        store.create();
        store.put_event("NI9999", "ni2609", "2026-01-05 21:00:00.120");
        store.put_historical("NI9999", "ni2605", "2025-12-01 00:00:00", std::nullopt, "intraday_csv_match");
    });
    EXPECT_EQ(segments_from_events("NI9999").size(), 1u);
    EXPECT_EQ(segments_from_historical_table("NI9999", INTRADAY_MATCH_SOURCE).size(), 1u);
}

TEST_F(ChainDbTest, EventsBecomeAbuttingSegments) {
    store.create();
    store.put_event("NI9999", "NI2609", "2026-01-05 21:00:00");
    store.put_event("NI9999", "ni2610", "2026-01-06 10:00:01.250", "");
    const Segments s = segments_from_events("NI9999");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], MainChainSegment("NI9999", "ni2609", "2026-01-05 21:00:00", "2026-01-06 10:00:01", "tqsdk_main_quote",
                                     "沪镍 NI2609"));
    EXPECT_EQ(s[1], MainChainSegment("NI9999", "ni2610", "2026-01-06 10:00:01", "", "main_contract_chain_events",
                                     "沪镍 NI2610"));
}

TEST_F(ChainDbTest, EventsOfOneTimeInInsertOrderAndUnusableEvents) {
    store.create();
    store.put_event("NI9999", "ni2612", "2026-01-05 21:00:00");
    store.put_event("NI9999", "ni2610", "2026-01-05 21:00:00");
    store.put_event("NI9999", "cu2609", "2026-01-06 09:00:00");   // another product: no segment, still ends the one before
    store.put_event("NI9999", "KQ.m@SHFE.ni", "2026-01-06 10:00:00");
    store.put_event("NI9999", "ni2611", "2026-01-07 09:00:00");
    store.put_event("NI9999", "ni2611", "2026-01-08 09:00:00");
    store.put_event("NI9999", "ni2701", "zz not a time");          // sorts last, unreadable
    using S = std::vector<std::array<std::string, 3>>;
    EXPECT_EQ(spans(segments_from_events("NI9999")), (S{{"ni2612", "2026-01-05 21:00:00", "2026-01-05 21:00:00"},
                                                         {"ni2610", "2026-01-05 21:00:00", "2026-01-06 09:00:00"},
                                                         {"ni2611", "2026-01-07 09:00:00", "2026-01-08 09:00:00"},
                                                         {"ni2611", "2026-01-08 09:00:00", ""}}));
}

TEST_F(ChainDbTest, EventCacheFollowsTheFileAndItsTimeToLive) {
    store.create();
    store.put_event("NI9999", "ni2609", "2026-01-05 21:00:00");
    Segments first = segments_from_events("NI9999");
    first.clear();  // the caller's copy is its own
    store.unnoticed([&] { store.put_event("NI9999", "ni2610", "2026-01-06 21:00:00"); });
    clock.advance(5.0);
    EXPECT_EQ(segments_from_events("NI9999").size(), 1u);
    store.touch();
    EXPECT_EQ(segments_from_events("NI9999").size(), 2u);
    store.unnoticed([&] { store.put_event("NI9999", "ni2611", "2026-01-07 21:00:00"); });
    clock.advance(5.001);
    EXPECT_EQ(segments_from_events("NI9999").size(), 3u);
}

TEST_F(ChainDbTest, HistoricalSetsAndTheirCache) {
    store.create();
    store.put_historical("NI9999", "NI2605", "2025-12-01 00:00:00", std::string("2026-01-04 00:00:00"), "intraday_csv_match");
    store.put_historical("NI9999", "ni2606", "2025-12-02", std::nullopt, "daily_csv_match");
    store.put_historical("NI9999", "ni2607", "garbage", std::nullopt, "daily_csv_match");
    store.put_historical("NI9999", "ni2608", "2026-01-05 00:00:00", std::nullopt, "");
    using S = std::vector<std::array<std::string, 3>>;
    EXPECT_EQ(spans(segments_from_historical_table("NI9999", INTRADAY_MATCH_SOURCE)),
              (S{{"ni2605", "2025-12-01 00:00:00", "2026-01-04 00:00:00"}}));
    const Segments all = segments_from_historical_table("NI9999");
    EXPECT_EQ(spans(all), (S{{"ni2605", "2025-12-01 00:00:00", "2026-01-04 00:00:00"},
                             {"ni2606", "2025-12-02 00:00:00", ""},
                             {"ni2608", "2026-01-05 00:00:00", ""}}));
    EXPECT_EQ(all[2].source(), "historical_main_contract_segments");
    EXPECT_EQ(segments_from_historical_table("NI9999", "").size(), 3u);

    // A new row is seen only after 60 s or a cache clear, whatever the file's time.
    store.put_historical("NI9999", "ni2609", "2026-01-06 00:00:00", std::nullopt, "intraday_csv_match");
    store.touch();
    clock.advance(60.0);
    EXPECT_EQ(segments_from_historical_table("NI9999", INTRADAY_MATCH_SOURCE).size(), 1u);
    EXPECT_EQ(segments_from_historical_table("NI9999").size(), 3u);
    clock.advance(0.001);
    EXPECT_EQ(segments_from_historical_table("NI9999", INTRADAY_MATCH_SOURCE).size(), 2u);
    EXPECT_EQ(segments_from_historical_table("NI9999").size(), 4u);
}

TEST_F(ChainDbTest, BuildPrefersTheFramesOwnColumns) {
    store.create();
    store.put_historical("NI9999", "ni2605", "2025-12-01 00:00:00", std::nullopt, "intraday_csv_match");
    store.put_event("NI9999", "ni2609", "2026-01-05 21:00:00");
    const BarFrame df = frame({"2026-01-05 09:00:00", "2026-01-05 09:01:00"}, {{"main_symbol", {"ni2701", "ni2702"}}});
    const Segments s = build_main_chain_segments("ni2609", &df);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].main_symbol(), "ni2701");
    EXPECT_TRUE(build_main_chain_segments("", &df).empty());
    EXPECT_TRUE(build_main_chain_segments("  ", nullptr).empty());
}

TEST_F(ChainDbTest, BuildMergesHistoryWithEvents) {
    store.create();
    store.put_historical("NI9999", "ni2605", "2025-12-01 21:00:00", std::nullopt, "intraday_csv_match");
    store.put_historical("NI9999", "ni2609", "2026-01-05 21:00:00", std::string("2026-01-06 09:00:00"), "intraday_csv_match");
    store.put_event("NI9999", "ni2609", "2026-01-05 21:00:00");
    store.put_event("NI9999", "ni2610", "2026-01-07 21:00:00");
    const BarFrame minutes = frame({"2026-01-05 21:00:00", "2026-01-05 21:01:00", "2026-01-05 21:02:00"});
    const Segments s = build_main_chain_segments("NI9999", &minutes);
    using S = std::vector<std::array<std::string, 3>>;
    EXPECT_EQ(spans(s), (S{{"ni2605", "2025-12-01 21:00:00", "2026-01-05 21:00:00"},
                           {"ni2609", "2026-01-05 21:00:00", "2026-01-07 21:00:00"},
                           {"ni2610", "2026-01-07 21:00:00", ""}}));
    EXPECT_EQ(s[1].source(), "intraday_csv_match");
}

TEST_F(ChainDbTest, BuildChoosesTheSetByBarSize) {
    store.create();
    store.put_historical("CU9999", "cu2605", "2025-12-01 00:00:00", std::nullopt, "daily_csv_match");
    store.put_historical("CU9999", "cu2606", "2025-12-02 00:00:00", std::nullopt, "other_set");
    const BarFrame minutes = frame({"2026-01-05 21:00:00", "2026-01-05 21:01:00", "2026-01-05 21:02:00"});
    EXPECT_EQ(build_main_chain_segments("CU9999", &minutes).front().source(), "daily_csv_match");

    store.put_historical("CU9999", "cu2605", "2025-12-02 00:00:00", std::nullopt, "intraday_csv_match");
    clear_main_chain_cache();
    EXPECT_EQ(build_main_chain_segments("CU9999", &minutes).front().source(), "intraday_csv_match");
    const BarFrame daily = frame({"2026-01-01", "2026-01-02", "2026-01-05", "2026-01-06"});
    EXPECT_EQ(build_main_chain_segments("CU9999", &daily).front().source(), "daily_csv_match");
    EXPECT_EQ(historical_segments_for_frame("CU9999", &daily).size(), 1u);
}

TEST_F(ChainDbTest, BuildFallsBackToTheCurrentContract) {
    tree.write("config/tqsdk.local.json", R"({"symbols": ["NI2609"]})");
    const BarFrame df = frame({"bad", "2026-01-05 21:00:00", "2026-01-05 21:01:00"});
    const Segments s = build_main_chain_segments("NI9999", &df);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0], MainChainSegment("NI9999", "ni2609", "2026-01-05 21:00:00", "", "config_fallback", "沪镍 NI2609"));

    const Segments no_frame = build_main_chain_segments("ni2610");
    ASSERT_EQ(no_frame.size(), 1u);
    EXPECT_EQ(no_frame[0].start_time(), "");
    const BarFrame unreadable = frame({"bad", "worse"});
    EXPECT_EQ(build_main_chain_segments("NI9999", &unreadable)[0].start_time(), "");

    EXPECT_TRUE(build_main_chain_segments("CU9999", &df).empty());
}

TEST_F(ChainDbTest, ClearingReadsTheSourcesAgainButNotTheResolver) {
    store.create();
    store.put_snapshot("NI9999", "ni2609", "tqsdk_main_quote");
    EXPECT_EQ(build_main_chain_segments("NI9999").at(0).main_symbol(), "ni2609");
    store.unnoticed([&] {
        store.put_snapshot("NI9999", "ni2610", "tqsdk_main_quote");
        store.put_event("NI9999", "ni2611", "2026-01-05 21:00:00");
    });
    // Within 5 s of an untouched file the cached (empty) event list serves, and the resolver's answer.
    EXPECT_EQ(build_main_chain_segments("NI9999").at(0).main_symbol(), "ni2609");
    clear_main_chain_cache();
    const Segments after = build_main_chain_segments("NI9999");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].main_symbol(), "ni2611");
    EXPECT_EQ(resolve_main_contract_snapshot("NI9999").main_symbol(), "ni2609");
}

}  // namespace
}  // namespace orrery::marketdata
