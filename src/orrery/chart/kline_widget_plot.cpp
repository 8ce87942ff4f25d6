// KLineWidget: plotting a bar frame, strategy indicator lines and overlay clearing, per-row axis
// windows with the range cache, and the rows' info texts.
#include "orrery/chart/kline_widget.h"

#include "orrery/chart/engine/bar_axis.h"
#include "orrery/chart/engine/crosshair.h"
#include "orrery/chart/engine/tasks.h"
#include "orrery/chart/render/palette.h"
#include "orrery/support/log.h"

#include <QFontMetricsF>
#include <QTimer>

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <limits>
#include <tuple>

namespace orrery::chart {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

QColor hex(std::string_view s) { return QColor(QLatin1StringView(s.data(), static_cast<qsizetype>(s.size()))); }

struct MaSpec {
    const char* column;
    const char* color;
    double width;
};
constexpr MaSpec kBaseMas[] = {
    {"ma10", "#ffff00", 1.0},
    {"ma20", "#00d15a", 1.0},
    {"ma60", "#ff00ce", 2.0},
    {"ma120", "#9944ff", 1.0},
};

const std::vector<double> kNoValues;

const std::vector<double>& column_or_empty(const frame::BarFrame& df, std::string_view name) {
    if (df.column_kind(name) == frame::ColumnKind::Number) return df.numbers(name);
    return kNoValues;
}

LineStyle line_style(std::string_view color, double width, Qt::PenStyle pen = Qt::SolidLine) {
    return LineStyle{hex(color), width, pen};
}

// A value of an info text: two decimals, "-" for a missing or non-finite value.
std::string info_value(const std::vector<double>& column) {
    if (column.empty() || !std::isfinite(column.back())) return "-";
    return fmt::format("{:.2f}", column.back());
}

}  // namespace

std::pair<double, double> zero_line_span(std::size_t rows) {
    if (rows <= 1) return {-0.5, 0.5};
    return {0.0, static_cast<double>(rows - 1)};
}

PlotFrames build_plot_frames(const frame::BarFrame& df, std::string_view strategy_id, PlotFrames recycled) {
    // Assigning over the recycled buffers reuses their memory: a million-bar plot then neither
    // allocates nor zero-fills most of its columns again.
    PlotFrames f = std::move(recycled);
    auto [fast, slow, mid] = overlays::macd_subplot_params(strategy_id);
    if (fast < 1 || slow < 1 || mid < 1) {
        // A declared period below one bar has no exponential mean: the row keeps the usual periods.
        qCWarning(support::lcChart) << "MACD periods below 1 declared; using 12, 26, 9";
        std::tie(fast, slow, mid) = std::make_tuple(12, 26, 9);
    }
    // The MACD of the closes is worked out beside the copy of the frame and its averages; its
    // columns are sized here, on the calling thread.
    for (std::vector<double>* column : {&f.macd.diff, &f.macd.dea, &f.macd.macd, &f.macd_open}) {
        engine::reserve_large(*column, df.rows());
    }
    engine::run_tasks(2, [&](std::size_t k) {
        if (k == 0) {
            overlays::assign_with_moving_averages(f.working, df);
        } else {
            overlays::calc_macd_into(f.macd, df, fast, slow, mid);
        }
    });
    f.times.clear();
    if (f.working.column_kind(frame::col::kDatetime) != frame::ColumnKind::Time) {
        f.times.assign(f.working.rows(), NaiveTime::not_a_time());
    }
    f.macd_open.assign(f.working.rows(), 0.0);
    f.equity.clear();
    return f;
}

void KLineWidget::detach_plot_series() {
    // Nothing on the surface may point into the columns about to be freed or refilled: should a
    // later step throw, the chart then draws no bars instead of reading freed memory.
    graphics->times = {};
    graphics->view.bar_count = 0;
    range_cache = {};
    std::vector<ChartSurface::SeriesId> ids = {price_item,    equity_item,    volume_item,   position_item,
                                               macd_bar_item, macd_diff_item, macd_dea_item};
    for (const auto& [name, id] : ma_items) ids.push_back(id);
    for (const auto id : ids) {
        if (SeriesEntry* e = graphics->series(id)) {
            e->candles = CandleData{};
            e->bars = BarData{};
            e->line = {};
            e->line_index = nullptr;
        }
    }
}

void KLineWidget::load_plot_frames(PlotFrames frames) {
    detach_plot_series();
    // The frame moves into current_df (a million bars are not copied); current_times views its
    // time column, or the not-a-times kept in plot_frames.
    current_df = std::move(frames.working);
    plot_frames = std::move(frames);
    plot_frames.working = frame::BarFrame{};
    current_times = current_df.column_kind(frame::col::kDatetime) == frame::ColumnKind::Time
                        ? std::span<const NaiveTime>(current_df.times())
                        : std::span<const NaiveTime>(plot_frames.times);
    update_range_cache(current_df);
    range_cache.equity = plot_frames.equity;
    bar_spacing_nanos = engine::median_bar_spacing(current_times);

    const frame::BarFrame& w = current_df;
    // The block indexes side by side, each sized here first, on the calling thread. Only the bar
    // series (volume, MACD histogram) colour a pixel column by the bar holding its extreme; the
    // others keep no positions.
    struct Build {
        MinMaxIndex* index;
        std::span<const double> values;
        bool positions;
    };
    const Build builds[] = {
        {&indexes.high, range_cache.high, false},
        {&indexes.low, range_cache.low, false},
        {&indexes.volume, range_cache.volume, true},
        {&indexes.position, range_cache.position, false},
        {&indexes.equity, plot_frames.equity, false},
        {&indexes.ma10, column_or_empty(w, "ma10"), false},
        {&indexes.ma20, column_or_empty(w, "ma20"), false},
        {&indexes.ma60, column_or_empty(w, "ma60"), false},
        {&indexes.ma120, column_or_empty(w, "ma120"), false},
        {&indexes.diff, plot_frames.macd.diff, false},
        {&indexes.dea, plot_frames.macd.dea, false},
        {&indexes.macd, plot_frames.macd.macd, true},
    };
    for (const Build& b : builds) b.index->reserve(b.values.size(), b.positions);
    const std::span<const double> open = column_or_empty(w, frame::col::kOpen);
    const std::span<const double> close = column_or_empty(w, frame::col::kClose);
    engine::run_tasks(std::size(builds) + 2, [&](std::size_t k) {
        if (k < std::size(builds)) {
            builds[k].index->rebuild(builds[k].values, builds[k].positions);
        } else if (k == std::size(builds)) {
            indexes.volume_rising.rebuild(open, close);
        } else {
            indexes.macd_rising.rebuild(plot_frames.macd_open, plot_frames.macd.macd);
        }
    });

    graphics->view.bar_count = w.rows();
    graphics->times = current_times;

    // Re-point the items that exist at the new columns.
    if (SeriesEntry* e = graphics->series(price_item)) {
        e->candles = CandleData{column_or_empty(w, frame::col::kOpen), range_cache.high, range_cache.low,
                                column_or_empty(w, frame::col::kClose), &indexes.high, &indexes.low};
    }
    for (auto& [name, id] : ma_items) {
        if (SeriesEntry* e = graphics->series(id)) {
            const MinMaxIndex* idx = name == "ma10"   ? &indexes.ma10
                                     : name == "ma20" ? &indexes.ma20
                                     : name == "ma60" ? &indexes.ma60
                                                      : &indexes.ma120;
            e->line = column_or_empty(w, name);
            e->line_index = idx;
        }
    }
    if (SeriesEntry* e = graphics->series(equity_item)) {
        e->line = plot_frames.equity;
        e->line_index = &indexes.equity;
    }
    if (SeriesEntry* e = graphics->series(volume_item)) {
        e->bars = BarData{column_or_empty(w, frame::col::kOpen), column_or_empty(w, frame::col::kClose),
                          range_cache.volume, 0.0, &indexes.volume, &indexes.volume_rising};
    }
    if (SeriesEntry* e = graphics->series(position_item)) {
        e->line = range_cache.position;
        e->line_index = &indexes.position;
    }
    if (SeriesEntry* e = graphics->series(macd_bar_item)) {
        e->bars = BarData{plot_frames.macd_open, plot_frames.macd.macd, plot_frames.macd.macd, 0.0, &indexes.macd,
                          &indexes.macd_rising};
    }
    if (SeriesEntry* e = graphics->series(macd_diff_item)) {
        e->line = plot_frames.macd.diff;
        e->line_index = &indexes.diff;
    }
    if (SeriesEntry* e = graphics->series(macd_dea_item)) {
        e->line = plot_frames.macd.dea;
        e->line_index = &indexes.dea;
    }
    graphics->update();
}

void KLineWidget::plot(const frame::BarFrame& df, std::optional<std::vector<Trade>> trades, const QString& strategy_id,
                       std::optional<std::vector<MainChainSegment>> segments) {
    if (df.empty()) return;
    guards.edge_suppress = true;
    // Released on the next turn of the event loop after a plot; at once when the plot fails, so a
    // failed plot never leaves edge loading off.
    struct EdgeSuppressOnFailure {
        engine::ViewGuards& guards;
        int exceptions = std::uncaught_exceptions();
        ~EdgeSuppressOnFailure() {
            if (std::uncaught_exceptions() > exceptions) guards.edge_suppress = false;
        }
    } edge_guard{guards};
    nav_anchor_time.reset();
    ++center_guard_seq;  // a width hold still pending belongs to the bars being replaced

    clear_dynamic_overlays();
    clear_selected_trade_overlay(true);
    clear_strategy_indicators();
    clear_main_chain_overlays();

    // Reset the five axes: every series and overlay item of theirs goes (the tip and the
    // navigation label are put back below).
    for (const ChartAxis& ax : {ax_price, ax_volume, ax_position, ax_equity, ax_macd}) graphics->clear_axis(ax);
    price_item = volume_item = equity_item = position_item = macd_bar_item = macd_diff_item = macd_dea_item = 0;
    zero_line_item.reset();
    ma_items.clear();
    main_chain_overlay_items.clear();
    navigation_lines.clear();
    for (auto& [key, id] : axis_info_items) {
        if (graphics->overlays.find(id) == nullptr) id = 0;
    }
    std::erase_if(axis_info_items, [](const auto& kv) { return kv.second == 0; });
    ensure_price_text_items();
    restore_navigation_marker();
    if (OverlayItem* tip = graphics->overlays.find(trade_tip)) tip->visible = false;

    // Re-plotting the frame on display: its columns are about to be recycled, so build from a copy.
    std::optional<frame::BarFrame> own_copy;
    const frame::BarFrame& src = &df == &current_df ? own_copy.emplace(df) : df;

    // Every series is gone: the columns on display are free to be refilled with the new frame.
    PlotFrames recycled;
    current_times = {};
    recycled.working = std::move(current_df);
    recycled.times = std::move(plot_frames.times);
    recycled.macd = std::move(plot_frames.macd);
    recycled.macd_open = std::move(plot_frames.macd_open);
    recycled.equity = std::move(plot_frames.equity);
    current_df = frame::BarFrame{};
    // The old columns are gone: the surface and the range cache must not keep pointing at them,
    // whatever throws below.
    graphics->times = {};
    graphics->view.bar_count = 0;
    range_cache = {};
    PlotFrames frames = build_plot_frames(src, strategy_id.toStdString(), std::move(recycled));
    current_strategy_id = strategy_id;

    current_trades = trades ? std::move(*trades) : std::vector<Trade>{};
    last_overlay_signature.reset();
    main_chain_segments = segments ? std::move(*segments) : std::vector<MainChainSegment>{};
    last_main_chain_overlay_signature.reset();

    set_axis_info_texts(frames.working, frames.macd);

    // Equity values: drawn only when switched on, one per bar, and at least one finite.
    frames.equity.clear();
    if (show_equity_curve && equity_values && equity_values->size() == frames.working.rows() &&
        std::any_of(equity_values->begin(), equity_values->end(), [](double v) { return std::isfinite(v); })) {
        frames.equity.assign(equity_values->begin(), equity_values->end());
    }
    load_plot_frames(std::move(frames));
    build_trade_action_lookup();
    const frame::BarFrame& w = current_df;

    price_item = graphics->add_series(SeriesEntry::make_candles(
        ax_price.row,
        CandleData{column_or_empty(w, frame::col::kOpen), range_cache.high, range_cache.low,
                   column_or_empty(w, frame::col::kClose), &indexes.high, &indexes.low},
        candle_style(style::kCandleWidth)));
    if (strategy_id.isEmpty()) {
        const MinMaxIndex* idx[] = {&indexes.ma10, &indexes.ma20, &indexes.ma60, &indexes.ma120};
        for (std::size_t i = 0; i < std::size(kBaseMas); ++i) {
            const MaSpec& ma = kBaseMas[i];
            if (!w.has_column(ma.column)) continue;
            ma_items[ma.column] = graphics->add_series(SeriesEntry::make_line(
                ax_price.row, w.numbers(ma.column), line_style(ma.color, ma.width), {}, idx[i]));
        }
    }
    if (!show_base_mas) set_base_mas_visible(false);
    plot_strategy_indicators(w, strategy_id);

    if (!plot_frames.equity.empty()) {
        equity_item = graphics->add_series(SeriesEntry::make_line(
            ax_equity.row, plot_frames.equity, line_style("#ff8f3c", 1.0), ax_equity.axis, &indexes.equity));
    }
    volume_item = graphics->add_series(SeriesEntry::make_bars(
        ax_volume.row,
        BarData{column_or_empty(w, frame::col::kOpen), column_or_empty(w, frame::col::kClose), range_cache.volume, 0.0,
                &indexes.volume, &indexes.volume_rising},
        volume_style(style::kBarWidth)));
    position_item = graphics->add_series(SeriesEntry::make_line(
        ax_volume.row, range_cache.position, line_style("#ffffff", 1.0), ax_position.axis, &indexes.position));
    macd_bar_item = graphics->add_series(SeriesEntry::make_bars(
        ax_macd.row,
        BarData{plot_frames.macd_open, plot_frames.macd.macd, plot_frames.macd.macd, 0.0, &indexes.macd,
                &indexes.macd_rising},
        volume_style(style::kBarWidth)));
    if (plot_frames.macd.rows() > 0) {
        // Under the first bar to the last; a single bar gets it across its own width, so a chart
        // that starts with one bar and grows live has its zero line too.
        OverlayItem zero;
        zero.shape = OverlayShape::Segment;
        zero.row = ax_macd.row;
        std::tie(zero.x0, zero.x1) = zero_line_span(plot_frames.macd.rows());
        zero.color = hex("#6f7f88");
        zero.hit_testable = false;
        zero_line_item = graphics->overlays.add(zero);
    }
    macd_diff_item = graphics->add_series(SeriesEntry::make_line(ax_macd.row, plot_frames.macd.diff,
                                                                 line_style("#ffffff", 1.0), {}, &indexes.diff));
    macd_dea_item = graphics->add_series(SeriesEntry::make_line(ax_macd.row, plot_frames.macd.dea,
                                                                line_style("#ffff00", 1.0), {}, &indexes.dea));

    ensure_axis_info_items();
    drawing_manager->reattach();

    // A freshly reset chart shows the last bars with the empty right margin, every row fitted.
    if (const auto x = engine::initial_window(w.rows())) {
        graphics->set_x_range(*x);
        if (const auto bars = engine::visible_fit_bars(*x, w.rows())) {
            for (const ChartAxis& ax : {ax_price, ax_volume, ax_macd}) {
                set_axis_window(ax, static_cast<double>(bars->left), static_cast<double>(bars->right), true);
            }
        }
    }
    apply_crosshair_visibility();

    QTimer::singleShot(0, this, [this] { position_all_axis_info(); });
    QTimer::singleShot(0, this, [this] { refresh_visible_overlays(); });
    QTimer::singleShot(0, this, [this] { release_edge_suppress(); });
    schedule_main_chain_overlay_refresh();
}

// ---- strategy indicator lines and overlay clearing ---------------------------------------------------

void KLineWidget::set_strategy_overlays(std::optional<std::vector<OverlayLine>> lines) {
    external_overlays = std::move(lines);
}

void KLineWidget::plot_strategy_indicators(const frame::BarFrame& df, const QString& strategy_id) {
    if (df.empty() || strategy_id.isEmpty()) return;
    std::vector<OverlayLine> lines;
    if (external_overlays) {
        lines = *external_overlays;
    } else {
        try {
            lines = overlays::strategy_overlay_lines(strategy_id.toStdString(), df);
        } catch (const std::exception& e) {
            // A declaration that cannot be read, or a built-in set over bars without highs and lows:
            // the chart draws no strategy lines and says why.
            const QString text = QStringLiteral("策略指标线计算失败: ") + QString::fromStdString(user_error_text(e));
            qCWarning(support::lcChart) << text;
            emit status_message(text);
            return;
        }
    }
    // The columns must not move while series point into them: size the store first.
    std::size_t usable = 0;
    for (const auto& line : lines) usable += line.values.size() == df.rows() ? 1 : 0;
    strategy_line_values.reserve(strategy_line_values.size() + usable);
    for (const auto& line : lines) {
        if (line.values.size() != df.rows()) continue;
        strategy_line_values.push_back(line.values);
        const Qt::PenStyle pen = line.style == "dot" ? Qt::DotLine : Qt::SolidLine;
        SeriesEntry e = SeriesEntry::make_line(ax_price.row, strategy_line_values.back(),
                                               line_style(line.color, line.width, pen));
        e.visible = show_strategy_indicators;
        strategy_indicator_items.push_back(graphics->add_series(std::move(e)));
    }
}

void KLineWidget::clear_strategy_indicators() {
    for (const auto id : strategy_indicator_items) graphics->remove_series(id);
    strategy_indicator_items.clear();
    strategy_line_values.clear();
}

void KLineWidget::clear_dynamic_overlays() {
    for (const auto id : trade_overlay_items) graphics->overlays.remove(id);
    trade_overlay_items.clear();
    visible_trade_targets.clear();
    highlighted_trade_line.reset();
    last_overlay_signature.reset();
    if (OverlayItem* tip = graphics->overlays.find(trade_tip)) tip->visible = false;
    graphics->update();
}

void KLineWidget::clear_selected_trade_overlay(bool forget) {
    if (highlighted_trade_line &&
        std::find(selected_trade_overlay_items.begin(), selected_trade_overlay_items.end(), *highlighted_trade_line) !=
            selected_trade_overlay_items.end()) {
        highlighted_trade_line.reset();
    }
    for (const auto id : selected_trade_overlay_items) graphics->overlays.remove(id);
    selected_trade_overlay_items.clear();
    if (forget) selected_trade_focus.reset();
    graphics->update();
}

// ---- per-row axis windows and range cache ----------------------------------------------------------------

void KLineWidget::update_range_cache(const frame::BarFrame& df) {
    engine::refer_range_columns(range_cache, range_parsed, df);
}

std::optional<engine::MinMax> KLineWidget::finite_min_max(std::initializer_list<std::span<const double>> arrays,
                                                         double left, double right) {
    return engine::finite_min_max(arrays, left, right);
}

std::pair<std::optional<double>, std::optional<double>> KLineWidget::x_pins(double left, double right, bool keep_x) {
    if (keep_x) return {std::nullopt, std::nullopt};
    return {left, right};
}

double KLineWidget::lift_top(double low, double high, double headroom_frac) {
    return engine::lift_top(low, high, headroom_frac);
}

engine::FitInputs KLineWidget::fit_inputs() const {
    engine::FitInputs in;
    in.cache = &range_cache;
    in.row_columns[std::string(ax_price.row)] = {range_cache.high, range_cache.low};
    in.row_columns[std::string(ax_volume.row)] = {range_cache.volume};
    in.row_columns[std::string(ax_macd.row)] = {plot_frames.macd_open, plot_frames.macd.macd, plot_frames.macd.diff,
                                                plot_frames.macd.dea};
    for (const std::string_view key : {engine::kRowPrice, engine::kRowVolume, engine::kRowMacd}) {
        in.headroom[std::string(key)] = axis_info_headroom_frac(key);
    }
    return in;
}

bool KLineWidget::set_price_window(double left, double right, bool keep_x) {
    const auto y = engine::price_y_window(range_cache, left, right, axis_info_headroom_frac(engine::kRowPrice));
    if (!y) return false;
    graphics->set_range(ax_price, keep_x ? std::nullopt : std::optional(engine::XRange{left, right}), *y);
    set_equity_window(left, right, keep_x);
    return true;
}

void KLineWidget::set_equity_window(double left, double right, bool keep_x) {
    const auto y = engine::equity_y_window(range_cache, left, right);
    if (!y) return;
    graphics->set_range(ax_equity, keep_x ? std::nullopt : std::optional(engine::XRange{left, right}), *y);
}

bool KLineWidget::set_volume_window(double left, double right, bool keep_x) {
    bool done = false;
    if (const auto y = engine::volume_y_window(range_cache, left, right, axis_info_headroom_frac(engine::kRowVolume))) {
        graphics->set_range(ax_volume, keep_x ? std::nullopt : std::optional(engine::XRange{left, right}), *y);
        done = true;
    }
    if (const auto y = engine::position_y_window(range_cache, left, right)) {
        graphics->set_range(ax_position, keep_x ? std::nullopt : std::optional(engine::XRange{left, right}), *y);
    }
    return done;
}

void KLineWidget::set_axis_window(const ChartAxis& ax, double left, double right, bool keep_x) {
    if (ax == ax_price && set_price_window(left, right, keep_x)) return;
    if (ax == ax_volume && set_volume_window(left, right, keep_x)) return;
    // The generic fit over the row's own columns; when it finds nothing, x is still pinned.
    engine::FitInputs in = fit_inputs();
    const engine::RangeColumns none;
    in.cache = &none;  // the row's own columns only
    graphics->edit_view([&](engine::ChartView& view) { engine::set_axis_window(view, ax.row, left, right, keep_x, in); });
}

// ---- axis info texts -----------------------------------------------------------------------------------

void KLineWidget::set_axis_info_texts(const frame::BarFrame& df, const MacdColumns& macd) {
    std::string price = merged_notice_text().toStdString();
    if (current_strategy_id.isEmpty()) {
        price += "MA10 " + info_value(column_or_empty(df, "ma10")) + "  MA20 " + info_value(column_or_empty(df, "ma20")) +
                 "  MA60 " + info_value(column_or_empty(df, "ma60")) + "  MA120 " +
                 info_value(column_or_empty(df, "ma120"));
    }
    axis_info_texts["price"] = price;
    axis_info_texts["volume"] = "VOL " + info_value(column_or_empty(df, frame::col::kVolume)) + "  持仓量 " +
                                info_value(column_or_empty(df, frame::col::kPosition));
    axis_info_texts["macd"] = "DIFF " + info_value(macd.diff) + "  DEA " + info_value(macd.dea) + "  MACD " +
                              info_value(macd.macd);
}

void KLineWidget::ensure_axis_info_items() {
    for (const std::string_view key : {engine::kRowPrice, engine::kRowVolume, engine::kRowMacd}) {
        auto it = axis_info_items.find(key);
        if (it == axis_info_items.end() || graphics->overlays.find(it->second) == nullptr) {
            OverlayItem item;
            item.shape = OverlayShape::Label;
            item.row = std::string(key);
            item.pixel_pinned = true;
            item.x0 = 4.0;
            item.y0 = 1.0;
            item.anchor = QPointF(0.0, 0.0);
            item.color = hex(style::kInfoText);
            item.z = 100;
            item.hit_testable = false;
            item.font = graphics->renderer().look().font;
            it = axis_info_items.insert_or_assign(std::string(key), graphics->overlays.add(item)).first;
        }
        if (OverlayItem* item = graphics->overlays.find(it->second)) {
            const auto text = axis_info_texts.find(key);
            item->text = text == axis_info_texts.end() ? QString() : QString::fromStdString(text->second);
        }
    }
    graphics->update();
}

void KLineWidget::position_axis_info(std::string_view key) {
    const auto it = axis_info_items.find(key);
    if (it == axis_info_items.end()) return;
    if (OverlayItem* item = graphics->overlays.find(it->second)) {
        item->x0 = 4.0;
        item->y0 = 1.0;
        graphics->update();
    }
}

void KLineWidget::position_all_axis_info() {
    for (const std::string_view key : {engine::kRowPrice, engine::kRowVolume, engine::kRowMacd}) position_axis_info(key);
}

void KLineWidget::flush_axis_info_positions() {
    for (const auto& key : pending_axis_info_keys) position_axis_info(key);
    pending_axis_info_keys.clear();
}

double KLineWidget::axis_info_headroom_frac(std::string_view key) const {
    const auto it = axis_info_items.find(key);
    if (it == axis_info_items.end()) return 0.0;
    const OverlayItem* item = graphics->overlays.find(it->second);
    const auto row = graphics->row_geometry(key);
    if (item == nullptr || !row) return 0.0;
    const QFontMetricsF fm(item->font.value_or(graphics->renderer().look().font));
    return engine::axis_info_headroom_frac(item->text.toStdString(), fm.height(), row->plot.height);
}

}  // namespace orrery::chart
