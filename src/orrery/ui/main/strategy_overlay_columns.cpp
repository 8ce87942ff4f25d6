#include "orrery/ui/main/strategy_overlay_columns.h"

#include <exception>

#include "orrery/support/log.h"
#include "orrery/ui/main/main_constants.h"

namespace orrery::ui::main {

std::pair<FramePtr, std::vector<OverlayColumn>> attach_strategy_overlays(const FramePtr& df, const std::string& strategy_id,
                                                                       const OverlayLinesFunction& lines) {
    if (!df || df->empty() || strategy_id.empty()) return {df, {}};
    std::vector<OverlayLine> made;
    try {
        made = lines(strategy_id, *df);
    } catch (const std::exception& e) {
        qCWarning(support::lcUi, "no indicator lines for %s: %s", strategy_id.c_str(), e.what());
        return {df, {}};
    }
    if (made.empty()) return {df, {}};
    auto copy = std::make_shared<frame::BarFrame>(*df);
    std::vector<OverlayColumn> columns;
    for (std::size_t i = 0; i < made.size(); ++i) {
        if (made[i].values.size() != copy->rows()) continue;
        std::string column = std::string(STRATEGY_OVERLAY_COL_PREFIX) + std::to_string(i);
        copy->set_numbers(column, made[i].values);
        columns.push_back({std::move(column), std::move(made[i])});
    }
    return {std::move(copy), std::move(columns)};
}

std::vector<OverlayLine> strategy_overlays_for_display(const frame::BarFrame* display_df,
                                                       const std::vector<OverlayColumn>& columns) {
    std::vector<OverlayLine> shown;
    if (display_df == nullptr || display_df->empty()) return shown;
    for (const OverlayColumn& stored : columns) {
        if (display_df->column_kind(stored.column) != frame::ColumnKind::Number) continue;
        const std::vector<double>& values = display_df->numbers(stored.column);
        if (values.size() != display_df->rows()) continue;
        OverlayLine line = stored.line;
        line.values = values;
        shown.push_back(std::move(line));
    }
    return shown;
}

}  // namespace orrery::ui::main
