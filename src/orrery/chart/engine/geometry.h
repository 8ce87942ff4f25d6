#pragma once
// Pixel geometry for hit testing: distances from a point to the shapes the overlays draw.
namespace orrery::chart::engine {

struct PointF {
    double x = 0.0;
    double y = 0.0;
};

// Distance from p to the segment a-b (to the point a when a and b coincide).
double distance_to_segment(PointF p, PointF a, PointF b);

}  // namespace orrery::chart::engine
