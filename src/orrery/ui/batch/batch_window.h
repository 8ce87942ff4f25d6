#pragma once
// The window "批量回测": every chosen strategy on every chosen symbol and period over one date range,
// one task after another on a worker thread, each task's state and progress in the task table, and
// the finished tasks as checkable event P&L curves on one shared time axis with a white aggregate
// and a cost overlay.
//
// Tasks always run without slippage and fees; the cost buttons re-cost the stored trades with
// 套用成本 and never run a strategy again (behind a modal progress dialog when many curves must be
// recomputed). Hiding the window leaves a batch running; destroying it stops the batch, cancels a
// user strategy running in the host child and joins the run thread.
//
// The main window keeps one instance, connects import_to_sim_requested once, and opens it with
// open_plain() (the plain batch command) or open_group() (a strategy group's batch).
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QDate>
#include <QString>
#include <QWidget>

#include "orrery/batch/records.h"
#include "orrery/batch/save_import.h"
#include "orrery/support/json_fwd.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QSlider;
class QTabWidget;
class QTableView;
class QThread;
class QTimer;

namespace orrery::batch {
class BatchRun;
class ResultBook;
}  // namespace orrery::batch

namespace orrery::ui::result_viewer {
class CostInfoOverlay;
}

namespace orrery::ui::batch {

class MarginTierTable;
class StepCurvePlot;
class SymbolTree;
class TaskTableModel;

// A message box over the window: information or warning.
using TellFunction = std::function<void(QWidget* parent, const QString& title, const QString& text)>;

// What the window is given by whoever opens it; every field left empty takes the program's own.
struct BatchWindowContext {
    // The symbols offered (marketdata::list_symbols).
    std::function<std::vector<std::string>()> list_symbols;
    // The strategy tree state the strategy list is built from (load_tree_state).
    std::function<Json()> load_tree_state;
    // Latest price of a symbol for the margin tiers (batch::latest_close_30m); called off the
    // user-interface thread.
    std::function<std::optional<double>(const std::string& symbol)> latest_price;
    // Sets up the run control before its first batch (tests give the worker their own loader,
    // runner and parameter store); by default the program's services.
    std::function<void(orrery::batch::BatchRun& run)> configure_run;
    // Today's date for the date presets (QDate::currentDate).
    std::function<QDate()> today;
    TellFunction inform;
    TellFunction warn;
};

class BatchBacktestWindow : public QWidget {
    Q_OBJECT
public:
    explicit BatchBacktestWindow(BatchWindowContext context = {}, QWidget* parent = nullptr);
    ~BatchBacktestWindow() override;

    // Entry points of the main window: leave group mode (or enter it with the group's
    // (instance id, name) pairs), then show, raise and activate the window.
    void open_plain();
    void open_group(const QString& group_name, const std::vector<std::pair<std::string, std::string>>& strategies);
    void set_strategy_group(const QString& group_name,
                            const std::vector<std::pair<std::string, std::string>>& strategies);
    void clear_strategy_group();

    // "生成任务": the task matrix of the current choices shown in the task table; empty (after
    // the refusal box) when no symbol, period or strategy is chosen.
    std::vector<orrery::batch::BatchTask> build_tasks();
    // "开始批量回测" / "停止批量回测".
    void start_batch();
    void stop_batch();
    bool batch_running() const;

signals:
    // The checked rows handed to simulated trading, one payload per row.
    void import_to_sim_requested(const std::vector<orrery::batch::ImportPayload>& payloads);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class BatchWindowProbe;

    // construction
    void build_ui();
    QWidget* build_setup_panel();
    QWidget* build_progress_tab();
    QWidget* build_result_tab();
    void populate_symbols();
    void populate_strategies();

    // setup choices
    std::vector<std::pair<std::string, std::string>> checked_strategies() const;
    void set_all_strategies(bool checked);
    std::vector<std::string> selected_periods() const;
    void update_date_controls();
    orrery::batch::CostChoice selected_cost() const;
    void on_cost_changed();
    void apply_tier_selection();

    // tasks and run
    void set_tasks(const std::vector<orrery::batch::BatchTask>& tasks);
    void on_row_changed(int row);
    void on_result_added(int row);
    void on_batch_finished();
    orrery::batch::ResultBook& book();

    // results
    void add_result_check(int row);
    std::vector<int> checked_rows() const;
    void set_all_results_checked(bool checked);
    void clear_result_checks();
    void refresh_equity_plot(bool with_progress = false, const std::vector<int>* rows_override = nullptr,
                             bool light = false);
    void on_equity_range_changed();
    void fit_equity_y_to_visible();
    void toggle_aggregate();
    void set_curve_cap_notice(int drawn, int total);
    void position_floating();
    void update_cost_info();
    QString row_color(int row);

    // result filters
    void on_filter_slider_moved();
    void apply_slider_filter(bool final);
    void clear_result_filter();

    // save and hand-off
    void save_batch_results();
    void import_selected_to_sim();

    BatchWindowContext context_;

    // setup panel
    SymbolTree* symbol_tree_ = nullptr;
    std::map<QString, QPushButton*> tier_buttons_;
    MarginTierTable* tiers_ = nullptr;
    std::vector<std::pair<std::string, QCheckBox*>> period_checks_;
    QListWidget* strategy_list_ = nullptr;
    QLabel* group_batch_label_ = nullptr;
    QComboBox* range_combo_ = nullptr;
    QDateEdit* start_date_ = nullptr;
    QDateEdit* end_date_ = nullptr;
    QButtonGroup* slippage_group_ = nullptr;
    QButtonGroup* commission_group_ = nullptr;
    std::vector<std::pair<std::string, std::string>> group_strategies_;
    QString group_name_;

    // tabs and bottom bar
    QTabWidget* tabs_ = nullptr;
    TaskTableModel* task_model_ = nullptr;
    QTableView* task_table_ = nullptr;
    QLabel* task_summary_ = nullptr;
    QProgressBar* batch_progress_ = nullptr;
    QPushButton* build_tasks_btn_ = nullptr;
    QPushButton* start_btn_ = nullptr;
    QPushButton* stop_btn_ = nullptr;
    QPushButton* save_results_btn_ = nullptr;
    QPushButton* import_sim_btn_ = nullptr;

    // result tab
    QListWidget* result_list_ = nullptr;
    QLabel* filter_count_label_ = nullptr;
    QSlider* score_topn_slider_ = nullptr;
    QLabel* score_topn_label_ = nullptr;
    QSlider* min_trades_slider_ = nullptr;
    QLabel* min_trades_label_ = nullptr;
    QTimer* filter_debounce_ = nullptr;
    QTimer* result_redraw_debounce_ = nullptr;
    bool filter_slider_guard_ = false;
    StepCurvePlot* equity_plot_ = nullptr;
    result_viewer::CostInfoOverlay* cost_info_label_ = nullptr;
    QPushButton* toggle_aggregate_btn_ = nullptr;
    QLabel* curve_cap_notice_ = nullptr;

    // state
    orrery::batch::BatchRun* run_ = nullptr;
    std::vector<orrery::batch::BatchTask> current_tasks_;
    std::vector<QListWidgetItem*> result_items_;
    // The drawn arrays of each row on the current shared axis, and the axis positions 0 .. n-1;
    // dropped whenever the axis may change (a new result, a cost change, recomputed curves).
    std::map<int, std::pair<std::shared_ptr<const std::vector<double>>, std::shared_ptr<const std::vector<double>>>>
        row_xy_cache_;
    std::shared_ptr<const std::vector<double>> axis_positions_;
    bool updating_equity_range_ = false;
    bool show_aggregate_ = true;
    void drop_drawn_arrays();
};

}  // namespace orrery::ui::batch
