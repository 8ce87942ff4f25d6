#include "orrery/chart/render/minmax_index.h"

#include <algorithm>
#include <limits>

namespace orrery::chart {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// NaN never wins a comparison, so it is passed over without a branch.
inline void fold(double v, double& lo, double& hi) {
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
}

}  // namespace

MinMaxIndex::Range scan_range(std::span<const double> values, std::size_t b0, std::size_t b1) {
    double lo = kInf;
    double hi = -kInf;
    const double* d = values.data();
    for (std::size_t i = b0; i <= b1; ++i) fold(d[i], lo, hi);
    return {lo, hi};
}

void MinMaxIndex::rebuild(std::span<const double> values) {
    size_ = 0;
    mins_.clear();
    maxs_.clear();
    update_from(values, 0);
}

void MinMaxIndex::update_from(std::span<const double> values, std::size_t from) {
    const std::size_t blocks = (values.size() + kBlock - 1) / kBlock;
    const std::size_t first_block = std::min(from, size_) / kBlock;
    mins_.resize(blocks);
    maxs_.resize(blocks);
    size_ = values.size();
    for (std::size_t b = first_block; b < blocks; ++b) {
        const std::size_t end = std::min(values.size(), (b + 1) * kBlock) - 1;
        const Range r = scan_range(values, b * kBlock, end);
        mins_[b] = r.min;
        maxs_[b] = r.max;
    }
}

MinMaxIndex::Range MinMaxIndex::range(std::span<const double> values, std::size_t b0, std::size_t b1) const {
    const std::size_t first_full = (b0 + kBlock - 1) / kBlock;
    const std::size_t end_full = (b1 + 1) / kBlock;  // blocks first_full..end_full-1 lie wholly inside
    if (first_full >= end_full) return scan_range(values, b0, b1);
    Range r = {kInf, -kInf};
    if (b0 < first_full * kBlock) {
        const Range head = scan_range(values, b0, first_full * kBlock - 1);
        r = head;
    }
    for (std::size_t b = first_full; b < end_full; ++b) {
        r.min = mins_[b] < r.min ? mins_[b] : r.min;
        r.max = maxs_[b] > r.max ? maxs_[b] : r.max;
    }
    if (end_full * kBlock <= b1) {
        const Range tail = scan_range(values, end_full * kBlock, b1);
        r.min = std::min(r.min, tail.min);
        r.max = std::max(r.max, tail.max);
    }
    return r;
}

std::size_t MinMaxIndex::find_first(std::span<const double> values, std::size_t b0, std::size_t b1, double v) const {
    std::size_t i = b0;
    while (i <= b1) {
        const std::size_t b = i / kBlock;
        const std::size_t block_end = std::min(b1, (b + 1) * kBlock - 1);
        if (i == b * kBlock && block_end == (b + 1) * kBlock - 1 && (v < mins_[b] || v > maxs_[b])) {
            i = block_end + 1;  // the whole block lies away from v
            continue;
        }
        for (; i <= block_end; ++i) {
            if (values[i] == v) return i;
        }
    }
    return b1 + 1;
}

}  // namespace orrery::chart
