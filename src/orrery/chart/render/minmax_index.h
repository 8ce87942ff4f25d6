#pragma once
// A two-level summary of a column of bar values: the smallest and largest finite value of every 8
// bars (one cache line of values) and of every 64 bars, so that the lowest and highest value of
// any run of bars costs a few summary reads and at most two partly read cache lines of values,
// instead of one read per bar. The painters use it, when a series hands one over, to thin a
// million bars to pixel columns without reading every bar on each repaint: a column's cost stays
// the same however many bars it holds.
//
// The owner of the values builds the index when it sets them and refreshes the tail when live bars
// change the last values; an index whose size differs from the values is ignored.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orrery::chart {

class MinMaxIndex {
public:
    static constexpr std::size_t kFine = 8;     // bars per fine block
    static constexpr std::size_t kBlock = 64;   // bars per coarse block (kFine fine blocks)

    MinMaxIndex() = default;
    explicit MinMaxIndex(std::span<const double> values) { rebuild(values); }

    void rebuild(std::span<const double> values);
    // The values from position `from` on changed (or were appended): refresh those blocks.
    void update_from(std::span<const double> values, std::size_t from);

    std::size_t size() const { return size_; }
    bool matches(std::span<const double> values) const { return values.size() == size_; }

    struct Range {
        double min;  // +inf when nothing is finite
        double max;  // -inf when nothing is finite
    };
    // Smallest and largest finite value of values[b0..b1] (both included, b0 <= b1 < size).
    Range range(std::span<const double> values, std::size_t b0, std::size_t b1) const;
    // The first position in b0..b1 holding exactly v; b1 + 1 when there is none.
    std::size_t find_first(std::span<const double> values, std::size_t b0, std::size_t b1, double v) const;
    // Asks the processor to start loading what a range starting or ending at `position` reads,
    // so that a painter walking the columns has it at hand when it gets there.
    void prefetch(std::span<const double> values, std::size_t position) const;

private:
    std::vector<Range> fine_;
    std::vector<Range> coarse_;
    std::size_t size_ = 0;
};

// The same range by reading every value, for series without an index.
MinMaxIndex::Range scan_range(std::span<const double> values, std::size_t b0, std::size_t b1);

}  // namespace orrery::chart
