#pragma once
// KLineWidget: the main window's K-line chart. A progress bar, an instrument header, a model header
// with the execution-price tag, and a chart surface of three x-linked rows: price (candles, moving
// averages, strategy lines, equity overlay), volume (bars with an open-interest overlay) and MACD
// (histogram, zero line, DIFF and DEA). The owner hands it bar frames, trades and slice context and
// acts on its request signals; the chart never changes period, data window, trade selection or
// simulated trading itself.
//
// Every field is created by the constructor with its initial value; every other operation reads
// and writes those fields. All of it runs on the user-interface thread.
#include "orrery/backtest/engine.h"
#include "orrery/chart/chart_surface.h"
#include "orrery/chart/engine/chart_view.h"
#include "orrery/chart/engine/navigation.h"
#include "orrery/chart/engine/y_fit.h"
#include "orrery/chart/drawing_manager.h"
#include "orrery/chart/overlays/indicators.h"
#include "orrery/chart/overlays/strategy_overlays.h"
#include "orrery/chart/overlays/trade_lookup.h"
#include "orrery/chart/overlays/trade_marks.h"
#include "orrery/chart/render/minmax_index.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/marketdata/main_chain.h"
#include "orrery/support/json_fwd.h"

#include <nlohmann/json.hpp>
#include "orrery/support/naive_time.h"

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;
class QMenu;
class QProgressBar;
class QPropertyAnimation;
class QShortcut;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace orrery::chart {

using support::NaiveTime;
using backtest::Trade;
using marketdata::MainChainSegment;
using overlays::MacdColumns;
using overlays::OverlayLine;

// The columns the chart draws, built from one bar frame by plot (and by the live update) and kept
// alive while the surface's series point into them.
struct PlotFrames {
    frame::BarFrame working;   // the frame with ma10/ma20/ma60/ma120, rows 0..n-1
    // Not-a-time per row when `working` has no time column; else empty (its column is the times).
    std::vector<NaiveTime> times;
    MacdColumns macd;         // diff, dea, macd (histogram)
    std::vector<double> macd_open;  // 0.0 per bar: the histogram rises from 0
    std::vector<double> equity;     // one value per bar, or empty when no equity line is drawn
};
// Builds the plot frames of `df` with the MACD periods of `strategy_id`; the equity is left empty.
// The buffers of `recycled` (frames no longer on display) are reused.
PlotFrames build_plot_frames(const frame::BarFrame& df, std::string_view strategy_id, PlotFrames recycled = {});
// The x span of the MACD zero line over `rows` bars: bar 0 to the last bar, or across a lone bar.
std::pair<double, double> zero_line_span(std::size_t rows);

class KLineWidget : public QWidget {
    Q_OBJECT
public:
    explicit KLineWidget(QWidget* parent = nullptr);
    ~KLineWidget() override;

    // ---- operations called by the owner ---------------------------------------------------------
    void plot(const frame::BarFrame& df, std::optional<std::vector<Trade>> trades = std::nullopt,
              const QString& strategy_id = {},
              std::optional<std::vector<MainChainSegment>> main_chain_segments = std::nullopt);
    bool update_realtime(const frame::BarFrame& df,
                         std::optional<std::vector<MainChainSegment>> main_chain_segments = std::nullopt);
    std::optional<engine::NavigationState> capture_navigation_state() const;
    void restore_navigation_state(std::optional<engine::NavigationState> state);
    void center_on_datetime(NaiveTime value, std::optional<int64_t> window_bars = std::nullopt,
                            bool lightweight = false);
    bool contains_datetime(NaiveTime value) const;
    // A trade action: {"datetime": text, "action": "开仓" or "平仓", "trade_no": number}.
    bool focus_trade_action(const Json& value);
    void anchor_datetime(NaiveTime value, const QString& side = QStringLiteral("right"), double width = 240.0);
    void go_to_latest();
    void view_all_bars();
    // {"strategy_indicators", "trade_marks", "base_mas", "main_chain", "volume_subplot", "macd_subplot"}
    Json display_flags() const;
    void apply_display_flags(const Json& flags);
    void set_slice_context(bool left_more, bool right_more);
    void set_merged_bars_notice(const QVariant& factor, const QString& period = {});
    void set_equity_series(std::optional<std::vector<double>> values);
    void set_instrument_header(const QString& text);
    void set_model_header(const QString& text, const QString& exec_price = {});
    void start_progress(const QString& label = QStringLiteral("回测计算"));
    void set_progress(const QVariant& value);
    void set_progress_label(const QString& label);
    void finish_progress();
    void set_strategy_overlays(std::optional<std::vector<OverlayLine>> lines);
    void set_display_trade_numbers(std::vector<int64_t> numbers);
    void set_drawing_context(const QString& symbol, const QString& period);
    // The drawings file (by default "chart-drawings.json" in the runtime folder); read when first needed.
    void set_drawings_file(const std::filesystem::path& file);
    void sync_draw_buttons(const QString& active_mode);

    // ---- fields other parts of the program read or set --------------------------------------------
    frame::BarFrame current_df;
    // The bar times of current_df: its time column (not copied), or not-a-time per row.
    std::span<const NaiveTime> current_times;
    ChartAxis ax_price{"price", ""};
    ChartAxis ax_volume{"volume", ""};
    ChartAxis ax_macd{"macd", ""};
    ChartAxis ax_position{"volume", "position"};
    ChartAxis ax_equity{"price", "equity"};
    ChartSurface* graphics = nullptr;
    // Insertion order "hline", "vline", "segment"; the buttons have no parent until the host places them.
    // Guarded: a host that deleted a placed button leaves a null entry behind, which is skipped.
    std::vector<std::pair<QString, QPointer<QToolButton>>> draw_buttons;
    std::function<QString()> period_provider;
    std::function<QVariant()> years_provider;
    std::optional<double> preferred_view_bars;
    bool slice_left_more = false;
    bool slice_right_more = false;

    // The draw button of a mode; nullptr for an unknown mode or a button the host deleted.
    QToolButton* draw_button(const QString& mode) const;

signals:
    void add_to_sim_trading_requested();
    void period_change_requested(const QString& period);
    void years_change_requested(int years);
    void trade_step_requested(int step);
    void jump_to_datetime_requested(orrery::support::NaiveTime value);
    void window_shift_requested(orrery::support::NaiveTime edge_time, const QString& side, double width);
    // A problem the chart met while drawing (a strategy's lines failing, bad input), for the status text.
    void status_message(const QString& text);

    // ---- construction, draw buttons, context menu --------------------------------------------------
public:
    void style_axis(const ChartAxis& ax);
    void on_draw_button(const QString& mode);
    void connect_axis_info_positions();
    void install_context_menu();
    void show_chart_context_menu(const QPoint& pos);
    // The chart menu for a right click at `pos` (graphics coordinates), built afresh; nullptr when a
    // host provider fails.
    std::unique_ptr<QMenu> build_chart_context_menu(const QPoint& pos);

    // ---- display flags, slice inputs and navigation ------------------------------------------------
    void set_base_mas_visible(bool checked);
    void set_main_chain_lines_visible(bool checked);
    void set_volume_subplot_visible(bool checked);
    void set_macd_subplot_visible(bool checked);
    void set_strategy_indicators_visible(bool checked);
    void set_trade_marks_visible(bool checked);
    void apply_subplot_visibility();
    QString merged_notice_text() const;
    double visible_x_width() const;
    void apply_x_window(double left, double right);
    void kick_bar_picture_cache();
    void fit_y_to_visible();
    void on_xrange_edge();
    void release_edge_suppress();
    void refresh_bottom_axes();
    void step_bar(int delta);
    void zoom_step(double direction);
    void pan_bars(int64_t delta);
    void jump_home_end(const QString& side);
    void jump_to_date_dialog();
    std::optional<int64_t> bar_index_at_graphics_pos(const QPoint& pos) const;
    void show_bar_details(const QPoint& pos);

    // ---- plotting, crosshair ---------------------------------------------------------------------
    std::vector<ChartAxis> crosshair_axes() const;
    void apply_crosshair_visibility();
    void set_crosshair_armed(bool armed, std::optional<QPointF> scene_pos = std::nullopt);
    void on_scene_clicked_toggle_crosshair(const SceneClick& event);
    void install_quantized_drag();
    double zoom_anchor_x(engine::XRange vr) const;
    void install_wheel_zoom_policy();
    static int64_t x_index_shift(std::span<const NaiveTime> old_times, std::span<const NaiveTime> new_times);

    // ---- view state, centring and axis windows ------------------------------------------------------
    engine::ViewRanges capture_view_ranges() const;
    void restore_view_ranges(const engine::ViewRanges& ranges);
    void restore_x_range(double left, double right);
    void show_navigation_marker(int64_t bar);
    void restore_navigation_marker();
    void clear_navigation_lines();
    void set_axis_window(const ChartAxis& ax, double left, double right, bool keep_x = false);
    static std::pair<std::optional<double>, std::optional<double>> x_pins(double left, double right, bool keep_x);
    bool set_price_window(double left, double right, bool keep_x = false);
    void set_equity_window(double left, double right, bool keep_x = false);
    bool set_volume_window(double left, double right, bool keep_x = false);
    // Points the range cache at the columns of `df` (the frame on display, current_df).
    void update_range_cache(const frame::BarFrame& df);
    static std::optional<engine::MinMax> finite_min_max(std::initializer_list<std::span<const double>> arrays,
                                                        double left, double right);
    void set_axis_info_texts(const frame::BarFrame& df, const MacdColumns& macd);
    void ensure_axis_info_items();
    void position_all_axis_info();
    void flush_axis_info_positions();
    void position_axis_info(std::string_view key);
    double axis_info_headroom_frac(std::string_view key) const;
    static double lift_top(double low, double high, double headroom_frac);

    // ---- overlays, trade marks and contract-switch lines -------------------------------------------
    void plot_strategy_indicators(const frame::BarFrame& df, const QString& strategy_id);
    void clear_strategy_indicators();
    void clear_dynamic_overlays();
    void clear_selected_trade_overlay(bool forget = false);
    void draw_selected_trade_records();
    void redraw_selected_trade_overlay();
    void set_sticky_segment_label(const QString& text);
    void pin_sticky_segment_label();
    void clear_main_chain_overlays();
    void schedule_main_chain_overlay_refresh();
    std::pair<int64_t, int64_t> main_chain_visible_bounds() const;
    void refresh_main_chain_overlays();
    void build_trade_action_lookup();
    void schedule_overlay_refresh();
    void enable_overlay_refresh();
    bool is_chart_dragging() const;
    void refresh_visible_overlays();
    void on_price_mouse_moved(QPointF scene_pos);
    void process_pending_price_mouse_move();
    // Every visible trade in a few kinds of items (winner and loser lines over dark underlays, dashed
    // lines of open trades, hollow entry and exit marks, reversal marks) and their hover targets;
    // `visible` are positions into trade_lookup.records.
    void add_trade_overlays_batch(std::span<const std::size_t> visible, bool show_markers);
    // Puts the emphasised trade line back to its normal width.
    void reset_trade_line_widths();

    // ---- headers and progress ---------------------------------------------------------------------
    bool progress_alive() const;
    void pulse_progress();

    // ---- state (created by the constructor) -----------------------------------------------------------
    QString progress_label = QStringLiteral("回测计算");
    QPointer<QProgressBar> progress;
    QPointer<QGraphicsOpacityEffect> progress_opacity;
    QPointer<QPropertyAnimation> progress_fade;
    QPointer<QTimer> progress_heartbeat_timer;
    QLabel* instrument_label = nullptr;
    QLabel* model_label = nullptr;
    QLabel* exec_price_label = nullptr;
    QWidget* header_row = nullptr;
    QHBoxLayout* header_layout = nullptr;
    QWidget* model_row = nullptr;
    QHBoxLayout* model_row_layout = nullptr;
    QVBoxLayout* layout_ = nullptr;

    std::map<std::string, OverlayList::Id, std::less<>> axis_info_items;
    std::map<std::string, std::string, std::less<>> axis_info_texts{{"price", ""}, {"volume", ""}, {"macd", ""}};
    std::set<std::string, std::less<>> pending_axis_info_keys;

    std::vector<Trade> current_trades;
    QString current_strategy_id;
    std::vector<MainChainSegment> main_chain_segments;
    std::optional<std::vector<double>> equity_values;
    // High, low, volume, position and equity values per bar: views of current_df's columns and of
    // plot_frames.equity (a column held as text is parsed into range_parsed and viewed there).
    engine::RangeColumns range_cache;
    engine::RangeCache range_parsed;
    std::vector<int64_t> display_trade_numbers;

    // Chart items: series ids on the surface (0 = none) and overlay ids.
    ChartSurface::SeriesId price_item = 0;
    ChartSurface::SeriesId volume_item = 0;
    ChartSurface::SeriesId equity_item = 0;
    ChartSurface::SeriesId position_item = 0;
    ChartSurface::SeriesId macd_bar_item = 0;
    ChartSurface::SeriesId macd_diff_item = 0;
    ChartSurface::SeriesId macd_dea_item = 0;
    std::optional<OverlayList::Id> zero_line_item;
    std::map<std::string, ChartSurface::SeriesId, std::less<>> ma_items;
    std::vector<ChartSurface::SeriesId> strategy_indicator_items;
    std::vector<std::vector<double>> strategy_line_values;  // the columns of strategy_indicator_items
    std::vector<OverlayList::Id> trade_overlay_items;
    std::vector<OverlayList::Id> selected_trade_overlay_items;
    std::vector<OverlayList::Id> main_chain_overlay_items;
    std::vector<OverlayList::Id> navigation_lines;
    // One hover target of a drawn trade: where it is, its tip text and the line it emphasises.
    struct VisibleTradeTarget {
        overlays::TradeTarget target;
        std::optional<OverlayList::Id> line;
    };
    std::vector<VisibleTradeTarget> visible_trade_targets;
    // The trades of the plotted result indexed against the bars on display (with global numbers).
    overlays::TradeLookup trade_lookup;
    std::optional<OverlayList::Id> highlighted_trade_line;
    std::optional<Json> selected_trade_focus;
    OverlayList::Id trade_tip = 0;
    OverlayList::Id navigation_label = 0;

    bool show_strategy_indicators = true;
    bool show_trade_marks = true;
    bool show_base_mas = true;
    bool show_main_chain_lines = true;
    bool show_volume_subplot = true;
    bool show_macd_subplot = true;
    bool show_equity_curve = true;
    bool trade_markers_visible = false;

    std::optional<std::string> last_overlay_signature;
    std::optional<std::string> last_main_chain_overlay_signature;
    std::optional<QPointF> pending_mouse_scene_pos;
    bool trade_tip_hidden_for_drag = false;
    bool suppress_overlay_refresh = false;
    bool crosshair_armed = false;
    // The crosshair's bar (snapped x) and value, once the pointer has placed it.
    std::optional<double> crosshair_clamp_x;
    double crosshair_clamp_y = 0.0;

    int64_t merged_bars_factor = 1;
    QString merged_bars_period;
    engine::ViewGuards guards;  // edge suppress, view freeze, last edge request, y-fit busy
    std::optional<NaiveTime> nav_anchor_time;
    std::optional<std::vector<OverlayLine>> external_overlays;

    QTimer* mouse_move_timer = nullptr;
    QTimer* axis_info_position_timer = nullptr;
    QTimer* overlay_refresh_timer = nullptr;
    QTimer* yfit_timer = nullptr;
    QTimer* main_chain_overlay_timer = nullptr;
    std::unique_ptr<DrawingManager> drawing_manager;
    QShortcut* escape_shortcut = nullptr;
    QShortcut* delete_shortcut = nullptr;

    // The drawn columns besides current_df (MACD, equity) and the block indexes; the surface's series
    // point into these and into current_df.
    PlotFrames plot_frames;
    struct Indexes {
        MinMaxIndex high, low, volume, position, equity, ma10, ma20, ma60, ma120, diff, dea, macd;
        RisingBits volume_rising, macd_rising;  // which way each volume bar and histogram bar went
    } indexes;
    // Makes `frames` the frames on display: its working frame moves into current_df, which
    // current_times then views; the range cache, the block indexes and every existing item's columns follow;
    // the view is not touched.
    void load_plot_frames(PlotFrames frames);
    void detach_plot_series();
    // Whole-bar drag state of each row (keyed by row).
    std::map<std::string, engine::WholeBarDrag, std::less<>> quant_drag;
    // Crosshair position in bars and the series spacing used for its time text.
    std::optional<int64_t> bar_spacing_nanos;

private:
    void build_headers();
    void build_rows();
    void build_draw_buttons();
    void ensure_price_text_items();
    void update_crosshair_at(QPointF scene_pos);
    bool handle_drag(const SceneDrag& drag);
    bool handle_wheel(const SceneWheel& wheel);
    engine::FitInputs fit_inputs() const;
    void set_progress_text(int value);

    // ---- view state, navigation and live update (kline_widget_view.cpp, kline_widget_live.cpp)
    // The navigation keys and side buttons come through the event filter the constructor installs
    // on `graphics`; its override (bool eventFilter(QObject*, QEvent*) override) belongs here.
public:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Connects the surface's range and size signals and the y-fit timer to the navigation handling;
    // idempotent. The first event the surface delivers to the filter calls it too.
    void install_navigation();
    // The marker at the bar nearest `value`, labelled `label` or the requested time.
    void show_navigation_marker(NaiveTime value, const QString& label);
    // The highlight of the given trades (indices into current_trades), reversal pairs included.
    void draw_selected_trade_records(std::span<const std::size_t> records);
    // The width hold of a centring on bar `idx` with sequence number `seq`.
    void hold_width(std::size_t idx, int64_t seq);
    // The jump-to-date dialog without its prompt: handles the typed text and returns the message to
    // show (empty when none).
    QString jump_to_date_text(const QString& typed);
    // The text of the bar-details box for a right click at `pos`; empty on an empty chart.
    QString bar_details_text(const QPoint& pos) const;
    // Monotonic clock in seconds (replaceable in tests).
    std::function<double()> monotonic_clock;

    std::optional<OverlayList::Id> sticky_segment_item;
    int64_t center_guard_seq = 0;

private:
    bool navigation_installed = false;
    // The navigation label as last set, put back after a new frame reset the price row.
    std::optional<OverlayItem> navigation_label_state;
    double now_seconds() const;
    void fit_rows_to_bars(int64_t left, int64_t right, bool keep_x);
    void set_keyboard_crosshair(double x, double y);
    std::vector<std::size_t> resolve_focus_records(const Json& value) const;
    // `first`, `second` and `record` are positions into trade_lookup.records.
    bool records_form_reversal(std::size_t first, std::size_t second) const;
    void add_selected_trade_overlay(std::size_t record, std::optional<bool> draw_markers);
};

}  // namespace orrery::chart
