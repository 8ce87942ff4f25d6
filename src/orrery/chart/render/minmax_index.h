#pragma once
// A summary of a column of bar values at three block sizes: the smallest and largest finite value
// of every 8 bars (one cache line of values), of every 64 and of every 512 bars, with the first
// position of each. The lowest and highest value of any run of bars then costs a few summary reads
// per block size and at most two partly read cache lines of values, instead of one read per bar.
// The painters use it, when a series hands one over, to thin a million bars to pixel columns
// without reading every bar on each repaint: a column's cost stays about the same however many
// bars it holds.
//
// The owner of the values builds the index when it sets them and refreshes the tail when live bars
// change the last values; an index whose size differs from the values is ignored.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orrery::chart {

class MinMaxIndex {
public:
    static constexpr std::size_t kFine = 8;     // bars per block of the finest summary
    static constexpr std::size_t kBlock = 64;   // bars per block of the middle summary
    static constexpr std::size_t kTop = 512;    // bars per block of the coarsest summary

    MinMaxIndex() = default;
    explicit MinMaxIndex(std::span<const double> values, bool positions = true) { rebuild(values, positions); }

    // Summarises `values`; with `positions` false the first positions of the extremes are not kept
    // (a third less memory and work, for series that only ask for ranges), and extremes() reads
    // every value instead.
    void rebuild(std::span<const double> values, bool positions = true);
    // Takes the memory of the summaries of `values` values without filling it, so that a rebuild
    // on another thread finds it taken from the calling thread's allocator.
    void reserve(std::size_t values, bool positions = true);
    // The values from position `from` on changed (or were appended): refresh those blocks.
    void update_from(std::span<const double> values, std::size_t from);

    std::size_t size() const { return size_; }
    bool has_positions() const { return keep_positions_; }
    bool matches(std::span<const double> values) const { return values.size() == size_; }

    struct Range {
        double min;  // +inf when nothing is finite
        double max;  // -inf when nothing is finite
    };
    // Smallest and largest finite value of values[b0..b1] (both included, b0 <= b1 < size).
    Range range(std::span<const double> values, std::size_t b0, std::size_t b1) const;
    // The same with the first position holding each (b1 + 1 when nothing is finite).
    struct Extremes {
        double min;
        double max;
        std::size_t min_at;
        std::size_t max_at;
    };
    Extremes extremes(std::span<const double> values, std::size_t b0, std::size_t b1) const;
    // The first position in b0..b1 holding exactly v; b1 + 1 when there is none.
    std::size_t find_first(std::span<const double> values, std::size_t b0, std::size_t b1, double v) const;
    // Asks the processor to start loading what a range starting or ending at `position` reads
    // out of order (the value and the finest summary there; the coarser ones are read in order),
    // so that a painter walking the columns has it at hand when it gets there.
    void prefetch(std::span<const double> values, std::size_t position) const {
        if (position >= size_) return;
        __builtin_prefetch(values.data() + position);
        __builtin_prefetch(ranges_[0].data() + position / kFine);
    }

private:
    // First positions of the smallest and the largest value of a block (kept apart from the
    // ranges, which most readers need alone).
    struct Positions {
        std::uint32_t min_at;
        std::uint32_t max_at;
    };
    static constexpr std::array<std::size_t, 3> kSizes = {kFine, kBlock, kTop};

    template <class Fold>
    void walk(std::span<const double> values, std::size_t b0, std::size_t b1, Fold& fold) const;

    std::array<std::vector<Range>, kSizes.size()> ranges_;
    std::array<std::vector<Positions>, kSizes.size()> positions_;
    std::size_t size_ = 0;
    bool keep_positions_ = true;
};

// Which way each bar went, one bit per bar: rising when its close is at or above its open, or when
// either is missing. The thinned bar painter colours a pixel column by the bar holding its extreme;
// with a million bars in view those bars lie far apart, and a bit each from this small table
// stands in for two reads from the open and close columns (which cost a cache and a page-table
// miss apiece). Built by the owner of the values when it sets them, like the block index.
class RisingBits {
public:
    RisingBits() = default;
    RisingBits(std::span<const double> open, std::span<const double> close) { rebuild(open, close); }

    // One bit per bar of the shorter of the two columns.
    void rebuild(std::span<const double> open, std::span<const double> close);
    std::size_t size() const { return size_; }
    bool rising(std::size_t bar) const { return ((words_[bar / 64] >> (bar % 64)) & 1U) != 0; }

private:
    std::vector<std::uint64_t> words_;
    std::size_t size_ = 0;
};

// The same ranges by reading every value, for series without an index.
MinMaxIndex::Range scan_range(std::span<const double> values, std::size_t b0, std::size_t b1);
MinMaxIndex::Extremes scan_extremes(std::span<const double> values, std::size_t b0, std::size_t b1);

}  // namespace orrery::chart
