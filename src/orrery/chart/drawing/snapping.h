#pragma once
// The grid every drawn line is forced onto: a price onto a whole number of ticks, an x onto a whole
// bar of the frame on display, and a stored bar time back onto the loaded bars. Halves go to the
// even neighbour everywhere; snapped prices are taken to 6 decimals.
#include "orrery/support/naive_time.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orrery::chart::drawing {

using support::NaiveTime;

// The multiple of `tick` nearest to `price` (a tie to the even multiple), to 6 decimals; a zero,
// negative or NaN tick counts as 1.0.
double snap_price(double price, double tick);

// x rounded to a whole bar (halves to even) and kept within 0 .. max(0, bar_count - 1).
int64_t snap_bar(double x, std::size_t bar_count);

// A point of the price row snapped to (bar, tick); `moved` when either coordinate changed by more
// than 1e-09, so that a segment end already on the grid is left alone.
struct SnappedPoint {
    int64_t bar = 0;
    double price = 0.0;
    bool moved = false;
    friend bool operator==(const SnappedPoint&, const SnappedPoint&) = default;
};
SnappedPoint snap_point(double x, double y, std::size_t bar_count, double tick);

// A pointer position over the price row as a snapped (bar, price); none without bars.
std::optional<SnappedPoint> snap_view_point(double x, double y, std::size_t bar_count, double tick);

// The bar a stored time text finds: the first bar at or after it; none for no bars, an empty or
// unreadable text, or a time before the first or after the last bar.
std::optional<std::size_t> index_for_datetime(std::span<const NaiveTime> times, std::string_view text);

// The time text a drawing stores for bar `index`: its time as "%Y-%m-%d %H:%M:%S"; none when the
// index is not a bar or its time is missing.
std::optional<std::string> bar_time_text(std::span<const NaiveTime> times, int64_t index);

}  // namespace orrery::chart::drawing
