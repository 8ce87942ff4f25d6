#pragma once
// The backtest report tab: a title line with the button to the detailed report, the summary table
// whose comparable figures carry their change against the previous comparable run, the trade-action
// table (filter, sorting, copy, CSV export) and the return or mark-to-market equity curve with its
// crosshair, click selection and menu. Table, curve and arrow keys select trade actions in step;
// every selection is announced to the main window.
//
// The panel renders; every figure comes from the backtest's own computations.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <QWidget>

#include "orrery/backtest/engine.h"
#include "orrery/support/naive_time.h"
#include "orrery/ui/report/summary.h"
#include "orrery/ui/report/trade_actions.h"

class QLabel;
class QPushButton;
class QModelIndex;
class QTableView;
class QTableWidget;

namespace orrery::frame {
class BarFrame;
}  // namespace orrery::frame

namespace orrery::ui::report {

class EquityPlot;
class TradeActionModel;

enum class EquityMode { Return, MarkToMarket };  // "收益", "权益"
enum class TradeFilter { All, Open, Close };

class ReportPanel : public QWidget {
    Q_OBJECT
public:
    using FramePtr = std::shared_ptr<const frame::BarFrame>;
    using ResultPtr = std::shared_ptr<const backtest::BacktestResult>;

    explicit ReportPanel(QWidget* parent = nullptr);
    ~ReportPanel() override;

    void show_waiting(const std::string& symbol, const std::string& period, std::optional<double> years = std::nullopt);
    void show_result(const std::string& symbol, const std::string& period, FramePtr df, ResultPtr result,
                     std::optional<double> years = std::nullopt);

    // Steps to the previous (−1) or next (+1) visible trade action; the K-line chart asks for this.
    void move_trade_action_selection(int step);
    // Makes an action current (table row, curve marker) and announces it when `emit_signal`.
    void select_trade_action(int index, bool emit_signal = true);
    void set_trade_filter(TradeFilter filter);
    void toggle_equity_mode();
    void open_detailed_report();

    // ---- read access ----------------------------------------------------------------------------
    QString title_text() const;
    bool detail_report_enabled() const;
    const std::vector<TradeAction>& trade_actions() const { return trade_actions_; }
    std::optional<int> current_trade_action_index() const { return current_index_; }
    TradeFilter trade_filter() const { return trade_filter_; }
    EquityMode equity_mode() const { return equity_mode_; }
    const std::vector<support::NaiveTime>& equity_datetimes() const { return equity_datetimes_; }
    const std::vector<double>& equity_values() const { return equity_values_; }
    const backtest::EquitySeries& full_equity() const { return full_equity_; }
    QTableWidget* summary_table() const { return table_; }
    QTableView* trade_table() const { return trade_table_; }
    EquityPlot* equity_plot() const { return equity_plot_; }
    QPushButton* equity_toggle() const { return equity_toggle_; }

    // ---- operations behind the menus (also used by tests) ---------------------------------------
    void copy_trade_row(int row);
    // Writes the trade actions or the curve to `path`; false with a warning when writing fails.
    bool write_trades_csv(const QString& path);
    bool write_equity_csv(const QString& path);
    void copy_equity_text();
    void export_trades_csv();
    void export_equity_csv();
    void select_equity_at(QPointF plot_pos);
    void hover_equity_at(QPointF plot_pos);
    std::optional<int> row_for_action_index(int index) const;
    std::optional<int> action_index_for_row(int row) const;

signals:
    void equity_datetime_selected(orrery::support::NaiveTime time);
    void trade_action_selected(const orrery::ui::report::TradeAction& action);
    void equity_ai_requested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Message box and save dialog; tests replace them.
    virtual void show_warning(const QString& title, const QString& text);
    virtual QString ask_save_path(const QString& caption, const QString& default_name);

private:
    void show_result_inner(const std::string& symbol, const std::string& period, const std::optional<double>& years);
    void fit_summary_table_height();
    void fit_summary_labels();
    void fit_trade_columns();
    // Writes the bytes to `path`; on failure shows "导出失败" with the system's message.
    bool write_file(const QString& path, const std::string& bytes);
    void pin_equity_toggle();
    void populate_trade_actions();
    void apply_trade_filter();
    bool is_action_visible(int index) const;
    void show_trade_table_menu(const QPoint& pos);
    void show_equity_menu(const QPoint& pos);
    void draw_equity_series(const backtest::EquitySeries& curve);
    void on_equity_range_changed();
    void fit_equity_y_to_visible();
    void update_equity_y_labels();
    void show_equity_selection_for_datetime(support::NaiveTime t);
    void on_current_cell_changed(int row);
    void on_item_clicked(const QModelIndex& index);

    struct Context {
        std::string symbol;
        std::string period;
        FramePtr df;
        ResultPtr result;
        std::optional<double> years;
    };
    using ComparisonKey = std::tuple<std::string, std::string, std::string, std::optional<double>>;

    QLabel* title_ = nullptr;
    QPushButton* detail_report_button_ = nullptr;
    QTableWidget* table_ = nullptr;
    QTableView* trade_table_ = nullptr;
    TradeActionModel* trade_model_ = nullptr;
    EquityPlot* equity_plot_ = nullptr;
    QPushButton* equity_toggle_ = nullptr;

    std::optional<Context> last_context_;
    std::map<ComparisonKey, MetricMap> last_summary_metrics_;
    TradeFilter trade_filter_ = TradeFilter::All;
    backtest::EquitySeries full_equity_;
    std::vector<support::NaiveTime> equity_datetimes_;
    std::vector<double> equity_values_;
    std::vector<TradeAction> trade_actions_;
    std::vector<support::NaiveTime> trade_action_datetimes_;
    std::optional<int> current_index_;
    bool updating_equity_range_ = false;
    EquityMode equity_mode_ = EquityMode::Return;
    std::optional<backtest::EquitySeries> mtm_equity_;
    std::optional<backtest::EquitySeries> reference_curve_;
};

}  // namespace orrery::ui::report

// Signal arguments carried in QVariant (queued connections, signal spies).
Q_DECLARE_METATYPE(orrery::ui::report::TradeAction)
Q_DECLARE_METATYPE(orrery::support::NaiveTime)
