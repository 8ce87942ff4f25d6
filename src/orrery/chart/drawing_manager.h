#pragma once
// DrawingManager: the chart's three drawing tools (horizontal line, vertical line, two-point segment),
// always snapped (a horizontal line to one price tick, a vertical line to a bar, each segment end to
// a bar and a tick). It owns the drawn lines of the current symbol and period (as data on a
// DrawingBoard, shown as overlay items of the price row), the drawing mode with its dashed previews,
// dragging of drawn lines, the line menu (colour, width, delete) and the drawings store, read once
// from its file and rewritten after every change.
//
// It works on the chart surface alone; what it needs of the chart (the bars on display, the draw
// buttons, the status text, confirmations) comes through Hooks, so it is tested without the widget.
#include "orrery/chart/chart_surface.h"
#include "orrery/chart/drawing/drawings_store.h"
#include "orrery/chart/drawing/snapping.h"

#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QWidget;

namespace orrery::frame {
class BarFrame;
}

namespace orrery::chart {

class DrawingManager {
public:
    struct Hooks {
        // The bar frame on display (may have no rows).
        std::function<const frame::BarFrame&()> bars;
        // Shows the draw button of a mode pressed and the others released ("" for none).
        std::function<void(const QString&)> sync_buttons;
        // A message for the status text (a drawings file set aside, a write that failed).
        std::function<void(const QString&)> notice;
        // Asks before every line is deleted; default: a question box over `menu_parent`.
        std::function<bool(int count)> confirm_delete_all;
        // Lets the user pick a colour; default: the colour dialog over `menu_parent`.
        std::function<std::optional<QColor>(const QColor& current)> pick_color;
        QWidget* menu_parent = nullptr;
    };

    // Z-values and overlay groups of the drawing items.
    static constexpr double kPreviewZ = 279.0;
    static constexpr double kLineZ = 280.0;
    static constexpr double kAnchorZ = 281.0;
    static constexpr int kLineGroup = 1601;
    static constexpr int kPreviewGroup = 1602;

    DrawingManager(ChartSurface& surface, std::string price_row, Hooks hooks);
    ~DrawingManager();
    DrawingManager(const DrawingManager&) = delete;
    DrawingManager& operator=(const DrawingManager&) = delete;

    // The drawings file; read when first needed (by default "chart-drawings.json" in the runtime
    // folder). Setting another file drops the store read so far.
    void set_store_file(std::filesystem::path file);
    const std::filesystem::path& store_file() const { return store_file_; }

    // ---- state ------------------------------------------------------------------------------------
    const QString& active_mode() const { return active_mode_; }
    QString symbol() const;
    QString period() const;
    double tick() const;
    // The drawn lines' overlay ids, in creation order, and their data in the same order.
    const std::vector<OverlayList::Id>& items() const { return items_; }
    const std::vector<drawing::DrawnLine>& lines() const;
    std::optional<OverlayList::Id> last_touched() const { return last_touched_; }
    std::size_t preview_item_count() const { return previews_.size(); }
    std::optional<std::pair<int64_t, double>> pending_point() const { return pending_point_; }
    // The style a new line of that kind gets: the default overlaid with the one last chosen.
    drawing::DrawingStyle style_for(std::string_view kind);

    // ---- modes and context --------------------------------------------------------------------------
    void start_mode(const QString& mode);
    void cancel_mode();
    // A new symbol or period saves the old context's lines, takes them off the chart at once and ends
    // any drawing mode; the same context only infers the tick again.
    void set_context(const QString& symbol, const QString& period);
    // After a plot: the context's lines rebuilt on the bars on display (vertical lines and segments
    // anchored by their bar times). Writes nothing.
    void reattach();

    // ---- pointer ------------------------------------------------------------------------------------
    // Previews of the active mode, or the hover emphasis of a drawn line.
    void on_mouse_moved(QPointF scene_pos);
    // Left clicks of a drawing mode on the price row; true when the click was used.
    bool on_clicked(const SceneClick& click);
    // A left drag that starts on a drawn line moves it (snapped at every step, saved at the release);
    // true while the drag is the manager's.
    bool on_drag(const SceneDrag& drag);
    // The drawn line under a point of the surface; previews and other items are passed over.
    std::optional<OverlayList::Id> item_at_scene_pos(QPointF scene_pos) const;

    // ---- line menu and edits ----------------------------------------------------------------------
    // "颜色" (palette and "自定义..."), "粗细" (1px .. 4px), "删除本线", "删除全部画线".
    std::unique_ptr<QMenu> build_line_menu(OverlayList::Id item);
    // Runs the line menu at a screen point; ignored while a line menu is open.
    void show_line_menu(OverlayList::Id item, QPoint global_pos);
    bool menu_active() const { return menu_active_; }
    void set_item_color(OverlayList::Id item, const std::string& color);
    void set_item_width(OverlayList::Id item, int width);
    void pick_custom_color(OverlayList::Id item);
    void delete_item(OverlayList::Id item);
    void delete_last_touched();
    void delete_all();
    // Writes the current context's lines (and the records it could not place) to the store.
    void save();

private:
    void ensure_store();
    const frame::BarFrame* bars() const;
    std::size_t bar_count() const;
    std::optional<engine::Viewport> price_viewport() const;
    std::optional<drawing::SnappedPoint> snapped_at(QPointF scene_pos) const;
    std::optional<std::size_t> index_of(OverlayList::Id item) const;
    OverlayList::Id add_line_item(const drawing::DrawnLine& line);
    void show_line_geometry(std::size_t index);
    static void place_item(OverlayItem& item, const drawing::DrawnLine& line, bool hovered, int decimals);
    void create_line(drawing::DrawnLine line);
    void remove_items();
    void clear_preview();
    void show_preview(OverlayItem item, bool keep_anchor);
    void apply_style(OverlayList::Id item, const std::string& color, int width);
    void report(const drawing::WriteOutcome& outcome);
    void set_hovered(std::optional<OverlayList::Id> item);

    ChartSurface& surface_;
    std::string row_;
    Hooks hooks_;
    std::filesystem::path store_file_;
    std::unique_ptr<drawing::DrawingsStore> store_;
    std::unique_ptr<drawing::DrawingBoard> board_;
    QString active_mode_;
    std::optional<std::pair<int64_t, double>> pending_point_;
    std::vector<OverlayList::Id> items_;  // parallel to board_->lines()
    std::optional<OverlayList::Id> last_touched_;
    std::vector<OverlayList::Id> previews_;
    std::optional<OverlayList::Id> preview_anchor_;
    std::optional<OverlayList::Id> hovered_;
    bool menu_active_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once the manager is gone

    // A drag of a drawn line: the line as it was at the press and what of it moves.
    struct LineDrag {
        OverlayList::Id item = 0;
        drawing::DrawnLine origin;
        int end = -1;  // segment: 0 or 1 for one end handle, -1 for the whole segment
    };
    std::optional<LineDrag> drag_;
};

}  // namespace orrery::chart
