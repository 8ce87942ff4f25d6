#pragma once
// The K-line chart's six display switches and the map the main window stores them as
// (`chart_display` of its window state): strategy indicator lines, trade marks, moving averages,
// contract-switch lines, the volume row (with its open-interest overlay) and the MACD row.
//
// The two lower rows are either fully shown (their own stretch) or fully collapsed (no height);
// the price row takes whatever height they give up.
#include "orrery/chart/engine/chart_view.h"
#include "orrery/support/json_fwd.h"

#include <array>
#include <string_view>

namespace orrery::chart::engine {

struct DisplayFlags {
    bool strategy_indicators = true;
    bool trade_marks = true;
    bool base_mas = true;
    bool main_chain = true;
    bool volume_subplot = true;
    bool macd_subplot = true;
    friend bool operator==(const DisplayFlags&, const DisplayFlags&) = default;
};

// The stored keys, in the order of the stored map.
inline constexpr std::array<std::string_view, 6> kDisplayFlagKeys = {
    "strategy_indicators", "trade_marks", "base_mas", "main_chain", "volume_subplot", "macd_subplot"};

// The height shares of the lower rows while shown.
inline constexpr double kVolumeRowStretch = 2.0;
inline constexpr double kMacdRowStretch = 2.0;

// A new map with the six keys in stored order and the current values.
Json display_flags_json(const DisplayFlags& flags);

// Takes any subset of the six keys from a map: a present key sets its flag to the value's truth
// (false, null, 0, "", [] and {} are false), an absent key keeps the flag. Anything but a map
// changes nothing and gives false.
bool apply_display_flags_json(DisplayFlags& flags, const Json& value);

// Shows or collapses the volume and MACD rows of a K-line view after the flags: a shown row gets
// its own stretch back, a collapsed row is hidden with stretch 0. The price row is not touched.
void apply_subplot_visibility(ChartView& view, const DisplayFlags& flags);

}  // namespace orrery::chart::engine
