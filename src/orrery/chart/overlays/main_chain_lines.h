#pragma once
// The contract switches of a main continuous series as data: which switch lines the visible window
// shows (bar index and contract name) and which contract the sticky label at the lower-left corner
// names (the segment covering the window's first bar). The widget draws them and keeps the
// signature of the last drawing, redrawing only when the bounds or the chain's fingerprint change.
#include "orrery/chart/engine/types.h"
#include "orrery/marketdata/main_chain.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orrery::chart::overlays {

using support::NaiveTime;

inline constexpr std::string_view MAIN_CHAIN_LINE_COLOR = "#c7a15a";
inline constexpr std::string_view MAIN_CHAIN_TEXT_COLOR = "#d0b070";
inline constexpr std::string_view STICKY_SEGMENT_COLOR = "#ffd36a";
inline constexpr double MAIN_CHAIN_TEXT_X_OFFSET = 0.4;     // bars right of the line
inline constexpr double MAIN_CHAIN_TEXT_Y_SHARE = 0.035;    // of the y range above its bottom

// The bars the switch lines look at: the view widened by 2 bars on each side, on the bars;
// (0, 0) without bars, every bar when the view cannot be read.
engine::BarWindow main_chain_visible_bounds(std::optional<engine::XRange> view, std::size_t rows);

struct MainChainSignature {
    engine::BarWindow bounds;
    marketdata::MainChainFingerprint fingerprint;
    friend bool operator==(const MainChainSignature&, const MainChainSignature&) = default;
};

struct SwitchLine {
    std::size_t index = 0;  // the first bar of the new contract's segment
    std::string text;       // the contract's label, or its code when the label is empty
    friend bool operator==(const SwitchLine&, const SwitchLine&) = default;
};

struct MainChainLines {
    std::vector<SwitchLine> lines;
    std::string sticky;  // empty: the sticky label is hidden
};

// The name a segment shows: its label, or its contract code when the label is empty.
std::string segment_display_text(const marketdata::MainChainSegment& segment);

// Lines for the segment starts within [bounds.left, bounds.right] and the sticky contract at the
// window's first bar. Segments whose start cannot be placed on a bar are skipped.
MainChainLines plan_main_chain_lines(std::span<const NaiveTime> times,
                                     std::span<const marketdata::MainChainSegment> segments, engine::BarWindow bounds);

}  // namespace orrery::chart::overlays
