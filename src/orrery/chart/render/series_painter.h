#pragma once
// Painting bulk series of bars into a row: candles, volume-style bars (volume, MACD histogram) and
// lines. Only the bars in the viewport's x range are read; painting is clipped to the viewport's
// pixel rectangle. When bars are denser than pixels, each pixel column gets at most one candle
// (first open, highest high, lowest low, last close) or one min/max pair, so a repaint costs the
// visible bars once and never more than a few primitives per pixel column.
//
// Bar i is centred on x = i; values are in the viewport's y units. NaN values are skipped.
#include "orrery/chart/engine/types.h"
#include "orrery/chart/render/minmax_index.h"

#include <QColor>
#include <Qt>

#include <span>

class QPainter;

namespace orrery::chart {

class ColumnCanvas;

// Rising (close >= open) and falling colours: the outline and wick, and the body fill; an invalid
// (default) body colour leaves the body hollow.
struct UpDownStyle {
    QColor up_line;
    QColor up_body;  // invalid: hollow
    QColor down_line;
    QColor down_body;
    double width = 0.6;  // body width in bars
};

// Hollow UP_COLOR rising and filled DOWN_COLOR falling, `width` bars wide.
UpDownStyle candle_style(double width = 0.6);
UpDownStyle volume_style(double width = 0.8);

// Optional block indexes (minmax_index.h) of the highs and lows speed up thinning of long series.
struct CandleData {
    std::span<const double> open;
    std::span<const double> high;
    std::span<const double> low;
    std::span<const double> close;
    const MinMaxIndex* high_index = nullptr;
    const MinMaxIndex* low_index = nullptr;
};

// Volume-style bars rising from `base` to `value`, coloured by open <= close (the MACD histogram
// passes open 0 and close = value, so values at or above zero are rising).
struct BarData {
    std::span<const double> open;
    std::span<const double> close;
    std::span<const double> value;
    double base = 0.0;
    const MinMaxIndex* value_index = nullptr;
    // Optional: the direction of every bar from open and close (used when it covers the bars).
    const RisingBits* rising = nullptr;
};

struct LineStyle {
    QColor color;
    double width = 1.0;
    Qt::PenStyle pen_style = Qt::SolidLine;
};

// Counts of what one paint call drew, for tests and benchmarks.
struct PaintStats {
    std::size_t bars_read = 0;     // bars visited
    std::size_t primitives = 0;    // candles, bars or line vertices emitted
    bool thinned = false;          // bars were denser than pixels
};

// With a layer (column_canvas.h) that is active, thinned series write their pixel columns into it;
// whatever they draw through the painter comes after what the layer already holds.
PaintStats paint_candles(QPainter& p, const engine::Viewport& vp, const CandleData& data, const UpDownStyle& style,
                         ColumnCanvas* canvas = nullptr);
PaintStats paint_bars(QPainter& p, const engine::Viewport& vp, const BarData& data, const UpDownStyle& style,
                      ColumnCanvas* canvas = nullptr);
// A line through the bars' values, broken wherever a value is missing.
PaintStats paint_line(QPainter& p, const engine::Viewport& vp, std::span<const double> values, const LineStyle& style,
                      const MinMaxIndex* index = nullptr, ColumnCanvas* canvas = nullptr);

}  // namespace orrery::chart
