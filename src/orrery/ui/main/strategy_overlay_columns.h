#pragma once
// A strategy's indicator lines travel with their bars as hidden columns. The lines are computed
// once on the whole loaded frame, because an N-bar indicator recomputed on a slice or on merged
// bars is not the line the strategy traded on; slicing and bar merging move the columns with their
// bars (merging keeps each group's last value), and the chart gets the lines read back from the
// slice it draws.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery/chart/overlays/strategy_overlays.h"
#include "orrery/ui/main/chart_bars.h"

namespace orrery::ui::main {

using chart::overlays::OverlayLine;

// One stored line: its hidden column and the line as the overlay function made it.
struct OverlayColumn {
    std::string column;
    OverlayLine line;
};

using OverlayLinesFunction = std::function<std::vector<OverlayLine>(std::string_view, const frame::BarFrame&)>;

// The frame with one column STRATEGY_OVERLAY_COL_PREFIX + position per line of the strategy, and
// the stored lines in order. The input frame itself (never changed) and no lines when there is no
// frame, no row, no strategy, or the overlay function fails or gives nothing; a line whose length
// differs from the frame's rows is skipped and its position is not reused.
std::pair<FramePtr, std::vector<OverlayColumn>> attach_strategy_overlays(
    const FramePtr& df, const std::string& strategy_id,
    const OverlayLinesFunction& lines = [](std::string_view id, const frame::BarFrame& bars) {
        return chart::overlays::strategy_overlay_lines(id, bars);
    });

// The stored lines with the values of the displayed slice; a line whose column is missing or does
// not match the slice's rows is left out.
std::vector<OverlayLine> strategy_overlays_for_display(const frame::BarFrame* display_df,
                                                       const std::vector<OverlayColumn>& columns);

}  // namespace orrery::ui::main
