#include "orrery/frame/bar_frame.h"

#include "orrery/support/binary_io.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace orrery::frame {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

NaiveTime at(const char* text) {
    if (text == nullptr) return NaiveTime::not_a_time();
    NaiveTime t = NaiveTime::parse_datetime(text);
    EXPECT_TRUE(t.valid()) << text;
    return t;
}

std::vector<NaiveTime> times_of(std::initializer_list<const char*> texts) {
    std::vector<NaiveTime> out;
    for (const char* t : texts) out.push_back(at(t));
    return out;
}

// A frame with `datetime` and `close` (the close marks each row so tests can tell rows apart).
BarFrame frame_of(std::initializer_list<const char*> times, std::vector<double> closes) {
    BarFrame f;
    f.set_times(times_of(times));
    f.set_numbers(col::kClose, std::move(closes));
    return f;
}

TEST(BarFrameShape, DefaultFrameHasNoRowsAndNoColumns) {
    BarFrame f;
    EXPECT_TRUE(f.empty());
    EXPECT_EQ(f.rows(), 0u);
    EXPECT_EQ(f.column_count(), 0u);
    EXPECT_FALSE(f.has_column(col::kDatetime));
    EXPECT_TRUE(f.is_sorted_by_time());
    EXPECT_FALSE(f.has_duplicate_times());
    EXPECT_EQ(f.sorted_by_time(), f);
    EXPECT_EQ(f.deduplicated_keep_last(), f);
    EXPECT_EQ(f.tail(5).rows(), 0u);
}

TEST(BarFrameShape, MissingColumnRaisesErrorNamingIt) {
    BarFrame f = frame_of({"2024-01-02 09:00:00"}, {1.0});
    try {
        (void)f.numbers(col::kVolume);
        FAIL() << "no error";
    } catch (const ColumnError& e) {
        EXPECT_NE(std::string(e.what()).find("volume"), std::string::npos) << e.what();
    }
    EXPECT_THROW((void)BarFrame().times(), ColumnError);
    EXPECT_THROW((void)f.mutable_texts(col::kSymbol), ColumnError);
}

TEST(BarFrameShape, ColumnOfAnotherKindIsRefused) {
    BarFrame f = frame_of({"2024-01-02 09:00:00"}, {1.0});
    f.set_texts(col::kSymbol, {"L9999"});
    EXPECT_THROW((void)f.numbers(col::kSymbol), ColumnError);
    EXPECT_THROW((void)f.texts(col::kClose), ColumnError);
    EXPECT_THROW((void)f.time_column(col::kClose), ColumnError);
    EXPECT_EQ(f.column_kind(col::kSymbol), ColumnKind::Text);
    EXPECT_EQ(f.column_kind(col::kDatetime), ColumnKind::Time);
    EXPECT_EQ(f.column_kind("nothing"), std::nullopt);
}

TEST(BarFrameShape, FirstColumnSetsRowsAndOthersMustMatch) {
    BarFrame f;
    f.set_texts(col::kSymbol, {"A", "B", "C"});
    EXPECT_EQ(f.rows(), 3u);
    EXPECT_THROW(f.set_numbers(col::kOpen, {1.0, 2.0}), std::invalid_argument);
    EXPECT_FALSE(f.has_column(col::kOpen));
    f.set_numbers(col::kOpen, {1.0, 2.0, 3.0});
    // Replacing the only column of a frame may change the row count; with other columns it may not.
    EXPECT_THROW(f.set_texts(col::kSymbol, {"A"}), std::invalid_argument);
    ASSERT_TRUE(f.drop_column(col::kOpen));
    f.set_texts(col::kSymbol, {"A"});
    EXPECT_EQ(f.rows(), 1u);
}

TEST(BarFrameShape, ReplaceKeepsPlaceAndAddAppends) {
    BarFrame f;
    f.set_texts(col::kSymbol, {"L9999", "L9999"});
    f.set_times(times_of({"2024-01-02 09:00:00", "2024-01-02 09:01:00"}));
    f.set_numbers(col::kOpen, {1, 2});
    f.set_numbers(col::kSymbol, {7, 8});  // replaced by another kind, same place
    f.set_numbers("ma5", {kNaN, 1.5});
    EXPECT_EQ(f.column_names(), (std::vector<std::string>{"symbol", "datetime", "open", "ma5"}));
    EXPECT_EQ(f.numbers(col::kSymbol), (std::vector<double>{7, 8}));

    EXPECT_TRUE(f.drop_column(col::kDatetime));
    EXPECT_FALSE(f.drop_column(col::kDatetime));
    EXPECT_EQ(f.column_names(), (std::vector<std::string>{"symbol", "open", "ma5"}));
    EXPECT_EQ(f.rows(), 2u);
    f.drop_column(col::kSymbol);
    f.drop_column(col::kOpen);
    f.drop_column("ma5");
    EXPECT_EQ(f.column_count(), 0u);
    EXPECT_TRUE(f.empty());
}

TEST(BarFrameShape, MutableSpansEditInPlace) {
    BarFrame f = frame_of({"2024-01-02 09:00:00", "2024-01-02 09:01:00"}, {1, 2});
    f.mutable_numbers(col::kClose)[1] = 5;
    f.mutable_times()[0] = at("2024-01-02 08:59:00");
    EXPECT_EQ(f, frame_of({"2024-01-02 08:59:00", "2024-01-02 09:01:00"}, {1, 5}));
}

TEST(BarFrameAttributes, TypedValues) {
    BarFrame f;
    f.set_attribute("multiplier", 5.0);
    f.set_attribute("source", std::string("csv"));
    EXPECT_EQ(f.number_attribute("multiplier"), 5.0);
    EXPECT_EQ(f.text_attribute("multiplier"), std::nullopt);
    EXPECT_EQ(f.text_attribute("source"), "csv");
    EXPECT_EQ(f.number_attribute("missing"), std::nullopt);
    f.set_attribute("multiplier", 10.0);
    EXPECT_EQ(f.number_attribute("multiplier"), 10.0);
    EXPECT_TRUE(f.erase_attribute("multiplier"));
    EXPECT_FALSE(f.erase_attribute("multiplier"));
    EXPECT_EQ(f.attributes().size(), 1u);
}

TEST(BarFrameAttributes, DerivedFramesCarryThem) {
    BarFrame f = frame_of({"2024-01-02 09:01:00", "2024-01-02 09:00:00", "2024-01-02 09:00:00"},
                          {1, 2, 3});
    f.set_attribute("multiplier", 5.0);
    const std::size_t first[] = {0};
    for (const BarFrame& derived :
         {f.sorted_by_time(), f.deduplicated_keep_last(), f.take(first), f.slice(1, 2), f.tail(1),
          f.filter({true, false, true}), f.filter_time_range(at("2024-01-02 09:00:00"), std::nullopt),
          BarFrame::concat(f, BarFrame())}) {
        EXPECT_EQ(derived.number_attribute("multiplier"), 5.0);
    }
}

TEST(BarFrameEquality, Cases) {
    BarFrame base;
    base.set_times(times_of({"2024-01-02 09:00:00", nullptr}));
    base.set_numbers(col::kClose, {1.0, kNaN});
    base.set_texts(col::kSymbol, {"L9999", ""});

    BarFrame reordered;
    reordered.set_texts(col::kSymbol, {"L9999", ""});
    reordered.set_numbers(col::kClose, {1.0, kNaN});
    reordered.set_times(times_of({"2024-01-02 09:00:00", nullptr}));
    reordered.set_attribute("multiplier", 5.0);
    EXPECT_EQ(base, reordered) << "column order and attributes do not count; NaN equals NaN";

    BarFrame other_value = base;
    other_value.mutable_numbers(col::kClose)[0] = 1.5;
    BarFrame other_text = base;
    other_text.mutable_texts(col::kSymbol)[1] = "X";
    BarFrame other_time = base;
    other_time.mutable_times()[1] = at("2024-01-02 09:01:00");
    BarFrame extra_column = base;
    extra_column.set_numbers(col::kOpen, {1, 2});
    BarFrame other_kind = base;
    other_kind.set_numbers(col::kSymbol, {1, 2});
    BarFrame fewer_rows = base.head(1);
    for (const BarFrame* f : {&other_value, &other_text, &other_time, &extra_column, &other_kind,
                              &fewer_rows}) {
        EXPECT_NE(base, *f);
        EXPECT_NE(*f, base);
    }
    EXPECT_EQ(BarFrame(), BarFrame());
    EXPECT_NE(BarFrame(), base);
}

struct SliceCase {
    const char* name;
    std::size_t begin, end;
    std::vector<double> expected;
};

TEST(BarFrameRows, SliceClampsLikePython) {
    const BarFrame f = frame_of({"2024-01-02 09:00:00", "2024-01-02 09:01:00", "2024-01-02 09:02:00",
                                 "2024-01-02 09:03:00"},
                                {0, 1, 2, 3});
    const SliceCase cases[] = {
        {"whole", 0, 4, {0, 1, 2, 3}}, {"middle", 1, 3, {1, 2}},     {"end past rows", 2, 99, {2, 3}},
        {"begin past rows", 7, 9, {}}, {"end before begin", 3, 1, {}}, {"empty", 2, 2, {}},
    };
    for (const SliceCase& c : cases) {
        BarFrame s = f.slice(c.begin, c.end);
        EXPECT_EQ(s.numbers(col::kClose), c.expected) << c.name;
        EXPECT_EQ(s.times().size(), c.expected.size()) << c.name;
        EXPECT_EQ(s.column_count(), 2u) << c.name;
    }
    EXPECT_EQ(f.head(2).numbers(col::kClose), (std::vector<double>{0, 1}));
    EXPECT_EQ(f.tail(2).numbers(col::kClose), (std::vector<double>{2, 3}));
    EXPECT_EQ(f.tail(10), f);
    EXPECT_EQ(f.head(0).rows(), 0u);
    EXPECT_EQ(f.tail(0).rows(), 0u);
    EXPECT_TRUE(f.tail(0).has_column(col::kClose)) << "a cut to no rows keeps the columns";
}

TEST(BarFrameRows, TakeAndFilter) {
    BarFrame f = frame_of({"2024-01-02 09:00:00", "2024-01-02 09:01:00", "2024-01-02 09:02:00"},
                          {0, 1, 2});
    f.set_texts(col::kSymbol, {"a", "b", "c"});
    const std::size_t picks[] = {2, 0, 2};
    BarFrame t = f.take(picks);
    EXPECT_EQ(t.numbers(col::kClose), (std::vector<double>{2, 0, 2}));
    EXPECT_EQ(t.texts(col::kSymbol), (std::vector<std::string>{"c", "a", "c"}));
    EXPECT_EQ(t.times(), times_of({"2024-01-02 09:02:00", "2024-01-02 09:00:00", "2024-01-02 09:02:00"}));

    const std::size_t bad[] = {3};
    EXPECT_THROW(f.take(bad), std::out_of_range);

    BarFrame m = f.filter({false, true, true});
    EXPECT_EQ(m.texts(col::kSymbol), (std::vector<std::string>{"b", "c"}));
    EXPECT_THROW(f.filter({true}), std::invalid_argument);
    EXPECT_EQ(f.filter({false, false, false}).rows(), 0u);
}

struct TimeOpCase {
    const char* name;
    std::vector<const char*> times;  // nullptr = not-a-time
    std::vector<double> sorted;      // closes after the stable sort
    std::vector<double> deduped;     // closes after de-duplication keeping the last
    bool duplicates;
};

TEST(BarFrameTime, SortAndDeduplicateCases) {
    const TimeOpCase cases[] = {
        {"ascending unique", {"2024-01-02 09:00:00", "2024-01-02 09:01:00"}, {0, 1}, {0, 1}, false},
        {"descending unique", {"2024-01-02 09:01:00", "2024-01-02 09:00:00"}, {1, 0}, {0, 1}, false},
        {"stable among equal times",
         {"2024-01-02 09:01:00", "2024-01-02 09:00:00", "2024-01-02 09:01:00", "2024-01-02 09:00:00"},
         {1, 3, 0, 2},
         {2, 3},
         true},
        {"sorted with repeats",
         {"2024-01-02 09:00:00", "2024-01-02 09:00:00", "2024-01-02 09:01:00", "2024-01-02 09:02:00",
          "2024-01-02 09:02:00"},
         {0, 1, 2, 3, 4},
         {1, 2, 4},
         true},
        {"not-a-time last", {nullptr, "2024-01-02 09:00:00", nullptr}, {1, 0, 2}, {1, 2}, true},
        {"one row", {"2024-01-02 09:00:00"}, {0}, {0}, false},
        {"before 1970", {"1969-12-31 23:59:00", "1960-01-01 00:00:00"}, {1, 0}, {0, 1}, false},
    };
    for (const TimeOpCase& c : cases) {
        BarFrame f;
        std::vector<NaiveTime> times;
        std::vector<double> closes;
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            times.push_back(at(c.times[i]));
            closes.push_back(static_cast<double>(i));
        }
        f.set_times(times);
        f.set_numbers(col::kClose, closes);

        EXPECT_EQ(f.has_duplicate_times(), c.duplicates) << c.name;
        BarFrame sorted = f.sorted_by_time();
        EXPECT_EQ(sorted.numbers(col::kClose), c.sorted) << c.name;
        EXPECT_TRUE(sorted.is_sorted_by_time()) << c.name;
        EXPECT_EQ(BarFrame(f).sorted_by_time(), sorted) << c.name << " (moved)";

        BarFrame deduped = f.deduplicated_keep_last();
        EXPECT_EQ(deduped.numbers(col::kClose), c.deduped) << c.name;
        EXPECT_FALSE(deduped.has_duplicate_times()) << c.name;
        EXPECT_EQ(BarFrame(f).deduplicated_keep_last(), deduped) << c.name << " (moved)";
        // Unique times come back unchanged, in their own order.
        if (!c.duplicates) {
            EXPECT_EQ(deduped, f) << c.name;
        }
    }
}

TEST(BarFrameTime, SortMovesEveryColumn) {
    BarFrame f = frame_of({"2024-01-02 09:01:00", "2024-01-02 09:00:00"}, {1, 0});
    f.set_texts(col::kSymbol, {"late", "early"});
    f.set_time_column("switched_at", times_of({"2024-01-01 00:00:00", nullptr}));
    BarFrame s = std::move(f).sorted_by_time();
    EXPECT_EQ(s.texts(col::kSymbol), (std::vector<std::string>{"early", "late"}));
    EXPECT_EQ(s.time_column("switched_at"), times_of({nullptr, "2024-01-01 00:00:00"}));
}

TEST(BarFrameTime, OperationsNeedDatetimeWhenThereAreRows) {
    BarFrame f;
    f.set_numbers(col::kClose, {1, 2});
    EXPECT_THROW((void)f.is_sorted_by_time(), ColumnError);
    EXPECT_THROW((void)f.sorted_by_time(), ColumnError);
    EXPECT_THROW((void)f.deduplicated_keep_last(), ColumnError);
    EXPECT_THROW((void)f.filter_time_range(at("2024-01-01 00:00:00"), std::nullopt), ColumnError);
    BarFrame no_rows;
    no_rows.set_numbers(col::kClose, {});
    EXPECT_EQ(no_rows.sorted_by_time(), no_rows);
}

struct RangeCase {
    const char* name;
    const char* from;
    const char* to;
    std::vector<double> expected;
};

TEST(BarFrameTime, FilterTimeRangeCases) {
    const BarFrame f = frame_of(
        {"2024-01-02 09:02:00", "2024-01-02 09:00:00", nullptr, "2024-01-02 09:01:00"}, {2, 0, 9, 1});
    const RangeCase cases[] = {
        {"no bound keeps all, not-a-time too", nullptr, nullptr, {2, 0, 9, 1}},
        {"from is inclusive", "2024-01-02 09:01:00", nullptr, {2, 1}},
        {"to is inclusive", nullptr, "2024-01-02 09:01:00", {0, 1}},
        {"both", "2024-01-02 09:01:00", "2024-01-02 09:01:00", {1}},
        {"nothing inside", "2024-01-03 00:00:00", nullptr, {}},
    };
    for (const RangeCase& c : cases) {
        std::optional<NaiveTime> from, to;
        if (c.from) from = at(c.from);
        if (c.to) to = at(c.to);
        EXPECT_EQ(f.filter_time_range(from, to).numbers(col::kClose), c.expected) << c.name;
    }
}

TEST(BarFrameConcat, UnionOfColumnsWithMissingCells) {
    BarFrame history;  // market-table order: symbol first
    history.set_texts(col::kSymbol, {"L9999", "L9999"});
    history.set_times(times_of({"2024-01-02 09:00:00", "2024-01-02 09:01:00"}));
    history.set_numbers(col::kClose, {1, 2});
    history.set_attribute("multiplier", 5.0);

    BarFrame realtime;
    realtime.set_times(times_of({"2024-01-02 09:02:00"}));
    realtime.set_texts(col::kExchange, {"DCE"});
    realtime.set_numbers(col::kClose, {3});
    realtime.set_numbers(col::kVolume, {10});
    realtime.set_attribute("multiplier", 99.0);

    BarFrame joined = BarFrame::concat(history, realtime);
    EXPECT_EQ(joined.column_names(),
              (std::vector<std::string>{"symbol", "datetime", "close", "exchange", "volume"}));
    EXPECT_EQ(joined.rows(), 3u);
    EXPECT_EQ(joined.texts(col::kSymbol), (std::vector<std::string>{"L9999", "L9999", ""}));
    EXPECT_EQ(joined.texts(col::kExchange), (std::vector<std::string>{"", "", "DCE"}));
    EXPECT_EQ(joined.numbers(col::kClose), (std::vector<double>{1, 2, 3}));
    const auto& volume = joined.numbers(col::kVolume);
    EXPECT_TRUE(std::isnan(volume[0]) && std::isnan(volume[1]));
    EXPECT_EQ(volume[2], 10);
    EXPECT_EQ(joined.number_attribute("multiplier"), 5.0);

    // A frame lacking `datetime` contributes not-a-time cells.
    BarFrame no_time;
    no_time.set_numbers(col::kClose, {4});
    BarFrame with_nat = BarFrame::concat(history, no_time);
    EXPECT_TRUE(with_nat.times()[2].is_nat());
}

TEST(BarFrameConcat, EmptyFramesAndKindConflicts) {
    const BarFrame a = frame_of({"2024-01-02 09:00:00"}, {1});
    EXPECT_EQ(BarFrame::concat(BarFrame(), a), a);
    EXPECT_EQ(BarFrame::concat(a, BarFrame()), a);
    EXPECT_EQ(BarFrame::concat(BarFrame(), BarFrame()).column_count(), 0u);
    const BarFrame* none[] = {nullptr};
    EXPECT_EQ(BarFrame::concat(none), BarFrame());

    BarFrame columns_only;  // no rows, but columns: they join the union
    columns_only.set_numbers(col::kAmount, {});
    BarFrame joined = BarFrame::concat(a, columns_only);
    ASSERT_TRUE(joined.has_column(col::kAmount));
    EXPECT_TRUE(std::isnan(joined.numbers(col::kAmount)[0]));

    BarFrame text_close;
    text_close.set_texts(col::kClose, {"x"});
    EXPECT_THROW(BarFrame::concat(a, text_close), ColumnError);

    const BarFrame* three[] = {&a, &a, &a};
    EXPECT_EQ(BarFrame::concat(three).rows(), 3u);
}


// ---- binary form -----------------------------------------------------------------------------------

using support::BinaryFormatError;
using support::BinaryReader;
using support::BinaryWriter;

std::vector<std::uint8_t> bytes_of(const BarFrame& f) {
    BinaryWriter w;
    write_bar_frame(w, f);
    return w.take();
}

BarFrame frame_from(std::span<const std::uint8_t> bytes) {
    BinaryReader r(bytes);
    BarFrame f = read_bar_frame(r);
    r.expect_end();
    return f;
}

// A frame with every kind of column and awkward values: NaN payloads, -0.0, infinities, not-a-time,
// times before 1970, empty and non-ASCII texts, typed attributes.
BarFrame awkward_frame() {
    BarFrame f;
    f.set_texts(col::kSymbol, {"NI9999", "", "沪镍 NI2609"});
    f.set_times({at("2024-01-02 09:00:00"), NaiveTime::not_a_time(), at("1965-03-04 05:06:07")});
    f.set_numbers(col::kClose, {std::bit_cast<double>(std::uint64_t{0x7ff800000000beefULL}), -0.0,
                                std::numeric_limits<double>::infinity()});
    f.set_numbers(col::kVolume, {kNaN, -std::numeric_limits<double>::infinity(), 1e-310});
    f.set_time_column("switched_at", {NaiveTime::from_nanos(1), NaiveTime::not_a_time(),
                                      NaiveTime::from_nanos(-1)});
    f.set_attribute("multiplier", 5.0);
    f.set_attribute("source", std::string("行情"));
    return f;
}

TEST(BarFrameBinary, RoundTripsExactly) {
    BarFrame columns_only;
    columns_only.set_numbers(col::kOpen, {});
    columns_only.set_texts(col::kExchange, {});
    BarFrame attributes_only;
    attributes_only.set_attribute("multiplier", 10.0);
    const BarFrame cases[] = {BarFrame(), columns_only, attributes_only, awkward_frame()};
    for (const BarFrame& original : cases) {
        const BarFrame back = frame_from(bytes_of(original));
        EXPECT_EQ(back, original);
        EXPECT_EQ(back.column_names(), original.column_names()) << "column order is kept";
        EXPECT_EQ(back.attributes(), original.attributes());
        for (const std::string& name : original.column_names()) {
            if (original.column_kind(name) != ColumnKind::Number) continue;
            const auto& a = original.numbers(name);
            const auto& b = back.numbers(name);
            for (std::size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(a[i]), std::bit_cast<std::uint64_t>(b[i]))
                    << name << " row " << i;
            }
        }
    }
}

TEST(BarFrameBinary, EveryTruncationIsRefused) {
    const std::vector<std::uint8_t> bytes = bytes_of(awkward_frame());
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        BinaryReader r(std::span<const std::uint8_t>(bytes.data(), n));
        EXPECT_THROW(
            {
                (void)read_bar_frame(r);
                r.expect_end();
            },
            BinaryFormatError)
            << "prefix of " << n << " bytes";
    }
}

TEST(BarFrameBinary, MalformedPayloadsAreRefused) {
    const auto header = [](BinaryWriter& w, std::uint32_t version, std::uint64_t rows, std::uint64_t columns) {
        w.write_u32(version);
        w.write_u64(rows);
        w.write_u64(columns);
    };
    const auto column = [](BinaryWriter& w, const char* name, std::uint8_t kind, std::vector<double> values) {
        w.write_string(name);
        w.write_u8(kind);
        w.write_f64_vector(values);
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    {
        BinaryWriter w;
        header(w, 99, 0, 0);
        w.write_u64(0);
        cases.push_back({"unknown layout version", w.take()});
    }
    {
        BinaryWriter w;
        header(w, 1, 2, 0);
        w.write_u64(0);
        cases.push_back({"rows without columns", w.take()});
    }
    {
        BinaryWriter w;
        header(w, 1, 2, 1);
        column(w, "close", 1, {1.0});
        w.write_u64(0);
        cases.push_back({"column shorter than the rows", w.take()});
    }
    {
        BinaryWriter w;
        header(w, 1, 1, 1);
        column(w, "close", 7, {1.0});
        w.write_u64(0);
        cases.push_back({"unknown column kind", w.take()});
    }
    {
        BinaryWriter w;
        header(w, 1, 1, 2);
        column(w, "close", 1, {1.0});
        column(w, "close", 1, {1.0});
        w.write_u64(0);
        cases.push_back({"repeated column name", w.take()});
    }
    {
        BinaryWriter w;
        header(w, 1, UINT64_MAX, 1);
        w.write_string("symbol");
        w.write_u8(2);
        w.write_u64(UINT64_MAX);
        w.write_u64(0);
        cases.push_back({"huge text count", w.take()});
    }
    {
        BinaryWriter w;
        header(w, 1, 0, UINT64_MAX);
        cases.push_back({"huge column count", w.take()});
    }
    {
        BinaryWriter w;
        header(w, 1, 0, 0);
        w.write_u64(1);
        w.write_string("multiplier");
        w.write_u8(5);
        w.write_f64(1.0);
        cases.push_back({"unknown attribute kind", w.take()});
    }
    for (const Case& c : cases) {
        EXPECT_THROW((void)frame_from(c.bytes), BinaryFormatError) << c.name;
    }
}

}  // namespace
}  // namespace orrery::frame
