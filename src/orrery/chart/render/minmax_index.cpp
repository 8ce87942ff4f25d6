#include "orrery/chart/render/minmax_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orrery::chart {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// NaN never wins a comparison, so it is passed over without a branch.
inline void fold(double v, double& lo, double& hi) {
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
}

// Extremes taken in any order: a smaller (larger) value wins, and of equal ones the earlier. A
// part without any value (+inf, -inf) never gives a position.
struct ExtremesFold {
    static constexpr bool kPositions = true;
    MinMaxIndex::Extremes e;
    void take(double min, double max, std::size_t min_at, std::size_t max_at) {
        if (min < e.min || (min == e.min && min != kInf && min_at < e.min_at)) {
            e.min = min;
            e.min_at = min_at;
        }
        if (max > e.max || (max == e.max && max != -kInf && max_at < e.max_at)) {
            e.max = max;
            e.max_at = max_at;
        }
    }
    void values(std::span<const double> v, std::size_t from, std::size_t to) {  // [from, to)
        for (std::size_t i = from; i < to; ++i) take(v[i], v[i], i, i);
    }
};

struct RangeFold {
    static constexpr bool kPositions = false;
    MinMaxIndex::Range r{kInf, -kInf};
    void take(double min, double max, std::size_t, std::size_t) {
        r.min = min < r.min ? min : r.min;
        r.max = max > r.max ? max : r.max;
    }
    void values(std::span<const double> v, std::size_t from, std::size_t to) {
        if (from >= to) return;
        const MinMaxIndex::Range s = scan_range(v, from, to - 1);
        take(s.min, s.max, 0, 0);
    }
};

// The extremes of values [first, last) and their first positions (`last` for none), as
// ExtremesFold finds them value by value: the values are folded without branches first, and each
// extreme is then looked up (the first value equal to the smallest is the one the fold kept).
template <class Positions>
MinMaxIndex::Range fine_block(const double* d, std::size_t first, std::size_t last, Positions* at) {
    double lo = kInf;
    double hi = -kInf;
    for (std::size_t i = first; i < last; ++i) fold(d[i], lo, hi);
    if (at == nullptr) return {lo, hi};
    std::size_t min_at = last;
    std::size_t max_at = last;
    if (lo != kInf) {
        for (min_at = first; d[min_at] != lo; ++min_at) {
        }
    }
    if (hi != -kInf) {
        for (max_at = first; d[max_at] != hi; ++max_at) {
        }
    }
    *at = {static_cast<std::uint32_t>(min_at), static_cast<std::uint32_t>(max_at)};
    return {lo, hi};
}

constexpr std::size_t round_up(std::size_t v, std::size_t step) { return (v + step - 1) / step * step; }
constexpr std::size_t round_down(std::size_t v, std::size_t step) { return v / step * step; }

}  // namespace

MinMaxIndex::Range scan_range(std::span<const double> values, std::size_t b0, std::size_t b1) {
    // Four running pairs, so that the comparisons of neighbouring values do not wait on each other.
    double lo[4] = {kInf, kInf, kInf, kInf};
    double hi[4] = {-kInf, -kInf, -kInf, -kInf};
    const double* d = values.data();
    std::size_t i = b0;
    for (; i + 3 <= b1; i += 4) {
        for (int k = 0; k < 4; ++k) fold(d[i + k], lo[k], hi[k]);
    }
    for (; i <= b1; ++i) fold(d[i], lo[0], hi[0]);
    return {std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3])),
            std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]))};
}

MinMaxIndex::Extremes scan_extremes(std::span<const double> values, std::size_t b0, std::size_t b1) {
    ExtremesFold f{{kInf, -kInf, b1 + 1, b1 + 1}};
    f.values(values, b0, b1 + 1);
    return f.e;
}

void MinMaxIndex::rebuild(std::span<const double> values, bool positions) {
    size_ = 0;
    keep_positions_ = positions;
    for (auto& level : ranges_) level.clear();
    for (auto& level : positions_) level.clear();
    update_from(values, 0);
}

void MinMaxIndex::reserve(std::size_t values, bool positions) {
    for (std::size_t l = 0; l < kSizes.size(); ++l) {
        const std::size_t blocks = (values + kSizes[l] - 1) / kSizes[l];
        ranges_[l].reserve(blocks);
        if (positions) positions_[l].reserve(blocks);
    }
}

void MinMaxIndex::update_from(std::span<const double> values, std::size_t from) {
    from = round_down(std::min(from, size_), kSizes.back());
    size_ = values.size();
    for (std::size_t l = 0; l < kSizes.size(); ++l) {
        const std::size_t size = kSizes[l];
        std::vector<Range>& ranges = ranges_[l];
        std::vector<Positions>& positions = positions_[l];
        ranges.resize((values.size() + size - 1) / size);
        positions.resize(keep_positions_ ? ranges.size() : 0);
        for (std::size_t b = from / size; b < ranges.size(); ++b) {
            const std::size_t first = b * size;
            const std::size_t last = std::min(values.size(), first + size);  // exclusive
            if (l == 0) {
                ranges[b] = fine_block(values.data(), first, last, keep_positions_ ? &positions[b] : nullptr);
                continue;
            }
            // From the blocks of the finer summary.
            const std::size_t ratio = size / kSizes[l - 1];
            const std::vector<Range>& finer = ranges_[l - 1];
            const std::size_t end = std::min(finer.size(), (b + 1) * ratio);
            if (!keep_positions_) {
                RangeFold f;
                for (std::size_t k = b * ratio; k < end; ++k) f.take(finer[k].min, finer[k].max, 0, 0);
                ranges[b] = f.r;
                continue;
            }
            ExtremesFold f{{kInf, -kInf, last, last}};
            const std::vector<Positions>& finer_at = positions_[l - 1];
            for (std::size_t k = b * ratio; k < end; ++k) {
                f.take(finer[k].min, finer[k].max, finer_at[k].min_at, finer_at[k].max_at);
            }
            ranges[b] = {f.e.min, f.e.max};
            positions[b] = {static_cast<std::uint32_t>(f.e.min_at), static_cast<std::uint32_t>(f.e.max_at)};
        }
    }
}

// Folds values[b0..b1]: values one by one up to the first and from the last edge of a finest block,
// then blocks of each size up to the edges of the next size, then whole blocks of the largest size.
template <class Fold>
void MinMaxIndex::walk(std::span<const double> values, std::size_t b0, std::size_t b1, Fold& fold) const {
    std::size_t lo = b0;
    std::size_t hi = b1 + 1;
    const auto take = [&](std::size_t l, std::size_t from, std::size_t to) {  // blocks [from, to) of level l
        const std::vector<Range>& ranges = ranges_[l];
        for (std::size_t b = from; b < to; ++b) {
            if constexpr (Fold::kPositions) {
                fold.take(ranges[b].min, ranges[b].max, positions_[l][b].min_at, positions_[l][b].max_at);
            } else {
                fold.take(ranges[b].min, ranges[b].max, 0, 0);
            }
        }
    };
    if (lo % kBlock == 0 && hi % kBlock == 0) {
        // Edges on middle blocks (as the painters' columns are when they hold many bars).
        const std::size_t top_lo = std::min(hi, round_up(lo, kTop));
        const std::size_t top_hi = std::max(top_lo, round_down(hi, kTop));
        take(1, lo / kBlock, top_lo / kBlock);
        take(2, top_lo / kTop, top_hi / kTop);
        take(1, top_hi / kBlock, hi / kBlock);
        return;
    }
    std::size_t edge = std::min(hi, round_up(lo, kSizes[0]));
    fold.values(values, lo, edge);
    lo = edge;
    edge = std::max(lo, round_down(hi, kSizes[0]));
    fold.values(values, edge, hi);
    hi = edge;
    for (std::size_t l = 0; l < kSizes.size() && lo < hi; ++l) {
        const std::size_t size = kSizes[l];
        if (l + 1 == kSizes.size()) {
            take(l, lo / size, hi / size);
            break;
        }
        const std::size_t next = kSizes[l + 1];
        edge = std::min(hi, round_up(lo, next));
        take(l, lo / size, edge / size);
        lo = edge;
        edge = std::max(lo, round_down(hi, next));
        take(l, edge / size, hi / size);
        hi = edge;
    }
}

MinMaxIndex::Range MinMaxIndex::range(std::span<const double> values, std::size_t b0, std::size_t b1) const {
    RangeFold f;
    walk(values, b0, b1, f);
    return f.r;
}

MinMaxIndex::Extremes MinMaxIndex::extremes(std::span<const double> values, std::size_t b0, std::size_t b1) const {
    if (!keep_positions_) return scan_extremes(values, b0, b1);
    ExtremesFold f{{kInf, -kInf, b1 + 1, b1 + 1}};
    walk(values, b0, b1, f);
    return f.e;
}

std::size_t MinMaxIndex::find_first(std::span<const double> values, std::size_t b0, std::size_t b1, double v) const {
    std::size_t i = b0;
    while (i <= b1) {
        bool skipped = false;
        for (std::size_t l = kSizes.size(); l-- > 0;) {
            const std::size_t size = kSizes[l];
            if (i % size == 0 && i + size - 1 <= b1) {
                const Range& b = ranges_[l][i / size];
                if (v < b.min || v > b.max) {  // the whole block lies away from v
                    i += size;
                    skipped = true;
                    break;
                }
            }
        }
        if (skipped) continue;
        if (values[i] == v) return i;
        ++i;
    }
    return b1 + 1;
}

void RisingBits::rebuild(std::span<const double> open, std::span<const double> close) {
    size_ = std::min(open.size(), close.size());
    words_.assign((size_ + 63) / 64, 0);
    for (std::size_t i = 0; i < size_; ++i) {
        const double o = open[i];
        const double c = close[i];
        // A bar with a missing or infinite open or close counts as rising, as the painter has it.
        const bool up = o <= c || !std::isfinite(o) || !std::isfinite(c);
        words_[i / 64] |= static_cast<std::uint64_t>(up) << (i % 64);
    }
}

}  // namespace orrery::chart
