#pragma once
// Rolling-window kernels over a numeric series, giving the values pandas gives for
// `Series.rolling(window, min_periods).<op>()` on the same input (fixed windows counted in rows,
// right-aligned: the window of row i covers rows i-window+1 .. i).
//
// Missing values (NaN) are skipped: a window's count is its number of non-NaN values, and a row gets
// a value only when that count reaches `min_periods` (by default the window itself, so one NaN in the
// window makes the row NaN). Sums and means are kept with compensated running sums and a window of
// repeated values gives that value exactly, as pandas does, so results match pandas to the last few
// units in the last place, not bit for bit. Every kernel is one pass over the series.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orrery::series {

// Window settings: `window` rows; `min_periods` the least number of non-NaN values a window needs
// (unset: `window`). A `min_periods` above the window is refused with std::invalid_argument.
struct Window {
    std::size_t size = 0;
    std::optional<std::size_t> min_periods;
};

// Sum of the non-NaN values; 0.0 for a window with no value when min_periods is 0.
std::vector<double> rolling_sum(std::span<const double> values, Window window);
void rolling_sum_into(std::span<const double> values, Window window, std::span<double> out);

// Mean of the non-NaN values.
std::vector<double> rolling_mean(std::span<const double> values, Window window);
void rolling_mean_into(std::span<const double> values, Window window, std::span<double> out);

// Largest and smallest non-NaN value.
std::vector<double> rolling_max(std::span<const double> values, Window window);
std::vector<double> rolling_min(std::span<const double> values, Window window);

// Standard deviation with divisor (count - ddof) of the non-NaN values; NaN while the count is not
// above ddof; 0.0 for a window of one repeated value.
std::vector<double> rolling_std(std::span<const double> values, Window window, int ddof = 1);

// Row i takes row i - periods (a negative `periods` takes later rows); NaN where that row does not exist.
std::vector<double> shift(std::span<const double> values, std::int64_t periods);

}  // namespace orrery::series
