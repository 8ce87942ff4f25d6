#include "orrery/ui/report/report_panel.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "orrery/market/products.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/ui/report/detailed_report_dialog.h"
#include "orrery/ui/report/equity_curve.h"
#include "orrery/ui/report/equity_plot.h"
#include "orrery/ui/report/trade_action_model.h"
#include "orrery/ui/kit/styled_dialog.h"

namespace orrery::ui::report {

using support::NaiveTime;

namespace {

const QColor kReturnColor("#ffff00");
const QColor kEquityColor("#35d3c0");
const QColor kReferenceColor("#8a8a3a");

QString qs(const std::string& s) { return QString::fromStdString(s); }

QString years_suffix(const std::optional<double>& years) {
    if (!years) return {};
    return QStringLiteral("  %1年").arg(static_cast<qlonglong>(*years));
}

QString html_escape(const QString& text) {
    QString out = text.toHtmlEscaped();  // &, <, >, "
    out.replace('\'', QStringLiteral("&#x27;"));
    return out;
}

}  // namespace

ReportPanel::ReportPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* title_row = new QWidget;
    title_row->setStyleSheet(QStringLiteral(
        "QWidget { border-bottom:1px solid #9a1a12; }QLabel { border:0; } QPushButton { border-bottom:1px solid #2a5079; }"));
    auto* title_layout = new QHBoxLayout(title_row);
    title_layout->setContentsMargins(0, 0, 8, 0);
    title_ = new QLabel(QStringLiteral("等待回测"));
    title_->setStyleSheet(QStringLiteral("color:#ffff00;font-size:20px;font-weight:bold;padding:5px;background:transparent;"));
    title_->setTextFormat(Qt::PlainText);
    title_layout->addWidget(title_, 1);
    detail_report_button_ = new QPushButton(QStringLiteral("查看详细报告"));
    detail_report_button_->setCursor(Qt::PointingHandCursor);
    detail_report_button_->setEnabled(false);
    detail_report_button_->setStyleSheet(QStringLiteral(
        "QPushButton { background:#17364f; border:1px solid #2a5079; color:#9fc4f5; padding:3px 12px; border-radius:3px; }"
        "QPushButton:hover { background:#1d4a6d; }"
        "QPushButton:disabled { background:#161e26; border-color:#2a3841; color:#5c6b74; }"));
    connect(detail_report_button_, &QPushButton::clicked, this, &ReportPanel::open_detailed_report);
    title_layout->addWidget(detail_report_button_, 0);
    layout->addWidget(title_row);

    table_ = new QTableWidget(0, 4);
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(24);
    table_->setWordWrap(false);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setShowGrid(false);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setFocusPolicy(Qt::NoFocus);
    for (const int c : {0, 2}) {
        table_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Fixed);
        table_->setColumnWidth(c, 120);
    }
    for (const int c : {1, 3}) table_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Stretch);
    table_->setStyleSheet(QStringLiteral(
        "QTableWidget { background:#12181c; color:#e8f3f9; border:1px solid #3a4750; padding:2px 4px; }"
        "QTableWidget::item { padding:1px 5px; border:0; }"));
    layout->addWidget(table_, 0);

    trade_table_ = new QTableView;
    trade_model_ = new TradeActionModel(this);
    trade_table_->setModel(trade_model_);
    trade_table_->verticalHeader()->hide();
    trade_table_->verticalHeader()->setDefaultSectionSize(22);
    trade_table_->setMinimumHeight(110);
    trade_table_->setWordWrap(false);
    trade_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    trade_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    trade_table_->setSelectionMode(QAbstractItemView::SingleSelection);
    trade_table_->setShowGrid(true);
    trade_table_->setFocusPolicy(Qt::StrongFocus);
    trade_table_->horizontalHeader()->setStretchLastSection(true);
    trade_table_->horizontalHeader()->setSortIndicatorShown(true);
    trade_table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(trade_table_, &QWidget::customContextMenuRequested, this, &ReportPanel::show_trade_table_menu);
    connect(trade_table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) { on_current_cell_changed(current.row()); });
    connect(trade_table_, &QTableView::clicked, this, &ReportPanel::on_item_clicked);
    trade_table_->viewport()->installEventFilter(this);
    trade_table_->setStyleSheet(QStringLiteral(
        "QTableView { background:#10161a; color:#dce7ee; gridline-color:#3b4a54; border:1px solid #3a4750; }"
        "QTableView::item { border-bottom:1px solid #2f3d45; padding:1px 4px; }"
        "QTableView::item:selected { background:#125d96; color:#ffffff; }"
        "QHeaderView::section { background:#182026; color:#ffff00; border:1px solid #4a5a64; padding:2px 4px; }"));
    layout->addWidget(trade_table_, 1);

    equity_plot_ = new EquityPlot;
    equity_plot_->setMinimumHeight(170);
    equity_plot_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(equity_plot_, &QWidget::customContextMenuRequested, this, &ReportPanel::show_equity_menu);
    connect(equity_plot_, &EquityPlot::range_changed, this, &ReportPanel::on_equity_range_changed);
    connect(equity_plot_, &EquityPlot::mouse_moved, this, &ReportPanel::hover_equity_at);
    connect(equity_plot_, &EquityPlot::mouse_clicked, this,
            [this](QPointF pos, Qt::MouseButton) { select_equity_at(pos); });
    equity_plot_->installEventFilter(this);
    layout->addWidget(equity_plot_, 2);

    equity_toggle_ = new QPushButton(QStringLiteral("切到 权益曲线"), equity_plot_);
    equity_toggle_->setCursor(Qt::PointingHandCursor);
    equity_toggle_->setToolTip(QStringLiteral("收益曲线：只在平仓时跳一格（已实现盈亏）\n"
                                              "权益曲线：持仓期间逐K线按收盘价浮动——回撤的真实深度在这里"));
    equity_toggle_->setStyleSheet(QStringLiteral(
        "QPushButton { background:rgba(23,54,79,200); border:1px solid #2a5079; color:#9fc4f5; padding:2px 9px; "
        "border-radius:3px; font-size:11px; }QPushButton:hover { background:rgba(29,74,109,230); }"));
    connect(equity_toggle_, &QPushButton::clicked, this, &ReportPanel::toggle_equity_mode);
    equity_toggle_->adjustSize();
    equity_toggle_->raise();
    equity_toggle_->hide();

    fit_summary_table_height();
}

ReportPanel::~ReportPanel() = default;

QString ReportPanel::title_text() const { return title_->text(); }
bool ReportPanel::detail_report_enabled() const { return detail_report_button_->isEnabled(); }

void ReportPanel::show_waiting(const std::string& symbol, const std::string& period, std::optional<double> years) {
    detail_report_button_->setEnabled(false);
    equity_toggle_->hide();
    title_->setText(qs(market::symbol_display_name(symbol)) + QStringLiteral("  ") + qs(period) + years_suffix(years) +
                    QStringLiteral("  等待回测"));
    table_->setRowCount(0);
    fit_summary_table_height();
    equity_plot_->clear_curves();
    equity_datetimes_.clear();
    equity_values_.clear();
    trade_actions_.clear();
    trade_action_datetimes_.clear();
    current_index_.reset();
    trade_model_->set_actions({});
}

void ReportPanel::show_result(const std::string& symbol, const std::string& period, FramePtr df, ResultPtr result,
                              std::optional<double> years) {
    last_context_ = Context{symbol, period, std::move(df), std::move(result), years};
    detail_report_button_->setEnabled(true);
    setUpdatesEnabled(false);
    table_->setUpdatesEnabled(false);
    trade_table_->setUpdatesEnabled(false);
    equity_plot_->setUpdatesEnabled(false);
    struct Restore {
        ReportPanel* p;
        ~Restore() {
            p->equity_plot_->setUpdatesEnabled(true);
            p->trade_table_->setUpdatesEnabled(true);
            p->table_->setUpdatesEnabled(true);
            p->setUpdatesEnabled(true);
        }
    } restore{this};
    show_result_inner(symbol, period, years);
}

void ReportPanel::show_result_inner(const std::string& symbol, const std::string& period,
                                    const std::optional<double>& years) {
    const frame::BarFrame& df = *last_context_->df;
    const backtest::BacktestResult& result = *last_context_->result;
    title_->setText(qs(market::symbol_display_name(symbol)) + QStringLiteral("  ") + qs(period) + years_suffix(years));

    const std::vector<SummaryPair> rows = summary_rows(df, result, years, symbol);
    const MetricMap metrics = summary_metrics(df, result);
    const ComparisonKey key{result.strategy_name, symbol, period, years};
    const auto found = last_summary_metrics_.find(key);
    const MetricMap previous = found == last_summary_metrics_.end() ? MetricMap{} : found->second;
    last_summary_metrics_[key] = metrics;
    std::map<std::string, std::string> deltas;
    for (const auto& [label, value] : metrics) {
        for (const auto& [prev_label, prev_value] : previous)
            if (prev_label == label) deltas[label] = format_metric_delta(label, value, prev_value);
    }

    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>((rows.size() + 1) / 2));
    for (std::size_t p = 0; p < rows.size(); ++p) {
        const int row = static_cast<int>(p / 2);
        const int column = static_cast<int>(2 * (p % 2));
        const auto& [label, value] = rows[p];
        auto* label_item = new QTableWidgetItem(qs(label));
        label_item->setForeground(QColor("#8fa3af"));
        table_->setItem(row, column, label_item);
        const auto d = deltas.find(label);
        const QString delta = d == deltas.end() ? QString() : qs(d->second);
        if (!delta.isEmpty()) {
            const QString color = delta.startsWith(QStringLiteral("▲")) ? QStringLiteral("#ff6e63") : QStringLiteral("#35d3c0");
            auto* cell = new QLabel(QStringLiteral("<span style='color:#e8f3f9'>") + html_escape(qs(value)) +
                                    QStringLiteral("</span> <span style='color:") + color + QStringLiteral("'>") +
                                    html_escape(delta) + QStringLiteral("</span>"));
            cell->setTextFormat(Qt::RichText);
            cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            cell->setStyleSheet(QStringLiteral("background:transparent;padding-right:5px;"));
            cell->setToolTip(QStringLiteral("与上一次回测（同策略/品种/周期/年限）相比：") + delta);
            table_->setCellWidget(row, column + 1, cell);
        } else {
            auto* item = new QTableWidgetItem(qs(value));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table_->setItem(row, column + 1, item);
        }
        table_->setRowHeight(row, 24);
    }
    fit_summary_labels();
    fit_summary_table_height();

    populate_trade_actions();

    equity_mode_ = EquityMode::Return;
    mtm_equity_.reset();
    reference_curve_.reset();
    equity_toggle_->setText(QStringLiteral("切到 权益曲线"));
    equity_toggle_->setVisible(!result.equity.empty());
    pin_equity_toggle();
    draw_equity_series(result.equity);
}

void ReportPanel::fit_summary_labels() {
    // The label columns keep 120 pixels and grow to their longest label in the font in use, plus
    // the item's padding and a little air.
    const QFontMetrics metrics(table_->font());
    std::array<int, 2> widths{120, 120};
    for (int r = 0; r < table_->rowCount(); ++r)
        for (int k = 0; k < 2; ++k)
            if (const QTableWidgetItem* item = table_->item(r, 2 * k))
                widths[k] = std::max(widths[k], metrics.horizontalAdvance(item->text()) + 18);
    table_->setColumnWidth(0, widths[0]);
    table_->setColumnWidth(2, widths[1]);
}

void ReportPanel::fit_summary_table_height() {
    int header = table_->horizontalHeader()->height();
    if (header <= 0) header = table_->horizontalHeader()->sizeHint().height();
    int rows = 0;
    for (int r = 0; r < table_->rowCount(); ++r) rows += table_->rowHeight(r);
    table_->setFixedHeight(header + rows + 2 * table_->frameWidth());
}

void ReportPanel::pin_equity_toggle() {
    equity_toggle_->adjustSize();
    equity_toggle_->move(std::max(0, equity_plot_->width() - equity_toggle_->width() - 10), 6);
    equity_toggle_->raise();
}

// ---- trade actions ------------------------------------------------------------------------------

void ReportPanel::populate_trade_actions() {
    trade_actions_ = build_trade_actions(last_context_->result->trades);
    trade_action_datetimes_.clear();
    for (const TradeAction& a : trade_actions_) trade_action_datetimes_.push_back(a.datetime);

    trade_table_->setSortingEnabled(false);
    trade_model_->set_actions(trade_actions_);
    fit_trade_columns();
    // Every row is 22 pixels high: the vertical header's default size, set once at construction.
    trade_table_->setSortingEnabled(true);
    trade_table_->sortByColumn(3, Qt::AscendingOrder);
    apply_trade_filter();
    if (!trade_actions_.empty()) select_trade_action(0, false);
}

void ReportPanel::fit_trade_columns() {
    // Given widths are the minimums; a column grows to its widest text in the font in use, plus the
    // cell's padding, text margins and grid line, and to its header with the sort arrow. The last
    // column stretches to the table's edge anyway. Per column the text with the most bytes is
    // measured (the texts of one column share their characters' kind, so it is the widest), and the
    // view's own size hint covers what the style adds around a cell.
    static const std::array<int, 7> minimums = {42, 46, 44, 136, 74, 78, 180};
    std::array<std::string, 6> longest;
    for (const TradeAction& a : trade_actions_) {
        const std::vector<std::string> cells = trade_action_cells(a);
        for (std::size_t c = 0; c < longest.size() && c < cells.size(); ++c)
            if (cells[c].size() > longest[c].size()) longest[c] = cells[c];
    }
    const QFontMetrics metrics(trade_table_->font());
    for (int c = 0; c < 7; ++c) {
        int width = minimums[c];
        if (c < 6)
            width = std::max({width, metrics.horizontalAdvance(QString::fromStdString(longest[c])) + 24,
                              static_cast<const QAbstractItemView*>(trade_table_)->sizeHintForColumn(c), trade_table_->horizontalHeader()->sectionSizeHint(c)});
        trade_table_->setColumnWidth(c, width);
    }
}

std::optional<int> ReportPanel::action_index_for_row(int row) const {
    const int index = trade_model_->action_index(row);
    if (index < 0) return std::nullopt;
    return index;
}

std::optional<int> ReportPanel::row_for_action_index(int index) const {
    const int row = trade_model_->row_of(index);
    if (row < 0) return std::nullopt;
    return row;
}

void ReportPanel::apply_trade_filter() {
    for (int row = 0; row < trade_model_->rowCount(); ++row) {
        const auto index = action_index_for_row(row);
        if (!index) continue;
        const TradeAction& a = trade_actions_[*index];
        const bool hide = (trade_filter_ == TradeFilter::Open && a.action != OPEN_ACTION) ||
                          (trade_filter_ == TradeFilter::Close && a.action != CLOSE_ACTION);
        if (trade_table_->isRowHidden(row) != hide) trade_table_->setRowHidden(row, hide);
    }
}

void ReportPanel::set_trade_filter(TradeFilter filter) {
    trade_filter_ = filter;
    apply_trade_filter();
}

void ReportPanel::show_trade_table_menu(const QPoint& pos) {
    const int row = trade_table_->rowAt(pos.y());
    QMenu menu(this);
    style_context_menu(&menu);
    QAction* jump = menu.addAction(QStringLiteral("跳转到主图"));
    QAction* copy = menu.addAction(QStringLiteral("复制本行"));
    jump->setEnabled(row >= 0);
    copy->setEnabled(row >= 0);
    QAction* export_csv = menu.addAction(QStringLiteral("导出交易明细 CSV..."));
    export_csv->setEnabled(!trade_actions_.empty());
    menu.addSeparator();
    QAction* all = menu.addAction(QStringLiteral("全部"));
    QAction* open = menu.addAction(QStringLiteral("只看开仓"));
    QAction* close = menu.addAction(QStringLiteral("只看平仓"));
    for (auto [action, mode] : {std::pair{all, TradeFilter::All}, std::pair{open, TradeFilter::Open},
                                std::pair{close, TradeFilter::Close}}) {
        action->setCheckable(true);
        action->setChecked(trade_filter_ == mode);
    }
    QAction* chosen = menu.exec(trade_table_->viewport()->mapToGlobal(pos));
    if (!chosen) return;
    if (chosen == jump) {
        if (const auto index = action_index_for_row(row)) select_trade_action(*index, true);
    } else if (chosen == copy) {
        copy_trade_row(row);
    } else if (chosen == export_csv) {
        export_trades_csv();
    } else if (chosen == all) {
        set_trade_filter(TradeFilter::All);
    } else if (chosen == open) {
        set_trade_filter(TradeFilter::Open);
    } else if (chosen == close) {
        set_trade_filter(TradeFilter::Close);
    }
}

void ReportPanel::copy_trade_row(int row) {
    const auto index = action_index_for_row(row);
    if (!index) return;
    QApplication::clipboard()->setText(qs(trade_action_copy_text(trade_actions_[*index])));
}

namespace {
QString stamped_name(const QString& prefix) {
    return prefix + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".csv");
}
}  // namespace

bool ReportPanel::write_file(const QString& path, const std::string& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
        show_warning(QStringLiteral("导出失败"), file.errorString());
        return false;
    }
    return true;
}

bool ReportPanel::write_trades_csv(const QString& path) { return write_file(path, trade_actions_csv(trade_actions_)); }

bool ReportPanel::write_equity_csv(const QString& path) { return write_file(path, equity_csv(full_equity_)); }

void ReportPanel::export_trades_csv() {
    if (trade_actions_.empty()) return;
    const QString path = ask_save_path(QStringLiteral("导出交易明细"), stamped_name(QStringLiteral("交易明细_")));
    if (path.isEmpty()) return;
    write_trades_csv(path);
}

void ReportPanel::export_equity_csv() {
    const QString path = ask_save_path(QStringLiteral("导出收益曲线"), stamped_name(QStringLiteral("收益曲线_")));
    if (path.isEmpty()) return;
    write_equity_csv(path);
}

void ReportPanel::copy_equity_text() { QApplication::clipboard()->setText(qs(equity_clipboard_text(full_equity_))); }

void ReportPanel::show_warning(const QString& title, const QString& text) { QMessageBox::warning(this, title, text); }

QString ReportPanel::ask_save_path(const QString& caption, const QString& default_name) {
    return QFileDialog::getSaveFileName(this, caption, default_name, QStringLiteral("CSV 文件 (*.csv)"));
}

// ---- selection and stepping ---------------------------------------------------------------------

void ReportPanel::select_trade_action(int index, bool emit_signal) {
    if (index < 0 || index >= static_cast<int>(trade_actions_.size())) return;
    current_index_ = index;
    if (const auto row = row_for_action_index(index)) {
        const QModelIndex cell = trade_model_->index(*row, 0);
        if (trade_table_->currentIndex().row() != *row) {
            const QSignalBlocker block(trade_table_->selectionModel());
            trade_table_->selectionModel()->setCurrentIndex(
                cell, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            trade_table_->viewport()->update();
        }
        trade_table_->scrollTo(cell, QAbstractItemView::PositionAtCenter);
    }
    show_equity_selection_for_datetime(trade_actions_[index].datetime);
    if (emit_signal) {
        const TradeAction copy = trade_actions_[index];
        emit trade_action_selected(copy);
    }
}

void ReportPanel::show_equity_selection_for_datetime(NaiveTime t) {
    if (equity_datetimes_.empty() || equity_values_.empty()) return;
    const auto index = nearest_timestamp_index(equity_datetimes_, t);
    if (!index) return;
    const double value = equity_values_[*index];
    equity_plot_->show_crosshair(static_cast<double>(*index), value,
                                 qs(equity_selection_text(equity_datetimes_[*index], value)));
}

bool ReportPanel::is_action_visible(int index) const {
    if (trade_filter_ == TradeFilter::All) return true;
    const auto row = row_for_action_index(index);
    return row && !trade_table_->isRowHidden(*row);
}

void ReportPanel::move_trade_action_selection(int step) {
    const int n = static_cast<int>(trade_actions_.size());
    if (n == 0) return;
    int index = current_index_ ? *current_index_ + step : (step >= 0 ? 0 : n - 1);
    const int direction = step >= 0 ? 1 : -1;
    while (index >= 0 && index < n) {
        if (is_action_visible(index)) {
            select_trade_action(index, true);
            return;
        }
        index += direction;
    }
}

void ReportPanel::on_current_cell_changed(int row) {
    const auto index = action_index_for_row(row);
    if (!index || index == current_index_) return;
    select_trade_action(*index, true);
}

void ReportPanel::on_item_clicked(const QModelIndex& cell) {
    if (!cell.isValid()) return;
    if (const auto index = action_index_for_row(cell.row())) select_trade_action(*index, true);
}

void ReportPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        move_trade_action_selection(event->key() == Qt::Key_Left ? -1 : 1);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- curve ----------------------------------------------------------------------------------------

void ReportPanel::draw_equity_series(const backtest::EquitySeries& curve) {
    equity_plot_->clear_curves();
    full_equity_ = curve;
    if (curve.empty()) {
        equity_datetimes_.clear();
        equity_values_.clear();
        return;
    }
    DisplayPoints points = sample_equity_for_display(curve);
    equity_datetimes_ = std::move(points.datetimes);
    equity_values_ = std::move(points.values);
    equity_plot_->set_axis_times(std::make_shared<const std::vector<NaiveTime>>(equity_datetimes_));
    const std::size_t n = equity_values_.size();
    if (reference_curve_ && !reference_curve_->empty()) {
        DisplayPoints ref = sample_equity_for_display(*reference_curve_);
        if (ref.values.size() == n)
            equity_plot_->set_reference(std::make_shared<const std::vector<double>>(std::move(ref.values)),
                                        kReferenceColor);
    }
    equity_plot_->set_main(std::make_shared<const std::vector<double>>(equity_values_),
                           equity_mode_ == EquityMode::Return ? kReturnColor : kEquityColor);
    equity_plot_->set_x_range({0.0, std::max(1.0, static_cast<double>(n) - 1.0)});
    fit_equity_y_to_visible();
}

void ReportPanel::on_equity_range_changed() {
    if (updating_equity_range_ || equity_values_.empty()) return;
    const auto window = clamp_equity_x_window(equity_plot_->x_range().x0, equity_plot_->x_range().x1,
                                              equity_values_.size());
    if (!window) return;
    updating_equity_range_ = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{updating_equity_range_};
    equity_plot_->set_x_range({window->first, window->second});
    fit_equity_y_to_visible();
}

void ReportPanel::fit_equity_y_to_visible() {
    if (equity_values_.empty()) return;
    const auto x = equity_plot_->x_range();
    const auto y = fit_equity_y(equity_values_, x.x0, x.x1);
    if (!y) return;
    const bool was = updating_equity_range_;
    updating_equity_range_ = true;
    equity_plot_->set_y_range({y->first, y->second});
    updating_equity_range_ = was;
    update_equity_y_labels();
}

void ReportPanel::update_equity_y_labels() {
    if (equity_values_.empty()) {
        equity_plot_->set_value_labels(0.0, {});
        return;
    }
    const auto x = equity_plot_->x_range();
    const auto y = equity_plot_->y_range();
    if (y.y0 == y.y1) return;
    const auto values = equity_y_label_values(y.y0, y.y1);
    equity_plot_->set_value_labels(equity_y_label_x(x.x0, x.x1), {values.begin(), values.end()});
}

void ReportPanel::toggle_equity_mode() {
    if (!last_context_) return;
    const frame::BarFrame& df = *last_context_->df;
    const backtest::BacktestResult& result = *last_context_->result;
    if (equity_mode_ == EquityMode::Return) {
        reference_curve_.reset();
        if (!mtm_equity_) {
            try {
                mtm_equity_ = backtest::浮动权益曲线(df, result.trades, result.initial_cash);
            } catch (const std::exception& e) {
                show_warning(QStringLiteral("权益曲线算不了"), QString::fromUtf8(e.what()));
                return;
            }
        }
        equity_mode_ = EquityMode::MarkToMarket;
        equity_toggle_->setText(QStringLiteral("切回 收益曲线"));
        reference_curve_ = result.equity;
        draw_equity_series(*mtm_equity_);
    } else {
        equity_mode_ = EquityMode::Return;
        equity_toggle_->setText(QStringLiteral("切到 权益曲线"));
        reference_curve_.reset();
        draw_equity_series(result.equity);
    }
    if (current_index_ && *current_index_ >= 0 && *current_index_ < static_cast<int>(trade_actions_.size()))
        show_equity_selection_for_datetime(trade_actions_[*current_index_].datetime);
    pin_equity_toggle();
}

void ReportPanel::hover_equity_at(QPointF pos) {
    const auto x = equity_plot_->x_at(pos);
    if (!x) return;
    const auto index = equity_index_at(*x, equity_values_.size());
    if (!index) return;
    const double value = equity_values_[*index];
    equity_plot_->show_crosshair(static_cast<double>(*index), value,
                                 qs(equity_hover_text(equity_datetimes_[*index], value)));
}

void ReportPanel::select_equity_at(QPointF pos) {
    const auto x = equity_plot_->x_at(pos);
    if (!x) return;
    const auto index = equity_index_at(*x, equity_values_.size());
    if (!index) return;
    equity_plot_->setFocus(Qt::MouseFocusReason);
    const NaiveTime t = equity_datetimes_[*index];
    if (const auto action = nearest_timestamp_index(trade_action_datetimes_, t)) {
        select_trade_action(static_cast<int>(*action), true);
        return;
    }
    emit equity_datetime_selected(t);
}

bool ReportPanel::eventFilter(QObject* watched, QEvent* event) {
    // A right click on the trade table only opens its menu: it selects no row.
    if (watched == trade_table_->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
        return true;
    if (watched == equity_plot_) {
        if (event->type() == QEvent::Resize) pin_equity_toggle();
        // A left release selects where it happens, also at the end of a pan; the plot's own click
        // notice (any button, no drag) selects once more at the same point.
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) select_equity_at(mouse->position());
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Left || key == Qt::Key_Right) {
                move_trade_action_selection(key == Qt::Key_Left ? -1 : 1);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ReportPanel::show_equity_menu(const QPoint& pos) {
    QMenu menu(this);
    style_context_menu(&menu);
    const bool has_curve = !full_equity_.empty();
    QAction* ai = menu.addAction(QStringLiteral("AI 解读这条收益曲线..."));
    menu.addSeparator();
    QAction* copy = menu.addAction(QStringLiteral("复制曲线数据"));
    QAction* export_csv = menu.addAction(QStringLiteral("导出曲线CSV..."));
    for (QAction* a : {ai, copy, export_csv}) a->setEnabled(has_curve);
    QAction* chosen = menu.exec(equity_plot_->mapToGlobal(pos));
    if (chosen == ai) {
        if (isSignalConnected(QMetaMethod::fromSignal(&ReportPanel::equity_ai_requested)))
            emit equity_ai_requested();
        else
            QMessageBox::information(this, QStringLiteral("AI 解读"), QStringLiteral("AI 解读尚未开放。"));
    } else if (chosen == copy) {
        copy_equity_text();
    } else if (chosen == export_csv) {
        export_equity_csv();
    }
}

void ReportPanel::open_detailed_report() {
    if (!last_context_) return;
    auto* dialog = new DetailedReportDialog(last_context_->symbol, last_context_->period, last_context_->df,
                                            last_context_->result, last_context_->years, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

}  // namespace orrery::ui::report
