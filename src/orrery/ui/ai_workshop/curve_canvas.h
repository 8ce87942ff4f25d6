#pragma once
// The equity curve canvas of the AI workshop: the equity curves of several draft versions (and of
// buy-and-hold) painted over each other on one absolute scale. Every draft backtest starts from the
// same capital, so values are drawn as they are, without normalising. A dark framed panel, the
// curves, and a one-line legend below them; no axes, grid or labels.
#include <vector>

#include <QColor>
#include <QString>
#include <QWidget>

#include "orrery/support/json_fwd.h"

namespace orrery::ui::ai_workshop {

// One curve: legend label, colour, dash pattern, width in pixels and the equity values in time order.
struct CurveSeries {
    QString label;
    QColor colour;
    Qt::PenStyle style = Qt::SolidLine;
    double width = 1.0;
    std::vector<double> values;
};

// One style row of the verify bar's four series.
struct LineStyle {
    QString label;
    QColor colour;
    Qt::PenStyle style;
    double width;
};

// The verify bar's four rows in order: 本版, 基准, 原版, 买入持有.
const std::vector<LineStyle>& 线样式();

// The values of an "equity" list of a score record ([time text, value] pairs); anything that is
// not such a list gives none, and a point without a numeric value is skipped.
std::vector<double> equity_values(const Json& equity_points);

// A series of a style row and the "equity" list of a score record (null or missing: no points).
CurveSeries make_series(const LineStyle& style, const Json& score_record);

class CurveCanvas : public QWidget {
    Q_OBJECT
public:
    explicit CurveCanvas(QWidget* parent = nullptr);

    // Keeps, in order, the series that have at least one point, and repaints.
    void set_series(std::vector<CurveSeries> series);
    const std::vector<CurveSeries>& series() const { return series_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<CurveSeries> series_;
};

}  // namespace orrery::ui::ai_workshop
