#pragma once
// The window "回测结果观看中心" over the saved runs of the backtest results database: a toolbar, a
// left panel of filters (time range, search, sort buttons, period checks, strategy and symbol check
// trees), the runs table, the single-curve plot of the selected run and the compare plot of the
// checked runs with a common cost basis, margin-pad scaling, a white aggregate and a cost overlay.
//
// Every filter change runs one filter pass (filter, sort, refill, save the view state) and 1200 ms
// later one generation of window-figures jobs on a thread of its own; results of an older generation
// are dropped. No metrics thread outlives the window: closing it cancels and waits for them, and so
// does its destruction. Deleting runs runs off the window's thread behind the progress dialog.
//
// Closing the window only hides it; the main window keeps one instance (open_backtest_result_viewer).
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "orrery/backtest/database.h"
#include "orrery/research/result_view_state.h"
#include "orrery/research/result_window.h"
#include "orrery/ui/result_viewer/window_metrics_worker.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QThread;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace orrery::ui::result_viewer {

class CostInfoOverlay;
class CurvePlot;

// A modal question (true: yes) and an information or warning box, over `parent`.
using AskFunction = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;
using TellFunction = std::function<void(QWidget* parent, const QString& title, const QString& text)>;

// What the viewer is given by whoever opens it; every field left empty takes the program's own.
struct ResultViewerContext {
    // The view-state file; empty: "backtest-result-viewer-state.json" in the runtime folder.
    std::filesystem::path state_path;
    AskFunction ask;
    TellFunction tell;   // information boxes
    TellFunction warn;   // warning boxes
    int metric_start_delay_ms = 1200;
    int metric_pause_ms = 4;
    JobFunction compute_job;  // empty: the results database
};

// One checked run handed to simulated trading.
struct SimHandoff {
    std::string strategy_id;
    std::string strategy_name;
    std::string symbol;
    std::string period;
    std::shared_ptr<const backtest::BacktestResult> result;
};

class BacktestResultViewer : public QWidget {
    Q_OBJECT
public:
    explicit BacktestResultViewer(ResultViewerContext context = {}, QWidget* parent = nullptr);
    ~BacktestResultViewer() override;

    // Checks only that strategy's leaf (every strategy when it has no run), runs the filter pass and
    // tells whether the viewer's runs hold that strategy. An empty id changes nothing.
    bool focus_strategy(const std::string& strategy_id);

    // Metrics threads not yet wound down.
    std::size_t live_metric_threads() const { return metric_threads_.size(); }

public slots:
    void refresh_database();
    void apply_filters();

signals:
    void import_to_sim_requested(const std::vector<orrery::ui::result_viewer::SimHandoff>& payloads);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class ResultViewerProbe;  // the tests' look inside

    // ---- construction, view state, progress ----
    void build_ui();
    QWidget* build_toolbar();
    QWidget* build_left_panel();
    QWidget* build_runs_table();
    QWidget* build_single_equity_panel();
    QWidget* build_equity_compare_panel();
    void apply_theme();
    void populate_range_combo();
    void save_state();
    void begin_progress(const QString& title, int maximum);
    void set_progress(int value, const QString& label);
    void end_progress();
    void ask_or_tell(bool warning, const QString& title, const QString& text);
    bool ask(const QString& title, const QString& text);

    // ---- filters ----
    void populate_filter_trees();
    void restore_filter_state();
    void set_tree_checked(QTreeWidget* tree, const std::function<bool(const std::string&)>& checked);
    void on_filter_item_changed(QTreeWidget* tree, QTreeWidgetItem* item, int column);
    static research::TextSet checked_values(const QTreeWidget* tree);
    static research::TextSet leaf_values(const QTreeWidget* tree);
    void set_sort_key(const std::string& key);
    void sync_sort_buttons();
    void on_time_range_changed();
    std::string range_value() const;

    // ---- table ----
    void apply_filters_body();
    void fill_table(bool refresh_equity);
    void set_row_metric_values(int row, const std::string& run_id, const research::WindowMetrics* metrics);
    void set_row_metric_values(int row, const QString& run_id, const research::WindowMetrics* metrics);
    void update_runs_header();
    std::set<std::string> checked_run_ids() const;
    std::vector<std::string> checked_run_ids_in_table_order() const;
    std::string run_id_for_row(int row) const;
    const research::WindowMetrics* known_window_metrics(const backtest::RunRow& run) const;
    const research::WindowMetrics* known_window_metrics(const std::string& run_id) const;
    // The sort's figures of a run: its window figures when known, else those saved with it.
    research::WindowLookup sort_lookup() const;
    void summary(const QString& tail = {});
    void on_table_item_changed(QTableWidgetItem* item);
    void on_table_selection_changed();
    void refresh_curves_after_check();
    void set_all_table_checks(bool checked);
    void set_selected_rows_checked(bool checked);
    void show_table_context_menu(const QPoint& pos);
    void delete_runs(const std::vector<std::string>& ids);
    void delete_entire_database();
    bool run_deletion(const std::vector<std::string>& ids, bool whole_database);
    void import_checked_to_sim();
    void refresh_metric_rows_chunk(int start, int chunk_size = 35);

    // ---- metrics worker ----
    void start_metric_worker(int generation);
    void stop_metric_worker();
    void wait_metric_threads();
    void cleanup_metric_worker(QThread* thread, WindowMetricsWorker* worker);
    void on_window_metric_ready(int generation, const QString& run_id, const QVariant& metrics);
    void on_window_metric_progress(int generation, int done, int total);
    void on_window_metric_finished(int generation, bool cancelled);

    // ---- curves ----
    std::optional<std::pair<support::NaiveTime, support::NaiveTime>> time_window_for_run_ids(
        const std::vector<std::string>& run_ids);
    const backtest::RunPnlCurve& load_window_curve(const std::string& run_id,
                                                   const std::optional<std::pair<support::NaiveTime, support::NaiveTime>>& window);
    void load_window_curves(const std::vector<std::string>& run_ids,
                            const std::optional<std::pair<support::NaiveTime, support::NaiveTime>>& window, int progress_base);
    void load_run_detail(const std::string& run_id);
    void plot_single_equity(const backtest::RunRow& run, const backtest::PnlCurve& curve);
    void clear_detail_view();
    void clamp_plot(CurvePlot* plot, std::size_t point_count, bool& guard);
    void fit_plot_y(CurvePlot* plot);
    void refresh_equity_plot();
    void refresh_equity_plot_impl();
    std::pair<int64_t, double> selected_compare_cost() const;
    int selected_compare_pad() const;
    std::optional<double> pad_denom_for_run(const std::string& run_id, const std::string& symbol, int pad);
    // Whether the compare plot of these runs reads from the database or re-costs a curve (else every
    // piece comes from the caches).
    bool compare_needs_work(const std::vector<std::string>& plot_ids,
                            const std::optional<std::pair<support::NaiveTime, support::NaiveTime>>& window) const;
    void place_cost_overlay();

    ResultViewerContext ctx_;
    std::filesystem::path state_path_;
    research::ResultViewState state_;
    std::string sort_key_ = "score";
    std::vector<backtest::RunRow> runs_;
    // Per run, made once per database read: the table's texts and the run id.
    struct RunTexts {
        std::string id;
        QString qid, strategy, symbol, period, saved_at;
        research::WindowMetrics saved;  // the figures saved with the run, the sort's fallback
    };
    std::vector<RunTexts> run_texts_;
    std::map<std::string, std::size_t> run_index_;  // run id -> index into runs_
    // Per run, the metric job of the range `run_jobs_range_` (recomputed when the range changes).
    std::vector<research::MetricJob> run_jobs_;
    std::string run_jobs_range_;
    std::vector<std::size_t> visible_;  // indexes into runs_, in table order
    std::string selected_run_id_;
    std::map<std::string, backtest::RunEquity> equity_cache_;
    std::map<std::tuple<std::string, std::string, std::string>, backtest::RunPnlCurve> pnl_curve_cache_;
    std::map<std::string, research::PreparedBasis> cost_basis_cache_;
    std::map<std::string, std::optional<double>> pad_denom_cache_;
    // Re-costed window curves with their share of the cost statistics, per run, window and basis,
    // so switching between cost choices or checks re-costs nothing twice. Emptied with the curve
    // and cost-basis caches.
    struct Rebased {
        research::TimeSeries series;
        research::CostStats stats;
    };
    std::map<std::tuple<std::string, std::string, std::string, int64_t, double>, Rebased> rebased_cache_;
    QTimer* filters_debounce_ = nullptr;
    QTimer* curves_debounce_ = nullptr;
    std::map<research::MetricJob, research::WindowMetrics> window_metric_cache_;
    std::unordered_map<std::string, research::WindowMetrics> visible_window_metrics_;
    std::unordered_map<std::string, research::MetricJob> visible_metric_keys_;
    std::unordered_map<std::string, int> run_row_by_id_;
    int metric_generation_ = 0;
    std::vector<research::MetricJob> pending_metric_jobs_;
    QPointer<QThread> metric_thread_;
    QPointer<WindowMetricsWorker> metric_worker_;
    std::vector<QThread*> metric_threads_;
    std::vector<WindowMetricsWorker*> metric_workers_;
    bool filling_table_ = false;
    bool restoring_filters_ = false;
    bool updating_curve_range_ = false;
    bool updating_single_curve_range_ = false;
    // A timer that fires while a long pass processes events queues one rerun instead of re-entering.
    bool in_filter_pass_ = false;
    bool filter_rerun_ = false;
    bool in_plot_redraw_ = false;
    bool plot_rerun_ = false;
    bool deleting_ = false;
    std::vector<support::NaiveTime> single_curve_datetimes_;
    std::vector<support::NaiveTime> curve_datetimes_;
    QPointer<QProgressDialog> progress_dialog_;

    // widgets
    QPushButton* refresh_btn_ = nullptr;
    QPushButton* select_all_curves_btn_ = nullptr;
    QPushButton* clear_curves_btn_ = nullptr;
    QLabel* summary_label_ = nullptr;
    QComboBox* range_combo_ = nullptr;
    QLineEdit* search_edit_ = nullptr;
    std::vector<std::pair<std::string, QPushButton*>> sort_buttons_;
    std::vector<std::pair<std::string, QCheckBox*>> period_checks_;
    QTreeWidget* strategy_tree_ = nullptr;
    QTreeWidget* product_tree_ = nullptr;
    QLabel* runs_header_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* single_curve_header_ = nullptr;
    CurvePlot* single_equity_plot_ = nullptr;
    QButtonGroup* compare_slip_group_ = nullptr;
    QButtonGroup* compare_fee_group_ = nullptr;
    QButtonGroup* compare_pad_group_ = nullptr;
    CurvePlot* equity_plot_ = nullptr;
    CostInfoOverlay* compare_cost_label_ = nullptr;
};

// The main window's opener: creates the viewer on the first call (without a parent, kept in
// `holder`) and shows, raises and activates it on every call; an existing viewer is not refreshed.
BacktestResultViewer* open_backtest_result_viewer(QPointer<BacktestResultViewer>& holder, ResultViewerContext context = {});

// The status text when a strategy asked for has no stored runs.
QString strategy_without_results_text(const QString& strategy_name);

}  // namespace orrery::ui::result_viewer

Q_DECLARE_METATYPE(std::vector<orrery::ui::result_viewer::SimHandoff>)
