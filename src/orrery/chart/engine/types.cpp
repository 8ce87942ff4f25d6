#include "orrery/chart/engine/types.h"

#include <cmath>
#include <limits>

namespace orrery::chart::engine {

double round_half_even(double v) {
    if (!std::isfinite(v)) return v;
    return std::nearbyint(v);  // the default rounding mode is to nearest, ties to even
}

double round_half_up(double v) {
    if (!std::isfinite(v)) return v;
    return std::floor(v + 0.5);
}

int64_t trunc_to_int(double v) {
    if (std::isnan(v)) return 0;
    constexpr double kMax = 9.2e18;
    if (v >= kMax) return std::numeric_limits<int64_t>::max();
    if (v <= -kMax) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::trunc(v));
}

}  // namespace orrery::chart::engine
