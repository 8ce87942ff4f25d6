#include "orrery/chart/render/column_canvas.h"

#include <QPaintDevice>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cstdint>

namespace orrery::chart {

bool ColumnCanvas::usable(const QPainter& p) {
    return p.isActive() && p.transform().type() <= QTransform::TxTranslate &&
           (p.device() == nullptr || p.device()->devicePixelRatio() == 1.0);
}

void ColumnCanvas::begin(const QRectF& clip) {
    clip_ = clip;
    area_ = clip.toAlignedRect();
    dirty_left_ = dirty_top_ = kNone;
    dirty_right_ = dirty_bottom_ = -kNone;
    active_ = !area_.isEmpty();
    if (!active_) return;
    if (image_.width() < area_.width() || image_.height() < area_.height()) {
        image_ = QImage(std::max(image_.width(), area_.width()), std::max(image_.height(), area_.height()),
                        QImage::Format_ARGB32_Premultiplied);
        image_.fill(Qt::transparent);
    }
    bits_ = reinterpret_cast<QRgb*>(image_.bits());
    stride_ = image_.bytesPerLine() / 4;
    written_.assign(static_cast<std::size_t>(area_.width()), {kNone, -kNone});
    written_pixels_ = 0;
}

void ColumnCanvas::blend_column(QRgb* at, int count, QRgb pixel) const {
    // Premultiplied "source over": the colour lies over what the layer already holds.
    const auto keep = 255U - static_cast<std::uint32_t>(qAlpha(pixel));
    for (int i = 0; i < count; ++i, at += stride_) {
        const QRgb dst = *at;
        const auto mix = [&](int shift) {
            return (((pixel >> shift) & 0xFFU) + (((dst >> shift) & 0xFFU) * keep + 127) / 255) << shift;
        };
        *at = mix(24) | mix(16) | mix(8) | mix(0);
    }
}

void ColumnCanvas::flush(QPainter& p) {
    if (!active_ || dirty_right_ < dirty_left_) return;
    const QRect dirty(QPoint(dirty_left_, dirty_top_), QPoint(dirty_right_, dirty_bottom_));
    p.save();
    p.setClipRect(clip_, Qt::IntersectClip);
    p.drawImage(area_.topLeft() + dirty.topLeft(), image_, dirty);
    p.restore();
    const auto area = static_cast<std::size_t>(dirty.width()) * static_cast<std::size_t>(dirty.height());
    if (written_pixels_ * 4 < area) {
        const qsizetype stride = stride_;
        for (int x = dirty.left(); x <= dirty.right(); ++x) {
            auto& [top, bottom] = written_[static_cast<std::size_t>(x)];
            if (top > bottom) continue;
            QRgb* pixel = bits_ + top * stride + x;
            for (int y = top; y <= bottom; ++y, pixel += stride) *pixel = 0;
            top = kNone;
            bottom = -kNone;
        }
    } else {
        for (int y = dirty.top(); y <= dirty.bottom(); ++y) {
            QRgb* row = bits_ + y * stride_ + dirty.left();
            std::fill(row, row + dirty.width(), QRgb{0});
        }
        std::fill(written_.begin(), written_.end(), std::pair{kNone, -kNone});
    }
    written_pixels_ = 0;
    dirty_left_ = dirty_top_ = kNone;
    dirty_right_ = dirty_bottom_ = -kNone;
}

void ColumnCanvas::end(QPainter& p) {
    flush(p);
    active_ = false;
}

}  // namespace orrery::chart
