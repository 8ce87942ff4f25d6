#pragma once
// Builders shared by the K-line chart widget tests: deterministic bar frames, a shown chart of a
// fixed size, and raw mouse and wheel events sent to the chart surface.
#include "orrery/chart/kline_widget.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/naive_time.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace orrery::chart::testing {

// n one-minute bars from 2026-07-01 09:00 of a deterministic walk around 5000 with every column
// the chart draws.
inline frame::BarFrame walk_frame(std::size_t n, double start = 5000.0, int64_t step_minutes = 1) {
    std::vector<support::NaiveTime> times;
    std::vector<double> open, high, low, close, volume, position;
    uint64_t seed = 0x2545F4914F6CDD1DULL;
    double price = start;
    const support::NaiveTime t0 = support::NaiveTime::from_fields(2026, 7, 1, 9, 0);
    for (std::size_t i = 0; i < n; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        const double move = static_cast<double>(seed % 21) - 10.0;
        const double o = price;
        const double c = price + move;
        times.push_back(t0.add_minutes(static_cast<int64_t>(i) * step_minutes));
        open.push_back(o);
        close.push_back(c);
        high.push_back(std::max(o, c) + static_cast<double>(seed % 5));
        low.push_back(std::min(o, c) - static_cast<double>((seed >> 8) % 5));
        volume.push_back(1000.0 + static_cast<double>(seed % 900));
        position.push_back(200000.0 + static_cast<double>(i));
        price = c;
    }
    frame::BarFrame f;
    f.set_times(std::move(times));
    f.set_numbers("open", std::move(open));
    f.set_numbers("high", std::move(high));
    f.set_numbers("low", std::move(low));
    f.set_numbers("close", std::move(close));
    f.set_numbers("volume", std::move(volume));
    f.set_numbers("position", std::move(position));
    return f;
}

// A chart shown at 1000 x 700 (the rows need a size for pixel arithmetic).
inline std::unique_ptr<KLineWidget> shown_chart() {
    auto w = std::make_unique<KLineWidget>();
    w->resize(1000, 700);
    w->show();
    QApplication::processEvents();
    return w;
}

inline void send_mouse(QWidget* target, QEvent::Type type, QPointF pos, Qt::MouseButton button,
                       Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QMouseEvent ev(type, pos, target->mapToGlobal(pos), button, buttons, mods);
    QApplication::sendEvent(target, &ev);
}

inline void click(QWidget* target, QPointF pos, Qt::MouseButton button = Qt::LeftButton) {
    send_mouse(target, QEvent::MouseButtonPress, pos, button, button);
    send_mouse(target, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

// A press at `from`, moves in `steps` to `to`, and a release there.
inline void drag(QWidget* target, QPointF from, QPointF to, Qt::MouseButton button = Qt::LeftButton,
                 Qt::KeyboardModifiers mods = Qt::NoModifier, int steps = 4) {
    send_mouse(target, QEvent::MouseButtonPress, from, button, button, mods);
    for (int i = 1; i <= steps; ++i) {
        const QPointF p = from + (to - from) * (static_cast<double>(i) / steps);
        send_mouse(target, QEvent::MouseMove, p, Qt::NoButton, button, mods);
    }
    send_mouse(target, QEvent::MouseButtonRelease, to, button, Qt::NoButton, mods);
}

inline void wheel(QWidget* target, QPointF pos, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWheelEvent ev(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &ev);
}

// The centre of a row's plot rectangle in surface pixels.
inline QPointF row_centre(const KLineWidget& w, std::string_view row) {
    const auto g = w.graphics->row_geometry(row);
    EXPECT_TRUE(g.has_value()) << row;
    if (!g) return {};
    return QPointF(g->plot.left + g->plot.width / 2.0, g->plot.top + g->plot.height / 2.0);
}

}  // namespace orrery::chart::testing
