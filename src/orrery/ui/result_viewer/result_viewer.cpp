// The result viewer's construction: panels, theme, view state, progress dialog, the filter trees
// and their checks, sort keys and time ranges, the database refresh and closing.
#include "orrery/ui/result_viewer/result_viewer.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "orrery/market/products.h"
#include "orrery/strategies_catalog.h"
#include "orrery/support/paths.h"
#include "orrery/support/pytext.h"
#include "orrery/ui/kit/click_check.h"
#include "orrery/ui/kit/styled_dialog.h"
#include "orrery/ui/result_viewer/cost_info_overlay.h"
#include "orrery/ui/result_viewer/curve_plot.h"

namespace orrery::ui::result_viewer {

namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string s(const QString& text) { return text.toStdString(); }

constexpr const char* kPeriods[] = {"1", "5", "15", "30", "1小时", "1交易日"};

const char* const kCheckmarkSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='14' height='14' viewBox='0 0 14 14'>"
    "<path d='M2.5 7.5 L5.8 10.5 L11.5 3.5' fill='none' stroke='#050606' stroke-width='2.2' "
    "stroke-linecap='round' stroke-linejoin='round'/></svg>";

QString leaf_value(const QTreeWidgetItem* item) { return item->data(0, Qt::UserRole).toString(); }

void collect(const QTreeWidgetItem* item, bool only_checked, research::TextSet& out) {
    if (item->childCount() == 0) {
        const QString value = leaf_value(item);
        if (value.isEmpty()) return;
        if (only_checked && item->checkState(0) != Qt::Checked) return;
        out.insert(s(value));
        return;
    }
    for (int i = 0; i < item->childCount(); ++i) collect(item->child(i), only_checked, out);
}

QTreeWidgetItem* make_check_item(const QString& text, const std::optional<std::string>& value) {
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    item->setData(0, Qt::UserRole, value ? QVariant(q(*value)) : QVariant());
    return item;
}

// Leaves by membership, groups derived from their children.
Qt::CheckState set_item_checked(QTreeWidgetItem* item, const std::function<bool(const std::string&)>& checked) {
    Qt::CheckState state = Qt::Unchecked;
    if (item->childCount() == 0) {
        const QString value = leaf_value(item);
        state = !value.isEmpty() && checked(s(value)) ? Qt::Checked : Qt::Unchecked;
    } else {
        bool all = true, any = false;
        for (int i = 0; i < item->childCount(); ++i) {
            const Qt::CheckState child = set_item_checked(item->child(i), checked);
            all = all && child == Qt::Checked;
            any = any || child != Qt::Unchecked;
        }
        state = all ? Qt::Checked : (any ? Qt::PartiallyChecked : Qt::Unchecked);
    }
    item->setCheckState(0, state);
    return state;
}

}  // namespace

// ---- construction ----------------------------------------------------------------------------------

BacktestResultViewer::BacktestResultViewer(ResultViewerContext context, QWidget* parent)
    : QWidget(parent), ctx_(std::move(context)) {
    qRegisterMetaType<research::WindowMetrics>();
    setWindowTitle(QStringLiteral("回测结果观看中心"));
    setWindowFlag(Qt::Window, true);
    resize(1580, 920);
    state_path_ = ctx_.state_path.empty() ? support::runtime_dir() / research::VIEWER_STATE_FILE : ctx_.state_path;
    state_ = research::read_view_state(state_path_);
    sort_key_ = state_.sort_key.value_or("score");

    filters_debounce_ = new QTimer(this);
    filters_debounce_->setSingleShot(true);
    filters_debounce_->setInterval(250);
    connect(filters_debounce_, &QTimer::timeout, this, &BacktestResultViewer::apply_filters);
    curves_debounce_ = new QTimer(this);
    curves_debounce_->setSingleShot(true);
    curves_debounce_->setInterval(250);
    connect(curves_debounce_, &QTimer::timeout, this, &BacktestResultViewer::refresh_curves_after_check);

    build_ui();
    apply_theme();
    try {
        refresh_database();
    } catch (const std::exception& error) {
        summary_label_->setText(QStringLiteral("读取数据库失败：") + q(error.what()));
    }
}

BacktestResultViewer::~BacktestResultViewer() {
    stop_metric_worker();
    wait_metric_threads();
}

void BacktestResultViewer::closeEvent(QCloseEvent* event) {
    save_state();
    stop_metric_worker();
    wait_metric_threads();
    end_progress();
    QWidget::closeEvent(event);
}

void BacktestResultViewer::build_ui() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(8);
    root->addWidget(build_toolbar(), 0);
    auto* main_splitter = new QSplitter(Qt::Horizontal, this);
    root->addWidget(main_splitter, 1);
    main_splitter->addWidget(build_left_panel());
    auto* right_splitter = new QSplitter(Qt::Vertical, main_splitter);
    main_splitter->addWidget(right_splitter);
    auto* upper_splitter = new QSplitter(Qt::Horizontal, right_splitter);
    upper_splitter->addWidget(build_runs_table());
    upper_splitter->addWidget(build_single_equity_panel());
    upper_splitter->setSizes({760, 520});
    right_splitter->addWidget(upper_splitter);
    right_splitter->addWidget(build_equity_compare_panel());
    right_splitter->setSizes({460, 420});
    main_splitter->setSizes({300, 1280});
}

QWidget* BacktestResultViewer::build_toolbar() {
    auto* bar = new QFrame(this);
    bar->setObjectName("toolbar");
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("回测结果观看中心"), bar);
    title->setObjectName("titleLabel");
    layout->addWidget(title);
    layout->addSpacing(16);
    refresh_btn_ = new QPushButton(QStringLiteral("刷新数据库"), bar);
    select_all_curves_btn_ = new QPushButton(QStringLiteral("全选曲线"), bar);
    clear_curves_btn_ = new QPushButton(QStringLiteral("取消曲线"), bar);
    connect(refresh_btn_, &QPushButton::clicked, this, [this] {
        try {
            refresh_database();
        } catch (const std::exception& error) {
            ask_or_tell(true, QStringLiteral("读取回测结果失败"), q(error.what()));
        }
    });
    connect(select_all_curves_btn_, &QPushButton::clicked, this, [this] { set_all_table_checks(true); });
    connect(clear_curves_btn_, &QPushButton::clicked, this, [this] { set_all_table_checks(false); });
    layout->addWidget(refresh_btn_);
    layout->addWidget(select_all_curves_btn_);
    layout->addWidget(clear_curves_btn_);
    layout->addStretch(1);
    summary_label_ = new QLabel(QStringLiteral("等待读取数据库"), bar);
    summary_label_->setObjectName("summaryLabel");
    layout->addWidget(summary_label_);
    return bar;
}

QWidget* BacktestResultViewer::build_left_panel() {
    auto* panel = new QFrame(this);
    panel->setObjectName("leftPanel");
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addWidget(new QLabel(QStringLiteral("时间范围"), panel));
    range_combo_ = new QComboBox(panel);
    populate_range_combo();
    connect(range_combo_, &QComboBox::currentIndexChanged, this, [this](int) { on_time_range_changed(); });
    guard_wheel(range_combo_);
    layout->addWidget(range_combo_);

    layout->addWidget(new QLabel(QStringLiteral("搜索"), panel));
    search_edit_ = new QLineEdit(panel);
    search_edit_->setPlaceholderText(QStringLiteral("策略 / 品种 / 周期 / ID"));
    search_edit_->setText(q(state_.search));
    connect(search_edit_, &QLineEdit::textChanged, this, [this] { apply_filters(); });
    layout->addWidget(search_edit_);

    layout->addWidget(new QLabel(QStringLiteral("排序"), panel));
    auto* sort_row = new QHBoxLayout;
    sort_row->setContentsMargins(0, 0, 0, 0);
    sort_row->setSpacing(2);
    sort_buttons_.clear();
    for (const research::SortOption& option : research::SORT_OPTIONS) {
        auto* button = new QPushButton(q(option.label), panel);
        button->setCheckable(true);
        button->setObjectName("sortButton");
        button->setFixedHeight(20);
        button->setMinimumWidth(28);
        const std::string key(option.key);
        connect(button, &QPushButton::clicked, this, [this, key] { set_sort_key(key); });
        auto* help = new QLabel(QStringLiteral("?"), panel);
        help->setObjectName("helpBadge");
        help->setToolTip(q(option.tooltip));
        sort_buttons_.emplace_back(key, button);
        sort_row->addWidget(button);
        sort_row->addWidget(help);
    }
    sort_row->addStretch(1);
    layout->addLayout(sort_row);
    sync_sort_buttons();

    layout->addWidget(new QLabel(QStringLiteral("周期"), panel));
    auto* period_box = new QFrame(panel);
    auto* period_layout = new QHBoxLayout(period_box);
    period_layout->setContentsMargins(0, 0, 0, 0);
    period_layout->setSpacing(8);
    period_checks_.clear();
    for (const char* period : kPeriods) {
        auto* box = new QCheckBox(q(research::period_label(period)), period_box);
        box->setObjectName("periodCheck");
        connect(box, &QCheckBox::stateChanged, this, [this] { apply_filters(); });
        period_checks_.emplace_back(period, box);
        period_layout->addWidget(box);
    }
    period_layout->addStretch(1);
    layout->addWidget(period_box);

    const auto make_tree = [&](QTreeWidget*& tree, const QString& label) {
        layout->addWidget(new QLabel(label, panel));
        tree = new QTreeWidget(panel);
        attach_click_to_toggle(tree);
        tree->setHeaderHidden(true);
        QTreeWidget* self = tree;
        connect(tree, &QTreeWidget::itemChanged, this,
                [this, self](QTreeWidgetItem* item, int column) { on_filter_item_changed(self, item, column); });
        layout->addWidget(tree, 2);
    };
    make_tree(strategy_tree_, QStringLiteral("策略"));
    make_tree(product_tree_, QStringLiteral("品类"));
    return panel;
}

void BacktestResultViewer::apply_theme() {
    const QString check = write_svg("checkmark.svg", kCheckmarkSvg);
    QString sheet = QStringLiteral(
        "QWidget{background:#050606;color:#d8e1e8;font-family:'Microsoft YaHei','Segoe UI';font-size:12px;}"
        "QLabel,QCheckBox,QRadioButton{background:transparent;}"
        "#toolbar,#leftPanel,#runsPanel,#singleCurvePanel,#comparePanel{background:#11171b;border:1px solid #303b42;}"
        "#titleLabel{color:#ffff00;font-size:17px;font-weight:bold;}"
        "#summaryLabel{color:#b8c8d2;}"
        "#helpBadge{color:#dce7ee;background:transparent;border:1px solid #dce7ee;border-radius:5px;"
        "min-width:10px;max-width:10px;min-height:10px;max-height:10px;font-size:8px;font-weight:bold;padding:0px;}"
        "#sectionHeader{color:#ffff00;background:#050505;border-bottom:1px solid #9a1a12;padding:4px 6px;font-weight:bold;}"
        "QTreeWidget,QTableWidget,QLineEdit,QComboBox{background:#0a0f12;color:#dce7ee;border:1px solid #40505a;"
        "selection-background-color:#125d96;selection-color:#ffffff;}"
        "QHeaderView::section{background:#182026;color:#ffff00;border:1px solid #4a5a64;padding:2px 4px;}"
        "QPushButton{background:#101519;color:#dbe4ea;border:1px solid #404a52;min-height:24px;padding:2px 8px;}"
        "QPushButton:hover{border-color:#00eaff;color:#ffff00;}"
        "#sortButton{min-height:18px;max-height:20px;min-width:28px;padding:0px 2px;font-size:10px;}"
        "#sortButton:checked{color:#050606;background:#dce7ee;border-color:#ffffff;}"
        "#periodCheck{font-size:10px;spacing:3px;}"
        "#periodCheck::indicator{width:12px;height:12px;}"
        "QCheckBox{color:#dce7ee;spacing:6px;}"
        "QCheckBox::indicator,QTreeWidget::indicator,QTableWidget::indicator{width:14px;height:14px;"
        "border:1px solid #b8c8d2;background:#1e2a31;}"
        "QCheckBox::indicator:hover,QTreeWidget::indicator:hover,QTableWidget::indicator:hover{"
        "border:1px solid #00eaff;background:#263842;}");
    QString checked = QStringLiteral(
        "QCheckBox::indicator:checked,QTreeWidget::indicator:checked,QTableWidget::indicator:checked{"
        "border:1px solid #ffff00;background:#ffff00;%1}");
    sheet += checked.arg(check.isEmpty() ? QString() : QStringLiteral("image:url(%1);").arg(check));
    // A group whose leaves are partly checked shows a half-filled box.
    sheet += QStringLiteral("QTreeWidget::indicator:indeterminate{border:1px solid #ffff00;background:#6b6b1e;}");
    setStyleSheet(sheet);
}

void BacktestResultViewer::populate_range_combo() {
    for (const research::RangeChoice& choice : research::RANGE_CHOICES()) range_combo_->addItem(q(choice.label), q(choice.value));
    int index = range_combo_->findData(q(state_.range_value));
    if (index < 0) index = range_combo_->findData(q(research::DEFAULT_RANGE));
    range_combo_->setCurrentIndex(index);
}

std::string BacktestResultViewer::range_value() const {
    if (range_combo_ == nullptr) return std::string(research::DEFAULT_RANGE);
    const QString value = range_combo_->currentData().toString();
    return value.isEmpty() ? std::string(research::DEFAULT_RANGE) : s(value);
}

// ---- view state ------------------------------------------------------------------------------------

void BacktestResultViewer::save_state() {
    if (restoring_filters_) return;
    research::ResultViewRecord record;
    if (range_combo_ == nullptr) {
        record.range_value = std::string(research::DEFAULT_RANGE);
    } else if (range_combo_->currentIndex() >= 0) {
        record.range_value = s(range_combo_->currentData().toString());
    }
    record.search = search_edit_ != nullptr ? s(search_edit_->text()) : std::string();
    record.sort_key = sort_key_;
    if (strategy_tree_ != nullptr) {
        record.strategy_ids = checked_values(strategy_tree_);
        record.seen_strategy_ids = leaf_values(strategy_tree_);
    }
    if (product_tree_ != nullptr) {
        record.symbols = checked_values(product_tree_);
        record.seen_symbols = leaf_values(product_tree_);
    }
    for (const auto& [period, box] : period_checks_) {
        if (box->isChecked()) record.periods.insert(period);
    }
    if (table_ != nullptr) {
        for (const std::string& id : checked_run_ids()) record.checked_run_ids.insert(id);
    }
    if (research::write_view_state(state_path_, record)) state_ = research::state_of_record(record);
}

// ---- progress --------------------------------------------------------------------------------------

void BacktestResultViewer::begin_progress(const QString& title, int maximum) {
    maximum = std::max(1, maximum);
    auto* dialog = new QProgressDialog(title, QString(), 0, maximum, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    dialog->setCancelButton(nullptr);
    dialog->setWindowTitle(QStringLiteral("回测结果观看中心"));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumSize(560, 92);
    dialog->resize(640, 104);
    dialog->setStyleSheet(QStringLiteral(
        "QProgressDialog{background:#10171c;color:#dce7ee;font-family:'Microsoft YaHei','Segoe UI';font-size:13px;}"
        "QLabel{color:transparent;min-height:0px;max-height:0px;padding:0px;}"
        "QProgressBar{min-height:30px;max-height:30px;border:1px solid #2d78ad;background:#050606;color:#ffffff;"
        "text-align:center;font-size:14px;font-weight:bold;margin:24px 18px 24px 18px;}"
        "QProgressBar::chunk{background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0.00 #0d4168,stop:0.42 #125d96,"
        "stop:0.58 #1f8fce,stop:0.70 #66d9ff,stop:0.82 #1f8fce,stop:1.00 #125d96);}"));
    progress_dialog_ = dialog;
    dialog->setValue(0);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    QApplication::processEvents();
}

void BacktestResultViewer::set_progress(int value, const QString& label) {
    if (!progress_dialog_) return;
    progress_dialog_->setLabelText(label);
    if (auto* bar = progress_dialog_->findChild<QProgressBar*>()) bar->setFormat(label);
    progress_dialog_->setValue(std::clamp(value, 0, progress_dialog_->maximum()));
    QApplication::processEvents();
}

void BacktestResultViewer::end_progress() {
    if (!progress_dialog_) return;
    QProgressDialog* dialog = progress_dialog_;
    progress_dialog_ = nullptr;
    dialog->setValue(dialog->maximum());
    dialog->close();
    QApplication::processEvents();
}

void BacktestResultViewer::ask_or_tell(bool warning, const QString& title, const QString& text) {
    const TellFunction& tell = warning ? ctx_.warn : ctx_.tell;
    if (tell) {
        tell(this, title, text);
    } else if (warning) {
        QMessageBox::warning(this, title, text);
    } else {
        QMessageBox::information(this, title, text);
    }
}

bool BacktestResultViewer::ask(const QString& title, const QString& text) {
    if (ctx_.ask) return ctx_.ask(this, title, text);
    return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

// ---- filter trees ----------------------------------------------------------------------------------

void BacktestResultViewer::populate_filter_trees() {
    const auto text_of = [](const backtest::RunRow& run, const char* key) {
        const auto found = run.find(key);
        return found != run.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    {
        const QSignalBlocker block(strategy_tree_);
        strategy_tree_->clear();
        std::set<std::string> known;
        for (const backtest::RunRow& run : runs_) known.insert(text_of(run, "strategy_id"));
        std::set<std::string> used;
        for (const auto& group : strategies_catalog::STRATEGY_GROUPS) {
            QTreeWidgetItem* top = make_check_item(q(group.name), std::nullopt);
            strategy_tree_->addTopLevelItem(top);
            for (const auto& child : group.children) {
                const std::string id(child.id);
                if (!known.contains(id)) continue;
                top->addChild(make_check_item(q(child.name), id));
                used.insert(id);
            }
            top->setHidden(top->childCount() == 0);
        }
        std::vector<std::string> unknown;
        for (const std::string& id : known) {
            if (!used.contains(id)) unknown.push_back(id);
        }
        if (!unknown.empty()) {
            QTreeWidgetItem* other = make_check_item(QStringLiteral("其他策略"), std::nullopt);
            strategy_tree_->addTopLevelItem(other);
            for (const std::string& id : unknown) {
                std::string name = id;
                for (const backtest::RunRow& run : runs_) {
                    if (text_of(run, "strategy_id") == id) {
                        name = text_of(run, "strategy_name");
                        break;
                    }
                }
                other->addChild(make_check_item(q(name), id));
            }
        }
        strategy_tree_->expandAll();
    }
    {
        const QSignalBlocker block(product_tree_);
        product_tree_->clear();
        std::set<std::string> symbols;
        for (const backtest::RunRow& run : runs_) symbols.insert(text_of(run, "symbol"));
        std::set<std::string> used;
        for (const research::ProductGroup& group : research::PRODUCT_GROUPS()) {
            QTreeWidgetItem* top = make_check_item(q(group.name), std::nullopt);
            product_tree_->addTopLevelItem(top);
            for (const std::string& symbol : symbols) {
                const std::string root = market::symbol_root(symbol);
                if (std::find(group.roots.begin(), group.roots.end(), root) == group.roots.end()) continue;
                top->addChild(make_check_item(q(market::symbol_display_name(symbol)), symbol));
                used.insert(symbol);
            }
            top->setHidden(top->childCount() == 0);
        }
        std::vector<std::string> rest;
        for (const std::string& symbol : symbols) {
            if (!used.contains(symbol)) rest.push_back(symbol);
        }
        if (!rest.empty()) {
            QTreeWidgetItem* other = make_check_item(QStringLiteral("其他品种"), std::nullopt);
            product_tree_->addTopLevelItem(other);
            for (const std::string& symbol : rest) other->addChild(make_check_item(q(market::symbol_display_name(symbol)), symbol));
        }
        product_tree_->expandAll();
    }
}

void BacktestResultViewer::set_tree_checked(QTreeWidget* tree, const std::function<bool(const std::string&)>& checked) {
    const QSignalBlocker block(tree);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) set_item_checked(tree->topLevelItem(i), checked);
}

void BacktestResultViewer::restore_filter_state() {
    restoring_filters_ = true;
    try {
        // Without a stored list every box starts checked; a leaf the stored trees did not list yet
        // (its first run was saved later) starts checked too, so new runs are never hidden.
        set_tree_checked(strategy_tree_, [this](const std::string& v) {
            return research::leaf_starts_checked(state_.strategy_ids, state_.seen_strategy_ids, v);
        });
        set_tree_checked(product_tree_, [this](const std::string& v) {
            return research::leaf_starts_checked(state_.symbols, state_.seen_symbols, v);
        });
        for (const auto& [period, box] : period_checks_) {
            const QSignalBlocker block(box);
            box->setChecked(!state_.periods || state_.periods->contains(period));
        }
        if (state_.sort_key) sort_key_ = *state_.sort_key;
        sync_sort_buttons();
    } catch (...) {
        restoring_filters_ = false;
        throw;
    }
    restoring_filters_ = false;
}

bool BacktestResultViewer::focus_strategy(const std::string& strategy_id) {
    if (strategy_id.empty()) return false;
    const research::TextSet leaves = leaf_values(strategy_tree_);
    const bool matched = leaves.contains(strategy_id);
    if (matched) {
        set_tree_checked(strategy_tree_, [&](const std::string& v) { return v == strategy_id; });
    } else {
        set_tree_checked(strategy_tree_, [&](const std::string& v) { return leaves.contains(v); });
    }
    apply_filters();
    return matched;
}

void BacktestResultViewer::on_filter_item_changed(QTreeWidget* tree, QTreeWidgetItem* item, int column) {
    if (item != nullptr && item->childCount() > 0) {
        const QSignalBlocker block(tree);
        const Qt::CheckState state = item->checkState(column);
        for (int i = 0; i < item->childCount(); ++i) item->child(i)->setCheckState(0, state);
    }
    filters_debounce_->start();
}

research::TextSet BacktestResultViewer::checked_values(const QTreeWidget* tree) {
    research::TextSet out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) collect(tree->topLevelItem(i), true, out);
    return out;
}

research::TextSet BacktestResultViewer::leaf_values(const QTreeWidget* tree) {
    research::TextSet out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) collect(tree->topLevelItem(i), false, out);
    return out;
}

// ---- sort keys, time ranges, refresh ---------------------------------------------------------------

void BacktestResultViewer::set_sort_key(const std::string& key) {
    sort_key_ = key;
    sync_sort_buttons();
    apply_filters();
}

void BacktestResultViewer::sync_sort_buttons() {
    for (const auto& [key, button] : sort_buttons_) {
        const QSignalBlocker block(button);
        button->setChecked(key == sort_key_);
    }
}

void BacktestResultViewer::on_time_range_changed() {
    pnl_curve_cache_.clear();
    rebased_cache_.clear();
    window_metric_cache_.clear();
    apply_filters();
}

void BacktestResultViewer::refresh_database() {
    stop_metric_worker();
    window_metric_cache_.clear();
    cost_basis_cache_.clear();
    rebased_cache_.clear();
    runs_ = backtest::list_backtest_runs();
    run_texts_.clear();
    run_index_.clear();
    run_texts_.reserve(runs_.size());
    for (const backtest::RunRow& run : runs_) {
        const auto text = [&](const char* key) {
            const auto found = run.find(key);
            if (found == run.end() || found->is_null()) return std::string();
            return found->is_string() ? found->get<std::string>() : support::py_str_json(*found);
        };
        RunTexts t;
        t.id = text("id");
        t.qid = q(t.id);
        t.strategy = q(text("strategy_name"));
        t.symbol = q(market::symbol_display_name(text("symbol")));
        t.period = q(research::period_label(text("period")));
        t.saved_at = q(text("saved_at"));
        t.saved = research::saved_metrics_for_run(run);
        run_index_[t.id] = run_texts_.size();
        run_texts_.push_back(std::move(t));
    }
    run_jobs_.clear();
    run_jobs_range_.clear();
    populate_filter_trees();
    restore_filter_state();
    apply_filters();
}

// ---- opener ----------------------------------------------------------------------------------------

BacktestResultViewer* open_backtest_result_viewer(QPointer<BacktestResultViewer>& holder, ResultViewerContext context) {
    if (!holder) holder = new BacktestResultViewer(std::move(context));
    holder->show();
    holder->raise();
    holder->activateWindow();
    return holder;
}

QString strategy_without_results_text(const QString& strategy_name) {
    return strategy_name + QStringLiteral(" 暂无已存储的回测结果，观看中心显示全部");
}

}  // namespace orrery::ui::result_viewer
