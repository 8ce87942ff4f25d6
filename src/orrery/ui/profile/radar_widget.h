#pragma once
// The six-axis radar ("能量六边形") of the profile tab: grid rings, spokes, the score shape with its
// dots, and each axis's name and score. Scores run from 0 (centre) to 100 (outer ring).
#include <string>
#include <utility>
#include <vector>

#include <QPointF>
#include <QWidget>

namespace orrery::ui::profile {

class RadarWidget : public QWidget {
    Q_OBJECT
public:
    using Scores = std::vector<std::pair<std::string, double>>;

    explicit RadarWidget(QWidget* parent = nullptr);
    void set_values(const Scores& values);
    const Scores& values() const { return values_; }

    // The six scores in axis order: a missing axis reads 0, each limited to [0, 100] (NaN reads 0).
    std::vector<double> axis_scores() const;
    // Centre and outer radius for a widget of w × h; radius <= 10 means nothing is drawn.
    static QPointF centre(int w, int h);
    static double outer_radius(int w, int h);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paint();
    Scores values_;
};

}  // namespace orrery::ui::profile
