#pragma once
// The hover tip's choice of trade target: the target nearest the pointer within a window that
// grows with the visible bars (x) and the visible price range (y), the earlier target on a tie.
#include "orrery/chart/overlays/trade_marks.h"

#include <cstddef>
#include <optional>
#include <span>

namespace orrery::chart::overlays {

// x within max(2, bars x 0.015) bars and y within max(1e-06, |y1 - y0| x 0.035) of `point`, scored
// by the sum of both distances in those units; none when no target lies within both.
std::optional<std::size_t> pick_trade_target(std::span<const TradeTarget> targets, ChartPoint point,
                                             double visible_bars, double y0, double y1);

}  // namespace orrery::chart::overlays
