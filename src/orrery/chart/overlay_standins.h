#pragma once
// Stand-ins for the K-line chart's indicator functions and drawing tools, shaped after the calls
// the chart makes: moving averages and MACD of a bar frame (computed in full), the strategy's own
// MACD periods and indicator lines (none known here: the defaults and no lines), and a drawing
// manager that tracks the drawing mode and the context but keeps no drawings.
#include "orrery/chart/render/overlay.h"
#include "orrery/frame/bar_frame.h"

#include <QPoint>
#include <QPointF>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace orrery::chart {

class KLineWidget;

// One strategy indicator line: one value per bar of the frame it was made for (NaN = no value).
struct OverlayLine {
    std::string label;
    std::vector<double> values;
    std::string color = "#ffffff";
    double width = 1.0;
    std::string style = "solid";  // or "dot"
};

// A copy of `df` with "ma10", "ma20", "ma60" and "ma120": rolling means of "close" over the last
// 10, 20, 60 and 120 bars, NaN until the window is full (and wherever the window holds a NaN).
frame::BarFrame add_moving_averages(const frame::BarFrame& df);
// The same four columns added to `df` itself.
void append_moving_averages(frame::BarFrame& df);
// Makes `out` equal to add_moving_averages(df), overwriting its columns in place (no allocation)
// when it already holds a frame of the same columns, rows and attributes with its moving averages.
void assign_with_moving_averages(frame::BarFrame& out, const frame::BarFrame& df);

// MACD of "close": diff = EMA(fast) - EMA(slow), dea = EMA(mid) of diff, macd = 2 (diff - dea);
// unadjusted exponential means (alpha = 2 / (span + 1)) as pandas computes them: seeded with the
// first value; a missing close repeats the mean and the next close weighs against the decayed mean.
struct MacdColumns {
    std::vector<double> diff;
    std::vector<double> dea;
    std::vector<double> macd;
    std::size_t rows() const { return macd.size(); }
};
MacdColumns calc_macd(const frame::BarFrame& df, int fast = 12, int slow = 26, int mid = 9);
// The same into `out`, whose buffers are reused.
void calc_macd_into(MacdColumns& out, const frame::BarFrame& df, int fast = 12, int slow = 26, int mid = 9);

// (fast, slow, mid) of a MACD indicator the strategy declares; (12, 26, 9) for every strategy here.
std::tuple<int, int, int> macd_subplot_params(std::string_view strategy_id);

// The strategy's own indicator lines over `df`; none are known here.
std::vector<OverlayLine> strategy_overlay_lines(std::string_view strategy_id, const frame::BarFrame& df);

// Tracks the drawing mode ("hline", "vline", "segment"; empty for none) and the symbol and period
// whose drawings are shown. Holds no drawings: `items` stays empty.
class DrawingManager {
public:
    explicit DrawingManager(KLineWidget* chart);

    QString symbol;
    QString period;
    double tick = 1.0;
    QString active_mode;
    std::vector<OverlayList::Id> items;
    std::optional<OverlayList::Id> last_touched;

    // Makes `mode` active and shows a cross cursor on the chart surface.
    void start_mode(const QString& mode);
    // Leaves the drawing mode, restores the cursor and unticks the chart's draw buttons.
    void cancel_mode();
    // A new symbol or period ends any drawing mode; the tick is inferred again from the bars.
    void set_context(const QString& new_symbol, const QString& new_period);
    std::optional<OverlayList::Id> item_at_scene_pos(QPointF scene_pos) const;
    void show_line_menu(OverlayList::Id item, QPoint global_pos);
    void delete_last_touched();
    // Puts the drawings of the current context back on the price row (none here).
    void reattach();

private:
    void infer_tick();
    KLineWidget* chart_;
};

}  // namespace orrery::chart
