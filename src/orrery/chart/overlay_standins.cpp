#include "orrery/chart/overlay_standins.h"

#include "orrery/chart/kline_widget.h"

#include <QCursor>

#include <algorithm>
#include <cmath>
#include <span>
#include <limits>

namespace orrery::chart {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Mean of the last `window` values, NaN until the window is full or while it holds a missing value
// (NaN or infinite: an infinity never enters the running sum, which would stay NaN once it left);
// each value is handed to `put` once, in bar order (no NaN prefill of a million-bar column).
template <class Put>
void rolling_mean_each(std::span<const double> v, std::size_t window, Put put) {
    double sum = 0.0;
    std::size_t missing = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (!std::isfinite(v[i])) ++missing;
        else sum += v[i];
        if (i >= window) {
            if (!std::isfinite(v[i - window])) --missing;
            else sum -= v[i - window];
        }
        put(i + 1 >= window && missing == 0 ? sum / static_cast<double>(window) : kNaN);
    }
}

std::vector<double> rolling_mean(std::span<const double> v, std::size_t window) {
    std::vector<double> out;
    out.reserve(v.size());
    rolling_mean_each(v, window, [&out](double x) { out.push_back(x); });
    return out;
}

struct MaColumn {
    const char* name;
    std::size_t window;
};
constexpr MaColumn kMaColumns[] = {{"ma10", 10}, {"ma20", 20}, {"ma60", 60}, {"ma120", 120}};

// True when `out` holds exactly the columns of `df` (names and kinds, in order) followed by the four
// moving averages, with as many rows and the same attributes.
bool holds_frame_with_mas(const frame::BarFrame& out, const frame::BarFrame& df) {
    if (out.rows() != df.rows() || !(out.attributes() == df.attributes())) return false;
    const std::vector<std::string> names = df.column_names();
    const std::vector<std::string> held = out.column_names();
    if (held.size() != names.size() + std::size(kMaColumns)) return false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (held[i] != names[i] || out.column_kind(held[i]) != df.column_kind(names[i])) return false;
    }
    for (std::size_t j = 0; j < std::size(kMaColumns); ++j) {
        const std::string& name = held[names.size() + j];
        if (name != kMaColumns[j].name || out.column_kind(name) != frame::ColumnKind::Number) return false;
    }
    return true;
}

template <class T>
void copy_into(std::span<T> to, const std::vector<T>& from) {
    std::copy(from.begin(), from.end(), to.begin());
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

frame::BarFrame add_moving_averages(const frame::BarFrame& df) {
    frame::BarFrame out = df;
    append_moving_averages(out);
    return out;
}

void append_moving_averages(frame::BarFrame& df) {
    if (!df.has_column(frame::col::kClose) || df.empty()) return;
    const auto& close = df.numbers(frame::col::kClose);
    // Computed before any is added: adding a column may move the frame's columns (and `close`).
    std::vector<std::vector<double>> means;
    for (const MaColumn& ma : kMaColumns) means.push_back(rolling_mean(close, ma.window));
    for (std::size_t j = 0; j < std::size(kMaColumns); ++j) df.set_numbers(kMaColumns[j].name, std::move(means[j]));
}

void assign_with_moving_averages(frame::BarFrame& out, const frame::BarFrame& df) {
    const bool has_close = df.column_kind(frame::col::kClose) == frame::ColumnKind::Number;
    if (df.empty() || !has_close || !holds_frame_with_mas(out, df)) {
        out = df;
        append_moving_averages(out);
        return;
    }
    // Same layout: every column is overwritten where it lies.
    for (const std::string& name : df.column_names()) {
        switch (*df.column_kind(name)) {
        case frame::ColumnKind::Time: copy_into(out.mutable_time_column(name), df.time_column(name)); break;
        case frame::ColumnKind::Number: copy_into(out.mutable_numbers(name), df.numbers(name)); break;
        case frame::ColumnKind::Text: copy_into(out.mutable_texts(name), df.texts(name)); break;
        }
    }
    const auto& close = df.numbers(frame::col::kClose);
    for (const MaColumn& ma : kMaColumns) {
        double* to = out.mutable_numbers(ma.name).data();
        rolling_mean_each(close, ma.window, [&to](double x) { *to++ = x; });
    }
}

MacdColumns calc_macd(const frame::BarFrame& df, int fast, int slow, int mid) {
    MacdColumns m;
    calc_macd_into(m, df, fast, slow, mid);
    return m;
}

void calc_macd_into(MacdColumns& m, const frame::BarFrame& df, int fast, int slow, int mid) {
    // clear() keeps the buffers' capacity; every value is written once.
    m.diff.clear();
    m.dea.clear();
    m.macd.clear();
    if (df.empty() || !df.has_column(frame::col::kClose)) {
        m.diff.assign(df.rows(), kNaN);
        m.dea.assign(df.rows(), kNaN);
        m.macd.assign(df.rows(), kNaN);
        return;
    }
    const auto& close = df.numbers(frame::col::kClose);
    const std::size_t n = close.size();
    m.diff.reserve(n);
    m.dea.reserve(n);
    m.macd.reserve(n);
    Ewm ef(fast), es(slow), ed(mid);
    for (std::size_t i = 0; i < n; ++i) {
        const double d = ef.push(close[i]) - es.push(close[i]);
        const double e = ed.push(d);
        m.diff.push_back(d);
        m.dea.push_back(e);
        m.macd.push_back(2.0 * (d - e));
    }
}

std::tuple<int, int, int> macd_subplot_params(std::string_view) { return {12, 26, 9}; }

std::vector<OverlayLine> strategy_overlay_lines(std::string_view, const frame::BarFrame&) { return {}; }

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
    if (chart_ == nullptr || !chart_->current_df.has_column(frame::col::kClose)) return;
    const auto& close = chart_->current_df.numbers(frame::col::kClose);
    const std::size_t from = close.size() > 500 ? close.size() - 500 : 0;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = from + 1; i < close.size(); ++i) {
        const double d = std::abs(close[i] - close[i - 1]);
        if (std::isfinite(d) && d > 1e-9 && d < best) best = d;
    }
    if (std::isfinite(best)) tick = std::round(best * 1e6) / 1e6;
}

}  // namespace orrery::chart
