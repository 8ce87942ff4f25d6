#pragma once
// One stored combo in the library window's list: the name with a system-template chip and up to
// four tags; the combo in words; the last backtest with the buttons "载入" and "▶ 运行". The card
// is rebuilt on every refresh of the list, never updated in place.
#include <functional>
#include <memory>

#include <QWidget>

#include "orrery/support/json_fwd.h"

class QLabel;
class QPushButton;

namespace orrery::ui::workshop {

class ComboCard : public QWidget {
    Q_OBJECT
public:
    // The buttons hand a copy of the item to `on_load` and `on_run`.
    ComboCard(const Json& item, std::function<void(const Json&)> on_load, std::function<void(const Json&)> on_run);
    ~ComboCard() override;

    const Json& item() const { return *item_; }

    QLabel* name_label = nullptr;
    QLabel* summary_label = nullptr;
    QLabel* run_label = nullptr;
    QPushButton* load_button = nullptr;
    QPushButton* run_button = nullptr;

private:
    std::unique_ptr<Json> item_;
};

// The card and list rules the library window appends to its style sheet.
extern const char CARD_QSS[];

}  // namespace orrery::ui::workshop
