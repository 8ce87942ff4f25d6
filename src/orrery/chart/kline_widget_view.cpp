// KLineWidget: display switches and the lower rows, the x window and slice context, y fitting and
// edge loading of data slices, keyboard and side-button navigation, anchoring and jumping to a
// time, bar details, the view ranges kept across live updates, the navigation state kept across
// re-plots, and centring on a time with its width hold.
#include "orrery/chart/kline_widget.h"

#include "orrery/chart/engine/bar_axis.h"
#include "orrery/chart/engine/crosshair.h"
#include "orrery/chart/engine/display_flags.h"
#include "orrery/chart/engine/view_texts.h"
#include "orrery/support/pytext.h"

#include <QEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>

#include <chrono>
#include <cmath>

namespace orrery::chart {

namespace {

QString side_text(engine::ShiftSide side) {
    const std::string_view s = engine::shift_side_text(side);
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

engine::DisplayFlags flags_of(const KLineWidget& w) {
    engine::DisplayFlags f;
    f.strategy_indicators = w.show_strategy_indicators;
    f.trade_marks = w.show_trade_marks;
    f.base_mas = w.show_base_mas;
    f.main_chain = w.show_main_chain_lines;
    f.volume_subplot = w.show_volume_subplot;
    f.macd_subplot = w.show_macd_subplot;
    return f;
}

}  // namespace

// ---- wiring ------------------------------------------------------------------------------------------

void KLineWidget::install_navigation() {
    if (navigation_installed || graphics == nullptr) return;
    navigation_installed = true;
    connect(graphics, &ChartSurface::x_range_changed, this, [this] { on_xrange_edge(); });
    connect(graphics, &ChartSurface::range_changed, this, [this] { schedule_main_chain_overlay_refresh(); });
    connect(graphics, &ChartSurface::resized, this, [this] { pin_sticky_segment_label(); });
    if (yfit_timer != nullptr) connect(yfit_timer, &QTimer::timeout, this, [this] { fit_y_to_visible(); });
}

double KLineWidget::now_seconds() const {
    if (monotonic_clock) return monotonic_clock();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// ---- display flags and the lower rows ------------------------------------------------------------------

void KLineWidget::set_base_mas_visible(bool checked) {
    show_base_mas = checked;
    for (auto& [name, id] : ma_items) {
        if (SeriesEntry* e = graphics->series(id)) e->visible = checked;
    }
    graphics->update();
}

void KLineWidget::set_main_chain_lines_visible(bool checked) {
    show_main_chain_lines = checked;
    if (checked) schedule_main_chain_overlay_refresh();
    else clear_main_chain_overlays();
}

void KLineWidget::set_volume_subplot_visible(bool checked) {
    show_volume_subplot = checked;
    apply_subplot_visibility();
}

void KLineWidget::set_macd_subplot_visible(bool checked) {
    show_macd_subplot = checked;
    apply_subplot_visibility();
}

void KLineWidget::apply_subplot_visibility() {
    // The open-interest axis lies over the volume row and goes with it.
    graphics->edit_view([&](engine::ChartView& view) { engine::apply_subplot_visibility(view, flags_of(*this)); });
    pin_sticky_segment_label();  // the price row's height changed
    graphics->update();
}

Json KLineWidget::display_flags() const { return engine::display_flags_json(flags_of(*this)); }

void KLineWidget::apply_display_flags(const Json& flags) {
    engine::DisplayFlags f = flags_of(*this);
    if (!engine::apply_display_flags_json(f, flags)) return;
    show_strategy_indicators = f.strategy_indicators;
    show_trade_marks = f.trade_marks;
    show_base_mas = f.base_mas;
    show_main_chain_lines = f.main_chain;
    show_volume_subplot = f.volume_subplot;
    show_macd_subplot = f.macd_subplot;
    // Apply them to what is on the chart now, not only to the next plot.
    set_base_mas_visible(show_base_mas);
    set_main_chain_lines_visible(show_main_chain_lines);
    last_overlay_signature.reset();
    refresh_visible_overlays();
    apply_subplot_visibility();
}

// ---- slice context -----------------------------------------------------------------------------------

void KLineWidget::set_slice_context(bool left_more, bool right_more) {
    slice_left_more = left_more;
    slice_right_more = right_more;
}

void KLineWidget::set_merged_bars_notice(const QVariant& factor, const QString& period) {
    // A text counts only when it reads as a whole number ("3", not "3.5"); a number is truncated.
    if (factor.typeId() == QMetaType::QString) {
        const auto whole = support::py_int(factor.toString().toStdString());
        merged_bars_factor = whole ? engine::merged_bars_factor(static_cast<double>(*whole)) : 1;
    } else {
        bool ok = false;
        const double value = factor.isValid() && !factor.isNull() ? factor.toDouble(&ok) : 1.0;
        merged_bars_factor = ok ? engine::merged_bars_factor(value) : 1;
    }
    merged_bars_period = period;
}

QString KLineWidget::merged_notice_text() const {
    return QString::fromStdString(engine::merged_notice_text(merged_bars_factor, merged_bars_period.toStdString()));
}

void KLineWidget::set_equity_series(std::optional<std::vector<double>> values) {
    if (values && values->empty()) values.reset();
    equity_values = std::move(values);
}

// ---- the x window ------------------------------------------------------------------------------------

double KLineWidget::visible_x_width() const { return engine::visible_x_width(graphics->x_range()); }

void KLineWidget::fit_rows_to_bars(int64_t left, int64_t right, bool keep_x) {
    for (const ChartAxis& ax : {ax_price, ax_volume, ax_macd}) {
        set_axis_window(ax, static_cast<double>(left), static_cast<double>(right), keep_x);
    }
}

void KLineWidget::apply_x_window(double left, double right) {
    const engine::BarWindow w = engine::x_window_bounds(left, right);
    fit_rows_to_bars(w.left, w.right, false);
    kick_bar_picture_cache();
}

// Our painters draw from the view on every paint, so a repaint is all a jump needs.
void KLineWidget::kick_bar_picture_cache() { graphics->update(); }

void KLineWidget::refresh_bottom_axes() { graphics->update(); }

void KLineWidget::release_edge_suppress() { guards.edge_suppress = false; }

void KLineWidget::go_to_latest() {
    if (const auto w = engine::latest_window(current_df.rows(), visible_x_width())) apply_x_window(w->x0, w->x1);
}

void KLineWidget::view_all_bars() {
    const std::size_t n = current_df.rows();
    const auto w = engine::whole_slice_window(n);
    if (!w) return;
    guards.edge_suppress = true;
    apply_x_window(w->x0, w->x1);
    QTimer::singleShot(0, this, [this] { release_edge_suppress(); });
    if ((slice_left_more || slice_right_more) && !current_times.empty()) {
        emit window_shift_requested(current_times.front(), QStringLiteral("full"), static_cast<double>(n));
    }
}

// ---- y fit and edge loading ----------------------------------------------------------------------------

void KLineWidget::fit_y_to_visible() {
    if (guards.yfit_busy || current_df.empty()) return;
    const auto bars = engine::visible_fit_bars(graphics->x_range(), current_df.rows());
    if (!bars) return;
    guards.yfit_busy = true;
    try {
        fit_rows_to_bars(bars->left, bars->right, true);
    } catch (...) {
        guards.yfit_busy = false;
        throw;
    }
    guards.yfit_busy = false;
}

void KLineWidget::on_xrange_edge() {
    const engine::XRangeChange change = engine::on_x_range_changed(
        guards, now_seconds(), graphics->x_range(), current_df.rows(), slice_left_more, slice_right_more);
    if (change.preferred_view_bars) preferred_view_bars = change.preferred_view_bars;
    if (change.fit_y) {
        try {
            fit_y_to_visible();
        } catch (...) {
            yfit_timer->start();
        }
    }
    if (change.request && change.request->bar < current_times.size()) {
        emit window_shift_requested(current_times[change.request->bar], side_text(change.request->side),
                                    change.request->width);
    }
}

// ---- keyboard and side buttons ----------------------------------------------------------------------------

bool KLineWidget::eventFilter(QObject* watched, QEvent* event) {
    install_navigation();
    if (watched != graphics || event == nullptr) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Home: jump_home_end(QStringLiteral("home")); return true;
            case Qt::Key_End: jump_home_end(QStringLiteral("end")); return true;
            case Qt::Key_Left: step_bar(-1); return true;
            case Qt::Key_Right: step_bar(1); return true;
            case Qt::Key_Up: zoom_step(1); return true;
            case Qt::Key_Down: zoom_step(-1); return true;
            default: break;
        }
        return QWidget::eventFilter(watched, event);
    }
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick) {
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        if (button != Qt::BackButton && button != Qt::ForwardButton) return QWidget::eventFilter(watched, event);
        if (type == QEvent::MouseButtonPress) step_bar(button == Qt::BackButton ? -1 : 1);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The crosshair of every row moves to (x, y) of the price row and stays there until the pointer
// moves: a zoom by key re-applies this position, not the pointer's.
void KLineWidget::set_keyboard_crosshair(double x, double y) {
    crosshair_clamp_x = x;
    crosshair_clamp_y = y;
    Crosshair& c = graphics->crosshair;
    c.x = x;
    c.y = y;
    if (c.row.empty()) c.row = ax_price.row;
    c.time_text = QString::fromStdString(engine::crosshair_time_text(current_times, x, bar_spacing_nanos));
    if (const auto vy = graphics->y_range(ChartAxis{c.row, {}})) {
        c.value_text = QString::fromStdString(engine::crosshair_value_text(y, *vy));
    }
    graphics->update();
}

void KLineWidget::step_bar(int delta) {
    const std::size_t n = current_df.rows();
    if (n == 0 || delta == 0) return;
    const engine::XRange view = graphics->x_range();
    const auto vy = graphics->y_range(ax_price);
    const engine::StepPlan plan = engine::step_bar_plan(delta, n, view, crosshair_armed, crosshair_clamp_x);
    if (plan.pan_delta) pan_bars(*plan.pan_delta);
    if (plan.crosshair_x) {
        double y = vy ? (vy->y0 + vy->y1) / 2.0 : 0.0;
        if (crosshair_clamp_x && std::isfinite(crosshair_clamp_y)) y = crosshair_clamp_y;
        set_keyboard_crosshair(*plan.crosshair_x, y);
    }
}

void KLineWidget::zoom_step(double direction) {
    if (price_item == 0 || direction == 0.0) return;
    const std::size_t n = graphics->view.bar_count;
    const engine::XRange view = graphics->x_range();
    const double scale = engine::step_zoom_scale(direction > 0 ? 1 : -1);
    const auto next = engine::zoom_window(view, scale, zoom_anchor_x(view), n);
    if (!next) return;
    graphics->set_x_range(*next);
    if (const auto bars = engine::visible_fit_bars(*next, n)) fit_rows_to_bars(bars->left, bars->right, true);
    if (crosshair_armed && crosshair_clamp_x) set_keyboard_crosshair(*crosshair_clamp_x, crosshair_clamp_y);
}

void KLineWidget::pan_bars(int64_t delta) {
    nav_anchor_time.reset();
    if (price_item == 0 || delta == 0) return;
    if (const auto next = engine::pan_window(graphics->x_range(), delta, graphics->view.bar_count)) {
        graphics->set_x_range(*next);
    }
}

void KLineWidget::jump_home_end(const QString& side) {
    const std::size_t n = current_df.rows();
    if (n == 0) return;
    nav_anchor_time.reset();
    const bool home = side == QStringLiteral("home");
    const auto plan = engine::home_end_plan(home, n, graphics->x_range(), home ? slice_left_more : slice_right_more);
    if (!plan) return;
    if (plan->request) {
        guards.edge_last_emit = now_seconds();
        emit window_shift_requested(current_times[plan->request->bar], side, plan->width);
        return;
    }
    apply_x_window(plan->window->x0, plan->window->x1);
    refresh_bottom_axes();
}

// ---- anchoring, jump to date, bar details ----------------------------------------------------------------

void KLineWidget::anchor_datetime(NaiveTime value, const QString& side, double width) {
    const auto w = engine::anchor_window(current_times, value, side == QStringLiteral("right"), width);
    if (!w) return;
    guards.edge_suppress = true;
    auto finish = [this] {
        refresh_bottom_axes();
        QTimer::singleShot(0, this, [this] { release_edge_suppress(); });
    };
    try {
        apply_x_window(w->x0, w->x1);
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

QString KLineWidget::jump_to_date_text(const QString& typed) {
    const QString trimmed = typed.trimmed();
    if (current_times.empty() || trimmed.isEmpty()) return {};
    const NaiveTime target = NaiveTime::parse(trimmed.toStdString());
    if (target.is_nat()) return QStringLiteral("无法识别日期：") + typed;
    if (engine::contains_time(current_times, target)) center_on_datetime(target, std::nullopt, true);
    else emit jump_to_datetime_requested(target);
    return {};
}

void KLineWidget::jump_to_date_dialog() {
    if (current_times.empty()) return;
    const QString fallback = QString::fromStdString(current_times.back().to_python_str().substr(0, 10));
    bool ok = false;
    const QString typed = QInputDialog::getText(this, QStringLiteral("跳转到日期"),
                                                QStringLiteral("日期（YYYY-MM-DD 或 YYYY-MM-DD HH:MM）："),
                                                QLineEdit::Normal, fallback, &ok);
    if (!ok) return;
    const QString message = jump_to_date_text(typed);
    if (!message.isEmpty()) QMessageBox::information(this, QStringLiteral("跳转到日期"), message);
}

std::optional<int64_t> KLineWidget::bar_index_at_graphics_pos(const QPoint& pos) const {
    if (current_df.empty()) return std::nullopt;
    const auto vp = graphics->viewport(ax_price);
    if (!vp) return std::nullopt;
    return engine::bar_at_x(vp->px_to_x(pos.x()), current_df.rows());
}

QString KLineWidget::bar_details_text(const QPoint& pos) const {
    if (current_df.empty()) return {};
    const int64_t last = static_cast<int64_t>(current_df.rows()) - 1;
    const int64_t index = bar_index_at_graphics_pos(pos).value_or(last);
    QStringList lines;
    for (const std::string& line : engine::bar_details_lines(current_df, static_cast<std::size_t>(index))) {
        lines << QString::fromStdString(line);
    }
    return lines.join(QLatin1Char('\n'));
}

void KLineWidget::show_bar_details(const QPoint& pos) {
    const QString text = bar_details_text(pos);
    if (text.isEmpty()) return;
    QMessageBox::information(this, QStringLiteral("K线详情"), text);
}

// ---- view ranges and navigation state ---------------------------------------------------------------------

engine::ViewRanges KLineWidget::capture_view_ranges() const {
    engine::ViewRanges out;
    for (const ChartAxis& ax : {ax_price, ax_volume, ax_macd}) {
        if (const auto y = graphics->y_range(ax)) out[ax.row] = engine::RowRanges{graphics->x_range(), *y};
    }
    return out;
}

void KLineWidget::restore_view_ranges(const engine::ViewRanges& ranges) {
    for (const ChartAxis& ax : {ax_price, ax_volume, ax_macd}) {
        const auto it = ranges.find(ax.row);
        if (it == ranges.end()) continue;
        graphics->set_x_range(it->second.x);
        graphics->set_y_range(ax, it->second.y);
    }
    kick_bar_picture_cache();
}

std::optional<engine::NavigationState> KLineWidget::capture_navigation_state() const {
    if (current_df.empty()) return std::nullopt;
    return engine::capture_navigation_state(current_df.rows(), graphics->x_range());
}

void KLineWidget::restore_x_range(double left, double right) {
    const engine::BarWindow bars = engine::restore_fit_bars(left, right, current_df.rows());
    graphics->set_x_range(engine::XRange{left, right});
    fit_rows_to_bars(bars.left, bars.right, true);
    kick_bar_picture_cache();
}

void KLineWidget::restore_navigation_state(std::optional<engine::NavigationState> state) {
    if (!state || current_df.empty()) return;
    const auto w = engine::navigation_window(*state, current_df.rows());
    if (!w) return;
    guards.raise_freeze(now_seconds());
    try {
        restore_x_range(w->x0, w->x1);
    } catch (...) {
        guards.lower_freeze();
        throw;
    }
    guards.lower_freeze();
    QTimer::singleShot(0, this, [this] { position_all_axis_info(); });
    QTimer::singleShot(0, this, [this] { refresh_visible_overlays(); });
    schedule_main_chain_overlay_refresh();
}

// ---- centring on a time --------------------------------------------------------------------------------

bool KLineWidget::contains_datetime(NaiveTime value) const {
    return !current_df.empty() && engine::contains_time(current_times, value);
}

void KLineWidget::center_on_datetime(NaiveTime value, std::optional<int64_t> window_bars, bool lightweight) {
    if (current_df.empty() || value.is_nat() || current_times.empty()) return;
    const auto plan =
        engine::center_plan(current_times, value, graphics->x_range(), preferred_view_bars, window_bars);
    if (!plan) return;
    nav_anchor_time = current_times[plan->bar];

    guards.raise_freeze(now_seconds());
    try {
        if (lightweight) {
            overlay_refresh_timer->stop();
            suppress_overlay_refresh = true;
        }
        fit_rows_to_bars(plan->window.left, plan->window.right, false);
        if (lightweight) QTimer::singleShot(120, this, [this] { enable_overlay_refresh(); });
        kick_bar_picture_cache();
        fit_rows_to_bars(plan->window.left, plan->window.right, false);
        show_navigation_marker(value, QString());
        refresh_bottom_axes();
    } catch (...) {
        guards.lower_freeze();
        throw;
    }
    guards.lower_freeze();

    const int64_t seq = ++center_guard_seq;
    const std::size_t idx = plan->bar;
    QTimer::singleShot(120, this, [this, idx, seq] { hold_width(idx, seq); });
    QTimer::singleShot(340, this, [this, idx, seq] { hold_width(idx, seq); });
    QTimer::singleShot(0, this, [this] { position_all_axis_info(); });
    if (!lightweight) QTimer::singleShot(0, this, [this] { refresh_visible_overlays(); });
    schedule_main_chain_overlay_refresh();
}

void KLineWidget::hold_width(std::size_t idx, int64_t seq) {
    if (seq != center_guard_seq || current_df.empty()) return;
    const auto w = engine::hold_width_window(idx, preferred_view_bars, graphics->x_range(), current_times.size());
    if (!w) return;
    guards.raise_freeze(now_seconds());
    try {
        fit_rows_to_bars(w->left, w->right, false);
    } catch (...) {
        guards.lower_freeze();
        throw;
    }
    guards.lower_freeze();
}

}  // namespace orrery::chart
