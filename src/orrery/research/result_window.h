#pragma once
// The arithmetic of the backtest result viewer, without widgets: a saved run's figures over a time
// window counted back from its data end, the re-costing of a closed trade to another slippage and
// commission, the sort keys and the filter-and-sort pass of the runs list, the x clamp and y fit of
// its two curve plots, and the cost summary and aggregate of the compare plot.
//
// Everything here is pure (no database, no widget) and may be called from any thread.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery/backtest/database.h"
#include "orrery/support/naive_time.h"

namespace orrery::research {

using support::NaiveTime;

// ---- constants -----------------------------------------------------------------------------------

// The curve colours of the runs table and the compare plot; a run takes the colour at its row
// modulo 8.
inline constexpr std::array<std::string_view, 8> CURVE_COLORS = {"#ffff00", "#00eaff", "#ff3b30", "#00d15a",
                                                                 "#ff00ce", "#ff9900", "#b8c0ff", "#73ff9a"};

struct SortOption {
    std::string_view key;
    std::string_view label;
    std::string_view tooltip;
};
extern const std::array<SortOption, 8> SORT_OPTIONS;

struct ProductGroup {
    std::string_view name;
    std::vector<std::string_view> roots;
};
// Sector name -> product roots, in display order (45 roots in five sectors).
const std::vector<ProductGroup>& PRODUCT_GROUPS();

// One entry of the time-range list: label and value ("3m", "6m", "1y" ... "20y").
struct RangeChoice {
    std::string label;
    std::string value;
};
// The 22 choices, in list order; the default is "3y".
const std::vector<RangeChoice>& RANGE_CHOICES();
inline constexpr std::string_view DEFAULT_RANGE = "3y";

// ---- window metrics ------------------------------------------------------------------------------

// A run's return on a cushion of several one-lot margins.
struct PadInfo {
    double rate = 0.0;        // window pnl / denom
    double denom = 0.0;       // multiple × margin_one
    bool warn = false;        // the window's largest drawdown exceeds 0.8 × denom
    double margin_one = 0.0;  // largest entry price × multiplier × margin rate

    friend bool operator==(const PadInfo&, const PadInfo&) = default;
};

// One run's figures over a window (or, read from a saved row, over its whole run). The pad fields
// are filled by the metrics job only.
struct WindowMetrics {
    double research_score = 0.0;
    int64_t trades = 0;
    double total_pnl = 0.0;
    double max_drawdown = 0.0;
    double win_rate = 0.0;  // fraction
    double profit_loss_ratio = 0.0;
    std::optional<PadInfo> pad5;
    std::optional<PadInfo> pad10;
    double pad5_rate = 0.0;
    double pad10_rate = 0.0;

    // The figure a sort field names ("research_score", "trades", "total_pnl", "max_drawdown",
    // "win_rate", "profit_loss_ratio", "pad5_rate", "pad10_rate"); 0.0 for any other name.
    double field(std::string_view name) const;

    friend bool operator==(const WindowMetrics&, const WindowMetrics&) = default;
};

WindowMetrics empty_window_metrics();

// The saved figures of a run list row: null, empty or absent values read as 0.
WindowMetrics saved_metrics_for_run(const backtest::RunRow& run);

// The display label of a period code ("1" gives "1分钟"; the two texts that the UTF-8 bytes of
// "1小时" and "1交易日" give when read as GBK get those labels).
std::string period_label(std::string_view period);

// R² of a straight-line fit through the values at x = 0, 1, ..., n − 1, limited to 0..1; 0.0 for
// fewer than 3 points, a non-finite value or a flat curve.
double curve_r2(const std::vector<double>& values);

// The window figures of a realised-profit curve: total (last value), drawdown below the running
// peak starting at 0, win rate, profit/loss ratio and score = total / max(drawdown, floor) × R²,
// the floor being max(initial_cash × 0.0001, 1.0).
WindowMetrics metrics_from_pnl_curve(const backtest::PnlCurve& curve, double initial_cash = 0.0);

// A malformed range choice: the text before its last character is not a whole number.
class RangeChoiceError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// The window of a range choice ending at `end`: N calendar months back for "Nm", N calendar years
// back for any other last letter (N = 3 when empty); a day the target month lacks becomes its last
// day. None for a not-a-time end or an end text that does not read as a time; RangeChoiceError for a
// malformed choice. An empty choice means "3y".
std::optional<std::pair<NaiveTime, NaiveTime>> window_bounds_from_end(NaiveTime end, std::string_view range_value);
std::optional<std::pair<NaiveTime, NaiveTime>> window_bounds_from_end(std::string_view end, std::string_view range_value);

// The metric job of a run and the key of its cached window figures: (run id, window start, window
// end), bounds as "%Y-%m-%d %H:%M:%S", a missing bound as the empty text.
struct MetricJob {
    std::string run_id;
    std::string start_key;
    std::string end_key;

    friend auto operator<=>(const MetricJob&, const MetricJob&) = default;
};
// The job of a run for a range choice, from its "data_end"; RangeChoiceError as above.
MetricJob metric_job_for_run(const backtest::RunRow& run, std::string_view range_value);

// ---- re-costing ----------------------------------------------------------------------------------

struct RebaseResult {
    double delta = 0.0;  // pnl under the new basis minus the saved pnl
    double 新滑点 = 0.0;  // slippage cost under the new basis
    double 新费 = 0.0;    // round-trip commission under the new basis
};

// One closed trade re-priced from the basis it was saved with (原跳 ticks, 原倍 × commission) to
// another (新跳, 新倍). None for an open trade (exit price NaN), a symbol whose product has no
// registered multiplier or price tick (no multiplier is guessed), or contract terms that cannot be
// looked up (a display name).
std::optional<RebaseResult> 重定成本差(const backtest::CostBasisTrade& trade, std::string_view symbol, int64_t 原跳,
                                  double 原倍, int64_t 新跳, double 新倍);

// ---- sort keys and the filter pass --------------------------------------------------------------

// The field a sort key orders by ("score" and unknown keys: "research_score"; the old labels
// "按收益" ... map to their fields).
std::string metric_field_for_sort(std::string_view sort_key);

// What the filter pass keeps: a set that is absent restricts nothing (a tree without leaves).
struct RunFilter {
    std::optional<std::set<std::string>> strategies;
    std::optional<std::set<std::string>> symbols;
    std::optional<std::set<std::string>> periods;
    std::string query;  // trimmed and lower-cased by the pass
};

// The search text of a run: id, symbol, symbol name, period, strategy id, strategy name and saved
// time joined by blanks, lower-cased.
std::string run_search_text(const backtest::RunRow& run);

// Whether a run passes the filter.
bool run_passes(const backtest::RunRow& run, const RunFilter& filter, std::string_view lowered_query);

// The value a run sorts by: its saved time text for "saved_at", else the field of its window figures
// (when `window` gives some) or of its saved figures.
using WindowLookup = std::function<const WindowMetrics*(const backtest::RunRow& run)>;

// Indexes into `runs` of the runs that pass, in list order.
std::vector<std::size_t> filter_runs(const std::vector<backtest::RunRow>& runs, const RunFilter& filter);
// Sorts `order` (indexes into `runs`) stably by the field of `sort_key`: descending, ascending for
// "max_drawdown".
void sort_runs(const std::vector<backtest::RunRow>& runs, std::vector<std::size_t>& order, std::string_view sort_key,
               const WindowLookup& window);

// Indexes into `runs` of the runs that pass, sorted stably by the field of `sort_key`: descending,
// ascending for "max_drawdown".
std::vector<std::size_t> filter_and_sort_runs(const std::vector<backtest::RunRow>& runs, const RunFilter& filter,
                                              std::string_view sort_key, const WindowLookup& window);
// Sorts `order` (indexes into `runs`) again the same way; true when the order changed.
bool resort_runs(const std::vector<backtest::RunRow>& runs, std::vector<std::size_t>& order,
                 std::string_view sort_key, const WindowLookup& window);

// ---- table texts -----------------------------------------------------------------------------------

// "-" without a pad; else "⚠" when warned, the rate × 100 with one decimal and "%".
std::string pad_text(const std::optional<PadInfo>& info);
// The denominator tooltip of a pad cell (multiple 5 or 10), with the drawdown warning when warned;
// the no-pad sentence without one.
std::string pad_tooltip(const std::optional<PadInfo>& info, int multiple);

// ---- plot ranges ---------------------------------------------------------------------------------

// The x range of a plot of `point_count` points after the user moved it to [x0, x1]: at least
// min(20, n − 1) wide, at most n − 1, kept about its centre inside [0, n − 1]. None for n < 2.
std::optional<std::pair<double, double>> clamp_plot_x_range(double x0, double x1, std::size_t point_count);

// The y range that fits the values of every curve at positions trunc(x0) .. trunc(x1) + 1, with a
// margin of 8 % of the span, at least 1.0. None when no value is visible.
std::optional<std::pair<double, double>> fit_plot_y(const std::vector<const std::vector<double>*>& curves, double x0,
                                                    double x1);

// ---- compare plot --------------------------------------------------------------------------------

// A time-indexed money series, ascending.
struct TimeSeries {
    std::vector<NaiveTime> times;
    std::vector<double> values;
};

struct SymbolCost {
    std::string symbol;
    std::string name;
    int64_t n = 0;
    double fee = 0.0;
    double slip_one = 0.0;
};

// The cost statistics of one compare redraw, summed over its runs.
struct CostStats {
    int64_t n = 0;
    double slip = 0.0;
    double fee = 0.0;
    std::vector<SymbolCost> per;  // in the order each symbol's first counted trade was met
};

// The contract terms a re-costing needs: the registered price tick and multiplier and the fee rule.
struct ProductTerms {
    double tick = 0.0;
    double mult = 0.0;
    bool per_lot = false;  // fee mode "每手"; otherwise ten-thousandths of the fill value
    double fee_value = 0.0;
};
// None for a product without a registered multiplier or tick, or whose terms cannot be looked up.
std::optional<ProductTerms> product_terms(std::string_view symbol);

// A run's saved cost basis made ready for re-costing again and again (each compare redraw): times
// read and the product's terms looked up once.
struct PreparedTrade {
    NaiveTime entry;
    NaiveTime exit;  // not-a-time for a position still held
    bool is_long = false;
    double entry_price = 0.0;
    double exit_price = 0.0;  // NaN without an exit price
};
struct PreparedBasis {
    std::string symbol;
    std::string name;  // display name of the symbol
    int64_t 跳 = 0;
    double 倍 = 1.0;
    std::optional<ProductTerms> terms;
    std::vector<PreparedTrade> trades;
};
PreparedBasis prepare_cost_basis(const backtest::CostBasis& basis);

// The curve re-based trade by trade from the run's saved basis to (跳, 倍): each counted trade
// (entered at or after `start`, exited at or before `end`, closed, re-priceable) adds its pnl change
// as a step from its exit time on and is counted in `stats`. Without a basis the curve comes back
// unchanged and nothing is counted.
TimeSeries apply_compare_cost(const TimeSeries& curve, const PreparedBasis* basis, std::optional<NaiveTime> start,
                              std::optional<NaiveTime> end, int64_t 跳, double 倍, CostStats& stats);

// Adds one run's statistics to a redraw's: counts and sums added, a symbol met first keeps its place.
void merge_cost_stats(CostStats& into, const CostStats& part);

// The overlay text of the compare plot; empty when no trade was counted or the span is empty.
std::string compare_cost_text(const CostStats& stats, const std::vector<NaiveTime>& common_index, int64_t 跳, double 倍,
                              std::optional<double> 合计收益 = std::nullopt, int pad = 0,
                              std::optional<double> 垫分母合计 = std::nullopt);

// The sorted union of the series' times.
std::vector<NaiveTime> time_union(const std::vector<const TimeSeries*>& series);
// The series carried onto `times`: its value at or last before each time, 0.0 before its first.
std::vector<double> align_to_times(const TimeSeries& series, const std::vector<NaiveTime>& times);

}  // namespace orrery::research
