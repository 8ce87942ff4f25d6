#pragma once
// The global slippage dialog and the look of the slippage capsule.
//
// The dialog offers one checkable button per allowed tick count (0, 1, 2), explains the current
// choice, and stores it only on confirmation, through the backtest core's writer, which tells every
// subscriber (the main window's capsule, the research centre) before the dialog closes. A failed
// write keeps the dialog open with a warning; cancelling stores nothing.
//
// Zero ticks is the optimistic, exceptional setting: the capsule and the selected 0-tick button
// show it in warning orange.
#include <map>
#include <optional>

#include <QString>

#include "orrery/ui/kit/styled_dialog.h"

class QLabel;
class QPushButton;

namespace orrery::ui::studio {

inline constexpr char 警告橙[] = "#e0862c";
inline constexpr char 正常蓝[] = "#125d96";

// "滑点 N 跳".
QString 胶囊文字(int 跳数);
// The capsule's push-button style sheet: orange and bold for 0 ticks, quiet for any other count.
QString 胶囊样式(int 跳数);

class SlippageDialog : public StyledDialog {
    Q_OBJECT
public:
    explicit SlippageDialog(QWidget* parent = nullptr);

    // The tick count chosen in the dialog; starts as the stored value.
    int chosen() const { return chosen_; }
    QPushButton* tick_button(int ticks) const;
    QLabel* explanation_label() const { return explanation_; }

    // Makes `ticks` the current choice (the tick buttons' click). Stores nothing.
    void choose(int ticks);
    // Stores the choice and accepts; on a file-system failure shows a warning and stays open.
    void confirm();

private:
    void refresh_style();

    int chosen_ = 0;
    std::map<int, QPushButton*> buttons_;
    QLabel* explanation_ = nullptr;
};

// Runs a new slippage dialog modally: the stored tick count when the user confirmed, else nothing.
std::optional<int> open_slippage_dialog(QWidget* parent = nullptr);

}  // namespace orrery::ui::studio
