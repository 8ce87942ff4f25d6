#include "orrery/chart/drawing_manager.h"

#include "orrery/chart/drawing/snapping.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/paths.h"
#include "orrery/support/pytext.h"
#include "orrery/ui/kit/styled_dialog.h"

#include <QAction>
#include <QActionGroup>
#include <QColorDialog>
#include <QLineF>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace orrery::chart {

namespace {

constexpr double kEndPickPx = 7.0;  // a press this close to a segment end drags that end alone

const frame::BarFrame& no_bars() {
    static const frame::BarFrame empty;
    return empty;
}

QColor color_of(const std::string& text) {
    const QColor c(QString::fromStdString(text));
    return c.isValid() ? c : QColor(QString::fromUtf8(drawing::FALLBACK_COLOR.data(), drawing::FALLBACK_COLOR.size()));
}

std::string color_name(const QColor& c) { return c.name(QColor::HexRgb).toLower().toStdString(); }

}  // namespace

DrawingManager::DrawingManager(ChartSurface& surface, std::string price_row, Hooks hooks)
    : surface_(surface), row_(std::move(price_row)), hooks_(std::move(hooks)) {}

DrawingManager::~DrawingManager() { *alive_ = false; }

void DrawingManager::set_store_file(std::filesystem::path file) {
    store_file_ = std::move(file);
    remove_items();
    board_.reset();
    store_.reset();
}

void DrawingManager::ensure_store() {
    if (store_) return;
    if (store_file_.empty()) store_file_ = drawing::drawings_path(support::runtime_dir());
    store_ = std::make_unique<drawing::DrawingsStore>(store_file_);
    board_ = std::make_unique<drawing::DrawingBoard>(*store_);
}

QString DrawingManager::symbol() const { return board_ ? QString::fromStdString(board_->symbol()) : QString(); }
QString DrawingManager::period() const { return board_ ? QString::fromStdString(board_->period()) : QString(); }
double DrawingManager::tick() const { return board_ ? board_->tick() : 1.0; }

const std::vector<drawing::DrawnLine>& DrawingManager::lines() const {
    static const std::vector<drawing::DrawnLine> none;
    return board_ ? board_->lines() : none;
}

drawing::DrawingStyle DrawingManager::style_for(std::string_view kind) {
    ensure_store();
    return store_->style_for(kind);
}

const frame::BarFrame* DrawingManager::bars() const { return hooks_.bars ? &hooks_.bars() : &no_bars(); }

std::size_t DrawingManager::bar_count() const { return bars()->rows(); }

std::optional<engine::Viewport> DrawingManager::price_viewport() const { return surface_.viewport(ChartAxis{row_, {}}); }

std::optional<drawing::SnappedPoint> DrawingManager::snapped_at(QPointF scene_pos) const {
    const auto geo = surface_.row_geometry(row_);
    const auto vp = price_viewport();
    if (!geo || !vp || !geo->plot.contains(scene_pos.x(), scene_pos.y())) return std::nullopt;
    return drawing::snap_view_point(vp->px_to_x(scene_pos.x()), vp->px_to_y(scene_pos.y()), bar_count(), tick());
}

std::optional<std::size_t> DrawingManager::index_of(OverlayList::Id item) const {
    const auto it = std::find(items_.begin(), items_.end(), item);
    if (it == items_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - items_.begin());
}

// ---- modes and context ----------------------------------------------------------------------------

void DrawingManager::start_mode(const QString& mode) {
    active_mode_ = mode;
    pending_point_.reset();
    clear_preview();
    surface_.setCursor(Qt::CrossCursor);
}

void DrawingManager::cancel_mode() {
    active_mode_.clear();
    pending_point_.reset();
    clear_preview();
    surface_.unsetCursor();
    if (hooks_.sync_buttons) hooks_.sync_buttons(QString());
}

void DrawingManager::set_context(const QString& symbol, const QString& period) {
    ensure_store();
    const bool same = board_->symbol() == symbol.toStdString() && board_->period() == period.toStdString();
    report(board_->set_context(symbol.toStdString(), period.toStdString(), bars()));
    if (same) return;
    // The old context's lines are saved and gone from the board: their items go at once too, so
    // nothing of them can be saved under the new key.
    remove_items();
    cancel_mode();
}

void DrawingManager::reattach() {
    remove_items();
    last_touched_.reset();
    if (!board_) return;  // no context was ever set: nothing to draw, no file to read
    board_->reattach(*bars());
    for (const drawing::DrawnLine& line : board_->lines()) items_.push_back(add_line_item(line));
    surface_.update();
}

void DrawingManager::remove_items() {
    for (const OverlayList::Id id : items_) surface_.overlays.remove(id);
    items_.clear();
    hovered_.reset();
    drag_.reset();
    last_touched_.reset();
    surface_.update();
}

// ---- items ----------------------------------------------------------------------------------------

OverlayList::Id DrawingManager::add_line_item(const drawing::DrawnLine& line) {
    OverlayItem item;
    item.row = row_;
    item.group = kLineGroup;
    item.z = kLineZ;
    item.font = surface_.renderer().look().font;
    place_item(item, line, false, drawing::tick_decimals(tick()));
    return surface_.overlays.add(std::move(item));
}

// Puts the overlay item at `index` where the board's line at `index` is, in its style.
void DrawingManager::show_line_geometry(std::size_t index) {
    if (OverlayItem* item = surface_.overlays.find(items_[index])) {
        place_item(*item, board_->lines()[index], hovered_ == items_[index], drawing::tick_decimals(tick()));
    }
}

// The item's shape, place, colour and width from a line; a hovered line is 2 px wider. A horizontal
// line carries its price with the tick's decimals as its label, in the line's colour.
void DrawingManager::place_item(OverlayItem& out, const drawing::DrawnLine& line, bool hovered, int decimals) {
    OverlayItem* item = &out;
    item->color = color_of(line.style.color);
    item->width = std::max(1, line.style.width) + (hovered ? 2 : 0);
    if (line.kind == drawing::KIND_HLINE) {
        item->shape = OverlayShape::HLine;
        item->y0 = line.price;
        item->text = QString::fromStdString(support::py_format_fixed(line.price, std::max(0, decimals)));
    } else if (line.kind == drawing::KIND_VLINE) {
        item->shape = OverlayShape::VLine;
        item->x0 = line.x;
    } else {
        item->shape = OverlayShape::Segment;
        item->x0 = line.x0;
        item->y0 = line.y0;
        item->x1 = line.x1;
        item->y1 = line.y1;
    }
}

void DrawingManager::create_line(drawing::DrawnLine line) {
    board_->lines().push_back(std::move(line));
    items_.push_back(add_line_item(board_->lines().back()));
    last_touched_ = items_.back();
    save();
    surface_.update();
}

// ---- previews -------------------------------------------------------------------------------------

void DrawingManager::clear_preview() {
    for (const OverlayList::Id id : previews_) surface_.overlays.remove(id);
    previews_.clear();
    preview_anchor_.reset();
    surface_.update();
}

void DrawingManager::show_preview(OverlayItem item, bool keep_anchor) {
    for (const OverlayList::Id id : previews_) {
        if (!(keep_anchor && id == preview_anchor_)) surface_.overlays.remove(id);
    }
    previews_.clear();
    if (keep_anchor && preview_anchor_) previews_.push_back(*preview_anchor_);
    if (!keep_anchor) preview_anchor_.reset();
    const drawing::DrawingStyle style = style_for(active_mode_.isEmpty() ? drawing::KIND_SEGMENT : active_mode_.toStdString());
    item.row = row_;
    item.group = kPreviewGroup;
    item.z = kPreviewZ;
    item.hit_testable = false;
    item.color = color_of(style.color);
    item.width = std::max(1, style.width);
    item.pen_style = Qt::DashLine;
    previews_.push_back(surface_.overlays.add(std::move(item)));
    surface_.update();
}

// ---- pointer --------------------------------------------------------------------------------------

void DrawingManager::on_mouse_moved(QPointF scene_pos) {
    if (active_mode_.isEmpty()) {
        if (!drag_) set_hovered(item_at_scene_pos(scene_pos));
        return;
    }
    const auto p = snapped_at(scene_pos);
    if (!p) return;
    OverlayItem item;
    if (active_mode_ == QLatin1String(drawing::KIND_HLINE.data())) {
        item.shape = OverlayShape::HLine;
        item.y0 = p->price;
        show_preview(std::move(item), false);
    } else if (active_mode_ == QLatin1String(drawing::KIND_VLINE.data())) {
        item.shape = OverlayShape::VLine;
        item.x0 = static_cast<double>(p->bar);
        show_preview(std::move(item), false);
    } else if (active_mode_ == QLatin1String(drawing::KIND_SEGMENT.data()) && pending_point_) {
        item.shape = OverlayShape::Segment;
        item.x0 = static_cast<double>(pending_point_->first);
        item.y0 = pending_point_->second;
        item.x1 = static_cast<double>(p->bar);
        item.y1 = p->price;
        show_preview(std::move(item), true);
    }
}

void DrawingManager::set_hovered(std::optional<OverlayList::Id> item) {
    if (hovered_ == item) return;
    const auto old = hovered_;
    hovered_ = item;
    for (const auto id : {old, item}) {
        if (!id) continue;
        if (const auto i = index_of(*id)) show_line_geometry(*i);
    }
    surface_.update();
}

bool DrawingManager::on_clicked(const SceneClick& click) {
    if (active_mode_.isEmpty() || click.button != Qt::LeftButton) return false;
    if (bar_count() == 0) {
        cancel_mode();
        return false;
    }
    const auto p = snapped_at(click.scene_pos);
    if (!p) return false;
    const std::string mode = active_mode_.toStdString();
    const std::span<const support::NaiveTime> times =
        bars()->column_kind(frame::col::kDatetime) == frame::ColumnKind::Time
            ? std::span<const support::NaiveTime>(bars()->times())
            : std::span<const support::NaiveTime>();
    drawing::DrawnLine line;
    line.kind = mode;
    line.style = style_for(mode);
    if (mode == drawing::KIND_HLINE) {
        line.price = p->price;
    } else if (mode == drawing::KIND_VLINE) {
        line.x = static_cast<double>(p->bar);
        line.datetime_str = drawing::bar_time_text(times, p->bar).value_or("");
    } else if (mode == drawing::KIND_SEGMENT) {
        if (!pending_point_) {
            pending_point_ = {p->bar, p->price};
            OverlayItem anchor;
            anchor.shape = OverlayShape::Mark;
            anchor.symbol = MarkSymbol::Square;
            anchor.size = 8.0;
            anchor.x0 = static_cast<double>(p->bar);
            anchor.y0 = p->price;
            show_preview(std::move(anchor), false);
            if (OverlayItem* a = surface_.overlays.find(previews_.back())) a->z = kAnchorZ;
            preview_anchor_ = previews_.back();
            return true;
        }
        if (pending_point_->first == p->bar) return true;  // a segment needs two bars
        line.x0 = static_cast<double>(pending_point_->first);
        line.y0 = pending_point_->second;
        line.x1 = static_cast<double>(p->bar);
        line.y1 = p->price;
    } else {
        return false;
    }
    create_line(std::move(line));
    cancel_mode();
    return true;
}

std::optional<OverlayList::Id> DrawingManager::item_at_scene_pos(QPointF scene_pos) const {
    if (items_.empty()) return std::nullopt;
    const auto geo = surface_.row_geometry(row_);
    if (!geo) return std::nullopt;
    // The topmost drawn line, also under other items; the last one drawn wins where lines cross.
    return surface_.overlays.hit_test(surface_.view, *geo, scene_pos, 4.0, [this](OverlayList::Id id) {
        return std::find(items_.begin(), items_.end(), id) != items_.end();
    });
}

bool DrawingManager::on_drag(const SceneDrag& d) {
    if (d.start) {
        drag_.reset();
        if (!active_mode_.isEmpty() || d.button != Qt::LeftButton || d.row != row_) return false;
        const auto hit = item_at_scene_pos(d.button_down_pos);
        if (!hit) return false;
        const std::size_t i = *index_of(*hit);
        LineDrag drag{*hit, board_->lines()[i], -1};
        if (drag.origin.kind == drawing::KIND_SEGMENT) {
            if (const auto vp = price_viewport()) {
                const QPointF a(vp->x_to_px(drag.origin.x0), vp->y_to_px(drag.origin.y0));
                const QPointF b(vp->x_to_px(drag.origin.x1), vp->y_to_px(drag.origin.y1));
                if (QLineF(a, d.button_down_pos).length() <= kEndPickPx) drag.end = 0;
                else if (QLineF(b, d.button_down_pos).length() <= kEndPickPx) drag.end = 1;
            }
        }
        drag_ = drag;
    }
    if (!drag_) return false;
    const auto i = index_of(drag_->item);
    const auto vp = price_viewport();
    if (!i || !vp) {
        drag_.reset();
        return true;
    }
    const double dx = vp->px_to_x(d.pos.x()) - vp->px_to_x(d.button_down_pos.x());
    const double dy = vp->px_to_y(d.pos.y()) - vp->px_to_y(d.button_down_pos.y());
    const drawing::DrawnLine& o = drag_->origin;
    drawing::DrawnLine& line = board_->lines()[*i];
    const std::size_t n = bar_count();
    if (line.kind == drawing::KIND_HLINE) {
        line.price = drawing::snap_price(o.price + dy, tick());
    } else if (line.kind == drawing::KIND_VLINE) {
        line.x = static_cast<double>(drawing::snap_bar(o.x + dx, n));
    } else {
        if (drag_->end != 1) {
            const auto p = drawing::snap_point(o.x0 + dx, o.y0 + dy, n, tick());
            line.x0 = static_cast<double>(p.bar);
            line.y0 = p.price;
        }
        if (drag_->end != 0) {
            const auto p = drawing::snap_point(o.x1 + dx, o.y1 + dy, n, tick());
            line.x1 = static_cast<double>(p.bar);
            line.y1 = p.price;
        }
    }
    last_touched_ = drag_->item;
    show_line_geometry(*i);
    surface_.update();
    if (d.finish) {
        if (line.kind == drawing::KIND_VLINE) {
            const auto& b = *bars();
            if (b.column_kind(frame::col::kDatetime) == frame::ColumnKind::Time) {
                if (auto text = drawing::bar_time_text(b.times(), static_cast<int64_t>(line.x))) line.datetime_str = *text;
            }
        }
        drag_.reset();
        save();
    }
    return true;
}

// ---- line menu and edits --------------------------------------------------------------------------

std::unique_ptr<QMenu> DrawingManager::build_line_menu(OverlayList::Id item) {
    const auto index = index_of(item);
    if (!index) return nullptr;
    const drawing::DrawnLine& line = board_->lines()[*index];
    auto menu = std::make_unique<QMenu>(hooks_.menu_parent);
    ui::style_context_menu(menu.get());
    QMenu* colors = menu->addMenu(QStringLiteral("颜色"));
    for (const auto& [name, color] : drawing::PALETTE) {
        const std::string c(color);
        colors->addAction(QString::fromUtf8(name.data(), static_cast<int>(name.size())), menu.get(),
                          [this, item, c] { set_item_color(item, c); });
    }
    colors->addAction(QStringLiteral("自定义..."), menu.get(), [this, item] { pick_custom_color(item); });
    QMenu* widths = menu->addMenu(QStringLiteral("粗细"));
    for (int w = 1; w <= 4; ++w) {
        QAction* a = widths->addAction(QStringLiteral("%1px").arg(w), menu.get(), [this, item, w] { set_item_width(item, w); });
        a->setCheckable(true);
        a->setChecked(line.style.width == w);
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("删除本线"), menu.get(), [this, item] { delete_item(item); });
    menu->addAction(QStringLiteral("删除全部画线"), menu.get(), [this] { delete_all(); });
    return menu;
}

void DrawingManager::show_line_menu(OverlayList::Id item, QPoint global_pos) {
    if (menu_active_ || !index_of(item)) return;
    last_touched_ = item;
    std::unique_ptr<QMenu> menu = build_line_menu(item);
    if (!menu) return;
    menu_active_ = true;
    // The chart, and this manager with it, may go while the menu runs (closed from elsewhere): the
    // menu then went with its parent, and nothing of the manager may be touched afterwards.
    const std::shared_ptr<bool> alive = alive_;
    QPointer<QMenu> guard(menu.get());
    menu->exec(global_pos);
    if (guard.isNull()) (void)menu.release();
    if (!*alive) return;
    menu_active_ = false;
}

void DrawingManager::apply_style(OverlayList::Id item, const std::string& color, int width) {
    const auto index = index_of(item);
    if (!index) return;
    drawing::DrawnLine& line = board_->lines()[*index];
    line.style = drawing::DrawingStyle{color, width};
    show_line_geometry(*index);
    surface_.update();
    report(store_->remember_style(line.kind, color, width));
    save();
}

void DrawingManager::set_item_color(OverlayList::Id item, const std::string& color) {
    if (const auto i = index_of(item)) apply_style(item, color, board_->lines()[*i].style.width);
}

void DrawingManager::set_item_width(OverlayList::Id item, int width) {
    if (const auto i = index_of(item)) apply_style(item, color_name(color_of(board_->lines()[*i].style.color)), width);
}

void DrawingManager::pick_custom_color(OverlayList::Id item) {
    const auto i = index_of(item);
    if (!i) return;
    const QColor current = color_of(board_->lines()[*i].style.color);
    std::optional<QColor> chosen;
    if (hooks_.pick_color) {
        chosen = hooks_.pick_color(current);
    } else {
        const QColor c = QColorDialog::getColor(current, hooks_.menu_parent, QStringLiteral("选择线条颜色"));
        if (c.isValid()) chosen = c;
    }
    // The dialog may have run long enough for the line to go (a new plot): look it up again.
    if (chosen && chosen->isValid() && index_of(item)) set_item_color(item, color_name(*chosen));
}

void DrawingManager::delete_item(OverlayList::Id item) {
    const auto i = index_of(item);
    if (!i) return;
    surface_.overlays.remove(item);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*i));
    board_->lines().erase(board_->lines().begin() + static_cast<std::ptrdiff_t>(*i));
    if (last_touched_ == item) last_touched_.reset();
    if (hovered_ == item) hovered_.reset();
    if (drag_ && drag_->item == item) drag_.reset();
    surface_.update();
    save();
}

void DrawingManager::delete_last_touched() {
    if (last_touched_) delete_item(*last_touched_);
}

void DrawingManager::delete_all() {
    if (items_.empty()) return;
    const int count = static_cast<int>(items_.size());
    bool yes = false;
    if (hooks_.confirm_delete_all) {
        yes = hooks_.confirm_delete_all(count);
    } else {
        yes = QMessageBox::question(hooks_.menu_parent, QStringLiteral("删除全部画线"),
                                    QStringLiteral("确认删除当前图上的 %1 条画线？").arg(count)) == QMessageBox::Yes;
    }
    if (!yes || !board_) return;
    for (const OverlayList::Id id : items_) surface_.overlays.remove(id);
    items_.clear();
    board_->lines().clear();
    last_touched_.reset();
    hovered_.reset();
    drag_.reset();
    surface_.update();
    save();
}

void DrawingManager::save() {
    if (board_) report(board_->save());
}

void DrawingManager::report(const drawing::WriteOutcome& outcome) {
    if (!outcome.notice.empty() && hooks_.notice) hooks_.notice(QString::fromStdString(outcome.notice));
}

}  // namespace orrery::chart
