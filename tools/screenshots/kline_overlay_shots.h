#pragma once
#include <QDir>

class QWidget;

// The K-line chart with its overlays on demo 15-minute bars: a built-in strategy's channel lines,
// moving averages, MACD, batch trade marks with win/loss lines, a contract-switch line with the
// sticky contract label and a hover tip (kline_trades_hover.png); and the three drawing tools with
// a segment being drawn (kline_drawings.png). Needs the installation root pointed at a temporary
// folder first (the drawings file lands in its runtime folder).
bool shoot_kline_overlays(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&));
