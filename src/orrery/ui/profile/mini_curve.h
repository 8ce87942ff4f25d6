#pragma once
// The profile tab's small equity curve: one red line through the points by position, the view
// fitted to the whole curve, no axes and no mouse interaction.
#include <memory>
#include <vector>

#include <QWidget>

namespace orrery::ui::profile {

class MiniCurve : public QWidget {
    Q_OBJECT
public:
    explicit MiniCurve(QWidget* parent = nullptr);
    void set_data(std::shared_ptr<const std::vector<double>> values);
    std::size_t point_count() const { return values_ ? values_->size() : 0; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<const std::vector<double>> values_;
};

}  // namespace orrery::ui::profile
