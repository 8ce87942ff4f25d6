#include "orrery/frame/bar_frame.h"

#include "orrery/support/binary_io.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace orrery::frame {

namespace {

const char* kind_name(ColumnKind kind) {
    switch (kind) {
        case ColumnKind::Time: return "时间";
        case ColumnKind::Number: return "数值";
        case ColumnKind::Text: return "文本";
    }
    return "?";
}

// Not-a-time is INT64_MIN and would sort first: shift it behind every real time.
inline bool time_before(NaiveTime a, NaiveTime b) {
    if (a.is_nat()) return false;
    if (b.is_nat()) return true;
    return a < b;
}

template <typename T>
std::vector<T> gather(const std::vector<T>& values, std::span<const std::size_t> positions) {
    std::vector<T> out;
    out.reserve(positions.size());
    for (std::size_t p : positions) out.push_back(values[p]);
    return out;
}

template <typename T>
std::vector<T> gather(std::vector<T>&& values, std::span<const std::size_t> positions) {
    std::vector<T> out;
    out.reserve(positions.size());
    for (std::size_t p : positions) out.push_back(std::move(values[p]));
    return out;
}

bool same_number(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

// ---- column lookup ---------------------------------------------------------------------------------

const BarFrame::Column* BarFrame::find(std::string_view name) const {
    for (const Column& c : columns_) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

BarFrame::Column* BarFrame::find(std::string_view name) {
    return const_cast<Column*>(std::as_const(*this).find(name));
}

const BarFrame::Column& BarFrame::require(std::string_view name, ColumnKind kind) const {
    const Column* c = find(name);
    if (c == nullptr) throw ColumnError(fmt::format("行情数据缺少列: {}", name));
    if (c->kind != kind) {
        throw ColumnError(fmt::format("行情数据的列 {} 不是{}列", name, kind_name(kind)));
    }
    return *c;
}

BarFrame::Column& BarFrame::require(std::string_view name, ColumnKind kind) {
    return const_cast<Column&>(std::as_const(*this).require(name, kind));
}

std::vector<std::string> BarFrame::column_names() const {
    std::vector<std::string> names;
    names.reserve(columns_.size());
    for (const Column& c : columns_) names.push_back(c.name);
    return names;
}

std::optional<ColumnKind> BarFrame::column_kind(std::string_view name) const {
    const Column* c = find(name);
    if (c == nullptr) return std::nullopt;
    return c->kind;
}

const std::vector<NaiveTime>& BarFrame::time_column(std::string_view name) const {
    return require(name, ColumnKind::Time).times;
}
const std::vector<double>& BarFrame::numbers(std::string_view name) const {
    return require(name, ColumnKind::Number).numbers;
}
const std::vector<std::string>& BarFrame::texts(std::string_view name) const {
    return require(name, ColumnKind::Text).texts;
}
std::span<NaiveTime> BarFrame::mutable_time_column(std::string_view name) {
    return require(name, ColumnKind::Time).times;
}
std::span<double> BarFrame::mutable_numbers(std::string_view name) {
    return require(name, ColumnKind::Number).numbers;
}
std::span<std::string> BarFrame::mutable_texts(std::string_view name) {
    return require(name, ColumnKind::Text).texts;
}

// ---- add, replace, drop ----------------------------------------------------------------------------

BarFrame::Column& BarFrame::prepare_column(std::string_view name, std::size_t length) {
    Column* existing = find(name);
    const bool sets_rows = columns_.empty() || (existing != nullptr && columns_.size() == 1);
    if (!sets_rows && length != rows_) {
        throw std::invalid_argument(fmt::format(
            "column {} has {} values, the frame has {} rows", name, length, rows_));
    }
    rows_ = length;
    if (existing != nullptr) {
        existing->times.clear();
        existing->numbers.clear();
        existing->texts.clear();
        return *existing;
    }
    Column& c = columns_.emplace_back();
    c.name = std::string(name);
    return c;
}

void BarFrame::set_time_column(std::string_view name, std::vector<NaiveTime> values) {
    Column& c = prepare_column(name, values.size());
    c.kind = ColumnKind::Time;
    c.times = std::move(values);
}

void BarFrame::set_numbers(std::string_view name, std::vector<double> values) {
    Column& c = prepare_column(name, values.size());
    c.kind = ColumnKind::Number;
    c.numbers = std::move(values);
}

void BarFrame::set_texts(std::string_view name, std::vector<std::string> values) {
    Column& c = prepare_column(name, values.size());
    c.kind = ColumnKind::Text;
    c.texts = std::move(values);
}

bool BarFrame::drop_column(std::string_view name) {
    auto it = std::find_if(columns_.begin(), columns_.end(),
                           [&](const Column& c) { return c.name == name; });
    if (it == columns_.end()) return false;
    columns_.erase(it);
    if (columns_.empty()) rows_ = 0;
    return true;
}

// ---- attributes ------------------------------------------------------------------------------------

void BarFrame::set_attribute(std::string_view name, double value) {
    attributes_.insert_or_assign(std::string(name), AttributeValue(value));
}

void BarFrame::set_attribute(std::string_view name, std::string value) {
    attributes_.insert_or_assign(std::string(name), AttributeValue(std::move(value)));
}

std::optional<double> BarFrame::number_attribute(std::string_view name) const {
    auto it = attributes_.find(name);
    if (it == attributes_.end()) return std::nullopt;
    if (const double* v = std::get_if<double>(&it->second)) return *v;
    return std::nullopt;
}

std::optional<std::string> BarFrame::text_attribute(std::string_view name) const {
    auto it = attributes_.find(name);
    if (it == attributes_.end()) return std::nullopt;
    if (const std::string* v = std::get_if<std::string>(&it->second)) return *v;
    return std::nullopt;
}

bool BarFrame::erase_attribute(std::string_view name) {
    auto it = attributes_.find(name);
    if (it == attributes_.end()) return false;
    attributes_.erase(it);
    return true;
}

// ---- row selection ---------------------------------------------------------------------------------

BarFrame BarFrame::take(std::span<const std::size_t> positions) const {
    for (std::size_t p : positions) {
        if (p >= rows_) {
            throw std::out_of_range(fmt::format("row {} of a frame with {} rows", p, rows_));
        }
    }
    BarFrame out;
    out.attributes_ = attributes_;
    out.rows_ = columns_.empty() ? 0 : positions.size();
    out.columns_.reserve(columns_.size());
    for (const Column& c : columns_) {
        Column& o = out.columns_.emplace_back();
        o.name = c.name;
        o.kind = c.kind;
        switch (c.kind) {
            case ColumnKind::Time: o.times = gather(c.times, positions); break;
            case ColumnKind::Number: o.numbers = gather(c.numbers, positions); break;
            case ColumnKind::Text: o.texts = gather(c.texts, positions); break;
        }
    }
    return out;
}

void BarFrame::take_in_place(std::span<const std::size_t> positions) {
    // Positions come from this frame's own time order, so they are in range.
    for (Column& c : columns_) {
        switch (c.kind) {
            case ColumnKind::Time: c.times = gather(std::move(c.times), positions); break;
            case ColumnKind::Number: c.numbers = gather(std::move(c.numbers), positions); break;
            case ColumnKind::Text: c.texts = gather(std::move(c.texts), positions); break;
        }
    }
    rows_ = positions.size();
}

BarFrame BarFrame::filter(const std::vector<bool>& mask) const {
    if (mask.size() != rows_) {
        throw std::invalid_argument(
            fmt::format("mask of {} entries for a frame with {} rows", mask.size(), rows_));
    }
    std::vector<std::size_t> positions;
    positions.reserve(rows_);
    for (std::size_t i = 0; i < rows_; ++i) {
        if (mask[i]) positions.push_back(i);
    }
    return take(positions);
}

BarFrame BarFrame::slice(std::size_t begin, std::size_t end) const {
    end = std::min(end, rows_);
    begin = std::min(begin, end);
    BarFrame out;
    out.attributes_ = attributes_;
    out.rows_ = end - begin;
    out.columns_.reserve(columns_.size());
    for (const Column& c : columns_) {
        Column& o = out.columns_.emplace_back();
        o.name = c.name;
        o.kind = c.kind;
        switch (c.kind) {
            case ColumnKind::Time: o.times.assign(c.times.begin() + begin, c.times.begin() + end); break;
            case ColumnKind::Number:
                o.numbers.assign(c.numbers.begin() + begin, c.numbers.begin() + end);
                break;
            case ColumnKind::Text: o.texts.assign(c.texts.begin() + begin, c.texts.begin() + end); break;
        }
    }
    return out;
}

// ---- time operations -------------------------------------------------------------------------------

const std::vector<NaiveTime>& BarFrame::sort_key() const {
    static const std::vector<NaiveTime> kNone;
    if (rows_ == 0) return kNone;
    return times();
}

bool BarFrame::is_sorted_by_time() const {
    const auto& t = sort_key();
    return std::is_sorted(t.begin(), t.end(), time_before);
}

bool BarFrame::has_duplicate_times() const {
    const auto& t = sort_key();
    if (t.size() < 2) return false;
    if (std::is_sorted(t.begin(), t.end(), time_before)) {
        return std::adjacent_find(t.begin(), t.end()) != t.end();
    }
    std::vector<NaiveTime> sorted(t);
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

namespace {

// Positions that put `t` in stable time order; empty when it already is.
std::vector<std::size_t> sort_positions(const std::vector<NaiveTime>& t) {
    if (std::is_sorted(t.begin(), t.end(), time_before)) return {};
    std::vector<std::size_t> order(t.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return time_before(t[a], t[b]); });
    return order;
}

// Positions of the last row of every time value, in row order; empty when no value repeats.
std::vector<std::size_t> keep_last_positions(const std::vector<NaiveTime>& t) {
    const std::size_t n = t.size();
    std::vector<std::size_t> keep;
    if (n < 2) return keep;
    if (std::is_sorted(t.begin(), t.end(), time_before)) {
        if (std::adjacent_find(t.begin(), t.end()) == t.end()) return keep;
        keep.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (i + 1 == n || t[i + 1] != t[i]) keep.push_back(i);
        }
        return keep;
    }
    std::unordered_map<int64_t, std::size_t> last;
    last.reserve(n);
    for (std::size_t i = 0; i < n; ++i) last[t[i].nanos()] = i;
    if (last.size() == n) return keep;
    keep.reserve(last.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (last[t[i].nanos()] == i) keep.push_back(i);
    }
    return keep;
}

}  // namespace

BarFrame BarFrame::sorted_by_time() const& {
    std::vector<std::size_t> order = sort_positions(sort_key());
    return order.empty() ? *this : take(order);
}

BarFrame BarFrame::sorted_by_time() && {
    std::vector<std::size_t> order = sort_positions(sort_key());
    if (!order.empty()) take_in_place(order);
    return std::move(*this);
}

BarFrame BarFrame::deduplicated_keep_last() const& {
    std::vector<std::size_t> keep = keep_last_positions(sort_key());
    return keep.empty() ? *this : take(keep);
}

BarFrame BarFrame::deduplicated_keep_last() && {
    std::vector<std::size_t> keep = keep_last_positions(sort_key());
    if (!keep.empty()) take_in_place(keep);
    return std::move(*this);
}

BarFrame BarFrame::filter_time_range(std::optional<NaiveTime> from, std::optional<NaiveTime> to) const {
    if (!from && !to) return *this;
    const auto& t = sort_key();
    std::vector<std::size_t> positions;
    positions.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].is_nat()) continue;
        if (from && t[i] < *from) continue;
        if (to && t[i] > *to) continue;
        positions.push_back(i);
    }
    return take(positions);
}

// ---- concat ----------------------------------------------------------------------------------------

BarFrame BarFrame::concat(std::span<const BarFrame* const> frames) {
    BarFrame out;
    if (!frames.empty() && frames.front() != nullptr) out.attributes_ = frames.front()->attributes_;

    std::size_t total = 0;
    for (const BarFrame* f : frames) {
        if (f == nullptr) continue;
        total += f->rows_;
        for (const Column& c : f->columns_) {
            if (const Column* seen = out.find(c.name)) {
                if (seen->kind != c.kind) {
                    throw ColumnError(fmt::format("合并行情数据时列 {} 的类型不一致: {} 与 {}",
                                                  c.name, kind_name(seen->kind), kind_name(c.kind)));
                }
                continue;
            }
            Column& o = out.columns_.emplace_back();
            o.name = c.name;
            o.kind = c.kind;
        }
    }
    if (out.columns_.empty()) return out;
    out.rows_ = total;

    for (Column& o : out.columns_) {
        switch (o.kind) {
            case ColumnKind::Time: o.times.reserve(total); break;
            case ColumnKind::Number: o.numbers.reserve(total); break;
            case ColumnKind::Text: o.texts.reserve(total); break;
        }
        for (const BarFrame* f : frames) {
            if (f == nullptr || f->rows_ == 0) continue;
            const Column* c = f->find(o.name);
            const std::size_t n = f->rows_;
            switch (o.kind) {
                case ColumnKind::Time:
                    if (c) o.times.insert(o.times.end(), c->times.begin(), c->times.end());
                    else o.times.insert(o.times.end(), n, NaiveTime::not_a_time());
                    break;
                case ColumnKind::Number:
                    if (c) o.numbers.insert(o.numbers.end(), c->numbers.begin(), c->numbers.end());
                    else o.numbers.insert(o.numbers.end(), n, std::nan(""));
                    break;
                case ColumnKind::Text:
                    if (c) o.texts.insert(o.texts.end(), c->texts.begin(), c->texts.end());
                    else o.texts.insert(o.texts.end(), n, std::string());
                    break;
            }
        }
    }
    return out;
}

BarFrame BarFrame::concat(const BarFrame& first, const BarFrame& second) {
    const BarFrame* frames[] = {&first, &second};
    return concat(frames);
}

// ---- equality --------------------------------------------------------------------------------------

bool operator==(const BarFrame& a, const BarFrame& b) {
    if (a.rows_ != b.rows_ || a.columns_.size() != b.columns_.size()) return false;
    for (const BarFrame::Column& ca : a.columns_) {
        const BarFrame::Column* cb = b.find(ca.name);
        if (cb == nullptr || cb->kind != ca.kind) return false;
        switch (ca.kind) {
            case ColumnKind::Time:
                if (ca.times != cb->times) return false;
                break;
            case ColumnKind::Number:
                if (!std::equal(ca.numbers.begin(), ca.numbers.end(), cb->numbers.begin(),
                                cb->numbers.end(), same_number)) {
                    return false;
                }
                break;
            case ColumnKind::Text:
                if (ca.texts != cb->texts) return false;
                break;
        }
    }
    return true;
}


// ---- binary form -----------------------------------------------------------------------------------
//
// u32 layout version | u64 rows | u64 column count | per column: name, u8 kind, values |
// u64 attribute count | per attribute: name, u8 kind (0 number, 1 text), value.
// Times are their nanosecond counts (not-a-time included), numbers their bit patterns, texts
// length-prefixed strings.

namespace {

constexpr std::uint32_t kFrameLayoutVersion = 1;
constexpr std::uint8_t kNumberAttribute = 0;
constexpr std::uint8_t kTextAttribute = 1;

}  // namespace

void write_bar_frame(support::BinaryWriter& out, const BarFrame& frame) {
    // Reserve the encoded size, so that the writer grows once for a frame of many rows.
    std::size_t size = 4 + 8 + 8 + 8 + 64 * frame.attributes_.size();
    for (const BarFrame::Column& c : frame.columns_) {
        size += 8 + c.name.size() + 1 + 8;
        switch (c.kind) {
            case ColumnKind::Time: size += 8 * c.times.size(); break;
            case ColumnKind::Number: size += 8 * c.numbers.size(); break;
            case ColumnKind::Text:
                for (const std::string& text : c.texts) size += 8 + text.size();
                break;
        }
    }
    out.reserve(size);
    out.write_u32(kFrameLayoutVersion);
    out.write_u64(frame.rows_);
    out.write_u64(frame.columns_.size());
    std::vector<std::int64_t> nanos;
    for (const BarFrame::Column& c : frame.columns_) {
        out.write_string(c.name);
        out.write_u8(static_cast<std::uint8_t>(c.kind));
        switch (c.kind) {
            case ColumnKind::Time:
                nanos.resize(c.times.size());
                std::transform(c.times.begin(), c.times.end(), nanos.begin(),
                               [](NaiveTime t) { return t.nanos(); });
                out.write_i64_vector(nanos);
                break;
            case ColumnKind::Number: out.write_f64_vector(c.numbers); break;
            case ColumnKind::Text:
                out.write_u64(c.texts.size());
                for (const std::string& s : c.texts) out.write_string(s);
                break;
        }
    }
    out.write_u64(frame.attributes_.size());
    for (const auto& [name, value] : frame.attributes_) {
        out.write_string(name);
        if (const double* number = std::get_if<double>(&value)) {
            out.write_u8(kNumberAttribute);
            out.write_f64(*number);
        } else {
            out.write_u8(kTextAttribute);
            out.write_string(std::get<std::string>(value));
        }
    }
}

BarFrame read_bar_frame(support::BinaryReader& in) {
    using support::BinaryFormatError;
    if (in.read_u32() != kFrameLayoutVersion) throw BinaryFormatError("行情表版本不符");
    const std::uint64_t rows = in.read_u64();
    const std::uint64_t column_count = in.read_u64();
    // Every column takes at least a name length, a kind and a value count: 17 bytes.
    if (column_count > in.remaining() / 17) throw BinaryFormatError("数据不完整");
    if (column_count == 0 && rows != 0) throw BinaryFormatError("行情表没有列却有行");

    BarFrame frame;
    frame.rows_ = static_cast<std::size_t>(rows);
    frame.columns_.reserve(static_cast<std::size_t>(column_count));
    for (std::uint64_t k = 0; k < column_count; ++k) {
        std::string name = in.read_string();
        if (frame.find(name) != nullptr) throw BinaryFormatError("行情表列名重复");
        const std::uint8_t kind = in.read_u8();
        BarFrame::Column& c = frame.columns_.emplace_back();
        c.name = std::move(name);
        std::size_t length = 0;
        switch (kind) {
            case static_cast<std::uint8_t>(ColumnKind::Time): {
                c.kind = ColumnKind::Time;
                const std::vector<std::int64_t> nanos = in.read_i64_vector();
                c.times.reserve(nanos.size());
                for (std::int64_t ns : nanos) c.times.push_back(NaiveTime::from_nanos(ns));
                length = c.times.size();
                break;
            }
            case static_cast<std::uint8_t>(ColumnKind::Number):
                c.kind = ColumnKind::Number;
                c.numbers = in.read_f64_vector();
                length = c.numbers.size();
                break;
            case static_cast<std::uint8_t>(ColumnKind::Text): {
                c.kind = ColumnKind::Text;
                const std::uint64_t count = in.read_u64();
                // Every text takes at least its 8-byte length.
                if (count > in.remaining() / 8) throw BinaryFormatError("数据不完整");
                c.texts.reserve(static_cast<std::size_t>(count));
                for (std::uint64_t i = 0; i < count; ++i) c.texts.push_back(in.read_string());
                length = c.texts.size();
                break;
            }
            default: throw BinaryFormatError("行情表列类型无效");
        }
        if (length != rows) throw BinaryFormatError("行情表列长度不符");
    }

    const std::uint64_t attribute_count = in.read_u64();
    if (attribute_count > in.remaining() / 9) throw BinaryFormatError("数据不完整");
    for (std::uint64_t k = 0; k < attribute_count; ++k) {
        std::string name = in.read_string();
        const std::uint8_t kind = in.read_u8();
        if (kind == kNumberAttribute) {
            frame.attributes_.insert_or_assign(std::move(name), AttributeValue(in.read_f64()));
        } else if (kind == kTextAttribute) {
            frame.attributes_.insert_or_assign(std::move(name), AttributeValue(in.read_string()));
        } else {
            throw BinaryFormatError("行情表属性类型无效");
        }
    }
    return frame;
}

}  // namespace orrery::frame
