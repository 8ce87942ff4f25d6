// The user's canonical 1-minute CSV files: a streaming reader that parses the nine needed columns
// in chunks without per-row allocation, the once-per-process first-bar probe, the decision whether
// a 1-minute load needs the file, and the slice cache of parsed results in the runtime folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QtGlobal>
#include <fmt/format.h>

#include "orrery/marketdata/csv_loader.h"
#include "orrery/marketdata/csv_loader_internal.h"
#include "orrery/marketdata/csv_parse.h"
#include "orrery/marketdata/csv_slice_cache.h"
#include "orrery/support/log.h"
#include "orrery/support/paths.h"
#include "orrery/support/utf8.h"

namespace orrery::marketdata {

using frame::BarFrame;
using frame::ColumnKind;
namespace col = frame::col;
using support::NaiveTime;

namespace fs = std::filesystem;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kReadBlockBytes = std::size_t{4} << 20;
constexpr std::size_t kFingerprintBlockBytes = std::size_t{64} << 10;

bool ascii_only(const char* p, std::size_t n) {
    unsigned char acc = 0;
    for (std::size_t i = 0; i < n; ++i) acc |= static_cast<unsigned char>(p[i]);
    return (acc & 0x80) == 0;
}

// Splits a comma-separated text file into records of fields. Fields are views into the reader's
// buffer (or into its own storage for quoted fields) and stay valid until the next call of next().
// Blank lines are skipped; a "\r" before the line feed is dropped; a quoted field may hold commas,
// doubled quotes and line breaks. Raises CsvFormatError naming the file and line.
class CsvRecordReader {
public:
    explicit CsvRecordReader(const fs::path& path) : path_(path) {
        file_.reset(std::fopen(path.c_str(), "rbe"));
        if (!file_) throw internal::csv_open_error(path, errno);
        buf_.resize(kReadBlockBytes);
        fill();
        if (end_ >= 3 && std::memcmp(buf_.data(), "\xEF\xBB\xBF", 3) == 0) begin_ = 3;
        if (!next()) throw internal::csv_empty_error(path);
        header_.assign(fields_.begin(), fields_.end());
        header_count_ = header_.size();
    }

    // Position of a column named exactly `name` in the header (the first of equal names).
    std::size_t column_index(std::string_view name) const {
        const auto it = std::find(header_.begin(), header_.end(), name);
        if (it == header_.end()) throw internal::csv_missing_column_error(path_, name);
        return static_cast<std::size_t>(it - header_.begin());
    }

    // The next data record; false at the end of the file.
    bool next() {
        for (;;) {
            const char* data = buf_.data();
            const char* start = data + begin_;
            const char* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
            if (nl == nullptr && !eof_) {
                fill();
                continue;
            }
            if (nl == nullptr && begin_ == end_) return false;
            const char* stop = nl ? nl : data + end_;
            if (std::memchr(start, '"', static_cast<std::size_t>(stop - start)) != nullptr) {
                if (!quoted_record()) continue;  // needed more data
                if (fields_.size() == 1 && fields_[0].empty()) continue;
                check_width();
                return true;
            }
            record_line_ = ++line_;
            begin_ = nl ? static_cast<std::size_t>(nl - data) + 1 : end_;
            const char* line_end = stop;
            if (line_end > start && line_end[-1] == '\r') --line_end;
            const std::size_t length = static_cast<std::size_t>(line_end - start);
            if (length == 0) continue;
            if (!ascii_only(start, length) && !support::utf8_valid(std::string_view(start, length))) {
                throw internal::csv_utf8_error(path_, record_line_);
            }
            fields_.clear();
            const char* field = start;
            for (;;) {
                const char* comma = static_cast<const char*>(std::memchr(field, ',', static_cast<std::size_t>(line_end - field)));
                if (comma == nullptr) {
                    fields_.emplace_back(field, static_cast<std::size_t>(line_end - field));
                    break;
                }
                fields_.emplace_back(field, static_cast<std::size_t>(comma - field));
                field = comma + 1;
            }
            check_width();
            return true;
        }
    }

    // Data rows the file probably holds, judged by the records among the lines already buffered;
    // for reserving the columns once (reserved pages that stay unused cost nothing).
    std::size_t estimate_rows() const {
        const std::string_view buffered(buf_.data() + begin_, end_ - begin_);
        if (eof_) return internal::estimate_records(buffered, buffered.size());
        std::error_code ec;
        const auto size = fs::file_size(path_, ec);
        return internal::estimate_records(buffered, ec ? buffered.size() : size);
    }

    // Field `i` of the current record; the empty text when the record is shorter.
    std::string_view field(std::size_t i) const { return i < fields_.size() ? fields_[i] : std::string_view(); }
    std::size_t line() const { return record_line_; }

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    // Moves the unread bytes to the front and appends more from the file; grows the buffer when a
    // single record fills it.
    void fill() {
        if (begin_ > 0) {
            std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
        const std::size_t got = std::fread(buf_.data() + end_, 1, buf_.size() - end_, file_.get());
        if (got == 0) {
            if (std::ferror(file_.get())) throw internal::csv_read_error(path_, errno);
            eof_ = true;
        }
        end_ += got;
    }

    void check_width() const {
        if (header_count_ != 0 && fields_.size() > header_count_) {
            throw internal::csv_width_error(path_, record_line_, fields_.size(), header_count_);
        }
    }

    // Parses a record holding quotes into owned storage. False when the buffer ended inside the
    // record before the end of the file (more data was read; the caller starts again).
    bool quoted_record() {
        owned_.clear();
        std::string current;
        std::size_t breaks = 0;
        enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted } state = State::FieldStart;
        std::size_t i = begin_;
        for (; i < end_; ++i) {
            const char c = buf_[i];
            if (state == State::Quoted) {
                if (c == '"') state = State::QuoteInQuoted;
                else {
                    if (c == '\n') ++breaks;
                    current.push_back(c);
                }
                continue;
            }
            if (state == State::QuoteInQuoted && c == '"') {
                current.push_back('"');
                state = State::Quoted;
                continue;
            }
            if (c == '\n') break;
            if (c == ',') {
                owned_.push_back(std::move(current));
                current.clear();
                state = State::FieldStart;
            } else if (c == '"' && state == State::FieldStart) {
                state = State::Quoted;
            } else {
                current.push_back(c);
                state = State::Unquoted;
            }
        }
        if (i == end_ && !eof_) {
            fill();
            return false;
        }
        if (i == end_ && state == State::Quoted) {
            throw CsvFormatError(fmt::format("1分钟数据文件 {} 第 {} 行的引号没有闭合", path_.string(), line_ + 1));
        }
        if (!current.empty() && current.back() == '\r' && state != State::QuoteInQuoted) current.pop_back();
        owned_.push_back(std::move(current));
        begin_ = i < end_ ? i + 1 : end_;
        record_line_ = line_ + 1;
        line_ += 1 + breaks;
        for (const std::string& f : owned_) {
            if (!support::utf8_valid(f)) throw internal::csv_utf8_error(path_, record_line_);
        }
        fields_.assign(owned_.begin(), owned_.end());
        return true;
    }

    fs::path path_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::vector<char> buf_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    std::vector<std::string_view> fields_;
    std::vector<std::string> owned_;
    std::vector<std::string> header_;
    std::size_t header_count_ = 0;
    std::size_t line_ = 0;
    std::size_t record_line_ = 0;
};

std::string upper_symbol(std::string_view symbol) { return support::ascii_upper(symbol); }

internal::EpochMap<std::string, std::optional<NaiveTime>>& first_bar_cache() {
    static internal::EpochMap<std::string, std::optional<NaiveTime>> cache;
    return cache;
}

}  // namespace

namespace internal {

std::optional<double> file_mtime_seconds(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

}  // namespace internal

// ---- reading -----------------------------------------------------------------------------------------

BarFrame read_canonical_csv_streaming(const fs::path& path, const CsvReadOptions& options) {
    CsvRecordReader reader(path);
    const std::size_t i_time = reader.column_index(col::kDatetime);
    const std::size_t i_symbol = reader.column_index(col::kSymbol);
    using internal::kCsvNumberColumns;
    std::array<std::size_t, kCsvNumberColumns.size()> i_number{};
    for (std::size_t k = 0; k < kCsvNumberColumns.size(); ++k) i_number[k] = reader.column_index(kCsvNumberColumns[k]);

    internal::CsvPiece rows;
    const std::size_t expected = reader.estimate_rows();
    rows.times.reserve(expected);
    rows.symbols.reserve(expected);
    for (auto& column : rows.numbers) column.reserve(expected);
    internal::CsvChunkProgress chunks(options.chunk_rows, options.progress_callback);
    internal::CsvDateCache dates;
    const std::optional<NaiveTime> cutoff = options.cutoff;

    while (reader.next()) {
        const NaiveTime t = internal::csv_time(reader.field(i_time), dates);
        if (cutoff && (t.is_nat() || t < *cutoff)) {
            chunks.row(false);
            continue;
        }
        chunks.row(true);
        if (t.is_nat()) continue;
        std::array<double, kCsvNumberColumns.size()> row{};
        bool valid = true;
        for (std::size_t k = 0; k < 4 && valid; ++k) {
            row[k] = internal::parse_number_field(reader.field(i_number[k]));
            valid = !std::isnan(row[k]);
        }
        if (!valid) continue;
        for (std::size_t k = 4; k < kCsvNumberColumns.size(); ++k) row[k] = internal::parse_number_field(reader.field(i_number[k]));
        rows.times.push_back(t);
        rows.symbols.emplace_back(reader.field(i_symbol));
        for (std::size_t k = 0; k < kCsvNumberColumns.size(); ++k) rows.numbers[k].push_back(row[k]);
    }
    chunks.finish();

    BarFrame frame;
    frame.set_times(std::move(rows.times));
    frame.set_texts(col::kSymbol, std::move(rows.symbols));
    for (std::size_t k = 0; k < kCsvNumberColumns.size(); ++k) frame.set_numbers(kCsvNumberColumns[k], std::move(rows.numbers[k]));
    return frame;
}

BarFrame read_canonical_csv(const fs::path& path, const CsvReadOptions& options) {
    return internal::parse_canonical_csv(path, options)->frame();
}

std::optional<NaiveTime> probe_canonical_csv(const fs::path& path, std::size_t chunk_rows) {
    if (const internal::CsvProbe fast = internal::probe_canonical_csv_fast(path, chunk_rows); fast.answered) {
        return fast.first;
    }
    // Quoted fields: record by record.
    CsvRecordReader reader(path);
    const std::size_t i_time = reader.column_index(col::kDatetime);
    const std::array<std::size_t, 4> i_price = {reader.column_index(col::kOpen), reader.column_index(col::kHigh),
                                                reader.column_index(col::kLow), reader.column_index(col::kClose)};
    chunk_rows = std::max<std::size_t>(chunk_rows, 1);
    std::optional<NaiveTime> first;
    std::size_t rows = 0;
    internal::CsvDateCache dates;
    while (reader.next()) {
        ++rows;
        if (!first) {
            const NaiveTime t = internal::csv_time(reader.field(i_time), dates);
            const bool valid = t.valid() && std::all_of(i_price.begin(), i_price.end(), [&](std::size_t i) {
                                   return !std::isnan(internal::parse_number_field(reader.field(i)));
                               });
            if (valid) first = t;
        }
        // The file is read a chunk at a time: the chunk holding the first valid row is read whole.
        if (first && rows % chunk_rows == 0) break;
    }
    return first;
}

// ---- paths and fingerprint -------------------------------------------------------------------------------

fs::path csv_1m_path(std::string_view symbol) {
    return support::paths().DATA_1M_DIR / (upper_symbol(symbol) + ".csv");
}

fs::path csv_1m_slice_cache_dir() { return support::paths().RUNTIME_DIR / "cache" / "csv-1m-slices"; }

fs::path csv_slice_cache_path(std::string_view symbol, std::optional<NaiveTime> cutoff) {
    const std::string day = cutoff && cutoff->valid()
                                ? fmt::format("{:04d}{:02d}{:02d}", cutoff->year(), cutoff->month(), cutoff->day())
                                : std::string("all");
    return csv_1m_slice_cache_dir() / (std::string(symbol) + "_" + day + std::string(kCsvSliceExtension));
}

std::string csv_file_fingerprint(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    std::string digest;
    if (::fstat(fd, &st) == 0) {
        // The first and the last block: an edit that keeps the size and lands in the same instant
        // still changes the fingerprint when it touches either end (appended or rewritten rows).
        QCryptographicHash hash(QCryptographicHash::Sha1);
        std::vector<char> block(kFingerprintBlockBytes);
        const auto size = static_cast<std::uint64_t>(st.st_size);
        const std::uint64_t tail = size > kFingerprintBlockBytes ? size - kFingerprintBlockBytes : 0;
        bool read = true;
        for (const std::uint64_t offset : {std::uint64_t{0}, tail}) {
            const ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(offset));
            if (n < 0) {
                read = false;
                break;
            }
            hash.addData(QByteArrayView(block.data(), n));
        }
        if (read) digest = hash.result().toHex().toStdString();
    }
    ::close(fd);
    if (digest.empty()) return {};
    return fmt::format("{}.{:09d}-{}-{}", static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec),
                       static_cast<long long>(st.st_size), digest);
}

// ---- probe and include decision --------------------------------------------------------------------------

std::optional<NaiveTime> csv_first_bar_time(std::string_view symbol) {
    const std::string sym = upper_symbol(symbol);
    if (const auto cached = first_bar_cache().get(sym)) return *cached;
    std::optional<NaiveTime> first;
    const fs::path path = csv_1m_path(sym);
    std::error_code ec;
    if (!sym.empty() && fs::is_regular_file(path, ec)) {
        try {
            first = probe_canonical_csv(path, CSV_PROBE_CHUNK_ROWS);
        } catch (const std::exception& error) {
            qCWarning(support::lcMarketData, "%s", error.what());
            first.reset();
        }
    }
    first_bar_cache().put(sym, first);
    return first;
}

bool should_include_csv_history(std::string_view symbol, const StartTime& start_datetime, const BarFrame& db_df) {
    if (!csv_first_bar_time(symbol)) return false;
    if (db_df.empty() || !db_df.has_column(col::kDatetime)) return true;
    if (!start_datetime.given()) return true;
    const std::optional<NaiveTime> start = start_datetime.parsed();
    if (!start) return true;
    std::optional<NaiveTime> earliest;
    if (db_df.column_kind(col::kDatetime) == ColumnKind::Time) {
        for (NaiveTime t : db_df.times()) {
            if (t.valid() && (!earliest || t < *earliest)) earliest = t;
        }
    } else if (db_df.column_kind(col::kDatetime) == ColumnKind::Text) {
        for (const std::string& text : db_df.texts(col::kDatetime)) {
            const NaiveTime t = parse_datetime_text(text);
            if (t.valid() && (!earliest || t < *earliest)) earliest = t;
        }
    }
    if (!earliest) return true;
    return *start < *earliest;
}

// ---- loading with the slice cache ------------------------------------------------------------------------

BarFrame load_csv_1m_bars(std::string_view symbol, const StartTime& start_datetime,
                          const ProgressCallback& progress_callback) {
    const std::string sym = upper_symbol(symbol);
    if (sym.empty()) return {};
    const fs::path path = csv_1m_path(sym);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};

    const std::optional<NaiveTime> cutoff = start_datetime.given() ? start_datetime.parsed() : std::nullopt;
    const fs::path slice_path = csv_slice_cache_path(sym, cutoff);
    // A slice of this day still being written by an earlier load lands first and is read below,
    // rather than parsing the file a second time and writing the same slice again.
    wait_for_csv_slice(slice_path);
    const std::string fingerprint = csv_file_fingerprint(path);

    if (!fingerprint.empty()) {
        if (std::optional<BarFrame> cached = read_csv_slice(slice_path, fingerprint, cutoff)) {
            emit_progress(progress_callback, 68);
            return std::move(*cached);
        }
    }

    // Rows in strictly rising time order are unique and sorted, and the reader keeps only rows with
    // a time and four prices: merging and cleaning would leave them as they are.
    const auto finish = [](BarFrame raw) {
        const std::vector<NaiveTime>& t = raw.times();
        if (std::adjacent_find(t.begin(), t.end(), [](NaiveTime a, NaiveTime b) { return !(a < b); }) == t.end()) {
            return raw;
        }
        return normalize_market_dataframe(deduplicate_datetime(std::move(raw)));
    };
    std::shared_ptr<const internal::CsvRows> rows;
    BarFrame table;
    try {
        CsvReadOptions options;
        options.cutoff = cutoff;
        options.chunk_rows = CSV_READ_CHUNK_ROWS;
        options.progress_callback = progress_callback;
        rows = internal::parse_canonical_csv(path, options);
        if (rows->rows() == 0) return {};
        table = finish(rows->frame());
    } catch (const CsvFormatError& error) {
        qCWarning(support::lcMarketData, "%s", error.what());
        return {};
    } catch (const std::bad_alloc&) {
        qWarning("%s", fmt::format("内存不足，无法读取1分钟数据文件 {}", path.string()).c_str());
        return {};
    }
    // The slice is written after the rows are handed back, by the background writer, which joins
    // and cleans the parsed rows once more on its own thread.
    if (!fingerprint.empty()) {
        store_csv_slice_later(slice_path, sym, fingerprint, cutoff, [rows, finish] { return finish(rows->frame()); });
    }
    return table;
}

}  // namespace orrery::marketdata
