#include "kline_overlay_shots.h"

#include "demo_data/demo_data.h"
#include "orrery/chart/kline_widget.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QToolButton>

#include <limits>

namespace {

using namespace orrery;

void settle() {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
}

// A trade every 37 bars, held 14 bars, long and short in turn; the last one still open.
std::vector<backtest::Trade> demo_trades(const frame::BarFrame& bars) {
    std::vector<backtest::Trade> out;
    const auto& t = bars.times();
    const auto& close = bars.numbers("close");
    const std::size_t n = bars.rows();
    for (std::size_t i = 20; i + 14 < n; i += 37) {
        backtest::Trade x;
        const bool long_side = (i / 37) % 2 == 0;
        x.direction = long_side ? "多" : "空";
        x.entry_time = t[i];
        x.entry_price = close[i];
        x.exit_time = t[i + 14];
        x.exit_price = close[i + 14];
        x.pnl = (long_side ? 1.0 : -1.0) * (x.exit_price - x.entry_price) * 5.0;
        out.push_back(x);
    }
    backtest::Trade open;
    open.direction = "多";
    open.entry_time = t[n - 8];
    open.entry_price = close[n - 8];
    open.exit_price = std::numeric_limits<double>::quiet_NaN();
    out.push_back(open);
    return out;
}

std::vector<marketdata::MainChainSegment> demo_segments(const frame::BarFrame& bars) {
    const auto& t = bars.times();
    const std::string switch_time = t[bars.rows() - 70].to_string();
    return {marketdata::MainChainSegment("L9999", "L2609", t[0].to_string(), switch_time, "bars", "聚乙烯2609"),
            marketdata::MainChainSegment("L9999", "L2701", switch_time, "", "bars", "聚乙烯2701")};
}

void zoom_to_last(chart::KLineWidget& chart, std::size_t n, double bars_in_view) {
    const double left = static_cast<double>(n) - bars_in_view;
    chart.graphics->set_x_range(chart::engine::XRange{left, static_cast<double>(n) + 4.5});
    for (const auto& ax : chart.crosshair_axes()) chart.set_axis_window(ax, left + 0.5, static_cast<double>(n - 1), true);
    chart.last_overlay_signature.reset();
    chart.refresh_visible_overlays();
    chart.last_main_chain_overlay_signature.reset();
    chart.refresh_main_chain_overlays();
    settle();
}

}  // namespace

bool shoot_kline_overlays(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&)) {
    const demo::SeriesSpec* spec = demo::find_series("L9999");
    if (spec == nullptr) return false;
    const auto days = demo::trading_days_ending(support::NaiveTime::from_fields(2026, 12, 11), 60);
    const frame::BarFrame bars = demo::aggregate_15m(demo::generate_minute_bars(*spec, days));
    const std::size_t n = bars.rows();

    QTemporaryDir drawings_dir;
    chart::KLineWidget chart;
    chart.set_drawings_file(drawings_dir.filePath(QStringLiteral("chart-drawings.json")).toStdString());
    chart.set_instrument_header(QStringLiteral("L9999 聚乙烯主连 · 15分钟"));
    chart.set_model_header(QStringLiteral("模型: 海龟突破 #1  通道 20 / 10"), QStringLiteral("信/信"));
    chart.resize(1200, 720);
    chart.show();
    settle();
    chart.set_drawing_context(QStringLiteral("L9999"), QStringLiteral("15"));
    chart.plot(bars, demo_trades(bars), QStringLiteral("turtle_breakout@1"), demo_segments(bars));
    settle();
    zoom_to_last(chart, n, 140.5);

    // The hover tip of a closed trade's exit.
    const auto vp = chart.graphics->viewport(chart.ax_price);
    if (!vp) return false;
    for (const auto& target : chart.visible_trade_targets) {
        if (target.target.at.x > static_cast<double>(n) - 80 && !target.line) {
            chart.pending_mouse_scene_pos = QPointF(vp->x_to_px(target.target.at.x), vp->y_to_px(target.target.at.y));
            chart.process_pending_price_mouse_move();
            break;
        }
    }
    const bool trades_ok = save(chart, folder, QStringLiteral("kline_trades_hover.png"));

    // The drawing tools: one line of each kind, then a segment half drawn (its anchor and rubber band).
    chart.set_trade_marks_visible(false);
    zoom_to_last(chart, n, 120.5);
    const auto vp2 = chart.graphics->viewport(chart.ax_price);
    if (!vp2) return false;
    const double y_mid = (vp2->y.y0 + vp2->y.y1) / 2.0;
    const double y_span = vp2->y.y1 - vp2->y.y0;
    auto at = [&](double x, double y) { return QPointF(vp2->x_to_px(x), vp2->y_to_px(y)); };
    auto click = [&](const QString& mode, double x, double y) {
        chart.drawing_manager->start_mode(mode);
        chart.drawing_manager->on_clicked(chart::SceneClick{at(x, y), Qt::LeftButton, false});
    };
    const double right = static_cast<double>(n) - 1.0;
    click(QStringLiteral("hline"), right - 60, y_mid + y_span * 0.2);
    click(QStringLiteral("vline"), right - 90, y_mid);
    chart.drawing_manager->start_mode(QStringLiteral("segment"));
    chart.drawing_manager->on_clicked(chart::SceneClick{at(right - 110, y_mid - y_span * 0.25), Qt::LeftButton, false});
    chart.drawing_manager->on_clicked(chart::SceneClick{at(right - 40, y_mid + y_span * 0.05), Qt::LeftButton, false});
    chart.drawing_manager->set_item_color(chart.drawing_manager->items()[1], "#00eaff");
    chart.drawing_manager->set_item_width(chart.drawing_manager->items()[2], 2);
    chart.draw_button(QStringLiteral("segment"))->click();
    chart.drawing_manager->on_clicked(chart::SceneClick{at(right - 30, y_mid - y_span * 0.3), Qt::LeftButton, false});
    chart.drawing_manager->on_mouse_moved(at(right - 8, y_mid - y_span * 0.1));
    const bool drawings_ok = save(chart, folder, QStringLiteral("kline_drawings.png"));
    return trades_ok && drawings_ok;
}
