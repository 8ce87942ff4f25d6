#pragma once
// The detailed backtest report in a non-modal dark dialog: the whole document in a read-only
// rich-text browser and one "关闭" button. Each opening builds a new document from the run.
#include <memory>
#include <optional>
#include <string>

#include "orrery/ui/kit/styled_dialog.h"

class QTextBrowser;

namespace orrery::frame {
class BarFrame;
}  // namespace orrery::frame
namespace orrery::backtest {
struct BacktestResult;
}  // namespace orrery::backtest

namespace orrery::ui::report {

class DetailedReportDialog : public StyledDialog {
    Q_OBJECT
public:
    DetailedReportDialog(const std::string& symbol, const std::string& period,
                         std::shared_ptr<const frame::BarFrame> df, std::shared_ptr<const backtest::BacktestResult> result,
                         std::optional<double> years = std::nullopt, QWidget* parent = nullptr);

    QTextBrowser* browser() const { return browser_; }
    // The document shown (the report, or the failure note when it could not be built).
    QString html() const { return html_; }

private:
    QTextBrowser* browser_ = nullptr;
    QString html_;
};

}  // namespace orrery::ui::report
