#pragma once
// The chart palette and the look shared by every plot: colours of rising and falling bars, trade
// marks and lines, the dark background, axes, grid and crosshair. Colours are "#rrggbb" texts.
#include <string_view>

namespace orrery::chart {

// Rising candles, rising volume bars and MACD bars at or above zero: hollow, this outline.
inline constexpr std::string_view UP_COLOR = "#ff3b30";
// Falling candles, volume bars and MACD bars below zero: filled with this colour.
inline constexpr std::string_view DOWN_COLOR = "#00eaff";
inline constexpr std::string_view NEUTRAL_COLOR = "#8aa0aa";
// Trade marks: icons of long and short trades, the marks of a reversal pair, and the
// entry-to-exit lines of winning (profit >= 0) and losing trades.
inline constexpr std::string_view LONG_COLOR = "#ff3b30";
inline constexpr std::string_view SHORT_COLOR = "#00d15a";
inline constexpr std::string_view REVERSAL_COLOR = "#ffff00";
inline constexpr std::string_view WIN_LINE_COLOR = "#ff4040";
inline constexpr std::string_view LOSS_LINE_COLOR = "#00e060";
// Strategy indicator lines show while the view gives each bar at least this many pixels.
inline constexpr double SHOW_INDICATOR_PX_PER_BAR = 2.0;

namespace style {
inline constexpr std::string_view kBackground = "#050505";     // every row and the layout
inline constexpr std::string_view kForeground = "#aebbc4";     // default texts
inline constexpr std::string_view kAxisPen = "#5f737e";        // axis lines and row borders
inline constexpr std::string_view kAxisText = "#b8c8d2";       // tick labels
inline constexpr int kGridAlpha = 105;                         // grid strength on the value and time axes (of 255)
inline constexpr std::string_view kCrosshair = "#e8f7ff";      // crosshair lines, dashed 6 on / 5 off
inline constexpr std::string_view kLabelText = "#ffff00";      // crosshair axis labels
inline constexpr std::string_view kLabelFill = "#14202a";
inline constexpr std::string_view kLabelBorder = "#5d7283";
inline constexpr std::string_view kInfoText = "#dce7ee";       // row info texts
inline constexpr double kCandleWidth = 0.6;                    // body width in bars
inline constexpr double kBarWidth = 0.8;                       // volume-style bar width in bars
}  // namespace style

}  // namespace orrery::chart
