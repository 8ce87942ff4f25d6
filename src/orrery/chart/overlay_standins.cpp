#include "orrery/chart/overlay_standins.h"

#include "orrery/chart/kline_widget.h"

#include <QCursor>

#include <cmath>
#include <limits>

namespace orrery::chart {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Mean of the last `window` values, NaN until the window is full or while it holds a NaN.
std::vector<double> rolling_mean(const std::vector<double>& v, std::size_t window) {
    std::vector<double> out(v.size(), kNaN);
    double sum = 0.0;
    std::size_t nans = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (std::isnan(v[i])) ++nans;
        else sum += v[i];
        if (i >= window) {
            if (std::isnan(v[i - window])) --nans;
            else sum -= v[i - window];
        }
        if (i + 1 >= window && nans == 0) out[i] = sum / static_cast<double>(window);
    }
    return out;
}

// Unadjusted exponential mean as pandas computes it (adjust=False, missing values not ignored): the
// mean starts at the first value; a missing value repeats the mean and lets the old weight decay, so
// the next value counts for alpha against (1 - alpha)^gap of the old mean.
class Ewm {
public:
    explicit Ewm(int span) : alpha_(2.0 / (static_cast<double>(span) + 1.0)) {}
    double push(double x) {
        const bool observed = !std::isnan(x);
        if (!std::isnan(mean_)) {
            old_wt_ *= 1.0 - alpha_;
            if (observed) {
                if (mean_ != x) mean_ = (old_wt_ * mean_ + alpha_ * x) / (old_wt_ + alpha_);
                old_wt_ = 1.0;
            }
        } else if (observed) {
            mean_ = x;
        }
        return mean_;
    }

private:
    double alpha_;
    double mean_ = kNaN;
    double old_wt_ = 1.0;
};

}  // namespace

data::BarFrame add_moving_averages(const data::BarFrame& df) {
    data::BarFrame out = df;
    if (!df.has_column(data::col::kClose) || df.empty()) return out;
    const auto& close = df.numbers(data::col::kClose);
    out.set_numbers("ma10", rolling_mean(close, 10));
    out.set_numbers("ma20", rolling_mean(close, 20));
    out.set_numbers("ma60", rolling_mean(close, 60));
    out.set_numbers("ma120", rolling_mean(close, 120));
    return out;
}

MacdColumns calc_macd(const data::BarFrame& df, int fast, int slow, int mid) {
    MacdColumns m;
    if (df.empty() || !df.has_column(data::col::kClose)) {
        m.diff.assign(df.rows(), kNaN);
        m.dea = m.diff;
        m.macd = m.diff;
        return m;
    }
    const auto& close = df.numbers(data::col::kClose);
    const std::size_t n = close.size();
    m.diff.resize(n);
    m.dea.resize(n);
    m.macd.resize(n);
    Ewm ef(fast), es(slow), ed(mid);
    for (std::size_t i = 0; i < n; ++i) {
        const double d = ef.push(close[i]) - es.push(close[i]);
        const double e = ed.push(d);
        m.diff[i] = d;
        m.dea[i] = e;
        m.macd[i] = 2.0 * (d - e);
    }
    return m;
}

std::tuple<int, int, int> macd_subplot_params(std::string_view) { return {12, 26, 9}; }

std::vector<OverlayLine> strategy_overlay_lines(std::string_view, const data::BarFrame&) { return {}; }

DrawingManager::DrawingManager(KLineWidget* chart) : chart_(chart) {}

void DrawingManager::start_mode(const QString& mode) {
    active_mode = mode;
    if (chart_ != nullptr && chart_->graphics != nullptr) chart_->graphics->setCursor(Qt::CrossCursor);
}

void DrawingManager::cancel_mode() {
    active_mode.clear();
    if (chart_ == nullptr) return;
    if (chart_->graphics != nullptr) chart_->graphics->unsetCursor();
    chart_->sync_draw_buttons(QString());
}

void DrawingManager::set_context(const QString& new_symbol, const QString& new_period) {
    if (new_symbol == symbol && new_period == period) {
        infer_tick();
        return;
    }
    symbol = new_symbol;
    period = new_period;
    infer_tick();
    cancel_mode();
}

std::optional<OverlayList::Id> DrawingManager::item_at_scene_pos(QPointF) const { return std::nullopt; }

void DrawingManager::show_line_menu(OverlayList::Id, QPoint) {}

void DrawingManager::delete_last_touched() { last_touched.reset(); }

void DrawingManager::reattach() {}

void DrawingManager::infer_tick() {
    // The smallest positive step between closes of the last bars, rounded to a clean decimal.
    tick = 1.0;
    if (chart_ == nullptr || !chart_->current_df.has_column(data::col::kClose)) return;
    const auto& close = chart_->current_df.numbers(data::col::kClose);
    const std::size_t from = close.size() > 500 ? close.size() - 500 : 0;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = from + 1; i < close.size(); ++i) {
        const double d = std::abs(close[i] - close[i - 1]);
        if (std::isfinite(d) && d > 1e-9 && d < best) best = d;
    }
    if (std::isfinite(best)) tick = std::round(best * 1e6) / 1e6;
}

}  // namespace orrery::chart
