#pragma once
// MainWindow: the research window. A top bar (symbol, data window, period, symbol stepping,
// automatic backtest, slippage capsule, drawing tools and the window buttons), a three-pane
// splitter (strategy tree | K-line chart | report and profile tabs) and a status strip.
//
// Start-up: the remembered state is read, the interface built, shortcuts installed, geometry
// restored; the live-bar timer (2500 ms) starts; 250 ms later the initial load restores strategy,
// symbol and period, and 300 ms after it the first load-and-backtest runs. A start-up overlay
// covers the window until that first backtest has been shown or has failed.
//
// Bars load and backtests run on worker threads (the backtest itself in a child process); the
// user-interface thread only receives finished frames and results. Each backtest request gets a
// new id, and only the newest may change what is shown. A request while another backtest runs
// cancels it first and runs when its thread has ended. Frames and results are cached (12 each);
// a cache prewarm over the other symbols starts 5000 ms after the last foreground load.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include "orrery/chart/engine/navigation.h"
#include "orrery/support/json_fwd.h"
#include "orrery/support/naive_time.h"
#include "orrery/ui/main/backtest_workers.h"
#include "orrery/ui/main/main_caches.h"
#include "orrery/ui/main/market_login.h"

#include <nlohmann/json.hpp>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSplitter;
class QTabWidget;
class QThread;
class QTimer;
class QToolButton;

namespace orrery::chart {
class KLineWidget;
}
namespace orrery::ui {
class BranchCompareWindow;
class EquityAIDialog;
class StartupOverlay;
}
namespace orrery::ui::tree {
class StrategyTree;
}
namespace orrery::ui::report {
class ReportPanel;
}
namespace orrery::ui::profile {
class ProfilePanel;
}
namespace orrery::ui::batch {
class BatchBacktestWindow;
struct BatchWindowContext;
}  // namespace orrery::ui::batch
namespace orrery::ui::ai_workshop {
class AIWorkshopWindow;
struct AIWorkshopContext;
}  // namespace orrery::ui::ai_workshop
namespace orrery::ui::research_center {
class ResearchCenter;
struct ResearchCenterContext;
}  // namespace orrery::ui::research_center
namespace orrery::ui::studio {
class StrategyStudioWindow;
}
namespace orrery::ui::result_viewer {
class BacktestResultViewer;
struct ResultViewerContext;
struct SimHandoff;
}  // namespace orrery::ui::result_viewer
namespace orrery::ui::workshop {
class WorkshopPanel;
}

namespace orrery::ui::main {

class SimTradingWorkbenchWindow;
class WorkbenchPanel;

// The window's modal conversations, replaceable in tests.
class MainWindowDialogs {
public:
    virtual ~MainWindowDialogs() = default;
    virtual void inform(QWidget* parent, const QString& title, const QString& text);
    // The warning box of failures: the first 600 characters, the full text in the details and a
    // button that copies it.
    virtual void show_error(QWidget* parent, const QString& title, const QString& message);
    // The one-line note of a saved backtest; nothing when cancelled.
    virtual std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label,
                                            const QString& preset);
    // The global slippage dialog: the stored tick count when the user confirmed, else nothing.
    virtual std::optional<int> choose_slippage(QWidget* parent);
    // The runtime parameter dialog of one strategy: its parameters when accepted, else nothing.
    virtual std::optional<Json> edit_strategy_parameters(QWidget* parent, const QString& strategy_id,
                                                         const QString& strategy_name, const Json& current);
    // A warning box.
    virtual void warn(QWidget* parent, const QString& title, const QString& text);
    // "入场方式": the entry-timing code the user chose for a strategy ("touch" / "close"), else nothing.
    virtual std::optional<std::string> choose_entry_style(QWidget* parent, const QString& strategy_name);
};

// One result handed to the trading workbench by the batch window or the result viewer; `df` and
// `data_window_years` may be missing (the latest bars are loaded then).
struct SimImportPayload {
    std::string strategy_id;
    std::string strategy_name;
    std::string symbol;
    std::string period;
    FramePtr df;
    ResultPtr result;
    std::optional<int> data_window_years;
};

// What the window reads besides its widgets; tests put fakes in.
struct MainWindowServices {
    WorkerServices workers = default_worker_services();
    std::function<std::vector<std::string>()> list_symbols;  // empty: the market-history symbols
    // The loaded frame brought up to date with the realtime store (runs on the thread pool).
    std::function<frame::BarFrame(const frame::BarFrame& df, const std::string& symbol, const std::string& period)>
        merge_live_bars;
    // The state file and its fallback copy; empty: the installation's places.
    std::filesystem::path state_path;
    std::filesystem::path fallback_state_path;
    // The collector's status file and the UI tick-status file; empty: the installation's places.
    std::filesystem::path collector_status_path;
    std::filesystem::path ui_tick_status_path;
    std::shared_ptr<MainWindowDialogs> dialogs;
    // Completes the research centre's context before the window is made (its lists are filled by
    // the main window); empty: the program's own services.
    std::function<void(research_center::ResearchCenterContext&)> research_center_services;
    // Completes the AI workshop's context (gateway, bar loader, questions) before the window is made;
    // empty: the program's own.
    std::function<void(ai_workshop::AIWorkshopContext&)> ai_workshop_services;
    // Completes the batch window's context (symbols, runner, message boxes) before it is made;
    // empty: the program's own.
    std::function<void(batch::BatchWindowContext&)> batch_window_services;
    // Makes the strategy studio window; empty: a plain StrategyStudioWindow.
    std::function<studio::StrategyStudioWindow*()> make_studio;
    // Completes the result viewer's context before the viewer is made; empty: the program's own.
    std::function<void(result_viewer::ResultViewerContext&)> result_viewer_services;
    // Makes the trading workbench panel; empty: the workbench is not part of this build and its
    // entries answer "尚未开放".
    std::function<WorkbenchPanel*()> make_workbench_panel;
    // The workbench open flag; empty: RUNTIME_DIR/ui-workbench-open.flag.
    std::filesystem::path workbench_flag_path;
    // The market-data account session; empty: the program's one session.
    std::shared_ptr<MarketLogin> market_login;
    // The account file whose "auto_login" the login prompts read; empty: PROJECT_DIR/config/tqsdk.local.json.
    std::filesystem::path tq_account_path;
    // The replay-sandbox folder and the automatic-workbench switch; nothing: the environment's
    // OR_REPLAY_SANDBOX_DIR and OR_SANDBOX_AUTO_WORKBENCH.
    std::optional<std::string> replay_sandbox_dir;
    std::optional<std::string> sandbox_auto_workbench;
};

// The record of the backtest on display.
struct CurrentResult {
    std::string symbol;
    std::string period;
    std::string strategy_id;
    std::string strategy_name;
    int years = DEFAULT_DATA_WINDOW_YEARS;
    Json runtime_parameters = Json::object();
    int slippage_ticks = 0;
    FramePtr df;
    ResultPtr result;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(MainWindowServices services = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // ---- selection ----------------------------------------------------------------------------
    QString current_symbol() const;
    QString current_period() const;
    int current_data_window_years() const;
    QString current_strategy_id() const { return current_strategy_id_; }
    QString current_strategy_name() const { return current_strategy_name_; }

    // ---- operations ---------------------------------------------------------------------------
    void run_current_strategy();
    void load_and_run_current_strategy();
    void load_chart_only();
    void select_period(const QString& period);
    void select_symbol(const QString& symbol);
    void navigate_symbol(int step);
    void set_data_window_years(int years);
    // Makes a strategy current (the tree's double click) and backtests it; while a backtest runs,
    // that one is cancelled first and only the newest request runs afterwards.
    void select_strategy(const QString& strategy_id, const QString& strategy_name);
    // A single click in the tree: only tells how to run the strategy.
    void note_strategy_clicked(const QString& strategy_name);
    // Asks the running backtest to stop; its thread ends at the runner's next poll.
    void cancel_backtest();
    void save_current_backtest();
    void refresh_live_chart();
    // Writes the UI tick-status file from the collector's status (every 2000 ms).
    void write_ui_tick_status();
    void save_main_window_state();

    // ---- companion windows and hand-offs --------------------------------------------------------
    // Opens (first time: builds) the research centre over every strategy of the tree and every
    // symbol; later openings refresh it.
    void open_research_center();
    // A research-centre cell on the chart: selects its symbol, then runs its strategy on the next
    // event-loop turn.
    void open_cell_on_chart(const QString& strategy_id, const QString& symbol);
    // Opens a user strategy's code in the strategy studio (built on first use).
    void open_strategy_studio(const QString& strategy_id, const QString& strategy_name);
    // Opens the backtest result viewer (built on first use, with its hand-off to simulated trading
    // connected once); later openings show and raise the same window without reloading it.
    void open_backtest_result_viewer();
    // The tree's "查看历史回测": the viewer focused on one strategy's stored runs; when it holds none,
    // it shows every run and the status line says so.
    void open_strategy_backtest_history(const QString& strategy_id, const QString& strategy_name);
    // Checked runs handed over by the result viewer: a batch import without frames or years.
    void import_results_to_sim(const std::vector<result_viewer::SimHandoff>& payloads);
    // Results handed to the workbench as tasks at once (new or merged), with one summary box.
    void import_batch_results_to_sim(const std::vector<SimImportPayload>& payloads);
    // The chart's "添加到仿真交易": the result on display becomes a workbench task; the entry
    // timing is asked for afterwards while the strategy has none.
    void add_current_strategy_to_sim_trading();
    // Asks for a strategy's entry timing when the tree holds none for it.
    void prompt_entry_style_if_unset(const QString& strategy_id, const QString& strategy_name);

    // ---- trading workbench ------------------------------------------------------------------------
    // Writes the open flag, builds the workbench window and panel on first use, shows, raises and
    // activates it, fits it to the screen, asks for the market-data login 300 ms later and saves
    // the window state.
    void open_sim_trading_workbench();
    // Fits the workbench window into the available area of its screen.
    void clamp_sim_trading_window_geometry();
    // At start-up: reopens the workbench when its open flag exists; reports its start-up station.
    void reopen_workbench_if_flagged();
    SimTradingWorkbenchWindow* sim_trading_window() const;
    WorkbenchPanel* workbench_panel() const;
    const std::filesystem::path& workbench_flag_path() const { return services_.workbench_flag_path; }

    // ---- market-data login --------------------------------------------------------------------------
    // Applies the login button's state from the session and a collector status record, touching the
    // button only when the state changed.
    void refresh_tq_login_state(const Json& collector_status);
    // The login button: the login dialog, or the logout confirmation when logged in.
    void on_tq_login_button();
    // The start-up prompt: once per window, never in a replay sandbox, not when logged in.
    void maybe_prompt_tq_login();
    // The prompt at each workbench opening while nobody is logged in.
    void prompt_tq_login_for_workbench();
    QPushButton* tq_login_button() const { return tq_login_button_; }
    // The studio's "运行回测": the same as a double click on the strategy, on the next turn.
    void on_studio_backtest_requested(const QString& instance_id);
    // The workshop's preview: drops the cached results of the preview strategy and runs it.
    void on_workshop_preview_ready(const QString& instance_id, const QString& display_name);
    // A combo stored as a formal strategy: entered in the tree's workshop group.
    void on_workshop_formal_created(const QString& instance_id, const QString& name);
    // "数据中心": the data-pack centre over the application's one set of runs.
    void open_data_center();
    // "📖 说明书": the one manual window, at its table of chapters.
    void open_manual_window();
    // The tree's "分支对比": the one branch compare window over the chart's frame (no copy) and the
    // tree file as it stands now.
    void open_branch_compare_for(const QString& root_instance_id);
    // A row of the branch compare window: runs that strategy as a double click would, next turn.
    void on_branch_strategy_requested(const QString& instance_id);
    // The report curve's "AI 解读这条收益曲线...": a new equity-curve AI window on the current result
    // (it replaces the earlier one); an information box when there is no result yet.
    void open_equity_ai();

    // The batch backtest window: one window, made on first use, opened plainly or preset to a group.
    batch::BatchBacktestWindow* batch_window() const;
    void open_batch_backtest();
    void open_group_batch_backtest(const QString& group_name, const QList<QPair<QString, QString>>& strategies);

    // The AI workshop: one window for every AI entry, made on first use and never replaced.
    ai_workshop::AIWorkshopWindow* ai_workshop();
    ai_workshop::AIWorkshopWindow* ai_workshop_window() const;
    void open_ai_manager_for_strategy(const QString& strategy_id = {}, const QString& strategy_name = {});
    void open_ai_manager_from_chart();
    void open_ai_strategy_editor(const QString& strategy_id = {}, const QString& strategy_name = {});
    void open_ai_workshop_iterate(const QString& strategy_id = {}, const QString& strategy_name = {});
    // The slippage capsule: the global slippage dialog, and a re-run under the new count.
    void open_slippage_dialog();
    // The tree's "调节参数": edits and stores one strategy's runtime parameters; the strategy on the
    // chart runs again under them when automatic backtests are on.
    void open_strategy_parameters(const QString& strategy_id, const QString& strategy_name);
    // The tree's quick execution choices: "open_price_mode", "close_price_mode" or
    // "open_unfilled_quick" ("一直等", "追价" or a number of seconds).
    void quick_set_strategy_price_mode(const QString& strategy_id, const QString& strategy_name, const QString& field,
                                       const QString& mode);
    // Stores one strategy's execution settings record in the state file at once.
    void apply_strategy_execution_settings(const QString& strategy_id, const QString& strategy_name,
                                           const Json& settings);
    // A strategy copied in the tree starts with its source's runtime parameters.
    void on_strategy_copied(const QString& source_id, const QString& new_id);
    const Json& strategy_execution_settings() const { return strategy_execution_settings_; }
    const Json& strategy_runtime_parameters() const { return strategy_runtime_parameters_; }

    // ---- reading the window's state -------------------------------------------------------------
    bool is_busy() const;
    bool is_backtesting() const;
    bool is_loading() const;
    bool prewarm_running() const;
    const std::optional<CurrentResult>& current_result() const { return current_result_; }
    FramePtr current_df() const { return current_df_; }
    QString status_text() const;
    QString status_right_text() const;
    bool startup_finished() const;
    int64_t active_backtest_request_id() const { return active_backtest_request_id_; }
    const DataCache& data_cache() const { return data_cache_; }
    const BacktestCache& backtest_cache() const { return backtest_cache_; }
    // The merge factor of the bars on the chart (1: source bars).
    int64_t display_merge_factor() const { return display_merge_factor_; }

    chart::KLineWidget* chart() const { return chart_; }
    tree::StrategyTree* strategy_tree() const { return strategy_tree_; }
    report::ReportPanel* report() const { return report_; }
    profile::ProfilePanel* profile() const { return profile_; }
    QComboBox* symbol_combo() const { return symbol_combo_; }
    QComboBox* data_window_combo() const { return data_window_combo_; }
    QPushButton* save_button() const { return save_button_; }
    QTimer* prewarm_timer() const { return prewarm_timer_; }
    QTimer* live_timer() const { return live_timer_; }
    QTimer* ui_tick_status_timer() const { return ui_tick_status_timer_; }
    QTabWidget* left_tabs() const { return left_tabs_; }
    QSplitter* main_splitter() const { return main_splitter_; }
    QPushButton* slippage_button() const { return slippage_button_; }
    QPushButton* research_button() const { return research_button_; }
    QPushButton* ai_manager_button() const { return ai_manager_button_; }
    QPushButton* batch_button() const { return batch_button_; }
    workshop::WorkshopPanel* workshop_panel() const { return workshop_panel_; }
    research_center::ResearchCenter* research_center_window() const;
    BranchCompareWindow* branch_compare_window() const;
    EquityAIDialog* equity_ai_window() const;
    studio::StrategyStudioWindow* studio_window() const;
    result_viewer::BacktestResultViewer* result_viewer_window() const;
    QPushButton* result_viewer_button() const { return result_viewer_button_; }
    QPushButton* sim_workbench_button() const { return sim_workbench_button_; }

signals:
    // A backtest result has been taken for display (its request id).
    void backtest_shown(qint64 request_id);
    // A backtest request ended without a result: failed or cancelled.
    void backtest_ended_without_result(qint64 request_id);
    // A live refresh has been applied to the chart.
    void live_refresh_applied();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ensure_batch_window();
    // construction (main_window.cpp)
    void build_ui();
    QWidget* build_topbar();
    QWidget* build_left_panel();
    void install_shortcuts();
    void apply_theme();
    void restore_main_window_geometry();
    void populate_symbols();
    void load_initial_data();
    void sync_workshop_library_to_tree();
    void refresh_slippage_capsule(int ticks);
    void not_yet_open(const QString& what);
    void mark_startup_station(const QString& name);
    void set_status(const QString& text);
    void set_controls_enabled(bool enabled);
    void set_backtest_controls_enabled();
    void on_symbol_changed();
    void on_data_window_changed();
    void apply_data_window_change();
    void on_auto_run_toggled(bool checked);
    void on_left_tab_changed(int index);
    QString tree_name_or_id(const QString& instance_id) const;
    void reload_after_switch();

    // backtests and loading (main_window_backtest.cpp)
    int64_t begin_backtest_request();
    bool is_active_backtest_request(int64_t request_id) const;
    void start_backtest_worker(BacktestWorker* worker);
    void on_backtest_progress(int64_t request_id, int value);
    void on_load_and_backtest_finished(const PayloadPtr& payload);
    void on_backtest_finished(const PayloadPtr& payload);
    void on_backtest_failed(const QString& message, int64_t request_id);
    void on_backtest_canceled(int64_t request_id);
    void clear_backtest_worker();
    void request_after_backtest_cancel(std::function<void()> action);
    void on_data_loaded(const LoadedFramePtr& loaded);
    void on_data_load_failed(const QString& message);
    void clear_load_worker();
    bool is_stale_selection(const std::string& symbol, const std::string& period, std::optional<int> years) const;
    Json current_runtime_parameters() const;
    BacktestJob make_job(FramePtr df) const;
    FramePtr cached_or_derived_data(const std::string& symbol, const std::string& period);
    void remember_data(const std::string& symbol, const std::string& period, int years, const FramePtr& df);
    void update_status_right(std::optional<double> seconds);

    // chart, live refresh and prewarm (main_window_chart.cpp)
    // `max_bars`: the length of the slice around `focus` (or of the newest bars); none: every bar.
    void plot_frame(const FramePtr& full, bool allow_merge, std::optional<support::NaiveTime> focus,
                    bool keep_view, std::optional<int64_t> max_bars);
    void shift_chart_window(support::NaiveTime edge_time, const QString& side, double width);
    void center_chart_on(support::NaiveTime value);
    void apply_live_frame(const FramePtr& merged);
    void schedule_background_prewarm();
    void cancel_background_prewarm();
    void start_background_prewarm();

    MainWindowServices services_;
    std::shared_ptr<MainWindowDialogs> dialogs_;
    Json startup_state_ = Json::object();

    // selection and mode
    QString current_strategy_id_;
    QString current_strategy_name_;
    int data_window_years_ = DEFAULT_DATA_WINDOW_YEARS;
    bool auto_run_strategy_on_change_ = true;
    bool initial_load_done_ = false;

    // widgets
    QComboBox* symbol_combo_ = nullptr;
    QComboBox* data_window_combo_ = nullptr;
    std::vector<std::pair<QString, QToolButton*>> period_buttons_;
    QButtonGroup* period_group_ = nullptr;
    QToolButton* prev_symbol_button_ = nullptr;
    QToolButton* next_symbol_button_ = nullptr;
    QCheckBox* auto_run_check_ = nullptr;
    QPushButton* slippage_button_ = nullptr;
    QHBoxLayout* draw_tools_slot_ = nullptr;
    QPushButton* ai_manager_button_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* batch_button_ = nullptr;
    QPushButton* research_button_ = nullptr;
    QPushButton* result_viewer_button_ = nullptr;
    QPushButton* sim_workbench_button_ = nullptr;
    QPushButton* tq_login_button_ = nullptr;
    QPushButton* data_center_button_ = nullptr;
    QPushButton* manual_button_ = nullptr;
    QSplitter* main_splitter_ = nullptr;
    QTabWidget* left_tabs_ = nullptr;
    tree::StrategyTree* strategy_tree_ = nullptr;
    workshop::WorkshopPanel* workshop_panel_ = nullptr;
    chart::KLineWidget* chart_ = nullptr;
    QTabWidget* right_tabs_ = nullptr;
    report::ReportPanel* report_ = nullptr;
    profile::ProfilePanel* profile_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* status_right_ = nullptr;
    QPointer<StartupOverlay> startup_overlay_;

    // loaded data and result
    FramePtr current_df_;
    std::string loaded_symbol_;
    std::string loaded_period_;
    int loaded_years_ = 0;
    std::optional<CurrentResult> current_result_;
    // What the chart shows: the slice of current_df_ (rows [begin, end)) and its merge factor.
    std::size_t display_begin_ = 0;
    std::size_t display_end_ = 0;
    int64_t display_merge_factor_ = 1;
    std::optional<chart::engine::NavigationState> pending_navigation_;

    // backtest requests
    int64_t backtest_request_id_ = 0;
    int64_t active_backtest_request_id_ = 0;
    std::optional<double> backtest_started_at_;
    std::function<void()> pending_after_backtest_cancel_;
    QPointer<QThread> backtest_thread_;
    QPointer<BacktestWorker> backtest_worker_;
    QPointer<QThread> load_thread_;
    QPointer<DataLoadWorker> load_worker_;
    int64_t load_request_id_ = 0;
    bool pending_data_window_change_ = false;

    // caches
    DataCache data_cache_;
    BacktestCache backtest_cache_;
    Json strategy_runtime_parameters_ = Json::object();
    // Per strategy id: its execution settings record, kept in the state file.
    Json strategy_execution_settings_ = Json::object();

    // live refresh
    QTimer* live_timer_ = nullptr;
    bool live_job_running_ = false;
    int64_t live_generation_ = 0;
    std::optional<std::string> live_failed_key_;

    QTimer* ui_tick_status_timer_ = nullptr;

    // prewarm
    QTimer* prewarm_timer_ = nullptr;
    QPointer<QThread> prewarm_thread_;
    QPointer<PreloadMarketDataWorker> prewarm_worker_;
    int64_t prewarm_request_id_ = 0;

    // companion windows: top-level, made on first use, deleted with the main window
    QPointer<research_center::ResearchCenter> research_center_window_;
    QPointer<studio::StrategyStudioWindow> studio_window_;
    QPointer<BranchCompareWindow> branch_compare_window_;
    QPointer<result_viewer::BacktestResultViewer> result_viewer_window_;
    QPointer<EquityAIDialog> equity_ai_window_;
    QPointer<ai_workshop::AIWorkshopWindow> ai_workshop_window_;
    QPointer<batch::BatchBacktestWindow> batch_window_;
    // The workbench window: top-level, made on first opening, hidden (never destroyed) by its own
    // close button, closed for good at exit; its panel stays until the application ends.
    QPointer<SimTradingWorkbenchWindow> sim_trading_window_;
    QPointer<WorkbenchPanel> sim_trading_workbench_panel_;

    // market-data login
    std::shared_ptr<MarketLogin> market_login_;
    std::optional<std::string> tq_button_state_;
    bool tq_login_prompted_ = false;

    bool closing_ = false;
};

// Enters a stored workshop strategy in the tree group for workshop strategies (renaming "我的组合"
// or adding the group when there is none); false when the group already holds it.
bool register_workshop_entry(Json& state, const std::string& instance_id, const std::string& name);

// The slice limit of an ordinary plot: none (every bar) up to MAIN_CHART_FULL_LOAD_MAX_ROWS rows,
// else MAIN_CHART_MAX_BARS.
std::optional<int64_t> default_chart_max_bars(const frame::BarFrame* df);

// The default note of a stored backtest: strategy-symbol name-period name-MMDD_HHMM.
QString default_save_note(const std::string& strategy_name, const std::string& symbol, const std::string& period,
                          support::NaiveTime now);
// The execution tag at the right end of the chart's model row: the gold direction chip, then hold
// period / entry timing / open price / close price marks and an optional wait ("5秒"), from the
// strategy's execution settings record (anything not an object counts as empty) and its tags.
QString execution_price_abbrev(const std::string& strategy_id, const Json& settings);

// The text of the shortcut help box "快捷键一览": one line per key, key and description split by a tab.
QString shortcut_help_text();

// The slippage capsule: "滑点 N 跳" and its style sheet (orange warning at 0 ticks).
QString slippage_capsule_text(int ticks);
QString slippage_capsule_style(int ticks);

}  // namespace orrery::ui::main
