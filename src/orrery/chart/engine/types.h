#pragma once
// Basic value types of the chart engine: x ranges in bar units, y ranges in a row's own units,
// pixel rectangles and the viewport that maps one onto the other. No Qt here.
//
// x is the bar index of the frame on display: bar i is centred on x = i and spans i - 0.5 to
// i + 0.5, so a bar index, a sorted-search position in the bar times and an x coordinate are one
// number. A view may reach from -kSideMargin to bar count + kRightMarginCandles - kSideMargin.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orrery::chart::engine {

// View limits and zoom settings shared by every plot.
inline constexpr double kSideMargin = 0.5;          // room left of bar 0 (half a bar)
inline constexpr int kRightMarginCandles = 5;       // empty bar slots allowed after the last bar
inline constexpr int kMaxZoomPoints = 20;           // fewest bars a wheel zoom-in may leave
inline constexpr int kInitZoomPeriods = 220;        // bars a freshly plotted frame shows
inline constexpr double kWheelScaleFactor = -0.125; // wheel factor per delta unit (exponent)
inline constexpr double kZoomBase = 1.02;           // zoom factor base of one delta unit
inline constexpr double kWheelNotchDelta = 120.0;   // wheel delta of one notch
inline constexpr double kEdgeEpsilon = 1e-09;       // edges closer than this count as equal

// Row keys of the K-line chart; every per-row map uses them.
inline constexpr std::string_view kRowPrice = "price";
inline constexpr std::string_view kRowVolume = "volume";
inline constexpr std::string_view kRowMacd = "macd";

struct XRange {
    double x0 = 0.0;
    double x1 = 1.0;
    double width() const { return x1 - x0; }
    friend bool operator==(const XRange&, const XRange&) = default;
};

struct YRange {
    double y0 = 0.0;
    double y1 = 1.0;
    double height() const { return y1 - y0; }
    friend bool operator==(const YRange&, const YRange&) = default;
};

// A whole-bar window, both ends included.
struct BarWindow {
    int64_t left = 0;
    int64_t right = 0;
    friend bool operator==(const BarWindow&, const BarWindow&) = default;
};

// A rectangle in pixels (y grows downwards).
struct PixelRect {
    double left = 0.0;
    double top = 0.0;
    double width = 0.0;
    double height = 0.0;
    double right() const { return left + width; }
    double bottom() const { return top + height; }
    bool contains(double px, double py) const {
        return px >= left && px <= right() && py >= top && py <= bottom();
    }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Maps a row's data rectangle (x range, y range) onto its pixel rectangle: x0 at the left edge,
// x1 at the right edge, y1 at the top, y0 at the bottom.
struct Viewport {
    PixelRect px;
    XRange x;
    YRange y;

    double x_to_px(double xv) const { return px.left + (xv - x.x0) * px_per_x(); }
    double y_to_px(double yv) const { return px.bottom() - (yv - y.y0) * px_per_y(); }
    double px_to_x(double pxv) const { return x.x0 + (pxv - px.left) / px_per_x(); }
    double px_to_y(double pyv) const { return y.y0 + (px.bottom() - pyv) / px_per_y(); }
    // Pixels per x unit (per bar) and per y unit; a degenerate range maps onto one pixel per unit.
    double px_per_x() const {
        const double w = x.width();
        return (w > 0.0 && std::isfinite(w)) ? px.width / w : 1.0;
    }
    double px_per_y() const {
        const double h = y.height();
        return (h > 0.0 && std::isfinite(h)) ? px.height / h : 1.0;
    }
};

// Python's round() on a float to a whole number: halves go to the even neighbour.
double round_half_even(double v);
// The charting rule for snapping to bars: halves go up (floor(v + 0.5)).
double round_half_up(double v);
// Python's int() of a float: the whole part, truncated toward zero; 0 for NaN, clamped to int64.
int64_t trunc_to_int(double v);

}  // namespace orrery::chart::engine
