#pragma once
// BarFrame: the columnar table of bars that every market-data loader returns and every strategy,
// chart and report takes.
//
// One row per bar, rows numbered 0..n-1. Columns are addressed by name and come in three kinds:
// time columns (`datetime`, the bar's start in naive local exchange time; not-a-time = missing),
// number columns (`open`, `high`, `low`, `close`, `volume`, `position`, `amount`, indicator
// columns; NaN = missing) and text columns (`symbol`, `exchange`, a per-bar contract column; the
// empty text = missing). The column order follows the source of the rows and carries no meaning:
// two frames holding the same columns in another order are equal. A frame may have no columns at
// all; a frame without columns has no rows.
//
// Operations that produce a new frame leave the frame they are called on unchanged and carry its
// attributes over; the rvalue overloads of the sort and de-duplication reuse the frame's storage and
// return it as it is when there is nothing to do.
#include "orrery/support/error.h"
#include "orrery/support/naive_time.h"

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orrery::support {
class BinaryReader;
class BinaryWriter;
}  // namespace orrery::support

namespace orrery::frame {

using support::NaiveTime;

// Column names shared by every producer and consumer of bar frames.
namespace col {
inline constexpr std::string_view kDatetime = "datetime";
inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kHigh = "high";
inline constexpr std::string_view kLow = "low";
inline constexpr std::string_view kClose = "close";
inline constexpr std::string_view kVolume = "volume";
inline constexpr std::string_view kPosition = "position";
inline constexpr std::string_view kAmount = "amount";
inline constexpr std::string_view kSymbol = "symbol";
inline constexpr std::string_view kExchange = "exchange";
}  // namespace col

// A column that is missing, or present with another kind than the one asked for.
class ColumnError : public orrery::Error {
public:
    using orrery::Error::Error;
};

enum class ColumnKind : unsigned char { Time = 0, Number = 1, Text = 2 };

using AttributeValue = std::variant<double, std::string>;
using Attributes = std::map<std::string, AttributeValue, std::less<>>;

class BarFrame {
public:
    BarFrame() = default;  // no rows, no columns

    // ---- shape -------------------------------------------------------------------------------
    std::size_t rows() const { return rows_; }
    bool empty() const { return rows_ == 0; }
    std::size_t column_count() const { return columns_.size(); }
    std::vector<std::string> column_names() const;  // in frame order
    bool has_column(std::string_view name) const { return find(name) != nullptr; }
    std::optional<ColumnKind> column_kind(std::string_view name) const;

    // ---- read access (ColumnError when the column is missing or of another kind) -------------
    const std::vector<NaiveTime>& times() const { return time_column(col::kDatetime); }
    const std::vector<NaiveTime>& time_column(std::string_view name) const;
    const std::vector<double>& numbers(std::string_view name) const;
    const std::vector<std::string>& texts(std::string_view name) const;

    // In-place edits of cell values; the row count cannot change through these.
    std::span<NaiveTime> mutable_times() { return mutable_time_column(col::kDatetime); }
    std::span<NaiveTime> mutable_time_column(std::string_view name);
    std::span<double> mutable_numbers(std::string_view name);
    std::span<std::string> mutable_texts(std::string_view name);

    // ---- add, replace, drop columns ------------------------------------------------------------
    // A column of that name is replaced in its place (whatever its kind), otherwise appended at
    // the end. Its length must equal rows(), except in a frame without columns, where the first
    // column sets the row count. std::invalid_argument on a length mismatch.
    void set_times(std::vector<NaiveTime> values) { set_time_column(col::kDatetime, std::move(values)); }
    void set_time_column(std::string_view name, std::vector<NaiveTime> values);
    void set_numbers(std::string_view name, std::vector<double> values);
    void set_texts(std::string_view name, std::vector<std::string> values);
    // Removes the column; false when there was none. Dropping the last column leaves no rows.
    bool drop_column(std::string_view name);

    // ---- attributes (carried by derived frames; not part of equality) --------------------------
    const Attributes& attributes() const { return attributes_; }
    void set_attribute(std::string_view name, double value);
    void set_attribute(std::string_view name, std::string value);
    std::optional<double> number_attribute(std::string_view name) const;
    std::optional<std::string> text_attribute(std::string_view name) const;
    bool erase_attribute(std::string_view name);

    // ---- row selection -------------------------------------------------------------------------
    // Rows at the given positions, in the given order (repeats allowed); std::out_of_range for a
    // position >= rows().
    BarFrame take(std::span<const std::size_t> positions) const;
    // Rows whose mask entry is true; std::invalid_argument unless mask.size() == rows().
    BarFrame filter(const std::vector<bool>& mask) const;
    // Rows [begin, end), bounds clamped to the frame as Python slices are.
    BarFrame slice(std::size_t begin, std::size_t end) const;
    BarFrame head(std::size_t n) const { return slice(0, n); }
    BarFrame tail(std::size_t n) const { return slice(n >= rows_ ? 0 : rows_ - n, rows_); }

    // ---- time operations (ColumnError when the frame has rows but no `datetime` column) --------
    // Non-decreasing `datetime`, not-a-time counted after every time. A frame without rows is sorted.
    bool is_sorted_by_time() const;
    bool has_duplicate_times() const;
    // Stable sort by `datetime`, rows without a time last.
    BarFrame sorted_by_time() const&;
    BarFrame sorted_by_time() &&;
    // One row per `datetime` value (not-a-time counting as one value), the last in row order;
    // kept rows stay in their order.
    BarFrame deduplicated_keep_last() const&;
    BarFrame deduplicated_keep_last() &&;
    // Rows with from <= datetime <= to; an absent bound does not limit. With any bound given,
    // rows without a time are dropped.
    BarFrame filter_time_range(std::optional<NaiveTime> from, std::optional<NaiveTime> to) const;

    // Rows of all frames in order. Columns: the union in order of first appearance; a cell that a
    // frame lacks is missing (not-a-time, NaN, empty text). Attributes come from the first frame.
    // ColumnError when one name has two kinds.
    static BarFrame concat(std::span<const BarFrame* const> frames);
    static BarFrame concat(const BarFrame& first, const BarFrame& second);

    // Same rows, same set of column names with the same kinds, equal cells (NaN equals NaN).
    friend bool operator==(const BarFrame& a, const BarFrame& b);

private:
    struct Column {
        std::string name;
        ColumnKind kind = ColumnKind::Number;
        std::vector<NaiveTime> times;
        std::vector<double> numbers;
        std::vector<std::string> texts;
    };

    const Column* find(std::string_view name) const;
    Column* find(std::string_view name);
    const Column& require(std::string_view name, ColumnKind kind) const;
    Column& require(std::string_view name, ColumnKind kind);
    Column& prepare_column(std::string_view name, std::size_t length);
    void take_in_place(std::span<const std::size_t> positions);
    const std::vector<NaiveTime>& sort_key() const;  // empty vector for a frame without rows

    friend void write_bar_frame(support::BinaryWriter& out, const BarFrame& frame);
    friend BarFrame read_bar_frame(support::BinaryReader& in);

    std::vector<Column> columns_;
    std::size_t rows_ = 0;
    Attributes attributes_;
};

// The binary form of a frame inside the program's private versioned files (child-process requests
// and results, caches): exact (NaN payloads and not-a-time kept bit for bit) and bounds-checked
// when read.
void write_bar_frame(support::BinaryWriter& out, const BarFrame& frame);
BarFrame read_bar_frame(support::BinaryReader& in);

}  // namespace orrery::frame
