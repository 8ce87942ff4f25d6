#pragma once
// The large comparison of a strategy's scored draft versions: one check box per scored version
// (the last two start checked; at most the four latest checked ones are drawn) and one for
// buy-and-hold, over a large curve canvas. It only reads the ledger, once, when it is built.
#include <utility>
#include <vector>

#include <QDialog>
#include <QString>

#include "orrery/ai/assistant/draft_ledger.h"

class QCheckBox;
class QHBoxLayout;

namespace orrery::ui::ai_workshop {

class CurveCanvas;

class BigCompareDialog : public QDialog {
    Q_OBJECT
public:
    // `持有`: the buy-and-hold record of the latest draft backtest (null or empty: none).
    BigCompareDialog(const QString& strategy_id, const QString& strategy_name, const Json& 持有,
                     QWidget* parent = nullptr);

    // Rebuilds the curves from the check states.
    void redraw();

    const std::vector<std::pair<QCheckBox*, ai::assistant::草稿版本>>& checks() const { return checks_; }

    QHBoxLayout* checks_row = nullptr;
    CurveCanvas* canvas = nullptr;
    QCheckBox* hold_check = nullptr;

private:
    Json 持有_;
    std::vector<std::pair<QCheckBox*, ai::assistant::草稿版本>> checks_;
};

}  // namespace orrery::ui::ai_workshop
