#pragma once
// ColumnCanvas: a transparent layer over one plot row into which the thinned bulk series write
// their one pixel wide vertical runs directly, drawn onto the painter in one go.
//
// With a million bars in view every pixel column of a series is a run from the lowest to the
// highest value of its bars, often tens of pixels tall; filled through the painter, each pixel row
// of each run is a separate call, and the fill came to cost more than everything else of a
// repaint. Written into this layer, a run costs a store per pixel, and the layer is one blend.
//
// Runs keep the order in which they are written (a later run covers an earlier one). A series
// that draws through the painter meanwhile flushes the layer first, so that the order of the
// series on screen stays the order in which they are painted. The layer is only used where the
// painter maps units one to one onto device pixels; elsewhere the painters draw as they would
// without it.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QRectF>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

class QPainter;

namespace orrery::chart {

class ColumnCanvas {
public:
    // Whether a layer can stand in for `p`: no scaling, one device pixel per unit.
    static bool usable(const QPainter& p);

    // Starts a layer over `clip` (in the painter's units); its runs are clipped to it on drawing.
    void begin(const QRectF& clip);
    // A colour as the layer stores it (premultiplied).
    static QRgb pixel_of(const QColor& colour) { return qPremultiply(colour.rgba()); }
    // Writes a run at pixel column x from row `top` to row `bottom` (both included), in a colour
    // from pixel_of().
    void fill_column(int x, int top, int bottom, QRgb pixel) {
        if (!active_) return;
        if (top > bottom) std::swap(top, bottom);
        x -= area_.left();
        top = std::max(top - area_.top(), 0);
        bottom = std::min(bottom - area_.top(), area_.height() - 1);
        if (x < 0 || x >= area_.width() || top > bottom) return;
        dirty_left_ = std::min(dirty_left_, x);
        dirty_right_ = std::max(dirty_right_, x);
        dirty_top_ = std::min(dirty_top_, top);
        dirty_bottom_ = std::max(dirty_bottom_, bottom);
        auto& [written_top, written_bottom] = written_[static_cast<std::size_t>(x)];
        written_top = std::min(written_top, top);
        written_bottom = std::max(written_bottom, bottom);
        written_pixels_ += static_cast<std::size_t>(bottom - top + 1);
        QRgb* at = bits_ + top * stride_ + x;
        if (qAlpha(pixel) == 255) {
            for (int y = top; y <= bottom; ++y, at += stride_) *at = pixel;
        } else {
            blend_column(at, bottom - top + 1, pixel);
        }
    }
    // Draws what was written since the last flush onto `p` (inside the clip) and clears it.
    void flush(QPainter& p);
    // Flushes and stops taking runs until the next begin().
    void end(QPainter& p);

    bool active() const { return active_; }

private:
    // A see-through colour over `count` pixels of a column from `at`.
    void blend_column(QRgb* at, int count, QRgb pixel) const;

    QImage image_;
    QRgb* bits_ = nullptr;  // the image's pixels, rows `stride_` apart
    qsizetype stride_ = 0;
    QRect area_;      // the pixels the layer covers
    QRectF clip_;
    // The box written since the last flush (empty while right < left).
    int dirty_left_ = kNone;
    int dirty_right_ = -kNone;
    int dirty_top_ = kNone;
    int dirty_bottom_ = -kNone;
    static constexpr int kNone = 1 << 30;
    // Per pixel column of the layer, the rows written since the last flush (top > bottom: none),
    // and how many pixels that makes at most: a layer with a few short runs is cleared run by
    // run, one written all over is cleared whole.
    std::vector<std::pair<int, int>> written_;
    std::size_t written_pixels_ = 0;
    bool active_ = false;
};

}  // namespace orrery::chart
