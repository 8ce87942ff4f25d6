#pragma once
// The view state of one plot: the shared x range of its rows (the rows are x-linked, so one range
// serves all), the bar count, and per row its height share, whether it is shown, its main value
// axis and any overlay axes lying over it with their own value ranges (open interest over the
// volume row, equity over the price row).
//
// Also: laying the rows out in pixels, the viewport of a row or overlay axis, and the exact
// per-row ranges that a live update captures and puts back.
#include "orrery/chart/engine/types.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrery::chart::engine {

struct OverlayAxis {
    std::string key;  // e.g. "position", "equity"
    YRange y;
};

struct RowState {
    std::string key;       // e.g. "price", "volume", "macd"
    double stretch = 1.0;  // height share while shown
    bool visible = true;   // a hidden row takes no height at all
    YRange y;              // the row's main value axis
    std::vector<OverlayAxis> overlays;

    OverlayAxis* overlay(std::string_view overlay_key);
    const OverlayAxis* overlay(std::string_view overlay_key) const;
};

class ChartView {
public:
    XRange x;
    std::size_t bar_count = 0;
    std::vector<RowState> rows;

    // Adds a row at the bottom and returns it (an existing row of that key is returned as it is).
    RowState& add_row(std::string key, double stretch);
    // Adds an overlay axis to a row (no-op when it exists); nullptr for an unknown row.
    OverlayAxis* add_overlay(std::string_view row_key, std::string overlay_key);

    RowState* row(std::string_view key);
    const RowState* row(std::string_view key) const;
    // The y range of a row's main axis (empty overlay key) or of one of its overlays; nullptr when
    // there is no such axis.
    YRange* axis(std::string_view row_key, std::string_view overlay_key = {});
    const YRange* axis(std::string_view row_key, std::string_view overlay_key = {}) const;

    // The key of the lowest shown row, which carries the time axis; empty when none is shown.
    std::string bottom_row_key() const;

    // The K-line chart's three rows: price (stretch 7, overlay "equity"), volume (stretch 2,
    // overlay "position") and macd (stretch 2).
    static ChartView kline();
};

// ---- layout --------------------------------------------------------------------------------------

struct LayoutMetrics {
    double value_axis_width = 65.0;  // the value strip right of every row
    double time_axis_height = 22.0;  // the time strip below the lowest shown row
};

struct RowGeometry {
    std::string key;
    PixelRect plot;                        // where the row's data is drawn
    PixelRect value_strip;                 // the value axis strip on the right of the plot
    std::optional<PixelRect> time_strip;   // only on the lowest shown row
};

// Lays the shown rows out top to bottom inside `area`: the time strip is taken off the bottom,
// the rest is shared in proportion to the rows' stretch factors (edges rounded to whole pixels),
// and every row gives its right strip to the value axis. Hidden rows are left out.
std::vector<RowGeometry> layout_rows(const ChartView& view, PixelRect area, const LayoutMetrics& metrics = {});

// The viewport of a row's main axis (empty overlay key) or one of its overlays; a missing axis
// maps the range 0..1.
Viewport row_viewport(const ChartView& view, const RowGeometry& geometry, std::string_view overlay_key = {});

// ---- exact ranges kept across a live update -------------------------------------------------------

struct RowRanges {
    XRange x;
    YRange y;
    friend bool operator==(const RowRanges&, const RowRanges&) = default;
};
// Row key to the row's x range and main y range.
using ViewRanges = std::map<std::string, RowRanges, std::less<>>;

ViewRanges capture_view_ranges(const ChartView& view);
// Puts the ranges back: x from each entry in row order (the rows share x, so the last entry's x
// stands) and every listed row's y; rows without an entry are left alone.
void restore_view_ranges(ChartView& view, const ViewRanges& ranges);
// Every entry's x moved by `shift` bars; y unchanged.
ViewRanges shift_view_ranges(ViewRanges ranges, int64_t shift);

}  // namespace orrery::chart::engine
