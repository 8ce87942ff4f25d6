#include "orrery/chart/engine/chart_view.h"

#include <algorithm>
#include <cmath>

namespace orrery::chart::engine {

OverlayAxis* RowState::overlay(std::string_view overlay_key) {
    for (auto& o : overlays) {
        if (o.key == overlay_key) return &o;
    }
    return nullptr;
}

const OverlayAxis* RowState::overlay(std::string_view overlay_key) const {
    for (const auto& o : overlays) {
        if (o.key == overlay_key) return &o;
    }
    return nullptr;
}

RowState& ChartView::add_row(std::string key, double stretch) {
    if (RowState* existing = row(key)) return *existing;
    RowState r;
    r.key = std::move(key);
    r.stretch = stretch;
    rows.push_back(std::move(r));
    return rows.back();
}

OverlayAxis* ChartView::add_overlay(std::string_view row_key, std::string overlay_key) {
    RowState* r = row(row_key);
    if (r == nullptr) return nullptr;
    if (OverlayAxis* existing = r->overlay(overlay_key)) return existing;
    r->overlays.push_back(OverlayAxis{std::move(overlay_key), YRange{}});
    return &r->overlays.back();
}

RowState* ChartView::row(std::string_view key) {
    for (auto& r : rows) {
        if (r.key == key) return &r;
    }
    return nullptr;
}

const RowState* ChartView::row(std::string_view key) const {
    for (const auto& r : rows) {
        if (r.key == key) return &r;
    }
    return nullptr;
}

YRange* ChartView::axis(std::string_view row_key, std::string_view overlay_key) {
    RowState* r = row(row_key);
    if (r == nullptr) return nullptr;
    if (overlay_key.empty()) return &r->y;
    OverlayAxis* o = r->overlay(overlay_key);
    return o != nullptr ? &o->y : nullptr;
}

const YRange* ChartView::axis(std::string_view row_key, std::string_view overlay_key) const {
    const RowState* r = row(row_key);
    if (r == nullptr) return nullptr;
    if (overlay_key.empty()) return &r->y;
    const OverlayAxis* o = r->overlay(overlay_key);
    return o != nullptr ? &o->y : nullptr;
}

std::string ChartView::bottom_row_key() const {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (it->visible) return it->key;
    }
    return {};
}

ChartView ChartView::kline() {
    ChartView v;
    v.add_row(std::string(kRowPrice), 7.0);
    v.add_row(std::string(kRowVolume), 2.0);
    v.add_row(std::string(kRowMacd), 2.0);
    v.add_overlay(kRowPrice, "equity");
    v.add_overlay(kRowVolume, "position");
    return v;
}

std::vector<RowGeometry> layout_rows(const ChartView& view, PixelRect area, const LayoutMetrics& metrics) {
    std::vector<RowGeometry> out;
    double total = 0.0;
    for (const auto& r : view.rows) {
        if (r.visible) total += std::max(0.0, r.stretch);
    }
    const std::string bottom = view.bottom_row_key();
    if (bottom.empty()) return out;
    const double strip_h = std::min(std::max(0.0, metrics.time_axis_height), area.height);
    const double rows_h = area.height - strip_h;
    const double plot_w = std::max(0.0, area.width - std::max(0.0, metrics.value_axis_width));
    double acc = 0.0;
    for (const auto& r : view.rows) {
        if (!r.visible) continue;
        const double share = total > 0.0 ? std::max(0.0, r.stretch) / total : 0.0;
        const double top = area.top + std::round(acc * rows_h);
        acc += share;
        const double bottom_edge = area.top + std::round(acc * rows_h);
        RowGeometry g;
        g.key = r.key;
        g.plot = PixelRect{area.left, top, plot_w, bottom_edge - top};
        g.value_strip = PixelRect{area.left + plot_w, top, area.width - plot_w, bottom_edge - top};
        if (r.key == bottom) g.time_strip = PixelRect{area.left, bottom_edge, plot_w, strip_h};
        out.push_back(std::move(g));
    }
    return out;
}

Viewport row_viewport(const ChartView& view, const RowGeometry& geometry, std::string_view overlay_key) {
    Viewport vp;
    vp.px = geometry.plot;
    vp.x = view.x;
    if (const YRange* y = view.axis(geometry.key, overlay_key)) vp.y = *y;
    return vp;
}

ViewRanges capture_view_ranges(const ChartView& view) {
    ViewRanges out;
    for (const auto& r : view.rows) out[r.key] = RowRanges{view.x, r.y};
    return out;
}

void restore_view_ranges(ChartView& view, const ViewRanges& ranges) {
    for (auto& r : view.rows) {
        auto it = ranges.find(r.key);
        if (it == ranges.end()) continue;
        view.x = it->second.x;
        r.y = it->second.y;
    }
}

ViewRanges shift_view_ranges(ViewRanges ranges, int64_t shift) {
    if (shift == 0) return ranges;
    const auto d = static_cast<double>(shift);
    for (auto& [key, rr] : ranges) {
        rr.x.x0 += d;
        rr.x.x1 += d;
    }
    return ranges;
}

}  // namespace orrery::chart::engine
