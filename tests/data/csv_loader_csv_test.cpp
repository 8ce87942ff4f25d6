// The canonical 1-minute CSV reader, its first-bar probe, the include decision and the slice cache.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "csv_loader_fixture.h"
#include "fixtures/install_tree.h"
#include "orrery/data/csv_loader.h"
#include "orrery/data/csv_slice_cache.h"
#include "orrery/support/atomic_file.h"

namespace orrery::data {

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
    EXPECT_EQ(slice_files("NI9999"), std::vector<std::string>{"NI9999_20210722.bin"});
    EXPECT_EQ(csv_slice_cache_path("NI9999", std::nullopt), csv_1m_slice_cache_dir() / "NI9999_all.bin");
    EXPECT_EQ(csv_1m_slice_cache_dir(), tree.runtime_dir() / "cache" / "csv-1m-slices");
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

TEST(CsvMinuteBars, SliceServesLaterStartsOfTheDayButNeverAnEarlierOne) {
    InstallTree tree;
    tree.write("1m-整理后/NI9999.csv", std::string(kHeader) + minute_lines("2021-07-22 09:00:00", 400));
    std::vector<int> seen;
    const ProgressCallback record = [&](int p) { seen.push_back(p); };

    const BarFrame first = load_csv_1m_bars("NI9999", "2021-07-22 14:59:00", record);
    EXPECT_EQ(first.times().front(), T("2021-07-22 14:59:00"));
    EXPECT_EQ(seen, std::vector<int>{16});

    // A later start of the same day gets the stored slice as it is, with its earlier rows.
    seen.clear();
    const BarFrame later = load_csv_1m_bars("NI9999", "2021-07-22 15:00:00", record);
    EXPECT_EQ(seen, std::vector<int>{68});
    EXPECT_EQ(later, first);

    // An earlier start of the same day is not covered: the file is read again, nothing is missed.
    seen.clear();
    const BarFrame earlier = load_csv_1m_bars("NI9999", "2021-07-22 09:30:00", record);
    EXPECT_EQ(seen, std::vector<int>{16});
    EXPECT_EQ(earlier.times().front(), T("2021-07-22 09:30:00"));
    EXPECT_EQ(earlier.rows(), 370u);
    // ...and the rewritten slice now serves both.
    seen.clear();
    EXPECT_EQ(load_csv_1m_bars("NI9999", "2021-07-22 14:59:00", record), earlier);
    EXPECT_EQ(seen, std::vector<int>{68});
}

TEST(CsvMinuteBars, ChangedFileIsReadAgainAndDamagedSlicesAreRebuilt) {
    InstallTree tree;
    const fs::path csv = tree.write("1m-整理后/NI9999.csv", std::string(kHeader) + minute_lines("2021-07-22 09:00:00", 5));
    std::vector<int> seen;
    const ProgressCallback record = [&](int p) { seen.push_back(p); };
    EXPECT_EQ(load_csv_1m_bars("NI9999", {}, record).rows(), 5u);
    const std::string fingerprint = csv_file_fingerprint(csv);
    EXPECT_EQ(fingerprint, fmt::format("{}-{}", std::chrono::duration_cast<std::chrono::seconds>(
                                                    std::chrono::file_clock::to_sys(fs::last_write_time(csv)).time_since_epoch())
                                                    .count(),
                                       fs::file_size(csv)));

    // Same size, later second: the slice no longer matches.
    tree.write("1m-整理后/NI9999.csv", std::string(kHeader) + minute_lines("2021-07-23 09:00:00", 5));
    fs::last_write_time(csv, fs::last_write_time(csv) + std::chrono::seconds(2));
    seen.clear();
    EXPECT_EQ(load_csv_1m_bars("NI9999", {}, record).times().front(), T("2021-07-23 09:00:00"));
    EXPECT_EQ(seen, std::vector<int>{16});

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
        fs::last_write_time(csv_slice_cache_path("NI9999", T(days[i])), start + std::chrono::minutes(i));
    }
    // The fourth write pruned before its own time was moved; write a fifth to see the order rule.
    EXPECT_FALSE(load_csv_1m_bars("NI9999").empty());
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
    EXPECT_EQ(slice_files("NI9999"), std::vector<std::string>{"NI9999_20210722.bin"});
    EXPECT_TRUE(fs::exists(csv));
}

}  // namespace
}  // namespace orrery::data
