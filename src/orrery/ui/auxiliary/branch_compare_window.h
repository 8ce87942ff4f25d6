#pragma once
// The branch compare window: a strategy and all its lineage descendants backtested on the main
// chart's bars, one compact row each (five metrics and a status), with progress, a final tally and
// the best row highlighted; a double-click asks the owner to load that strategy.
//
// The window owns its worker threads. Stopping a run (a new comparison, closing the window)
// cancels a user strategy's child at once and waits for the thread; a thread that is still busy
// with a built-in row after the bounded wait is kept and waited for when the window goes, so no
// thread outlives it. Reports carry their comparison's number, and those of an earlier one are
// dropped.
#include <map>
#include <memory>
#include <vector>

#include <QColor>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include "orrery/auxiliary/branch_compare.h"
#include "orrery/support/json_fwd.h"

class QLabel;
class QTableWidget;
class QTableWidgetItem;
class QThread;

namespace orrery::frame {
class BarFrame;
}

namespace orrery::ui {

inline const QStringList& BRANCH_COLUMN_TITLES() {
    static const QStringList titles = {QStringLiteral("策略"), QStringLiteral("收益率"), QStringLiteral("最大回撤"),
                                       QStringLiteral("胜率"), QStringLiteral("盈亏比"), QStringLiteral("交易次数"),
                                       QStringLiteral("状态")};
    return titles;
}
inline constexpr int BRANCH_METRIC_COLS[] = {1, 2, 3, 4, 5};
inline constexpr int BRANCH_STATUS_COL = 6;
inline constexpr int BRANCH_ROW_HEIGHT = 26;
inline const QColor BEST_ROW_COLOR{0x1b, 0x4a, 0x68};

class BranchCompareWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit BranchCompareWindow(QWidget* parent = nullptr, auxiliary::BranchRunner runner = auxiliary::default_branch_runner());
    ~BranchCompareWindow() override;

    // Stops any run, lists the lineage rows of `root_instance_id`, fills the table and starts a new
    // run on the bars. Given by reference, the bars are copied once for the whole comparison (a
    // million-bar frame costs a noticeable pause); given shared, the frame is only read, never
    // copied. Every built-in row reads the same frame.
    void compare_branch(const Json& state, const QString& root_instance_id, const QString& symbol,
                        const QString& symbol_name, const QString& period, const QString& years_text,
                        const frame::BarFrame& df);
    void compare_branch(const Json& state, const QString& root_instance_id, const QString& symbol,
                        const QString& symbol_name, const QString& period, const QString& years_text,
                        std::shared_ptr<const frame::BarFrame> df);

    // Whether a run is going on, and how many worker threads (current or stopped) are still alive.
    bool running() const { return run_ != 0; }
    int live_threads() const;

    const std::vector<auxiliary::BranchRow>& rows() const { return rows_; }
    const std::map<int, auxiliary::BranchSummary>& summaries() const { return summaries_; }
    const std::map<int, QString>& failures() const { return failures_; }

    QLabel* context_label = nullptr;
    QLabel* progress_label = nullptr;
    QTableWidget* table = nullptr;

signals:
    void load_strategy_requested(const QString& instance_id);
    // After the tally of a comparison is shown (tests and screenshots wait for it).
    void comparison_finished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_ui();
    void fill_table(const std::vector<auxiliary::BranchRow>& rows);
    void start_worker(const std::vector<auxiliary::BranchRow>& rows, std::shared_ptr<const frame::BarFrame> df);
    void stop_worker();
    void on_row_started(int run, int row);
    void on_row_finished(int run, int row, const auxiliary::BranchSummary& summary);
    void on_row_failed(int run, int row, const QString& message);
    void on_all_finished(int run);
    void on_thread_finished(int run);
    void update_progress();
    void highlight_best_row();
    void on_item_double_clicked(QTableWidgetItem* item);
    QTableWidgetItem* cell(int row, int column) const;

    auxiliary::BranchRunner runner_;
    std::vector<auxiliary::BranchRow> rows_;
    std::map<int, auxiliary::BranchSummary> summaries_;
    std::map<int, QString> failures_;
    // The current run's stop request (the worker itself is deleted on its thread when it ends).
    std::shared_ptr<std::atomic<bool>> stop_flag_;
    QThread* worker_thread_ = nullptr;
    int run_ = 0;       // number of the current comparison; 0 when idle
    int last_run_ = 0;  // the last number given out
    std::vector<QPointer<QThread>> retiring_;
};

// The owner's one branch compare window (created on first use as its child) running a comparison
// on the chart's shared, read-only frame (no copy is made); with no bars it refuses with the
// message "主图K线尚未加载完成，请稍后再试。" and returns null.
BranchCompareWindow* open_branch_compare(QWidget* owner, const Json& state, const QString& root_instance_id,
                                         const QString& symbol, const QString& symbol_name, const QString& period,
                                         const QString& years_text, std::shared_ptr<const frame::BarFrame> df);

}  // namespace orrery::ui
