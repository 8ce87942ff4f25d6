#include "orrery/series/ewm.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace orrery::series {

Ewm Ewm::from_span(double span, bool adjust) {
    if (!(span >= 1.0)) throw std::invalid_argument("span must satisfy: span >= 1");
    Ewm e;
    e.alpha = 2.0 / (span + 1.0);
    e.adjust = adjust;
    return e;
}

void ewm_mean_into(std::span<const double> values, const Ewm& s, std::span<double> out) {
    if (out.size() != values.size()) throw std::invalid_argument("ewm output of another length");
    if (values.empty()) return;
    const std::size_t minp = s.min_periods > 0 ? s.min_periods : 1;
    const double old_factor = 1.0 - s.alpha;
    const double new_wt = s.adjust ? 1.0 : s.alpha;
    double mean = values[0];
    std::size_t nobs = std::isnan(mean) ? 0 : 1;
    double old_wt = 1.0;
    out[0] = nobs >= minp ? mean : std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 1; i < values.size(); ++i) {
        const double x = values[i];
        const bool observed = !std::isnan(x);
        if (observed) ++nobs;
        if (!std::isnan(mean)) {
            if (observed || !s.ignore_na) {
                old_wt *= old_factor;
                if (observed) {
                    // An equal value leaves the mean as it is (no rounding drift on a flat series).
                    if (mean != x) mean = (old_wt * mean + new_wt * x) / (old_wt + new_wt);
                    old_wt = s.adjust ? old_wt + new_wt : 1.0;
                }
            }
        } else if (observed) {
            mean = x;
        }
        out[i] = nobs >= minp ? mean : std::numeric_limits<double>::quiet_NaN();
    }
}

std::vector<double> ewm_mean(std::span<const double> values, const Ewm& settings) {
    std::vector<double> out(values.size());
    ewm_mean_into(values, settings, out);
    return out;
}

}  // namespace orrery::series
