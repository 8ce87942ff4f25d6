#pragma once
// The research centre window: one book of the research ledger (period, slippage, data segment, data
// window) as the strategy × symbol matrix, strategies in group rows, symbols in sector columns. Scope
// controls switch the book; a frozen first column and pinned group bands keep the reader oriented;
// the status bar names the book and its counts or shows the progress of a job. Batch runs and batch
// verifications run on worker threads and repaint each finished cell; a double-click or the cell
// menu opens the cell's detail dialog, whose verdict is stamped into the ledger here.
//
// The window collects intent and shows results: matrix assembly, blanks, estimates and verification
// belong to the research core. Everything here runs on the user-interface thread.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "orrery/research/matrix.h"
#include "orrery/ui/research_center/center_context.h"
#include "orrery/ui/research_center/workers.h"

class QButtonGroup;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTableView;
class QTableWidget;
class QTableWidgetItem;
class QThread;
class QToolButton;

namespace orrery::ui::research_center {

class DetailDialog;

class ResearchCenter : public QWidget {
    Q_OBJECT
public:
    // Builds the whole window in the saved or default scope and refreshes it once; shows nothing.
    // `owner` is the main window (or none); the window stays top-level whatever its parent.
    explicit ResearchCenter(ResearchCenterContext context, QWidget* owner = nullptr, QWidget* parent = nullptr);
    ~ResearchCenter() override;

    // Reassembles the matrix of the current book from the ledger and rebuilds the table, the run
    // captions, the hover statistics and the status bar. A reopened window first follows the global
    // slippage again (see showEvent).
    void refresh();
    // Opens the non-modal detail dialog of a cell of the current book.
    DetailDialog* open_detail(const std::string& strategy_id, const std::string& symbol);

    // ---- read access for the owner, tests and screenshots ----
    const std::string& period() const { return period_; }
    int slippage() const { return slippage_; }
    const std::string& segment() const { return segment_; }
    std::optional<double> years() const { return years_; }
    const research::矩阵* matrix() const { return m_.get(); }
    const std::optional<std::set<std::string>>& expanded_groups() const { return expanded_; }
    bool batch_running() const { return worker_ != nullptr; }
    bool verify_running() const { return verify_worker_ != nullptr; }
    BatchRunWorker* batch_worker() const { return worker_; }
    BatchVerifyWorker* verify_worker() const { return verify_worker_; }
    std::optional<int> held_slippage() const { return held_slippage_; }
    const std::vector<QPointer<DetailDialog>>& detail_dialogs() const { return detail_dialogs_; }
    QTableWidget* table() const { return table_; }
    QTableView* frozen_view() const { return frozen_; }
    QWidget* band_layer() const { return band_layer_; }
    QLabel* status_label() const { return status_label_; }
    QProgressBar* progress_bar() const { return progress_; }
    QPushButton* stop_button() const { return stop_button_; }
    QPushButton* run_blanks_button() const { return run_blanks_button_; }
    QPushButton* rerun_all_button() const { return rerun_all_button_; }
    QPushButton* verify_all_button() const { return verify_all_button_; }
    QComboBox* window_combo() const { return window_combo_; }
    QLabel* window_range_label() const { return window_range_label_; }
    QToolButton* period_button(const std::string& period) const;
    QToolButton* slip_button(int ticks) const;
    QWidget* group_band(int row) const;
    const QString& hover_stats() const { return hover_stats_; }
    int group_title_width() const { return group_title_width_; }
    std::filesystem::path state_path() const;

    // ---- the user's actions, as the controls and menus call them ----
    void run_cells(const std::vector<std::string>& strategy_ids, const std::vector<std::string>& symbols,
                   bool rerun, const QString& range);                                  // _跑
    void verify_cells(const std::vector<std::string>& strategy_ids, const QString& range);  // _验收
    void stop_jobs();                                                                  // _stop
    void toggle_group(const std::string& name);                                        // _开合组
    void change_period(const std::string& period);                                     // _on_period_changed
    void change_slippage(int ticks);                                                   // _on_slippage_changed
    void change_window(std::optional<double> years);                                   // _on_window_changed
    void follow_global_slippage(int ticks);                                            // _on_global_slippage
    void mark_not_worth_trying(const std::string& strategy_id, const std::string& symbol);  // _标记不用试
    // Stamps a verification sheet onto `cell`'s own record (its book and version) and repaints the
    // cell when that book is on show.
    void stamp_verdict(const research::格子& cell, const research::验收单& sheet);   // _记验收
    void highlight(const std::string& strategy_id, const std::string& symbol);
    // The context menu of a table item (none for none), built and never shown.
    QMenu* build_menu(QTableWidgetItem* item);                                        // _建菜单
    void repaint_cell(const std::string& strategy_id, const std::string& symbol);     // _填一格

signals:
    void open_on_chart_requested(const QString& strategy_id, const QString& symbol);  // 在主图打开_requested
    void detail_requested(const QString& strategy_id, const QString& symbol);         // 看详情_requested

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_progress(int i, int n, const QString& strategy_id, const QString& symbol);
    void on_run_done(const orrery::ui::research_center::BatchRunResult& result);
    void on_run_error(const QString& message);
    void on_verify_done(const orrery::ui::research_center::VerifyCounts& stats);
    void on_verify_error(const QString& message);

private:
    using RowNode = std::variant<const research::矩阵组*, const research::矩阵行*>;
    struct GroupButtons {
        QPushButton* run = nullptr;
        QPushButton* rerun = nullptr;
        QPushButton* verify = nullptr;
    };
    // One group band with its buttons, kept across rebuilds and given to the group of the same
    // place in the next table; its buttons act on the group it shows at the time of the click.
    struct GroupBand {
        QWidget* band = nullptr;
        QPushButton* title = nullptr;
        GroupButtons buttons;
        int title_width = -1;  // the widths the buttons' style sheets were last given
        int run_width = -1;
        std::string name;
        std::vector<std::string> ids;
    };

    void build_ui();
    void build_top_bar(QHBoxLayout* bar);
    void install_frozen_column();
    void rebuild_table();
    void rebuild_table_inner();
    void paint_group_row(int row, const research::矩阵组& group, int columns, GroupBand& band);
    GroupBand& band_for(std::size_t index);
    void paint_strategy_row(int row, const research::矩阵行& line);
    QWidget* band_overlay();
    void clear_bands();
    void reposition_bands();
    void update_frozen_geometry();
    void sync_frozen_column();
    void on_context_menu(const QPoint& pos);
    void on_frozen_context_menu(const QPoint& pos);
    void on_double_click(int row, int col);
    void instant_tooltip(int row, int col);
    void switch_status_to_progress(bool running);
    void update_status_line(const research::统计数& s);
    void update_window_range_label();
    void update_window_control_enabled();
    void start_run(const research::跑批任务& task, const QString& range, const research::预估结果& est);
    void set_running(bool running, const QString& text = {});
    void teardown_run();
    void teardown_verify();
    void apply_held_slippage();
    void completion_notice(int icon, const QString& title, const QString& text);
    void subscribe_slippage();
    void unsubscribe_slippage();
    void load_view_state();
    void save_view_state() const;
    bool ask(const QString& title, const QString& text);
    void tell(const QString& title, const QString& text);
    std::optional<research::格子> newest(const std::string& strategy_id, const std::string& symbol) const;
    const Json* strategy_record(const std::string& strategy_id) const;

    ResearchCenterContext ctx_;
    QPointer<QWidget> owner_;
    std::shared_ptr<research::账本> ledger_;
    std::string period_ = "1交易日";
    int slippage_ = 0;
    std::string segment_ = std::string(research::全量);
    std::optional<double> years_;
    std::shared_ptr<const research::矩阵> m_;  // shared with the table items that show its cells
    std::map<int, RowNode> row_index_;
    std::map<int, GroupButtons> group_buttons_;
    std::map<int, QWidget*> group_bands_;
    std::vector<std::pair<std::string, QString>> symbol_names_;  // the table's symbols in column order
    std::vector<std::unique_ptr<GroupBand>> band_pool_;  // by group order; those beyond the groups hidden
    std::optional<std::set<std::string>> expanded_;
    bool assembling_ = false;
    bool refresh_pending_ = false;
    std::optional<int> held_slippage_;
    bool subscribed_ = false;
    bool closed_once_ = false;
    QString range_;
    QString hover_stats_;
    int group_title_width_ = 200;

    QThread* thread_ = nullptr;
    BatchRunWorker* worker_ = nullptr;
    QThread* verify_thread_ = nullptr;
    BatchVerifyWorker* verify_worker_ = nullptr;
    std::vector<QPointer<DetailDialog>> detail_dialogs_;

    std::map<std::string, QToolButton*> period_buttons_;
    std::map<int, QToolButton*> slip_buttons_;
    QButtonGroup* period_group_ = nullptr;
    QButtonGroup* slip_group_ = nullptr;
    QComboBox* window_combo_ = nullptr;
    QLabel* window_range_label_ = nullptr;
    QLabel* stats_label_ = nullptr;
    QPushButton* run_blanks_button_ = nullptr;
    QPushButton* rerun_all_button_ = nullptr;
    QPushButton* verify_all_button_ = nullptr;
    QTableWidget* table_ = nullptr;
    QTableView* frozen_ = nullptr;
    QWidget* band_layer_ = nullptr;
    QLabel* legend_label_ = nullptr;
    QWidget* status_bar_ = nullptr;
    QLabel* status_label_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* stop_button_ = nullptr;
};

}  // namespace orrery::ui::research_center
