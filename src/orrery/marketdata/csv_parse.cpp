// The fast reader of canonical 1-minute CSV files: the whole file read at once by several threads,
// split into pieces at line starts, parsed on several threads with a block scanner that finds the
// commas and line feeds of 64 bytes at a time, and joined in file order.
#include "orrery/marketdata/csv_parse.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "orrery/marketdata/csv_loader_internal.h"
#include "orrery/support/utf8.h"

namespace orrery::marketdata::internal {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPadding = 64;                   // readable bytes after the text, for the block scanner
constexpr std::size_t kBytesPerThread = std::size_t{1} << 20;
constexpr std::size_t kMaxThreads = 16;
constexpr std::size_t kTasksPerThread = 4;          // pieces (and read parts) per thread
constexpr std::size_t kMinTaskBytes = std::size_t{256} << 10;
constexpr std::size_t kRowsPerJoinThread = 100000;
constexpr std::uint64_t kWholeFileLimit = std::uint64_t{512} << 20;  // larger files are read record by record
constexpr std::size_t kProbeWindow = std::size_t{1} << 20;
constexpr std::size_t kSampleBytes = std::size_t{16} << 10;
// A kept row holds a time (8 characters at least) and four prices with their commas.
constexpr std::size_t kMinRowBytes = 16;

bool ascii_only(const char* p, std::size_t n) {
    unsigned char acc = 0;
    for (std::size_t i = 0; i < n; ++i) acc |= static_cast<unsigned char>(p[i]);
    return (acc & 0x80) == 0;
}

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// ---- file access ---------------------------------------------------------------------------------------

class File {
public:
    explicit File(const fs::path& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) throw csv_open_error(path, errno);
    }
    ~File() { ::close(fd_); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    int fd() const { return fd_; }

    // Up to `size` bytes from `offset`; fewer only at the end of the file.
    std::size_t read_at(char* out, std::size_t size, std::uint64_t offset) const {
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::pread(fd_, out + got, size - got, static_cast<off_t>(offset + got));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw csv_read_error(path_, errno);
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

private:
    fs::path path_;
    int fd_;
};

// Runs task(0) .. task(count - 1): task 0 on the calling thread, the others on threads of their
// own (on the calling thread too when no thread can be started). Returns when all have ended;
// the tasks must not throw.
template <class Task>
void run_tasks(std::size_t count, const Task& task) {
    std::vector<std::jthread> threads;
    threads.reserve(count);
    std::size_t inline_from = count;
    for (std::size_t k = 1; k < count; ++k) {
        try {
            threads.emplace_back([&task, k] { task(k); });
        } catch (const std::system_error&) {
            inline_from = k;
            break;
        }
    }
    task(0);
    for (std::size_t k = inline_from; k < count; ++k) task(k);
}

std::size_t thread_count(std::size_t bytes) {
    const std::size_t by_size = std::max<std::size_t>(1, bytes / kBytesPerThread);
    return std::min({by_size, usable_processors(), kMaxThreads});
}

// Runs task(0) .. task(count - 1) on `threads` threads (the calling one among them), each thread
// taking the next task as it gets free, so that a thread slowed down by other work on the machine
// holds up no more than its current task.
template <class Task>
void run_shared(std::size_t count, std::size_t threads, const Task& task) {
    std::atomic<std::size_t> next{0};
    run_tasks(std::min(threads, count), [&](std::size_t) {
        for (std::size_t k = next++; k < count; k = next++) task(k);
    });
}

// Tasks for `bytes` bytes on `threads` threads: several per thread, none very small.
std::size_t task_count(std::size_t bytes, std::size_t threads) {
    if (threads <= 1) return 1;
    return std::clamp<std::size_t>(bytes / kMinTaskBytes, threads, threads * kTasksPerThread);
}

// ---- numbers ------------------------------------------------------------------------------------------

constexpr std::uint64_t kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The decimal digits p starts with (at most 8) and their value, eight characters at a time; the
// eight bytes from p must be readable.
[[gnu::always_inline]] inline int leading_digits(const char* p, std::uint32_t& value) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, 8);
    const std::uint64_t x = v - 0x3030303030303030ULL;  // digits become 0..9; a borrow only hits later bytes
    const std::uint64_t other = (x | (x + 0x0606060606060606ULL)) & 0xF0F0F0F0F0F0F0F0ULL;
    const int count = other == 0 ? 8 : std::countr_zero(other) / 8;
    if (count == 0) {
        value = 0;
        return 0;
    }
    std::uint64_t d = x << (8 * (8 - count));  // the digits, as the last of eight with leading zeros
    d = (d & 0x0F0F0F0F0F0F0F0FULL) * 2561 >> 8;
    d = (d & 0x00FF00FF00FF00FFULL) * 6553601 >> 16;
    value = static_cast<std::uint32_t>((d & 0x0000FFFF0000FFFFULL) * 42949672960001ULL >> 32);
    return count;
}

// A number cell inside the reader's buffer (eight bytes past any of its characters are readable),
// read as `parse_number_field` reads it: plain decimals of up to 15 digits directly and exactly
// (the mantissa and the power of ten are exact, so the one division rounds correctly), anything
// else by `parse_number_field`.
[[gnu::noinline]] double buffer_number_general(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    std::uint64_t mantissa = 0;
    int digits = 0;
    const auto run = [&](const char*& q) {
        for (;;) {
            std::uint32_t value = 0;
            const int n = leading_digits(q, value);
            if (n > end - q || digits + n > 15) return false;
            mantissa = mantissa * kPow10Int[n] + value;
            digits += n;
            q += n;
            if (n < 8) return true;
        }
    };
    const char* q = p;
    if (!run(q)) return parse_number_field(text);
    const int whole = digits;
    if (q < end && *q == '.') {
        ++q;
        if (!run(q) || digits == whole) return parse_number_field(text);
    }
    if (q != end || whole == 0) return parse_number_field(text);
    double value = static_cast<double>(mantissa);
    if (digits > whole) value /= kPow10[digits - whole];
    return negative ? -value : value;
}

// The same, with the common cells (whole numbers of up to 15 digits; up to seven digits, a point
// and up to seven more) read inline.
[[gnu::always_inline]] inline double buffer_number(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p < end && *p == '-';
    p += negative ? 1 : 0;
    std::uint32_t whole_value = 0;
    const int whole = leading_digits(p, whole_value);
    const char* q = p + whole;
    if (whole == 8) {
        std::uint32_t rest_value = 0;
        const int rest = leading_digits(q, rest_value);
        if (rest < 8 && q + rest == end) {
            const auto value = static_cast<double>(whole_value * kPow10Int[rest] + rest_value);
            return negative ? -value : value;
        }
    } else if (whole > 0) {
        if (q == end) return negative ? -static_cast<double>(whole_value) : static_cast<double>(whole_value);
        if (*q == '.') {
            std::uint32_t fraction_value = 0;
            const int fraction = leading_digits(q + 1, fraction_value);
            if (fraction > 0 && fraction < 8 && q + 1 + fraction == end) {
                const double value =
                    static_cast<double>(whole_value * kPow10Int[fraction] + fraction_value) / kPow10[fraction];
                return negative ? -value : value;
            }
        }
    }
    return buffer_number_general(text);
}

// ---- block scanner -------------------------------------------------------------------------------------

// Bit i of `commas` / `feeds` tells whether p[i] is a comma / a line feed, for i in 0..63.
inline void block_masks(const char* p, std::uint64_t& commas, std::uint64_t& feeds) {
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i feed = _mm_set1_epi8('\n');
    std::uint64_t c = 0;
    std::uint64_t f = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        c |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)))) << (16 * k);
        f |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, feed)))) << (16 * k);
    }
    commas = c;
    feeds = f;
#else
    std::uint64_t c = 0;
    std::uint64_t f = 0;
    for (int i = 0; i < 64; ++i) {
        c |= static_cast<std::uint64_t>(p[i] == ',') << i;
        f |= static_cast<std::uint64_t>(p[i] == '\n') << i;
    }
    commas = c;
    feeds = f;
#endif
}

// One record: a line without its line feed and a trailing carriage return, and its commas.
class Record {
public:
    Record(const char* begin, const char* end, const char* const* commas, std::size_t count)
        : begin_(begin), end_(end), commas_(commas), count_(count) {}

    // Field `i`; past the last field the empty text at the record's end (inside the buffer, so
    // that the number reader may look past it).
    std::string_view field(std::size_t i) const {
        if (i > count_) return {end_, 0};
        const char* b = i == 0 ? begin_ : commas_[i - 1] + 1;
        const char* e = i < count_ ? commas_[i] : end_;
        return {b, static_cast<std::size_t>(e - b)};
    }

private:
    const char* begin_;
    const char* end_;
    const char* const* commas_;
    std::size_t count_;
};

enum class Fault { None, Utf8, Width };

struct ScanEnd {
    std::size_t lines = 0;    // lines passed (a last line without a line feed included)
    std::size_t records = 0;  // records handed over
    Fault fault = Fault::None;
    std::size_t fault_line = 0;  // 1-based, within the scanned text
    std::size_t fault_fields = 0;
    bool stopped = false;  // the handler asked to stop
};

// Walks the lines of text [begin, end), which ends just after a line feed or at the end of the
// file (a last line without a line feed counts then); kPadding bytes after `end` must be readable.
// Calls on_record(record, index) for every line that is not blank; it returns false to stop.
// Stops at the first line that is not UTF-8 or has more fields than `width`, as the
// record-by-record reader does, and reports it.
template <class OnRecord>
ScanEnd scan_records(const char* begin, const char* end, std::size_t width, OnRecord&& on_record) {
    ScanEnd out;
    const bool ascii = ascii_only(begin, static_cast<std::size_t>(end - begin));
    std::vector<const char*> commas(width + 1);
    std::size_t count = 0;
    const char* line = begin;

    const auto finish_line = [&](const char* feed) {
        ++out.lines;
        const char* stop = feed;
        if (stop > line && stop[-1] == '\r') --stop;
        if (stop == line) return true;  // blank
        const auto length = static_cast<std::size_t>(stop - line);
        if (!ascii && !ascii_only(line, length) && !support::utf8_valid(std::string_view(line, length))) {
            out.fault = Fault::Utf8;
            out.fault_line = out.lines;
            return false;
        }
        if (count + 1 > width) {
            out.fault = Fault::Width;
            out.fault_line = out.lines;
            out.fault_fields = count + 1;
            return false;
        }
        if (!on_record(Record(line, stop, commas.data(), count), out.records++)) {
            out.stopped = true;
            return false;
        }
        return true;
    };

    for (const char* p = begin; p < end; p += 64) {
        std::uint64_t comma_bits = 0;
        std::uint64_t feed_bits = 0;
        block_masks(p, comma_bits, feed_bits);
        const auto left = static_cast<std::size_t>(end - p);
        if (left < 64) {
            const std::uint64_t inside = (std::uint64_t{1} << left) - 1;
            comma_bits &= inside;
            feed_bits &= inside;
        }
        for (std::uint64_t bits = comma_bits | feed_bits; bits != 0; bits &= bits - 1) {
            const int bit = std::countr_zero(bits);
            const char* at = p + bit;
            if ((feed_bits >> bit) & 1U) {
                if (!finish_line(at)) return out;
                line = at + 1;
                count = 0;
            } else {
                if (count < commas.size()) commas[count] = at;
                ++count;
            }
        }
    }
    if (line < end) finish_line(end);
    return out;
}

CsvFormatError fault_error(const fs::path& path, const ScanEnd& scan, std::size_t first_line, std::size_t width) {
    const std::size_t line = first_line + scan.fault_line;
    if (scan.fault == Fault::Utf8) return csv_utf8_error(path, line);
    return csv_width_error(path, line, scan.fault_fields, width);
}

// ---- header --------------------------------------------------------------------------------------------

struct Header {
    enum class State { Found, Quoted, Incomplete, Missing } state = State::Missing;
    std::vector<std::string> fields;
    std::size_t lines = 0;             // lines up to and including the header
    const char* data_begin = nullptr;  // first byte after the header line
};

// The header: the first line of text [begin, end) that is not blank. `at_end` tells whether `end`
// is the end of the file (else a line without a line feed is not complete yet).
Header find_header(const char* begin, const char* end, bool at_end, const fs::path& path) {
    Header h;
    const char* line = begin;
    while (line < end) {
        const char* feed = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        if (feed == nullptr && !at_end) {
            h.state = Header::State::Incomplete;
            return h;
        }
        const char* stop = feed != nullptr ? feed : end;
        if (std::memchr(line, '"', static_cast<std::size_t>(stop - line)) != nullptr) {
            h.state = Header::State::Quoted;
            return h;
        }
        ++h.lines;
        const char* next = feed != nullptr ? feed + 1 : end;
        if (stop > line && stop[-1] == '\r') --stop;
        if (stop != line) {
            const std::string_view text(line, static_cast<std::size_t>(stop - line));
            if (!ascii_only(text.data(), text.size()) && !support::utf8_valid(text)) throw csv_utf8_error(path, h.lines);
            std::size_t from = 0;
            for (;;) {
                const std::size_t comma = text.find(',', from);
                h.fields.emplace_back(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
                if (comma == std::string_view::npos) break;
                from = comma + 1;
            }
            h.state = Header::State::Found;
            h.data_begin = next;
            return h;
        }
        line = next;
    }
    h.state = at_end ? Header::State::Missing : Header::State::Incomplete;
    return h;
}

std::size_t column_of(const Header& h, std::string_view name, const fs::path& path) {
    const auto it = std::find(h.fields.begin(), h.fields.end(), name);
    if (it == h.fields.end()) throw csv_missing_column_error(path, name);
    return static_cast<std::size_t>(it - h.fields.begin());
}

const char* skip_bom(const char* begin, const char* end) {
    if (end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) return begin + 3;
    return begin;
}

// ---- pieces --------------------------------------------------------------------------------------------

struct Layout {
    std::size_t width = 0;
    std::size_t time = 0;
    std::size_t symbol = 0;
    std::array<std::size_t, kCsvNumberColumns.size()> number{};
};

// Runs [first record, first record + count) that count as kept for the chunk progress.
using KeptRuns = std::vector<std::pair<std::size_t, std::size_t>>;

struct PieceJob {
    const char* begin = nullptr;
    const char* end = nullptr;
    CsvPiece rows;
    KeptRuns kept;
    ScanEnd scan;
    bool quoted = false;
    std::exception_ptr failure;
};

void parse_piece(PieceJob& job, const Layout& layout, const std::optional<NaiveTime>& cutoff) {
    const auto length = static_cast<std::size_t>(job.end - job.begin);
    if (std::memchr(job.begin, '"', length) != nullptr) {
        job.quoted = true;
        return;
    }
    CsvPiece& rows = job.rows;
    KeptRuns& kept = job.kept;
    CsvDateCache cache;

    job.scan = scan_records(job.begin, job.end, layout.width, [&](const Record& r, std::size_t index) {
        const NaiveTime t = csv_time(r.field(layout.time), cache);
        if (cutoff && (t.is_nat() || t < *cutoff)) return true;
        if (!kept.empty() && kept.back().first + kept.back().second == index) {
            ++kept.back().second;
        } else {
            kept.emplace_back(index, 1);
        }
        if (t.is_nat()) return true;
        std::array<double, kCsvNumberColumns.size()> row{};
        for (std::size_t k = 0; k < 4; ++k) {
            row[k] = buffer_number(r.field(layout.number[k]));
            if (std::isnan(row[k])) return true;
        }
        for (std::size_t k = 4; k < row.size(); ++k) row[k] = buffer_number(r.field(layout.number[k]));
        rows.times.push_back(t);
        rows.symbols.emplace_back(r.field(layout.symbol));
        for (std::size_t k = 0; k < row.size(); ++k) rows.numbers[k].push_back(row[k]);
        return true;
    });
}

// Splits text [begin, end) into `count` pieces of about equal size, each starting at a line start.
std::vector<PieceJob> split_pieces(const char* begin, const char* end, std::size_t count) {
    std::vector<PieceJob> jobs(count);
    const auto size = static_cast<std::size_t>(end - begin);
    const char* start = begin;
    for (std::size_t k = 0; k < count; ++k) {
        jobs[k].begin = start;
        if (k + 1 == count) {
            jobs[k].end = end;
            break;
        }
        const char* nominal = begin + size / count * (k + 1);
        if (nominal < start) nominal = start;
        const char* next = nominal;
        if (next > begin && next[-1] != '\n') {
            const char* feed = static_cast<const char*>(std::memchr(next, '\n', static_cast<std::size_t>(end - next)));
            next = feed != nullptr ? feed + 1 : end;
        }
        jobs[k].end = next;
        start = next;
    }
    // The columns are reserved here, on the calling thread: memory from its allocator arena stays
    // with the process between loads, while the arenas of short-lived threads hand theirs back.
    for (PieceJob& job : jobs) {
        const auto length = static_cast<std::size_t>(job.end - job.begin);
        const std::size_t expected = estimate_records({job.begin, std::min(length, kSampleBytes)}, length);
        job.rows.times.reserve(expected);
        job.rows.symbols.reserve(expected);
        for (auto& column : job.rows.numbers) column.reserve(expected);
    }
    return jobs;
}

std::shared_ptr<const CsvRows> read_record_by_record(const fs::path& path, const CsvReadOptions& options) {
    auto rows = std::make_shared<CsvRows>();
    rows->joined = read_canonical_csv_streaming(path, options);
    return rows;
}

}  // namespace

// ---- shared pieces -------------------------------------------------------------------------------------

std::size_t estimate_records(std::string_view sample, std::uint64_t total_bytes) {
    std::size_t records = 0;
    std::size_t record_bytes = 0;
    std::size_t line = 0;
    while (line < sample.size()) {
        const std::size_t feed = sample.find('\n', line);
        const std::size_t next = feed == std::string_view::npos ? sample.size() : feed + 1;
        std::size_t content_end = feed == std::string_view::npos ? sample.size() : feed;
        if (content_end > line && sample[content_end - 1] == '\r') --content_end;
        if (content_end > line) {
            ++records;
            record_bytes += next - line;
        }
        line = next;
    }
    if (records == 0) return 0;
    const double per_record = static_cast<double>(record_bytes) / static_cast<double>(records);
    const auto estimate = static_cast<std::uint64_t>(static_cast<double>(total_bytes) / per_record * 1.05) + 16;
    return static_cast<std::size_t>(std::min<std::uint64_t>(estimate, total_bytes / kMinRowBytes + 16));
}

std::size_t usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<std::size_t>(n);
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

void CsvChunkProgress::add(std::size_t count, bool kept) {
    while (count > 0) {
        const std::size_t take = std::min(count, chunk_rows_ - rows_);
        kept_ = kept_ || kept;
        rows_ += take;
        count -= take;
        if (rows_ == chunk_rows_) close();
    }
}

void CsvChunkProgress::finish() {
    if (rows_ > 0) close();
}

void CsvChunkProgress::close() {
    ++chunk_;
    if (kept_) emit_progress(progress_, std::min<double>(68.0, 12.0 + 4.0 * static_cast<double>(chunk_)));
    rows_ = 0;
    kept_ = false;
}

CsvFormatError csv_open_error(const fs::path& path, int error_number) {
    return CsvFormatError(fmt::format("无法打开1分钟数据文件 {}：{}", path.string(), std::strerror(error_number)));
}

CsvFormatError csv_read_error(const fs::path& path, int error_number) {
    return CsvFormatError(fmt::format("读取1分钟数据文件 {} 失败：{}", path.string(), std::strerror(error_number)));
}

CsvFormatError csv_empty_error(const fs::path& path) {
    return CsvFormatError(fmt::format("1分钟数据文件 {} 是空的，没有表头", path.string()));
}

CsvFormatError csv_missing_column_error(const fs::path& path, std::string_view column) {
    return CsvFormatError(fmt::format("1分钟数据文件 {} 缺少 {} 列", path.string(), column));
}

CsvFormatError csv_utf8_error(const fs::path& path, std::size_t line) {
    return CsvFormatError(fmt::format("1分钟数据文件 {} 第 {} 行不是有效的 UTF-8 文本", path.string(), line));
}

CsvFormatError csv_width_error(const fs::path& path, std::size_t line, std::size_t fields, std::size_t header_fields) {
    return CsvFormatError(
        fmt::format("1分钟数据文件 {} 第 {} 行有 {} 个字段，表头只有 {} 列", path.string(), line, fields, header_fields));
}

// ---- cells ---------------------------------------------------------------------------------------------

namespace {

// Days whose every time of day lies inside the range of NaiveTime (int64 nanoseconds).
constexpr int64_t kFirstWholeDay = -(INT64_MAX / NaiveTime::kNanosPerDay);
constexpr int64_t kLastWholeDay = INT64_MAX / NaiveTime::kNanosPerDay - 1;

// The year a readable time text names: every form that parses starts with four year digits once
// its blanks are stripped. Nothing when the text does not start so.
std::optional<int> leading_year(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\f' || text[i] == '\v')) {
        ++i;
    }
    std::string stripped;
    if (i < text.size() && !is_digit(text[i])) {
        stripped = support::strip(text);  // Unicode blanks, as the lenient reading strips them
        text = stripped;
        i = 0;
    }
    if (text.size() < i + 4) return std::nullopt;
    int year = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
        if (!is_digit(text[k])) return std::nullopt;
        year = year * 10 + (text[k] - '0');
    }
    return year;
}

int two_digits(const char* p) {
    if (!is_digit(p[0]) || !is_digit(p[1])) return -1;
    return (p[0] - '0') * 10 + (p[1] - '0');
}

}  // namespace

NaiveTime csv_time(std::string_view text, CsvDateCache& cache) {
    const bool strict_shape = text.size() == 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ' &&
                              text[13] == ':' && text[16] == ':';
    if (strict_shape && cache.valid && std::memcmp(text.data(), cache.date, 10) == 0) {
        const int h = two_digits(text.data() + 11);
        const int m = two_digits(text.data() + 14);
        const int s = two_digits(text.data() + 17);
        if (h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 60) {
            return NaiveTime::from_nanos(cache.day_nanos + (static_cast<int64_t>(h) * 3600 + m * 60 + s) *
                                                               NaiveTime::kNanosPerSecond);
        }
    }
    const NaiveTime t = parse_datetime_text(text);
    if (t.is_nat()) return t;
    // A time outside the range of NaiveTime wraps around in the arithmetic of the fields and comes
    // back in another century: such a text is unreadable.
    if (const std::optional<int> year = leading_year(text); year && *year != t.year()) return NaiveTime::not_a_time();
    if (strict_shape && is_digit(text[0])) {
        const int64_t day = t.nanos() / NaiveTime::kNanosPerDay - (t.nanos() % NaiveTime::kNanosPerDay < 0 ? 1 : 0);
        if (day >= kFirstWholeDay && day <= kLastWholeDay) {
            std::memcpy(cache.date, text.data(), 10);
            cache.day_nanos = day * NaiveTime::kNanosPerDay;
            cache.valid = true;
        }
    }
    return t;
}

// ---- rows ----------------------------------------------------------------------------------------------

std::size_t CsvRows::rows() const {
    if (joined) return joined->rows();
    std::size_t n = 0;
    for (const CsvPiece& piece : pieces) n += piece.times.size();
    return n;
}

BarFrame CsvRows::frame() const {
    if (joined) return *joined;
    const std::size_t n = rows();
    // One column per task, the columns joined on several threads when there are many rows.
    std::vector<NaiveTime> times;
    std::vector<std::string> symbols;
    std::array<std::vector<double>, kCsvNumberColumns.size()> numbers;
    const auto join = [&](auto& out, const auto& column_of) {
        out.reserve(n);
        for (const CsvPiece& piece : pieces) out.insert(out.end(), column_of(piece).begin(), column_of(piece).end());
    };
    std::array<std::exception_ptr, 2 + kCsvNumberColumns.size()> failures;
    run_shared(failures.size(), n < kRowsPerJoinThread ? 1 : usable_processors(), [&](std::size_t k) {
        try {
            if (k == 0) {
                join(times, [](const CsvPiece& p) -> const auto& { return p.times; });
            } else if (k == 1) {
                join(symbols, [](const CsvPiece& p) -> const auto& { return p.symbols; });
            } else {
                join(numbers[k - 2], [k](const CsvPiece& p) -> const auto& { return p.numbers[k - 2]; });
            }
        } catch (...) {
            failures[k] = std::current_exception();
        }
    });
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    BarFrame frame;
    frame.set_times(std::move(times));
    frame.set_texts(col::kSymbol, std::move(symbols));
    for (std::size_t k = 0; k < kCsvNumberColumns.size(); ++k) frame.set_numbers(kCsvNumberColumns[k], std::move(numbers[k]));
    return frame;
}

// ---- whole-file read -----------------------------------------------------------------------------------

std::shared_ptr<const CsvRows> parse_canonical_csv(const fs::path& path, const CsvReadOptions& options) {
    const File file(path);
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kWholeFileLimit) {
        return read_record_by_record(path, options);
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(size + kPadding);
    std::memset(buffer.get() + size, 0, kPadding);

    // The threads read the file in parts; the file ends where a part comes back short.
    const std::size_t threads = thread_count(size);
    const std::size_t readers = task_count(size, threads);
    std::vector<std::size_t> got(readers);
    std::vector<std::exception_ptr> read_failures(readers);
    const auto part = [&](std::size_t k) { return std::pair(size / readers * k, k + 1 == readers ? size : size / readers * (k + 1)); };
    run_shared(readers, threads, [&](std::size_t k) {
        try {
            const auto [from, to] = part(k);
            got[k] = file.read_at(buffer.get() + from, to - from, from);
        } catch (...) {
            read_failures[k] = std::current_exception();
        }
    });
    std::size_t length = size;
    for (std::size_t k = 0; k < readers; ++k) {
        if (read_failures[k]) std::rethrow_exception(read_failures[k]);
        const auto [from, to] = part(k);
        if (got[k] < to - from) {
            length = from + got[k];
            break;
        }
    }

    std::memset(buffer.get() + length, 0, kPadding);
    const char* const text_end = buffer.get() + length;
    const char* const text = skip_bom(buffer.get(), text_end);
    const Header header = find_header(text, text_end, true, path);
    if (header.state == Header::State::Quoted) return read_record_by_record(path, options);
    if (header.state != Header::State::Found) throw csv_empty_error(path);
    Layout layout;
    layout.width = header.fields.size();
    layout.time = column_of(header, col::kDatetime, path);
    layout.symbol = column_of(header, col::kSymbol, path);
    for (std::size_t k = 0; k < kCsvNumberColumns.size(); ++k) layout.number[k] = column_of(header, kCsvNumberColumns[k], path);

    const auto data_bytes = static_cast<std::size_t>(text_end - header.data_begin);
    const std::size_t pieces = options.threads > 0 ? options.threads : task_count(data_bytes, threads);
    std::vector<PieceJob> jobs = split_pieces(header.data_begin, text_end, pieces);
    run_shared(jobs.size(), options.threads > 0 ? options.threads : threads, [&](std::size_t k) {
        try {
            parse_piece(jobs[k], layout, options.cutoff);
        } catch (...) {
            jobs[k].failure = std::current_exception();
        }
    });
    if (std::any_of(jobs.begin(), jobs.end(), [](const PieceJob& j) { return j.quoted; })) {
        return read_record_by_record(path, options);
    }

    // Joined in file order: progress, then the first failure or bad line, as a reader going
    // through the file record by record would meet them.
    CsvChunkProgress progress(options.chunk_rows, options.progress_callback);
    std::size_t lines_before = header.lines;
    auto rows = std::make_shared<CsvRows>();
    rows->pieces.reserve(jobs.size());
    for (PieceJob& job : jobs) {
        if (job.failure) std::rethrow_exception(job.failure);
        std::size_t done = 0;
        for (const auto& [first, count] : job.kept) {
            progress.add(first - done, false);
            progress.add(count, true);
            done = first + count;
        }
        progress.add(job.scan.records - done, false);
        if (job.scan.fault != Fault::None) throw fault_error(path, job.scan, lines_before, layout.width);
        lines_before += job.scan.lines;
        rows->pieces.push_back(std::move(job.rows));
    }
    progress.finish();
    return rows;
}

// ---- first-bar probe -----------------------------------------------------------------------------------

CsvProbe probe_canonical_csv_fast(const fs::path& path, std::size_t chunk_rows) {
    chunk_rows = std::max<std::size_t>(chunk_rows, 1);
    const File file(path);
    std::vector<char> buffer(kProbeWindow + kPadding);
    std::uint64_t offset = 0;     // file offset of buffer[0]
    std::size_t have = 0;         // bytes in the buffer
    std::size_t pos = 0;          // first byte not consumed
    bool at_end = false;
    // Keeps the bytes from `pos` on and reads the next window after them.
    const auto more = [&] {
        std::memmove(buffer.data(), buffer.data() + pos, have - pos);
        offset += pos;
        have -= pos;
        pos = 0;
        if (have + kProbeWindow + kPadding > buffer.size()) buffer.resize(have + kProbeWindow + kPadding);
        const std::size_t got = file.read_at(buffer.data() + have, kProbeWindow, offset + have);
        have += got;
        std::memset(buffer.data() + have, 0, kPadding);
        at_end = got < kProbeWindow;
    };
    more();
    if (have >= 3 && std::memcmp(buffer.data(), "\xEF\xBB\xBF", 3) == 0) pos = 3;

    Header header;
    for (;;) {
        header = find_header(buffer.data() + pos, buffer.data() + have, at_end, path);
        if (header.state != Header::State::Incomplete) break;
        more();
    }
    if (header.state == Header::State::Quoted) return {};
    if (header.state != Header::State::Found) throw csv_empty_error(path);
    const std::size_t time = column_of(header, col::kDatetime, path);
    const std::array<std::size_t, 4> prices = {column_of(header, col::kOpen, path), column_of(header, col::kHigh, path),
                                               column_of(header, col::kLow, path), column_of(header, col::kClose, path)};
    pos = static_cast<std::size_t>(header.data_begin - buffer.data());
    std::size_t lines_before = header.lines;

    CsvProbe probe;
    probe.answered = true;
    std::size_t records = 0;
    CsvDateCache cache;
    for (;;) {
        // Whole lines only, unless the file ends here.
        std::size_t stop = have;
        if (!at_end) {
            const char* data = buffer.data();
            const void* last = memrchr(data + pos, '\n', have - pos);
            if (last == nullptr) {
                more();
                continue;
            }
            stop = static_cast<std::size_t>(static_cast<const char*>(last) - data) + 1;
        }
        const char* begin = buffer.data() + pos;
        const char* end = buffer.data() + stop;
        if (std::memchr(begin, '"', stop - pos) != nullptr) return {};
        const ScanEnd scan = scan_records(begin, end, header.fields.size(), [&](const Record& r, std::size_t) {
            ++records;
            if (!probe.first) {
                const NaiveTime t = csv_time(r.field(time), cache);
                const bool valid = t.valid() && std::all_of(prices.begin(), prices.end(), [&](std::size_t i) {
                                       return !std::isnan(buffer_number(r.field(i)));
                                   });
                if (valid) probe.first = t;
            }
            // The file is read a chunk at a time: the chunk holding the first valid row is read whole.
            return !(probe.first && records % chunk_rows == 0);
        });
        if (scan.fault != Fault::None) throw fault_error(path, scan, lines_before, header.fields.size());
        if (scan.stopped || (at_end && stop == have)) return probe;
        lines_before += scan.lines;
        pos = stop;
        more();
    }
}

}  // namespace orrery::marketdata::internal
