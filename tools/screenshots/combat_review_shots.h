#pragma once
#include <QDir>

// The combat review window over a trading database written by the stand-in trading daemon: the
// overview with a selected segment's detail and chart (combat_review_detail.png), and the overlay
// of three checked segments (combat_review_overlay.png). Needs the installation root pointed at a
// temporary folder first.
bool shoot_combat_review(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&));
