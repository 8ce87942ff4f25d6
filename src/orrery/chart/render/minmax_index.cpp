#include "orrery/chart/render/minmax_index.h"

#include <algorithm>
#include <limits>

namespace orrery::chart {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kFinePerBlock = MinMaxIndex::kBlock / MinMaxIndex::kFine;

// NaN never wins a comparison, so it is passed over without a branch.
inline void fold(double v, double& lo, double& hi) {
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
}

inline void fold(const MinMaxIndex::Range& r, MinMaxIndex::Range& into) {
    into.min = r.min < into.min ? r.min : into.min;
    into.max = r.max > into.max ? r.max : into.max;
}

// Folds summaries [first, last) into `into`.
inline void fold_all(const std::vector<MinMaxIndex::Range>& ranges, std::size_t first, std::size_t last,
                     MinMaxIndex::Range& into) {
    for (std::size_t k = first; k < last; ++k) fold(ranges[k], into);
}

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

void MinMaxIndex::rebuild(std::span<const double> values) {
    size_ = 0;
    fine_.clear();
    coarse_.clear();
    update_from(values, 0);
}

void MinMaxIndex::update_from(std::span<const double> values, std::size_t from) {
    from = std::min(from, size_);
    const std::size_t fines = (values.size() + kFine - 1) / kFine;
    const std::size_t blocks = (values.size() + kBlock - 1) / kBlock;
    fine_.resize(fines);
    coarse_.resize(blocks);
    size_ = values.size();
    const std::size_t first_block = from / kBlock;
    for (std::size_t f = first_block * kFinePerBlock; f < fines; ++f) {
        fine_[f] = scan_range(values, f * kFine, std::min(values.size(), (f + 1) * kFine) - 1);
    }
    for (std::size_t b = first_block; b < blocks; ++b) {
        Range r{kInf, -kInf};
        fold_all(fine_, b * kFinePerBlock, std::min(fines, (b + 1) * kFinePerBlock), r);
        coarse_[b] = r;
    }
}

MinMaxIndex::Range MinMaxIndex::range(std::span<const double> values, std::size_t b0, std::size_t b1) const {
    // Fine blocks f0..f1-1 lie wholly inside; the values before and after them are read one by one.
    const std::size_t f0 = (b0 + kFine - 1) / kFine;
    const std::size_t f1 = (b1 + 1) / kFine;
    if (f0 >= f1) return scan_range(values, b0, b1);
    Range r{kInf, -kInf};
    if (b0 < f0 * kFine) r = scan_range(values, b0, f0 * kFine - 1);
    // Inside them, whole coarse blocks c0..c1-1.
    const std::size_t c0 = (f0 + kFinePerBlock - 1) / kFinePerBlock;
    const std::size_t c1 = f1 / kFinePerBlock;
    if (c0 < c1) {
        fold_all(fine_, f0, c0 * kFinePerBlock, r);
        fold_all(coarse_, c0, c1, r);
        fold_all(fine_, c1 * kFinePerBlock, f1, r);
    } else {
        fold_all(fine_, f0, f1, r);
    }
    if (f1 * kFine <= b1) fold(scan_range(values, f1 * kFine, b1), r);
    return r;
}

std::size_t MinMaxIndex::find_first(std::span<const double> values, std::size_t b0, std::size_t b1, double v) const {
    const auto outside = [v](const Range& r) { return v < r.min || v > r.max; };
    std::size_t i = b0;
    while (i <= b1) {
        if (i % kBlock == 0 && i + kBlock - 1 <= b1 && outside(coarse_[i / kBlock])) {
            i += kBlock;  // the whole block lies away from v
        } else if (i % kFine == 0 && i + kFine - 1 <= b1 && outside(fine_[i / kFine])) {
            i += kFine;
        } else {
            if (values[i] == v) return i;
            ++i;
        }
    }
    return b1 + 1;
}

void MinMaxIndex::prefetch(std::span<const double> values, std::size_t position) const {
    if (position >= size_) return;
    __builtin_prefetch(values.data() + position);
    __builtin_prefetch(fine_.data() + position / kFine);
    __builtin_prefetch(coarse_.data() + position / kBlock);
}

}  // namespace orrery::chart
