#pragma once
// The detail panel's painted chart: the real curve (solid, light blue) against the theoretical curve
// of the same bars (dashed, orange), with a value axis that always holds zero, five labelled grid
// lines, a dashed zero line and date labels under the real bars.
#include <QWidget>

#include "orrery/ui/combat_review/compare_chart_model.h"

namespace orrery::ui::combat_review {

class CompareChart : public QWidget {
    Q_OBJECT
public:
    explicit CompareChart(QWidget* parent = nullptr);

    // Replaces both curves (null counts as empty) and asks for a repaint.
    void set_data(CompareChartModel::CurvePtr real, CompareChartModel::CurvePtr theory);
    const CompareChartModel& model() const { return model_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CompareChartModel model_;
};

}  // namespace orrery::ui::combat_review
