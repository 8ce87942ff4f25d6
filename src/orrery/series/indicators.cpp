#include "orrery/series/indicators.h"

#include "orrery/series/ewm.h"
#include "orrery/series/rolling.h"

#include <stdexcept>

namespace orrery::series {

std::vector<double> moving_average(std::span<const double> close, std::size_t window) {
    return rolling_mean(close, Window{window, std::nullopt});
}

void moving_average_into(std::span<const double> close, std::size_t window, std::span<double> out) {
    rolling_mean_into(close, Window{window, std::nullopt}, out);
}

Macd macd(std::span<const double> close, int fast, int slow, int mid) {
    Macd m;
    macd_into(m, close, fast, slow, mid);
    return m;
}

void macd_into(Macd& m, std::span<const double> close, int fast, int slow, int mid) {
    const Ewm ef = Ewm::from_span(fast, false);
    const Ewm es = Ewm::from_span(slow, false);
    const Ewm ed = Ewm::from_span(mid, false);
    const std::size_t n = close.size();
    m.diff.resize(n);
    m.dea.resize(n);
    m.macd.resize(n);
    // The slow mean goes through `dea` as scratch space before the signal line overwrites it.
    ewm_mean_into(close, ef, m.diff);
    ewm_mean_into(close, es, m.dea);
    for (std::size_t i = 0; i < n; ++i) m.diff[i] -= m.dea[i];
    ewm_mean_into(m.diff, ed, m.dea);
    for (std::size_t i = 0; i < n; ++i) m.macd[i] = (m.diff[i] - m.dea[i]) * 2.0;
}

}  // namespace orrery::series
