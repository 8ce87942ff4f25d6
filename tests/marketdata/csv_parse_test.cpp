// The canonical CSV reader that parses pieces of a file on several threads, held against the
// record-by-record reader: the same rows, errors, line numbers and progress; times outside the
// range of the time type; files that start with blank lines or do not fit in memory.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fixtures/install_tree.h"
#include "orrery/marketdata/csv_loader.h"

namespace orrery::marketdata {
namespace {

namespace fs = std::filesystem;
using testkit::InstallTree;
using testkit::TempDir;
namespace col = frame::col;

constexpr const char* kHeader = "datetime,symbol,open,high,low,close,volume,position,amount\n";

NaiveTime T(const char* text) { return NaiveTime::parse_datetime(text); }

// What one read gives: the rows, the progress reports and the error text (empty without one).
struct Outcome {
    BarFrame rows;
    std::vector<int> progress;
    std::string error;
};

Outcome read_with(const std::function<BarFrame(const fs::path&, const CsvReadOptions&)>& reader, const fs::path& path,
                  CsvReadOptions options) {
    Outcome out;
    options.progress_callback = [&](int p) { out.progress.push_back(p); };
    try {
        out.rows = reader(path, options);
    } catch (const CsvFormatError& error) {
        out.error = error.what();
    }
    return out;
}

// A deterministic file of `rows` minute rows from 2024-01-02 09:00 with every kind of row the
// readers must agree on: duplicates, unreadable times and prices, short rows, blank lines, CR LF
// line ends, non-ASCII symbols.
std::string messy_rows(int rows, uint64_t seed) {
    std::string out;
    const NaiveTime start = T("2024-01-02 09:00:00");
    for (int i = 0; i < rows; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const unsigned kind = static_cast<unsigned>(seed >> 59);  // 0..31
        const std::string time = start.add_minutes(i / 2).to_string();  // every time twice
        const std::string end = kind % 7 == 0 ? "\r\n" : "\n";
        switch (kind) {
            case 0: out += "not a time,RB9999,1,1,1,1,1,1,1" + end; break;
            case 1: out += time + ",RB9999,1,2,0.5,," + end; break;                  // no close
            case 2: out += time + ",RB9999,1,2,x,1,1,1,1" + end; break;              // bad low
            case 3: out += time + ",螺纹,3611.5,3612,3600.25,3605,,7,-1e3" + end; break;
            case 4: out += time + ",RB9999,1,2,0.5,1.5" + end; break;                // short row
            case 5: out += end; break;                                               // blank line
            case 6: out += "  " + time + " ,RB9999, +4 ,5,1,2,1,1,1" + end; break;   // blanks around cells
            case 7: out += time.substr(0, 10) + "T" + time.substr(11) + ",RB9999,1,1,1,1,1,1,1" + end; break;
            case 8: out += time + ",RB9999,0.1,0.30000000000000004,123456789012345,-1234567.25,1e-7,00012.50,-0" + end; break;
            case 9: out += time + ",RB9999,1234567890123456,1.000000000000001,2.5E+3,.5,5.,1.7976931348623157e308,-" + end; break;
            case 10: out += time + ",RB9999,99999999,100000000.5,12345678.87654321,0.000001,7,inf,nan" + end; break;
            default:
                out += fmt::format("{},RB9999,{},{},{},{},{},{},{}{}", time, i, i + 2, i - 1, i + 1, i % 13,
                                   100000 + i, i * 3, end);
        }
    }
    return out;
}

// Both readers on every file, with several piece counts, cut-offs and chunk sizes.
void expect_same_as_record_by_record(const fs::path& path) {
    const std::optional<NaiveTime> cutoffs[] = {std::nullopt, T("2024-01-02 12:00:00")};
    for (const std::optional<NaiveTime>& cutoff : cutoffs) {
        for (const std::size_t chunk_rows : {std::size_t{7}, CSV_READ_CHUNK_ROWS}) {
            CsvReadOptions options;
            options.cutoff = cutoff;
            options.chunk_rows = chunk_rows;
            const Outcome reference = read_with(read_canonical_csv_streaming, path, options);
            for (const std::size_t threads : {0, 1, 2, 3, 5, 8, 16}) {
                options.threads = threads;
                const Outcome threaded = read_with(read_canonical_csv, path, options);
                const std::string where = fmt::format("{} threads={} chunk={} cutoff={}", path.filename().string(),
                                                      threads, chunk_rows, cutoff.has_value());
                EXPECT_EQ(threaded.rows, reference.rows) << where;
                EXPECT_EQ(threaded.progress, reference.progress) << where;
                EXPECT_EQ(threaded.error, reference.error) << where;
            }
        }
    }
}

TEST(ThreadedCsvReader, ReadsWhatTheRecordByRecordReaderReads) {
    TempDir dir;
    const std::string messy = messy_rows(900, 7);
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"messy.csv", kHeader + messy},
        {"no_final_feed.csv", kHeader + messy + "2024-01-03 09:00:00,RB9999,1,2,0.5,1.5,1,1,1"},
        {"final_cr.csv", kHeader + messy + "2024-01-03 09:00:00,RB9999,1,2,0.5,1.5,1,1,1\r"},
        {"bom_blank_lines_first.csv", "\xEF\xBB\xBF\n\r\n\n" + std::string(kHeader) + messy},
        {"columns_reordered.csv", "amount,extra,close,datetime,symbol,open,high,low,volume,position\n"
                                  "3,x,2.5,2024-01-02 09:30:00,RB9999,1,3,0.5,7,8\n"
                                  "3,y,2.5,2024-01-02 09:31:00,RB9999,1,3,0.5,7\n"},
        {"quoted.csv", kHeader + messy + "2024-01-03 09:00:00,\"RB,\"\"99\"\"\n99\",1,2,0.5,1.5,1,1,1\n" + messy},
        {"header_only.csv", "datetime,symbol,open,high,low,close,volume,position,amount"},
        {"empty.csv", ""},
        {"blank_only.csv", "\n\r\n\n"},
        {"no_symbol.csv", "datetime,open,high,low,close,volume,position,amount\n2024-01-02 09:30:00,1,1,1,1,1,1,1\n"},
        // Bad lines early, in the middle and last: the first in file order is named, with its line.
        {"latin1_middle.csv", kHeader + messy + "2024-01-03 09:00:00,RB\xE9,1,1,1,1,1,1,1\n" + messy},
        {"wide_middle.csv", kHeader + messy + "2024-01-03 09:00:00,RB9999,1,1,1,1,1,1,1,extra\n" + messy},
        {"wide_then_latin1.csv", kHeader + messy.substr(0, messy.size() / 3) + "\n1,2,3,4,5,6,7,8,9,10\n" + messy +
                                     "x,\xFF\n"},
        {"latin1_last_no_feed.csv", kHeader + messy + "2024-01-03 09:00:00,\xC3"},
        {"latin1_header.csv", "datetime,symbol,open,high,low,close,volume,position,amount,\xE9\n" + messy},
    };
    for (const Case& c : cases) expect_same_as_record_by_record(dir.write(c.name, c.content));
}

TEST(ThreadedCsvReader, LargeFileSplitByTheReaderItselfMatchesToo) {
    TempDir dir;
    // About 4 MiB: the reader picks its own number of pieces.
    std::string content = kHeader;
    for (uint64_t seed = 1; content.size() < (std::size_t{4} << 20); ++seed) content += messy_rows(500, seed);
    const fs::path path = dir.write("large.csv", content);
    CsvReadOptions options;
    options.chunk_rows = 5000;
    const Outcome reference = read_with(read_canonical_csv_streaming, path, options);
    const Outcome threaded = read_with(read_canonical_csv, path, options);
    EXPECT_GT(reference.rows.rows(), 50000u);
    EXPECT_EQ(threaded.rows, reference.rows);
    EXPECT_EQ(threaded.progress, reference.progress);
    EXPECT_EQ(threaded.error, "");
}

TEST(ThreadedCsvReader, TimesOutsideTheRangeOfTheTimeTypeAreUnreadable) {
    InstallTree tree;
    const std::string rows =
        "0001-01-01 00:00:00,RB9999,1,1,1,1,1,1,1\n"
        "9999-12-31 23:59:59,RB9999,2,2,2,2,1,1,1\n"
        "1500-06-01 09:00:00,RB9999,3,3,3,3,1,1,1\n"
        "2262-04-12 00:00:00,RB9999,4,4,4,4,1,1,1\n"
        "99991231,RB9999,5,5,5,5,1,1,1\n"
        "0001/01/01 00:00,RB9999,6,6,6,6,1,1,1\n"
        "2262-04-11 00:00:00,RB9999,7,7,7,7,1,1,1\n"  // the last day the type reaches, early enough
        "2262-04-11 23:59:00,RB9999,8,8,8,8,1,1,1\n"  // the same day, past the end of the range
        "2024-01-02 09:30:00,RB9999,9,9,9,9,1,1,1\n"
        "1970-01-01 00:00:00,RB9999,10,10,10,10,1,1,1\n";
    const fs::path path = tree.write("1m-整理后/RB9999.csv", kHeader + rows);
    for (const auto& reader : {read_canonical_csv, read_canonical_csv_streaming}) {
        const BarFrame f = reader(path, {});
        EXPECT_EQ(f.numbers(col::kClose), (std::vector<double>{7, 9, 10}));
        EXPECT_EQ(f.times()[0], T("2262-04-11 00:00:00"));
        EXPECT_EQ(f.times()[2], NaiveTime::from_nanos(0));
    }
    // The first-bar probe passes over them as well.
    EXPECT_EQ(probe_canonical_csv(path), T("2262-04-11 00:00:00"));
    EXPECT_EQ(probe_canonical_csv(tree.write("quoted.csv", kHeader + rows + "\"\"\n")), T("2262-04-11 00:00:00"));
}

// Runs `body` in a child process whose address space may grow by `headroom` bytes only; the
// child's exit status (0 when body returned true).
int in_small_address_space(std::size_t headroom, const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::size_t used_kib = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmSize:")) used_kib = std::stoul(line.substr(7));
        }
        const rlimit limit{used_kib * 1024 + headroom, used_kib * 1024 + headroom};
        ::setrlimit(RLIMIT_AS, &limit);
        int code = 3;
        try {
            code = body() ? 0 : 1;
        } catch (const std::bad_alloc&) {
            code = 2;
        } catch (...) {
            code = 4;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ThreadedCsvReader, BlankLinesBeforeTheRowsReserveNothingForThem) {
    InstallTree tree;
    // 24 MiB of blank lines, then three rows: reserving a row per blank line would need gigabytes.
    const std::string rows = "2024-01-02 09:30:00,RB9999,1,1,1,1,1,1,1\n"
                             "2024-01-02 09:31:00,RB9999,1,1,1,1,1,1,1\n"
                             "2024-01-02 09:32:00,RB9999,1,1,1,1,1,1,1\n";
    std::string blank(std::size_t{12} << 20, '\n');
    for (std::size_t i = 0; i < (std::size_t{6} << 20); ++i) blank += "\r\n";
    const fs::path path = tree.write("1m-整理后/RB9999.csv", kHeader + blank + rows);
    const int status = in_small_address_space(std::size_t{512} << 20, [&] {
        return read_canonical_csv_streaming(path).rows() == 3 && read_canonical_csv(path).rows() == 3 &&
               load_csv_1m_bars("RB9999").rows() == 3;
    });
    EXPECT_EQ(status, 0);
}

TEST(ThreadedCsvReader, ALoadThatFindsNoMemoryGivesNothingAndThrowsNothing) {
    InstallTree tree;
    std::string content = kHeader;
    for (int i = 0; content.size() < (std::size_t{48} << 20); ++i) {
        content += fmt::format("{},RB9999,1,1,1,1,1,1,1\n", T("2024-01-02 09:00:00").add_minutes(i).to_string());
    }
    tree.write("1m-整理后/RB9999.csv", content);
    const int status = in_small_address_space(std::size_t{16} << 20, [] { return load_csv_1m_bars("RB9999").empty(); });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace orrery::marketdata
