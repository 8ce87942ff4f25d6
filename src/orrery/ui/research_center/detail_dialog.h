#pragma once
// The cell detail dialog: everything known about one cell of the matrix in four cards side by side
// (performance with the equity curve, verification, strategy note, case history). The figures show
// at once; one background re-run of the cell on its own book's data (segment and data window) grows
// the curve, the verification sheet and the case history, and the sheet is handed on through
// verdict_ready for the window to stamp. The dialog never writes to the ledger. Non-modal; several
// may be open at once.
#include <filesystem>
#include <optional>
#include <string>

#include <QPointer>

#include "orrery/research/cell.h"
#include "orrery/research/verify_sheet.h"
#include "orrery/ui/kit/styled_dialog.h"
#include "orrery/ui/research_center/center_context.h"
#include "orrery/ui/research_center/workers.h"

class QLabel;
class QTextBrowser;
class QThread;

namespace orrery::ui::report {
class EquityPlot;
}

namespace orrery::ui::research_center {

using VerifySheet = research::验收单;

// One cell to show: its ledger record in the book it was opened on (none: never tried there).
struct DetailRequest {
    std::optional<research::格子> cell;
    std::string strategy_id;
    std::string strategy_name;
    std::string symbol;
    std::string period;
    std::string note;                  // the strategy's plain-language introduction
    std::optional<double> score;       // the matrix score; none: not verified
    std::filesystem::path ledger_path; // the re-run reads its own instance of this ledger
    CellRerun rerun;                   // empty: research::复跑一格 through the market-data front door
};

class DetailDialog : public StyledDialog {
    Q_OBJECT
public:
    explicit DetailDialog(DetailRequest request, QWidget* parent = nullptr);
    ~DetailDialog() override;

    // Re-points the dialog at a cell: ends a re-run in flight, fills the cards, starts a re-run for a
    // run cell.
    void show_cell(DetailRequest request);

    const std::optional<research::格子>& cell() const { return request_.cell; }
    bool rerun_running() const { return worker_ != nullptr; }
    QLabel* perf_label() const { return perf_; }
    QLabel* curve_caption() const { return curve_caption_; }
    report::EquityPlot* curve_plot() const { return curve_plot_; }
    QTextBrowser* verify_view() const { return verify_; }
    QTextBrowser* note_view() const { return note_; }
    QTextBrowser* record_view() const { return record_; }

    void reject() override;
    // Closing by "关闭" lets a re-run in flight finish and hand its verdict on; the dialog deletes
    // itself once it is finished and idle.
    void done(int result) override;

signals:
    void verdict_ready(const orrery::ui::research_center::VerifySheet& sheet);  // 验收好了

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_record(const orrery::ui::research_center::RerunOutcome& outcome);
    void on_error(const QString& message);

private:
    void start_rerun();
    void set_curve(const std::optional<CurveRecord>& curve);
    void teardown();

    DetailRequest request_;
    bool finished_ = false;
    QThread* thread_ = nullptr;
    DiagnoseWorker* worker_ = nullptr;
    QLabel* perf_ = nullptr;
    QLabel* curve_caption_ = nullptr;
    report::EquityPlot* curve_plot_ = nullptr;
    QTextBrowser* verify_ = nullptr;
    QTextBrowser* note_ = nullptr;
    QTextBrowser* record_ = nullptr;
};

}  // namespace orrery::ui::research_center

Q_DECLARE_METATYPE(orrery::ui::research_center::VerifySheet)
