#pragma once
// A translucent cost summary laid over a curve plot: summary lines in a head that is always shown,
// and the per-symbol lines (those holding "一手手续费") in a narrow list under it that never grows
// past LIST_MAX_HEIGHT pixels and scrolls vertically beyond that. The host places, shows and hides it.
#include <QFrame>
#include <QString>

class QLabel;
class QScrollArea;

namespace orrery::ui::result_viewer {

class CostInfoOverlay : public QFrame {
    Q_OBJECT
public:
    static constexpr int LIST_MAX_HEIGHT = 100;

    explicit CostInfoOverlay(QWidget* parent = nullptr);

    // Replaces the whole content and resizes the panel to fit it.
    void set_content(const QString& text);
    void setText(const QString& text) { set_content(text); }

    QString head_text() const;
    QString body_text() const;
    bool list_shown() const;
    QScrollArea* list_area() const { return scroll_; }

private:
    QLabel* head_label_ = nullptr;
    QLabel* body_label_ = nullptr;
    QScrollArea* scroll_ = nullptr;
};

}  // namespace orrery::ui::result_viewer
