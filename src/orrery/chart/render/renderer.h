#pragma once
// The renderer paints a whole plot for a ChartView into a QPainter: background, grid, each row's
// bulk series (candles, volume-style bars, lines) over the visible bars only, the overlays, row
// borders, the value axis of every row, the time axis of the lowest shown row and the crosshair
// with its axis labels. It holds no data: a Scene refers to the caller's columns for one paint.
//
// A widget built on it keeps a ChartView and the columns, lays the rows out with layout(), maps
// pointer positions with pointer_at(), and calls paint() from its paint event.
#include "orrery/chart/engine/chart_view.h"
#include "orrery/chart/render/column_canvas.h"
#include "orrery/chart/render/overlay.h"
#include "orrery/chart/render/series_painter.h"
#include "orrery/support/naive_time.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QPainter;

namespace orrery::chart {

// One bulk series of a row.
struct SeriesEntry {
    enum class Kind { Candles, Bars, Line };
    Kind kind = Kind::Line;
    std::string row;    // row key
    std::string axis;   // overlay axis key; empty: the row's main axis
    bool visible = true;
    CandleData candles;           // Kind::Candles
    BarData bars;                 // Kind::Bars
    std::span<const double> line; // Kind::Line
    const MinMaxIndex* line_index = nullptr;  // optional block index of `line`
    UpDownStyle updown;           // candles and bars
    LineStyle line_style;         // lines

    static SeriesEntry make_candles(std::string row, CandleData data, UpDownStyle style);
    static SeriesEntry make_bars(std::string row, BarData data, UpDownStyle style, std::string axis = {});
    static SeriesEntry make_line(std::string row, std::span<const double> values, LineStyle style,
                                 std::string axis = {}, const MinMaxIndex* index = nullptr);
};

// The crosshair: a dashed vertical line through every shown row at bar x, a horizontal line at
// value y in the row under the pointer, a time label on the time strip and a value label on that
// row's value strip (each shown by the label rules of the engine, only when its text is not empty).
struct Crosshair {
    bool visible = false;
    double x = 0.0;
    std::string row;  // the row under the pointer; empty: no horizontal line, no value label
    double y = 0.0;   // in that row's main axis units
    QString time_text;
    QString value_text;
};

struct Scene {
    const engine::ChartView* view = nullptr;
    std::span<const support::NaiveTime> times;  // bar start times, for the time axis
    std::vector<SeriesEntry> series;            // painted in order, under the overlays
    const OverlayList* overlays = nullptr;
    Crosshair crosshair;
    bool grid = true;
};

// The look: colours and the font of axis texts and crosshair labels.
struct ChartLook {
    QColor background;
    QColor axis_pen;
    QColor axis_text;
    QColor grid;
    QColor border;
    QColor crosshair;
    QColor label_text;
    QColor label_fill;
    QColor label_border;
    QFont font;
    double value_tick_spacing_px = 40.0;
    static ChartLook standard();
};

// Where a pointer is: the row under it, its x in bars and y in that row's main axis, and the bar
// under it (nearest whole bar, halves to even) when that is a bar of the frame.
struct PointerHit {
    std::string row;
    double x = 0.0;
    double y = 0.0;
    std::optional<int64_t> bar;
};

class Renderer {
public:
    Renderer();
    explicit Renderer(ChartLook look, engine::LayoutMetrics metrics = {});

    const ChartLook& look() const { return look_; }
    const engine::LayoutMetrics& metrics() const { return metrics_; }

    std::vector<engine::RowGeometry> layout(const engine::ChartView& view, const QRectF& area) const;
    void paint(QPainter& p, const QRectF& area, const Scene& scene) const;

    // nullopt when the point lies in no row's plot rectangle.
    static std::optional<PointerHit> pointer_at(const engine::ChartView& view,
                                                const std::vector<engine::RowGeometry>& rows, QPointF pos);

private:
    void paint_value_axis(QPainter& p, const engine::Viewport& vp, const engine::RowGeometry& row, bool grid) const;
    void paint_time_axis(QPainter& p, const engine::ChartView& view, std::span<const support::NaiveTime> times,
                         const std::vector<engine::RowGeometry>& rows, bool grid) const;
    void paint_crosshair(QPainter& p, const engine::ChartView& view, const std::vector<engine::RowGeometry>& rows,
                         const Crosshair& c) const;

    ChartLook look_;
    engine::LayoutMetrics metrics_;
    mutable ColumnCanvas canvas_;  // reused by every paint (one row at a time)
};

}  // namespace orrery::chart
