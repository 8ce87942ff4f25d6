#pragma once
// The overlay panel's painted chart of the checked segments' real curves in percent.
#include <vector>

#include <QWidget>

#include "orrery/ui/combat_review/overlay_chart_model.h"

namespace orrery::ui::combat_review {

class OverlayChart : public QWidget {
    Q_OBJECT
public:
    explicit OverlayChart(QWidget* parent = nullptr);

    // Replaces the series and asks for a repaint.
    void set_series(std::vector<OverlaySeries> series);
    const OverlayChartModel& model() const { return model_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OverlayChartModel model_;
};

}  // namespace orrery::ui::combat_review
