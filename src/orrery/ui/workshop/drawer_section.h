#pragma once
// A drawer of the workshop panel: a header button (fold arrow, title, selected count) with an
// optional widget of the owner's at its right end, over a content area. A collapsible drawer opens
// and closes on a click of its header; one that is not collapsible never folds and shows a blank
// where the arrow would be, so the titles stay aligned.
#include <QString>
#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace orrery::ui::workshop {

class DrawerSection : public QWidget {
    Q_OBJECT
public:
    explicit DrawerSection(const QString& title, QWidget* extra = nullptr, bool collapsible = true);

    // Shows a new selected count in the header (no count part for 0).
    void set_count(int count);
    // Opens or closes a collapsible drawer; does nothing on one that is not collapsible.
    void set_expanded(bool expanded);
    bool expanded() const;
    int count() const { return count_; }

    const QString title;
    const bool collapsible;
    QToolButton* header = nullptr;
    QWidget* content = nullptr;
    QVBoxLayout* content_layout = nullptr;
    // The drawer's category ("entry", "filter", "exit"), empty for the direction drawer.
    QString cat;

private:
    void toggle();
    void update_header(int count);

    int count_ = 0;
};

}  // namespace orrery::ui::workshop
