#pragma once
// The chart surface: one widget that lays out and paints the rows of a bar chart on the shared
// engine (chart/engine, chart/render) and turns raw mouse input into the chart's gestures: moves,
// clicks (press and release without a drag, double clicks flagged), drags and wheel turns.
//
// A row axis is named by ChartAxis: the row's key and, for a value axis laid over the row with its
// own range (open interest over the volume row, equity over the price row), the overlay key.
// "Scene" coordinates are the surface's own pixels: one coordinate system for all rows.
//
// The surface holds bulk series (candles, bars, lines) by id; their spans point into columns that
// the owner keeps alive. Gesture hooks let the owner replace the handling of drags and wheel turns;
// a hook that returns false leaves the surface's own handling in place.
//
// Each surface keeps all of its state itself: there is no process-wide registry of charts, so a
// repaint or refresh of one chart never reaches another, live or destroyed.
#include "orrery/chart/engine/chart_view.h"
#include "orrery/chart/render/overlay.h"
#include "orrery/chart/render/renderer.h"
#include "orrery/support/naive_time.h"

#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QPainter;

namespace orrery::chart {

class KLineWidget;

// A row's own value axis (empty axis key) or an overlay axis lying over the row.
struct ChartAxis {
    std::string row;
    std::string axis;
    bool valid() const { return !row.empty(); }
    friend bool operator==(const ChartAxis&, const ChartAxis&) = default;
};

// A press and release of one button without a drag in between.
struct SceneClick {
    QPointF scene_pos;
    Qt::MouseButton button = Qt::NoButton;
    bool double_click = false;  // the second press of a double click
};

// One event of a drag: the first (start), any number of moves, the last (finish).
struct SceneDrag {
    std::string row;  // the row the drag began in
    Qt::MouseButton button = Qt::NoButton;
    Qt::KeyboardModifiers modifiers;
    bool start = false;
    bool finish = false;
    QPointF pos;              // pointer now
    QPointF button_down_pos;  // pointer at the press
};

struct SceneWheel {
    std::string row;  // the row under the pointer
    Qt::KeyboardModifiers modifiers;
    double delta = 0.0;  // wheel units, 120 per notch, positive away from the user
    QPointF scene_pos;
};

class ChartSurface : public QWidget {
    Q_OBJECT
public:
    using SeriesId = int64_t;  // 0 is no series

    explicit ChartSurface(QWidget* parent = nullptr);

    engine::ChartView view;
    OverlayList overlays;
    std::span<const support::NaiveTime> times;  // bar start times for the time axis
    Crosshair crosshair;
    // Row keys top to bottom, hidden rows included (the lowest entry is the bottom row).
    std::vector<std::string> axs;
    // The chart widget that owns this surface, when there is one.
    KLineWidget* kline_widget = nullptr;
    // True while a plain left-button pan is in progress.
    bool mouse_left_drag = false;

    const Renderer& renderer() const { return renderer_; }

    // ---- bulk series ---------------------------------------------------------------------------
    SeriesId add_series(SeriesEntry entry);
    bool remove_series(SeriesId id);
    SeriesEntry* series(SeriesId id);
    const SeriesEntry* series(SeriesId id) const;
    std::size_t series_count() const { return series_.size(); }
    // Removes every series and overlay item of one axis (a row's reset).
    void clear_axis(const ChartAxis& axis);

    // ---- geometry ------------------------------------------------------------------------------
    std::vector<engine::RowGeometry> rows_layout() const;
    std::optional<engine::RowGeometry> row_geometry(std::string_view row) const;
    std::optional<engine::Viewport> viewport(const ChartAxis& axis) const;
    // The whole area of a shown row: its plot, its value strip and (bottom row) its time strip.
    QRectF row_scene_rect(std::string_view row) const;
    // The row whose plot rectangle holds the point; empty when none.
    std::string row_at(QPointF scene_pos) const;

    // ---- ranges (signals follow a real change only) --------------------------------------------
    engine::XRange x_range() const { return view.x; }
    std::optional<engine::YRange> y_range(const ChartAxis& axis) const;
    void set_x_range(engine::XRange x);
    void set_y_range(const ChartAxis& axis, engine::YRange y);
    // x (when given) and y of one axis at once, with one round of signals.
    void set_range(const ChartAxis& axis, std::optional<engine::XRange> x, engine::YRange y);
    // Any edit of the view's ranges, followed by the signals of what it changed.
    void edit_view(const std::function<void(engine::ChartView&)>& edit);

    // ---- gesture hooks -------------------------------------------------------------------------
    std::function<bool(const SceneDrag&)> drag_handler;
    std::function<bool(const SceneWheel&)> wheel_handler;
    // The last pointer position over the surface, if any.
    std::optional<QPointF> last_mouse_pos() const { return last_mouse_pos_; }

    // Paints the chart into any painter (the widget's own paint event and offscreen images).
    void paint_to(QPainter& p, const QRectF& area) const;

signals:
    void x_range_changed();
    void range_changed();
    void mouse_moved(QPointF scene_pos);
    void mouse_clicked(const orrery::chart::SceneClick& click);
    void resized();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void emit_range_signals(bool x_changed, bool any_changed);
    // A drag event of the gesture that began at the press.
    SceneDrag drag_event(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPointF pos, bool start,
                         bool finish) const;
    // The surface's own handling when no hook took the gesture: Ctrl + wheel zooms a row's values
    // about their middle; other gestures do nothing.
    void default_wheel(const SceneWheel& wheel);

    struct SeriesSlot {
        SeriesId id;
        SeriesEntry entry;
    };
    std::vector<SeriesSlot> series_;
    SeriesId next_series_id_ = 1;
    Renderer renderer_;

    // Press bookkeeping for clicks and drags.
    Qt::MouseButton press_button_ = Qt::NoButton;
    Qt::KeyboardModifiers press_modifiers_;
    QPointF press_pos_;
    std::string press_row_;
    bool dragging_ = false;
    bool double_pending_ = false;
    std::optional<QPointF> last_mouse_pos_;
};

}  // namespace orrery::chart
