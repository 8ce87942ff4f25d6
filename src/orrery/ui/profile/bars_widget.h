#pragma once
// Self-painted return bars: profit bars red above a zero line, loss bars green below it, heights
// relative to the largest magnitude, labels under (or over) up to 12 bars.
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

namespace orrery::ui::profile {

class BarsWidget : public QWidget {
    Q_OBJECT
public:
    using Bars = std::vector<std::pair<std::string, double>>;

    explicit BarsWidget(QWidget* parent = nullptr);
    void set_bars(const Bars& bars, bool show_labels);
    const Bars& bars() const { return bars_; }
    bool show_labels() const { return show_labels_; }

    // One bar's rectangle in a widget of `w` × `h` pixels (for painting and tests).
    struct BarRect {
        int left, top, width, height;
        bool profit;
        friend bool operator==(const BarRect&, const BarRect&) = default;
    };
    static std::vector<BarRect> bar_rects(const Bars& bars, int w, int h);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paint();
    Bars bars_;
    bool show_labels_ = true;
};

}  // namespace orrery::ui::profile
