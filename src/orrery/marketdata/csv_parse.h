#pragma once
// The fast reader of canonical 1-minute CSV files, shared by the source files of the market-data
// loader; not for other modules.
//
// A file is read into memory whole (by several threads at once, each its own part), split into
// pieces that begin at line starts, and the pieces are parsed on several threads; their rows are
// joined in file order. Rows, errors, line numbers and progress reports are those of the
// record-by-record reader (`read_canonical_csv_streaming`), which stays the reader for files holding
// a quote character (a quoted field may hold line breaks, so pieces could not start at line
// breaks) and for files too large to hold in memory at once.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/frame/bar_frame.h"
#include "orrery/marketdata/csv_loader.h"

namespace orrery::marketdata::internal {

namespace col = frame::col;
using frame::BarFrame;

// The seven number columns of a canonical file, in frame order.
inline constexpr std::array<std::string_view, 7> kCsvNumberColumns = {
    col::kOpen, col::kHigh, col::kLow, col::kClose, col::kVolume, col::kPosition, col::kAmount};

// Rows of one piece of a file, in file order.
struct CsvPiece {
    std::vector<NaiveTime> times;
    std::vector<std::string> symbols;
    std::array<std::vector<double>, kCsvNumberColumns.size()> numbers;
};

// The valid rows of a canonical file (at or after the cut-off), in file order, held in pieces.
class CsvRows {
public:
    std::vector<CsvPiece> pieces;
    // Rows read by the record-by-record reader, already joined (used instead of the pieces).
    std::optional<BarFrame> joined;

    std::size_t rows() const;
    // The rows joined into one frame: columns datetime, symbol, open, high, low, close, volume,
    // position, amount.
    BarFrame frame() const;
};

// Counts records into chunks of `chunk_rows` and reports, for every chunk holding a kept record,
// min(68, 12 + 4 * chunk number), as the chunked read of a canonical file does.
class CsvChunkProgress {
public:
    CsvChunkProgress(std::size_t chunk_rows, const ProgressCallback& progress)
        : chunk_rows_(chunk_rows == 0 ? 1 : chunk_rows), progress_(progress) {}

    // `count` records in file order, all kept or all not kept.
    void add(std::size_t count, bool kept);
    void row(bool kept) { add(1, kept); }
    // Closes the last, partly filled chunk.
    void finish();

private:
    void close();

    std::size_t chunk_rows_;
    const ProgressCallback& progress_;
    std::size_t rows_ = 0;
    std::size_t chunk_ = 0;
    bool kept_ = false;
};

// The errors of a canonical file that cannot be read as a whole, shared by both readers.
CsvFormatError csv_open_error(const std::filesystem::path& path, int error_number);
CsvFormatError csv_read_error(const std::filesystem::path& path, int error_number);
CsvFormatError csv_empty_error(const std::filesystem::path& path);
CsvFormatError csv_missing_column_error(const std::filesystem::path& path, std::string_view column);
CsvFormatError csv_utf8_error(const std::filesystem::path& path, std::size_t line);
CsvFormatError csv_width_error(const std::filesystem::path& path, std::size_t line, std::size_t fields,
                               std::size_t header_fields);

// Reads the file as `read_canonical_csv` documents it.
std::shared_ptr<const CsvRows> parse_canonical_csv(const std::filesystem::path& path, const CsvReadOptions& options);

// The first valid row's time as `probe_canonical_csv` finds it, read with the fast scanner;
// `answered` is false when the file holds a quote character before the probe could finish (the
// record-by-record probe answers then).
struct CsvProbe {
    bool answered = false;
    std::optional<NaiveTime> first;
};
CsvProbe probe_canonical_csv_fast(const std::filesystem::path& path, std::size_t chunk_rows);

// A time cell of a canonical file: `parse_datetime_text`, except that a text naming a time outside
// the range of NaiveTime is not-a-time (never a wrapped-around time). Rows of one day share the
// date's arithmetic through the cache.
struct CsvDateCache {
    char date[10] = {};
    int64_t day_nanos = 0;
    bool valid = false;
};
NaiveTime csv_time(std::string_view text, CsvDateCache& cache);

// Records (lines that are not blank) a text of `total_bytes` bytes probably holds, judged by its
// first bytes `sample`, for reserving columns once: never more than one per 16 bytes of text, and
// nothing to go by when the sample holds no record (a file starting with blank lines).
std::size_t estimate_records(std::string_view sample, std::uint64_t total_bytes);

// Processors this process may run on (its affinity mask), at least 1.
std::size_t usable_processors();

}  // namespace orrery::marketdata::internal
