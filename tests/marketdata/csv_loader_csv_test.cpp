// The canonical 1-minute CSV reader, its first-bar probe, the include decision and the slice cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "csv_loader_fixture.h"
#include "fixtures/install_tree.h"
#include "orrery/marketdata/csv_loader.h"
#include "orrery/marketdata/csv_slice_cache.h"
#include "orrery/marketdata/market_data.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/install_root.h"

namespace orrery::marketdata {

using frame::BarFrame;
namespace col = frame::col;
using support::NaiveTime;

namespace {

namespace fs = std::filesystem;
using testkit::InstallTree;

constexpr const char* kHeader = "datetime,symbol,open,high,low,close,volume,position,amount\n";

NaiveTime T(const char* text) { return NaiveTime::parse_datetime(text); }

using testkit::time_texts;

// `count` canonical rows, one a minute from `first`, closes 1, 2, 3, ...
std::string minute_lines(const char* first, int count, const char* symbol = "NI9999") {
    std::string out;
    const NaiveTime start = T(first);
    for (int i = 0; i < count; ++i) {
        out += fmt::format("{},{},{},{},{},{},10,20,30\n", start.add_minutes(i).to_string(), symbol, i + 1, i + 1,
                           i + 1, i + 1);
    }
    return out;
}

std::string error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const CsvFormatError& error) {
        return error.what();
    }
    return "<no error>";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> slice_files(const std::string& symbol) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(csv_1m_slice_cache_dir(), ec)) {
        if (is_csv_slice_file_of(entry.path().filename().string(), symbol)) out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// ---- reader ------------------------------------------------------------------------------------------

TEST(CanonicalCsvReader, ReadsTheNineColumnsInAnyOrderWithDialectDetails) {
    InstallTree tree;
    const fs::path path = tree.write("in.csv",
                                     "\xEF\xBB\xBF" "extra,close,datetime,symbol,open,high,low,volume,position,amount\r\n"
                                     "x,2.5,2024-01-02 09:30:00,NI9999,1,3,0.5,7,8,9\r\n"
                                     "\r\n"
                                     "\n"
                                     "y,-1e3, 2024-01-02 09:31:00 ,\"NI,9999\",+4,5,1,,8,\n"
                                     "z,6,2024/01/02 09:32,\"a\"\"b\nc\",4,5,1,1,1,1\n");
    const BarFrame f = read_canonical_csv(path);
    ASSERT_EQ(f.rows(), 3u);
    EXPECT_EQ(time_texts(f), (std::vector<std::string>{"2024-01-02 09:30:00", "2024-01-02 09:31:00", "2024-01-02 09:32:00"}));
    EXPECT_EQ(f.texts(col::kSymbol), (std::vector<std::string>{"NI9999", "NI,9999", "a\"b\nc"}));
    EXPECT_EQ(f.numbers(col::kClose), (std::vector<double>{2.5, -1000, 6}));
    EXPECT_EQ(f.numbers(col::kOpen)[1], 4);
    EXPECT_TRUE(std::isnan(f.numbers(col::kVolume)[1]));
    EXPECT_TRUE(std::isnan(f.numbers(col::kAmount)[1]));
    EXPECT_FALSE(f.has_column("extra"));
}

TEST(CanonicalCsvReader, UnreadableRowsAreSkippedAndNothingElseIsLost) {
    InstallTree tree;
    const fs::path path = tree.write("in.csv", std::string(kHeader) +
                                                   "not a time,NI9999,1,1,1,1,1,1,1\n"
                                                   "2024-01-02 09:30:00,NI9999,1,1,1,,1,1,1\n"   // empty close
                                                   "2024-01-02 09:31:00,NI9999,1,1,x,1,1,1,1\n"  // bad low
                                                   "2024-01-02 09:32:00,NI9999,1,1,1,1,,bad,\n"  // missing extras stay
                                                   "2024-01-02 09:33:00,NI9999,1,1,1,1\n"        // short row: NaN extras
                                                   "2024-01-02 09:34:00,NI9999,1,1,1,1,1,1,1\n"
                                                   "2024-01-02 09:3");                             // truncated last line
    const BarFrame f = read_canonical_csv(path);
    EXPECT_EQ(time_texts(f), (std::vector<std::string>{"2024-01-02 09:32:00", "2024-01-02 09:33:00", "2024-01-02 09:34:00"}));
    EXPECT_TRUE(std::isnan(f.numbers(col::kPosition)[0]));
    EXPECT_TRUE(std::isnan(f.numbers(col::kVolume)[1]));
}

TEST(CanonicalCsvReader, FilesThatCannotBeReadAsAWholeGiveAClearError) {
    InstallTree tree;
    const std::string row = "2024-01-02 09:30:00,NI9999,1,1,1,1,1,1,1\n";
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> message_parts;
    };
    const Case cases[] = {
        {"empty.csv", "", {"empty.csv", "没有表头"}},
        {"no_amount.csv", "datetime,symbol,open,high,low,close,volume,position\n" + row, {"no_amount.csv", "amount"}},
        {"bom_in_middle.csv", "symbol,\xEF\xBB\xBF" "datetime,open,high,low,close,volume,position,amount\n", {"datetime"}},
        {"wide.csv", std::string(kHeader) + row + row + "2024-01-02 09:31:00,NI9999,1,1,1,1,1,1,1,extra\n", {"第 4 行", "10"}},
        {"quote.csv", std::string(kHeader) + row + "2024-01-02 09:31:00,\"NI9999,1,1,1,1,1,1,1\n", {"第 3 行", "引号"}},
        {"latin1.csv", std::string(kHeader) + "2024-01-02 09:30:00,NI\xE9,1,1,1,1,1,1,1\n", {"第 2 行", "UTF-8"}},
    };
    for (const Case& c : cases) {
        const fs::path path = tree.write(c.name, c.content);
        const std::string message = error_of([&] { read_canonical_csv(path); });
        for (const std::string& part : c.message_parts) EXPECT_TRUE(contains(message, part)) << c.name << ": " << message;
    }
    EXPECT_TRUE(contains(error_of([&] { read_canonical_csv(tree.root() / "missing.csv"); }), "missing.csv"));
    EXPECT_EQ(read_canonical_csv(tree.write("header.csv", kHeader)).rows(), 0u);
}

TEST(CanonicalCsvReader, CutOffAndChunkProgress) {
    InstallTree tree;
    // 35 rows in chunks of 10: the rows from the cut-off on start in the third chunk.
    const fs::path path = tree.write("in.csv", std::string(kHeader) + minute_lines("2024-01-02 09:00:00", 35));
    std::vector<int> seen;
    CsvReadOptions options;
    options.cutoff = T("2024-01-02 09:22:00");
    options.chunk_rows = 10;
    options.progress_callback = [&](int p) { seen.push_back(p); };
    const BarFrame f = read_canonical_csv(path, options);
    EXPECT_EQ(f.rows(), 13u);
    EXPECT_EQ(f.times().front(), T("2024-01-02 09:22:00"));
    EXPECT_EQ(seen, (std::vector<int>{24, 28}));

    // A chunk whose rows all fail the conversion still reports; progress stops growing at 68.
    std::string many = kHeader;
    for (int i = 0; i < 16; ++i) many += "2024-01-02 09:00:00,NI9999,1,1,1,,1,1,1\n";
    seen.clear();
    options.cutoff.reset();
    options.chunk_rows = 1;
    EXPECT_EQ(read_canonical_csv(tree.write("bad.csv", many), options).rows(), 0u);
    EXPECT_EQ(seen, (std::vector<int>{16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 68, 68}));
}

// ---- probe and include decision ------------------------------------------------------------------------

TEST(CsvFirstBar, FirstValidRowInFileOrderMemoisedForTheProcess) {
    InstallTree tree;
    tree.write("1m-整理后/NI9999.csv", std::string(kHeader) +
                                           "bad,NI9999,1,1,1,1,1,1,1\n"
                                           "2024-01-02 09:35:00,NI9999,1,1,1,x,1,1,1\n"
                                           "2024-01-02 09:36:00,NI9999,1,1,1,1,1,1,1\n"
                                           "2024-01-02 09:30:00,NI9999,1,1,1,1,1,1,1\n");
    EXPECT_EQ(csv_first_bar_time("ni9999"), T("2024-01-02 09:36:00"));
    fs::remove(csv_1m_path("NI9999"));
    EXPECT_EQ(csv_first_bar_time("NI9999"), T("2024-01-02 09:36:00"));  // judged by the first probe

    tree.write("1m-整理后/AL9999.csv", kHeader);
    EXPECT_FALSE(csv_first_bar_time("AL9999"));
    EXPECT_FALSE(csv_first_bar_time("CU9999"));
    EXPECT_FALSE(csv_first_bar_time(""));
    tree.write("1m-整理后/CU9999.csv", std::string(kHeader) + minute_lines("2024-01-02 09:00:00", 2));
    EXPECT_FALSE(csv_first_bar_time("CU9999"));  // the missing file was remembered too
}

TEST(CsvFirstBar, ProbeNeedsOnlyTimeAndPrices) {
    InstallTree tree;
    const fs::path path = tree.write("p.csv", "datetime,open,high,low,close\n2024-01-02 09:30:00,1,1,1,1\n");
    EXPECT_EQ(probe_canonical_csv(path), T("2024-01-02 09:30:00"));
    EXPECT_TRUE(contains(error_of([&] { probe_canonical_csv(tree.write("q.csv", "datetime,open,high,low\n")); }), "close"));
}

TEST(ShouldIncludeCsvHistory, FollowsTheDatabaseRowsAndTheStart) {
    InstallTree tree;
    const BarFrame db = testkit::make_bars("NI9999", {"2024-01-02 09:31:00", "2024-01-02 09:30:00"}, {1, 2});
    EXPECT_FALSE(should_include_csv_history("AL9999", {}, BarFrame()));  // no usable file
    tree.write("1m-整理后/NI9999.csv", std::string(kHeader) + minute_lines("2024-01-02 09:00:00", 1));
    EXPECT_TRUE(should_include_csv_history("NI9999", "2024-01-02 09:30:00", BarFrame()));
    EXPECT_TRUE(should_include_csv_history("NI9999", {}, db));
    EXPECT_TRUE(should_include_csv_history("NI9999", "not a time", db));
    EXPECT_FALSE(should_include_csv_history("NI9999", "2024-01-02 09:30:00", db));
    EXPECT_FALSE(should_include_csv_history("NI9999", T("2024-01-02 09:30:30"), db));
    EXPECT_TRUE(should_include_csv_history("NI9999", T("2024-01-02 09:29:00"), db));
    BarFrame unreadable;
    unreadable.set_texts(col::kDatetime, {"x"});
    EXPECT_TRUE(should_include_csv_history("NI9999", "2024-01-02 09:30:00", unreadable));
}

// ---- loading and slice cache ---------------------------------------------------------------------------

TEST(CsvMinuteBars, CutOffDayNamesTheSliceAndMergesSharedTimes) {
    InstallTree tree;
    tree.write("1m-整理后/NI9999.csv", std::string(kHeader) +
                                           "2021-07-22 14:58:00,NI9999,1,1,1,1,1,1,1\n"
                                           "2021-07-22 14:59:00,NI9999,10,12,9,11,5,100,50\n"
                                           "2021-07-22 14:59:00,NI9999,11,13,8,12,7,101,70\n"
                                           "2021-07-22 21:00:00,NI9999,2,2,2,2,1,1,1\n");
    const BarFrame f = load_csv_1m_bars("ni9999", "2021-07-22 14:59:00");
    EXPECT_EQ(time_texts(f), (std::vector<std::string>{"2021-07-22 14:59:00", "2021-07-22 21:00:00"}));
    EXPECT_EQ(f.numbers(col::kOpen)[0], 10);
    EXPECT_EQ(f.numbers(col::kHigh)[0], 13);
    EXPECT_EQ(f.numbers(col::kClose)[0], 12);
    EXPECT_EQ(f.numbers(col::kVolume)[0], 12);
    wait_for_csv_slice_writes();
    EXPECT_EQ(slice_files("NI9999"), std::vector<std::string>{"NI9999_20210722.bin"});
    EXPECT_EQ(csv_slice_cache_path("NI9999", std::nullopt), csv_1m_slice_cache_dir() / "NI9999_all.bin");
    EXPECT_EQ(csv_1m_slice_cache_dir(), tree.runtime_dir() / "cache" / "csv-1m-slices");
}

// A load hands back the file's rows merged by time and cleaned, whether they come in order (taken
// as they are), out of order, with a time twice or with rows the reader drops; from the file and
// again from the slice the first load left.
TEST(CsvMinuteBars, RowsComeBackMergedAndSortedInEveryOrder) {
    struct Case {
        const char* name;
        std::string rows;
    };
    const std::string a = "2021-07-22 09:00:00,NI9999,1,1,1,1,1,1,1\n";
    const std::string b = "2021-07-22 09:01:00,NI9999,2,2,2,2,2,2,2\n";
    const std::string b_again = "2021-07-22 09:01:00,NI9999,3,4,0.5,3,3,3,3\n";
    const std::string c = "2021-07-22 09:02:00,NI9999,5,5,5,5,5,5,5\n";
    const Case cases[] = {
        {"in order", a + b + c},
        {"backwards", c + b + a},
        {"one step back", a + c + b},
        {"a time twice", a + b + b_again + c},
        {"a time twice apart", b + a + c + b_again},
        {"the same row twice", a + b + b + c},
        {"unreadable rows between", a + "x,NI9999,1,1,1,1,1,1,1\n" + b + "2021-07-22 09:01:30,NI9999,1,,1,1,1,1,1\n" + c},
    };
    for (const Case& k : cases) {
        InstallTree tree;
        const fs::path csv = tree.write("1m-整理后/NI9999.csv", std::string(kHeader) + k.rows);
        const BarFrame want = normalize_market_dataframe(deduplicate_datetime(read_canonical_csv_streaming(csv)));
        ASSERT_TRUE(std::is_sorted(want.times().begin(), want.times().end())) << k.name;
        EXPECT_EQ(load_csv_1m_bars("NI9999"), want) << k.name;
        wait_for_csv_slice_writes();
        EXPECT_EQ(load_csv_1m_bars("NI9999"), want) << k.name << ", from the slice";
    }
}

TEST(CsvMinuteBars, HeaderOnlyOrBadFileGivesNothingAndWritesNoSlice) {
    InstallTree tree;
    tree.write("1m-整理后/NI9999.csv", kHeader);
    EXPECT_EQ(load_csv_1m_bars("NI9999").column_count(), 0u);
    tree.write("1m-整理后/AL9999.csv", "datetime,symbol,open,high,low,close,volume,position\n2024-01-02 09:00:00,AL9999,1,1,1,1,1,1\n");
    EXPECT_EQ(load_csv_1m_bars("AL9999").column_count(), 0u);
    EXPECT_EQ(load_csv_1m_bars("").column_count(), 0u);
    EXPECT_EQ(load_csv_1m_bars("ZN9999").column_count(), 0u);
    EXPECT_FALSE(fs::exists(csv_1m_slice_cache_dir()));
}

TEST(CsvMinuteBars, SliceServesLaterStartsOfTheDayFromTheirStartButNeverAnEarlierOne) {
    InstallTree tree;
    tree.write("1m-整理后/NI9999.csv", std::string(kHeader) + minute_lines("2021-07-22 09:00:00", 400));
    std::vector<int> seen;
    const ProgressCallback record = [&](int p) { seen.push_back(p); };

    const BarFrame first = load_csv_1m_bars("NI9999", "2021-07-22 14:59:00", record);
    EXPECT_EQ(first.times().front(), T("2021-07-22 14:59:00"));
    EXPECT_EQ(seen, std::vector<int>{16});

    // A later start of the same day is served from the stored slice (whose write it waits for),
    // from its own start on: the slice's earlier rows are not part of its answer.
    seen.clear();
    const BarFrame later = load_csv_1m_bars("NI9999", "2021-07-22 15:00:00", record);
    EXPECT_EQ(seen, std::vector<int>{68});
    EXPECT_EQ(later, first.slice(1, first.rows()));
    EXPECT_EQ(later.times().front(), T("2021-07-22 15:00:00"));

    // An earlier start of the same day is not covered: the file is read again, nothing is missed.
    seen.clear();
    const BarFrame earlier = load_csv_1m_bars("NI9999", "2021-07-22 09:30:00", record);
    EXPECT_EQ(seen, std::vector<int>{16});
    EXPECT_EQ(earlier.times().front(), T("2021-07-22 09:30:00"));
    EXPECT_EQ(earlier.rows(), 370u);
    // ...and the rewritten slice now serves both, each from its own start.
    seen.clear();
    EXPECT_EQ(load_csv_1m_bars("NI9999", "2021-07-22 14:59:00", record), first);
    EXPECT_EQ(seen, std::vector<int>{68});
}

TEST(CsvMinuteBars, ChangedFileIsReadAgainAndDamagedSlicesAreRebuilt) {
    InstallTree tree;
    const fs::path csv = tree.write("1m-整理后/NI9999.csv", std::string(kHeader) + minute_lines("2021-07-22 09:00:00", 5));
    std::vector<int> seen;
    const ProgressCallback record = [&](int p) { seen.push_back(p); };
    EXPECT_EQ(load_csv_1m_bars("NI9999", {}, record).rows(), 5u);
    const std::string fingerprint = csv_file_fingerprint(csv);
    const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(csv)).time_since_epoch();
    EXPECT_TRUE(fingerprint.starts_with(
        fmt::format("{}.{:09d}-{}-", std::chrono::duration_cast<std::chrono::seconds>(written).count(),
                    std::chrono::duration_cast<std::chrono::nanoseconds>(written).count() % 1000000000, fs::file_size(csv))))
        << fingerprint;
    EXPECT_EQ(fingerprint.size() - fingerprint.rfind('-'), 41u) << fingerprint;  // SHA-1 in hex

    // Same size, later second: the slice no longer matches.
    tree.write("1m-整理后/NI9999.csv", std::string(kHeader) + minute_lines("2021-07-23 09:00:00", 5));
    fs::last_write_time(csv, fs::last_write_time(csv) + std::chrono::seconds(2));
    seen.clear();
    EXPECT_EQ(load_csv_1m_bars("NI9999", {}, record).times().front(), T("2021-07-23 09:00:00"));
    EXPECT_EQ(seen, std::vector<int>{16});

    // Same size within the same second (even the same nanosecond): the changed bytes tell.
    const auto stamp = fs::last_write_time(csv);
    const auto size = fs::file_size(csv);
    tree.write("1m-整理后/NI9999.csv", std::string(kHeader) + minute_lines("2021-07-24 09:00:00", 5));
    fs::last_write_time(csv, stamp);
    ASSERT_EQ(fs::file_size(csv), size);
    seen.clear();
    EXPECT_EQ(load_csv_1m_bars("NI9999", {}, record).times().front(), T("2021-07-24 09:00:00"));
    EXPECT_EQ(seen, std::vector<int>{16});

    // A long file edited in the middle (both ends unchanged), same size, a moment later within
    // the same second: the nanoseconds tell.
    const std::string head = std::string(kHeader) + minute_lines("2021-07-20 09:00:00", 2000);
    const std::string tail = minute_lines("2021-07-22 09:00:00", 2000);
    tree.write("1m-整理后/NI9999.csv", head + "2021-07-21 09:00:00,NI9999,1,1,1,1,10,20,30\n" + tail);
    const auto second = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(csv));
    fs::last_write_time(csv, second);
    EXPECT_EQ(load_csv_1m_bars("NI9999", "2021-07-21 09:00:00").numbers(col::kClose).front(), 1);
    tree.write("1m-整理后/NI9999.csv", head + "2021-07-21 09:00:00,NI9999,7,7,7,7,10,20,30\n" + tail);
    fs::last_write_time(csv, second + std::chrono::milliseconds(1));
    seen.clear();
    EXPECT_EQ(load_csv_1m_bars("NI9999", "2021-07-21 09:00:00", record).numbers(col::kClose).front(), 7);
    EXPECT_EQ(seen, std::vector<int>{16});

    tree.write("1m-整理后/NI9999.csv", std::string(kHeader) + minute_lines("2021-07-23 09:00:00", 5));
    wait_for_csv_slice_writes();
    support::write_file_atomic(csv_slice_cache_path("NI9999", std::nullopt), "garbage");
    seen.clear();
    EXPECT_EQ(load_csv_1m_bars("NI9999", {}, record).rows(), 5u);
    EXPECT_EQ(seen, std::vector<int>{16});
    seen.clear();
    EXPECT_EQ(load_csv_1m_bars("NI9999", {}, record).rows(), 5u);
    EXPECT_EQ(seen, std::vector<int>{68});
}

TEST(CsvMinuteBars, KeepsTheThreeNewestSlicesOfTheSymbol) {
    InstallTree tree;
    tree.write("1m-整理后/NI9999.csv", std::string(kHeader) + minute_lines("2021-07-22 09:00:00", 5));
    tree.write("1m-整理后/NI.csv", std::string(kHeader) + minute_lines("2021-07-22 09:00:00", 5, "NI"));
    EXPECT_FALSE(load_csv_1m_bars("NI", "2021-07-01 00:00:00").empty());
    const auto start = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const char* days[] = {"2021-07-01 00:00:00", "2021-07-02 00:00:00", "2021-07-03 00:00:00", "2021-07-04 00:00:00"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(load_csv_1m_bars("NI9999", days[i]).empty());
        wait_for_csv_slice_writes();
        fs::last_write_time(csv_slice_cache_path("NI9999", T(days[i])), start + std::chrono::minutes(i));
    }
    // The fourth write pruned before its own time was moved; write a fifth to see the order rule.
    EXPECT_FALSE(load_csv_1m_bars("NI9999").empty());
    wait_for_csv_slice_writes();
    EXPECT_EQ(slice_files("NI9999"), (std::vector<std::string>{"NI9999_20210703.bin", "NI9999_20210704.bin", "NI9999_all.bin"}));
    EXPECT_EQ(slice_files("NI"), std::vector<std::string>{"NI_20210701.bin"});
    // A stray temporary or foreign file is left alone.
    EXPECT_FALSE(is_csv_slice_file_of("NI9999_20210701.bin.tmp", "NI9999"));
    EXPECT_FALSE(is_csv_slice_file_of("NI9999_2021070.bin", "NI9999"));
}

TEST(CsvMinuteBars, UnwritableSliceFolderStillReturnsTheRows) {
    InstallTree tree;
    tree.write("1m-整理后/NI9999.csv", std::string(kHeader) + minute_lines("2021-07-22 09:00:00", 5));
    tree.write("runtime/cache", "a file where the folder should be");
    EXPECT_EQ(load_csv_1m_bars("NI9999").rows(), 5u);
    EXPECT_EQ(load_csv_1m_bars("NI9999").rows(), 5u);
}

TEST(CsvMinuteBars, ABrokenFileLeavesEarlierSlicesAlone) {
    InstallTree tree;
    const fs::path csv = tree.write("1m-整理后/NI9999.csv", std::string(kHeader) + minute_lines("2021-07-22 09:00:00", 5));
    EXPECT_EQ(load_csv_1m_bars("NI9999", "2021-07-22 09:00:00").rows(), 5u);
    tree.write("1m-整理后/NI9999.csv", std::string(kHeader) + minute_lines("2021-07-22 09:00:00", 5) + "2021-07-22 09:05:00,\"NI");
    EXPECT_EQ(load_csv_1m_bars("NI9999", "2021-07-21 09:00:00").column_count(), 0u);
    wait_for_csv_slice_writes();
    EXPECT_EQ(slice_files("NI9999"), std::vector<std::string>{"NI9999_20210722.bin"});
    EXPECT_TRUE(fs::exists(csv));
}

TEST(CsvMinuteBars, PendingSliceWritesEndBeforeTheInstallationMoves) {
    InstallTree tree;
    tree.write("1m-整理后/NI9999.csv", std::string(kHeader) + minute_lines("2021-07-22 09:00:00", 5));
    EXPECT_EQ(load_csv_1m_bars("NI9999").rows(), 5u);
    support::reset_process_state();
    EXPECT_TRUE(fs::exists(tree.runtime_dir() / "cache" / "csv-1m-slices" / "NI9999_all.bin"));
}

// A load's result never depends on the slices earlier loads of the installation left: the
// 15-minute load (cut-off 22:45 a year before the newest 15-minute bar) writes the slice of that
// day; the 1-minute and 5-minute loads (cut-off 22:59, from the newest 1-minute bar) are served
// from it and must see only the rows from 22:59 on, as on an empty cache.
TEST(CsvMinuteBars, LoadsServedFromAnEarlierLoadsSliceEqualLoadsOnAnEmptyCache) {
    InstallTree tree;
    const testkit::ScopedRuntimeClock clock(T("2026-03-11 09:00:00"));
    tree.write("1m-整理后/NI9999.csv", std::string(kHeader) + minute_lines("2025-03-10 22:30:00", 31) +
                                           minute_lines("2025-03-11 09:00:00", 11));
    testkit::write_1m(testkit::minute_run("NI9999", "2026-03-10 22:50:00", 10));
    testkit::write_15m(testkit::make_bars("NI9999", {"2026-03-10 22:15:00", "2026-03-10 22:30:00", "2026-03-10 22:45:00"},
                                          {1, 2, 3}));
    const auto load = [](const char* period, const ProgressCallback& progress = {}) {
        return load_market_data("NI9999", period, progress, 1.0);
    };
    const auto on_empty_cache = [&](const char* period) {
        wait_for_csv_slice_writes();
        fs::remove_all(csv_1m_slice_cache_dir());
        return load(period);
    };
    const BarFrame m15 = on_empty_cache("15");
    const BarFrame m1 = on_empty_cache("1");
    const BarFrame m5 = on_empty_cache("5");
    EXPECT_EQ(m1.times().front(), T("2025-03-10 22:59:00"));
    EXPECT_EQ(m5.times().front(), T("2025-03-10 22:55:00"));
    EXPECT_EQ(m5.numbers(col::kOpen).front(), 30);  // the 22:59 bar alone

    wait_for_csv_slice_writes();
    fs::remove_all(csv_1m_slice_cache_dir());
    EXPECT_EQ(load("15"), m15);
    std::vector<int> seen;
    EXPECT_EQ(load("1", [&](int p) { seen.push_back(p); }), m1);
    EXPECT_NE(std::find(seen.begin(), seen.end(), 68), seen.end()) << "the 1-minute load was not served from the slice";
    EXPECT_EQ(load("5"), m5);
}

}  // namespace
}  // namespace orrery::marketdata
