#pragma once
// What the compare chart and the overlay chart paint alike: the dark background with a centred
// waiting text, and the five grid lines with their value labels and the dashed zero line.
#include <span>
#include <vector>

#include <QPointF>
#include <QString>

#include "orrery/ui/combat_review/chart_geometry.h"

class QPainter;
class QPen;
class QWidget;

namespace orrery::ui::combat_review {

// Turns antialiasing on and fills the widget with the charts' dark background.
void paint_background(QPainter& p, const QWidget& widget);
// The centred text shown while there is too little to draw.
void paint_placeholder(QPainter& p, const QWidget& widget, const QString& text);
// Grid lines from `left` to `right_edge` with labels right-aligned in [0, label_width), then the zero line.
void paint_value_grid(QPainter& p, const std::vector<GridLine>& grid, int zero_y, double left, double right_edge,
                      double label_width);

// One open polyline through `points` with `pen`. Drawn in short pieces that join at shared points: an
// antialiased line wider than a pixel costs the painter far more as one long self-crossing outline
// than as many short ones. A dashed pen keeps its pattern running across the pieces.
void draw_polyline(QPainter& p, std::span<const QPointF> points, const QPen& pen);

// A solid antialiased polyline `width` pixels wide drawn as two one-pixel polylines offset to either
// side of the points (a band of that width): one-pixel antialiased lines take the painter's fast
// path, wider pens its general stroker, which is several times slower for many long curves.
void draw_band_polyline(QPainter& p, std::span<const QPointF> points, const QColor& color, double width);

}  // namespace orrery::ui::combat_review
