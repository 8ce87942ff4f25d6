#include "orrery/ui/batch/batch_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "orrery/batch/batch_run.h"
#include "orrery/batch/margin_tiers.h"
#include "orrery/batch/strategy_choices.h"
#include "orrery/market/products.h"
#include "orrery/marketdata/csv_loader.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/ui/batch/batch_theme.h"
#include "orrery/ui/batch/margin_tiers.h"
#include "orrery/ui/batch/row_progress_delegate.h"
#include "orrery/ui/batch/step_curve_plot.h"
#include "orrery/ui/batch/symbol_tree.h"
#include "orrery/ui/batch/task_table_model.h"
#include "orrery/ui/kit/click_check.h"
#include "orrery/ui/result_viewer/cost_info_overlay.h"

namespace orrery::ui::batch {

namespace core = orrery::batch;

namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

BatchWindowContext with_defaults(BatchWindowContext c) {
    if (!c.list_symbols) c.list_symbols = [] { return marketdata::list_symbols(); };
    if (!c.load_tree_state) c.load_tree_state = [] { return strategy_tree_model::load_tree_state(); };
    if (!c.latest_price) c.latest_price = [](const std::string& s) { return core::latest_close_30m(s); };
    if (!c.today) c.today = [] { return QDate::currentDate(); };
    if (!c.inform) {
        c.inform = [](QWidget* parent, const QString& title, const QString& text) {
            QMessageBox::information(parent, title, text);
        };
    }
    if (!c.warn) {
        c.warn = [](QWidget* parent, const QString& title, const QString& text) {
            QMessageBox::warning(parent, title, text);
        };
    }
    return c;
}

const char* const kSliderStyle =
    "QSlider::groove:horizontal{height:4px;background:#24313c;border-radius:2px;}"
    "QSlider::handle:horizontal{width:12px;margin:-5px 0;background:#1f8fce;border-radius:6px;}"
    "QSlider::sub-page:horizontal{background:#125d96;border-radius:2px;}";
const char* const kSliderLabelStyle = "color:#cfe0ec;font-size:11px;background:transparent;";

}  // namespace

BatchBacktestWindow::BatchBacktestWindow(BatchWindowContext context, QWidget* parent)
    : QWidget(parent), context_(with_defaults(std::move(context))) {
    core::register_batch_types();
    run_ = new core::BatchRun(this);
    if (context_.configure_run) context_.configure_run(*run_);
    connect(run_, &core::BatchRun::row_changed, this, &BatchBacktestWindow::on_row_changed);
    connect(run_, &core::BatchRun::result_added, this, &BatchBacktestWindow::on_result_added);
    connect(run_, &core::BatchRun::progress_changed, this, [this](int ended, int total) {
        (void)total;
        batch_progress_->setValue(std::min(batch_progress_->maximum(), ended));
    });
    connect(run_, &core::BatchRun::finished, this, &BatchBacktestWindow::on_batch_finished);
    setWindowTitle(QStringLiteral("批量回测"));
    setWindowFlag(Qt::Window, true);
    resize(1320, 820);
    tiers_ = new MarginTierTable(context_.list_symbols, context_.latest_price, this);
    connect(tiers_, &MarginTierTable::ready, this, &BatchBacktestWindow::apply_tier_selection);
    connect(tiers_, &MarginTierTable::failed, this, [this](const QString& message) {
        QApplication::restoreOverrideCursor();
        context_.warn(this, QStringLiteral("批量回测"), QStringLiteral("保证金档位计算失败：") + message);
    });
    build_ui();
    setStyleSheet(batch_theme_sheet());
    populate_symbols();
    populate_strategies();
}

BatchBacktestWindow::~BatchBacktestWindow() {
    // Stops the batch, cancels a user strategy in the host child and joins the run thread before
    // any widget goes.
    run_->shutdown();
    if (tiers_) tiers_->wait();
}

bool BatchBacktestWindow::batch_running() const { return run_->running(); }

core::ResultBook& BatchBacktestWindow::book() { return run_->book(); }

void BatchBacktestWindow::open_plain() {
    clear_strategy_group();
    show();
    raise();
    activateWindow();
}

void BatchBacktestWindow::open_group(const QString& group_name,
                                     const std::vector<std::pair<std::string, std::string>>& strategies) {
    set_strategy_group(group_name, strategies);
    show();
    raise();
    activateWindow();
}

// ---- construction ------------------------------------------------------------------------------

void BatchBacktestWindow::build_ui() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(8);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    root->addWidget(splitter, 1);
    splitter->addWidget(build_setup_panel());

    auto* right = new QWidget(splitter);
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->setSpacing(8);
    tabs_ = new QTabWidget(right);
    tabs_->addTab(build_progress_tab(), QStringLiteral("批量任务"));
    tabs_->addTab(build_result_tab(), QStringLiteral("收益曲线"));
    right_layout->addWidget(tabs_, 1);

    auto* bar = new QHBoxLayout;
    task_summary_ = new QLabel(QStringLiteral("未生成任务"), right);
    bar->addWidget(task_summary_);
    batch_progress_ = new QProgressBar(right);
    batch_progress_->setFixedSize(260, 20);
    batch_progress_->setTextVisible(true);
    batch_progress_->setFormat(QStringLiteral("%v/%m"));
    batch_progress_->setAlignment(Qt::AlignCenter);
    batch_progress_->setStyleSheet(QStringLiteral(
        "QProgressBar{background:#141c22;border:1px solid #3a4a54;border-radius:3px;color:#dce7ee;font-size:12px;}"
        "QProgressBar::chunk{background:#125d96;border-radius:2px;}"));
    batch_progress_->hide();
    bar->addWidget(batch_progress_);
    bar->addStretch(1);
    const auto action = [&](QPushButton*& button, const char* text, const char* tip, bool enabled) {
        button = new QPushButton(QString::fromUtf8(text), right);
        if (tip) button->setToolTip(QString::fromUtf8(tip));
        button->setEnabled(enabled);
        bar->addWidget(button);
    };
    action(build_tasks_btn_, "生成任务", nullptr, true);
    action(start_btn_, "开始批量回测", nullptr, true);
    action(stop_btn_, "停止批量回测", nullptr, false);
    action(save_results_btn_, "存储本次回测", "把本批已完成的结果逐个写入回测数据库（每个品种单独一条）", false);
    action(import_sim_btn_, "导入仿真交易", "把当前勾选的曲线对应的品种/周期/策略批量加入仿真交易工作台", false);
    right_layout->addLayout(bar);
    splitter->addWidget(right);
    splitter->setSizes({340, 980});

    connect(build_tasks_btn_, &QPushButton::clicked, this, [this] { build_tasks(); });
    connect(start_btn_, &QPushButton::clicked, this, [this] { start_batch(); });
    connect(stop_btn_, &QPushButton::clicked, this, [this] { stop_batch(); });
    connect(save_results_btn_, &QPushButton::clicked, this, [this] { save_batch_results(); });
    connect(import_sim_btn_, &QPushButton::clicked, this, [this] { import_selected_to_sim(); });
}

QWidget* BatchBacktestWindow::build_setup_panel() {
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("leftPanel"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    // Symbols with the tier buttons.
    auto* head = new QHBoxLayout;
    head->setSpacing(4);
    head->addWidget(new QLabel(QStringLiteral("品种"), panel));
    head->addStretch(1);
    const std::vector<std::pair<const char*, const char*>> tiers = {
        {"小", "选小品种（每手保证金<¥5千）"}, {"中", "选中品种（每手保证金¥5千~2万）"}, {"大", "选大品种（每手保证金≥¥2万）"}};
    for (const auto& [text, tip] : tiers) {
        auto* button = new QPushButton(QString::fromUtf8(text), panel);
        button->setCheckable(true);
        button->setFixedWidth(30);
        button->setStyleSheet(QStringLiteral(
            "QPushButton{padding:2px 0;}QPushButton:checked{background:#1d6fd0;color:#ffffff;border:1px solid #2f87ef;}"));
        button->setToolTip(QString::fromUtf8(tip) + QStringLiteral("；可与其他档组合多选，再点取消"));
        connect(button, &QPushButton::clicked, this, [this] { apply_tier_selection(); });
        tier_buttons_[QString::fromUtf8(text)] = button;
        head->addWidget(button);
    }
    auto* all_symbols = new QPushButton(QStringLiteral("全选"), panel);
    auto* no_symbols = new QPushButton(QStringLiteral("取消全选"), panel);
    head->addWidget(all_symbols);
    head->addWidget(no_symbols);
    layout->addLayout(head);
    symbol_tree_ = new SymbolTree(panel);
    attach_click_to_toggle(symbol_tree_);
    layout->addWidget(symbol_tree_, 4);
    connect(all_symbols, &QPushButton::clicked, this, [this] { symbol_tree_->set_all_checked(true); });
    connect(no_symbols, &QPushButton::clicked, this, [this] { symbol_tree_->set_all_checked(false); });

    // Periods, two rows of three.
    auto* period_box = new QFrame(panel);
    auto* grid = new QGridLayout(period_box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("周期"), period_box), 0, 0, 1, 3);
    int i = 0;
    for (std::string_view period : market::PERIODS) {
        auto* box = new QCheckBox(QString::fromStdString(market::period_display_name(period)), period_box);
        grid->addWidget(box, 1 + i / 3, i % 3);
        period_checks_.emplace_back(std::string(period), box);
        ++i;
    }
    layout->addWidget(period_box);

    // Strategies.
    auto* strategy_head = new QHBoxLayout;
    strategy_head->addWidget(new QLabel(QStringLiteral("策略（可多选，含迭代子策略）"), panel));
    strategy_head->addStretch(1);
    auto* all_strategies = new QPushButton(QStringLiteral("全选"), panel);
    auto* no_strategies = new QPushButton(QStringLiteral("全不选"), panel);
    all_strategies->setFixedHeight(22);
    no_strategies->setFixedHeight(22);
    strategy_head->addWidget(all_strategies);
    strategy_head->addWidget(no_strategies);
    layout->addLayout(strategy_head);
    strategy_list_ = new QListWidget(panel);
    strategy_list_->setSelectionMode(QAbstractItemView::NoSelection);
    attach_click_to_toggle(strategy_list_);
    layout->addWidget(strategy_list_, 3);
    connect(all_strategies, &QPushButton::clicked, this, [this] { set_all_strategies(true); });
    connect(no_strategies, &QPushButton::clicked, this, [this] { set_all_strategies(false); });
    group_batch_label_ = new QLabel(panel);
    group_batch_label_->setWordWrap(true);
    group_batch_label_->setStyleSheet(QStringLiteral("color:#7fd7ff;"));
    group_batch_label_->hide();
    layout->addWidget(group_batch_label_);

    // Date range.
    layout->addWidget(new QLabel(QStringLiteral("时间范围"), panel));
    range_combo_ = new QComboBox(panel);
    for (std::string_view choice : core::RANGE_CHOICES) range_combo_->addItem(q(choice));
    range_combo_->setCurrentText(q(core::RANGE_RECENT_3));
    connect(range_combo_, &QComboBox::currentTextChanged, this, [this] { update_date_controls(); });
    layout->addWidget(range_combo_);
    auto* dates = new QGridLayout;
    start_date_ = new QDateEdit(panel);
    end_date_ = new QDateEdit(panel);
    for (QDateEdit* edit : {start_date_, end_date_}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    const QDate today = context_.today();
    end_date_->setDate(today);
    start_date_->setDate(today.addYears(-3));
    dates->addWidget(new QLabel(QStringLiteral("开始"), panel), 0, 0);
    dates->addWidget(start_date_, 0, 1);
    dates->addWidget(new QLabel(QStringLiteral("结束"), panel), 1, 0);
    dates->addWidget(end_date_, 1, 1);
    layout->addLayout(dates);
    update_date_controls();

    // Cost basis.
    layout->addWidget(new QLabel(QStringLiteral("成本设置"), panel));
    auto* costs = new QHBoxLayout;
    costs->setSpacing(4);
    slippage_group_ = new QButtonGroup(this);
    commission_group_ = new QButtonGroup(this);
    slippage_group_->setExclusive(true);
    commission_group_->setExclusive(true);
    costs->addWidget(new QLabel(QStringLiteral("滑点"), panel));
    for (int id = 0; id < 3; ++id) {
        const int ticks = core::SLIPPAGE_CHOICES[static_cast<std::size_t>(id)];
        auto* button = new QPushButton(QString::number(ticks), panel);
        button->setCheckable(true);
        button->setChecked(id == 0);
        button->setFixedWidth(30);
        button->setStyleSheet(q(core::COST_BTN_QSS));
        button->setProperty("cost_value", ticks);
        slippage_group_->addButton(button, id);
        costs->addWidget(button);
    }
    costs->addSpacing(10);
    costs->addWidget(new QLabel(QStringLiteral("手续费"), panel));
    const char* const commission_texts[] = {"1", "1.5", "2"};
    for (int id = 0; id < 3; ++id) {
        auto* button = new QPushButton(QString::fromUtf8(commission_texts[id]) + QStringLiteral("倍"), panel);
        button->setCheckable(true);
        button->setChecked(id == 0);
        button->setFixedWidth(42);
        button->setStyleSheet(q(core::COST_BTN_QSS));
        button->setProperty("cost_value", core::COMMISSION_CHOICES[static_cast<std::size_t>(id)]);
        commission_group_->addButton(button, id);
        costs->addWidget(button);
    }
    costs->addStretch(1);
    layout->addLayout(costs);
    connect(slippage_group_, &QButtonGroup::buttonClicked, this, [this] { on_cost_changed(); });
    connect(commission_group_, &QButtonGroup::buttonClicked, this, [this] { on_cost_changed(); });
    layout->addStretch(1);
    return panel;
}

QWidget* BatchBacktestWindow::build_progress_tab() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    task_model_ = new TaskTableModel(this);
    task_table_ = new QTableView(page);
    task_table_->setModel(task_model_);
    task_table_->horizontalHeader()->setStretchLastSection(true);
    task_table_->verticalHeader()->hide();
    task_table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    task_table_->verticalHeader()->setDefaultSectionSize(26);
    task_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    task_table_->setWordWrap(false);
    task_table_->setColumnWidth(0, 300);
    task_table_->setColumnWidth(1, 110);
    task_table_->setColumnWidth(2, 80);
    task_table_->setColumnWidth(3, 150);
    task_table_->setItemDelegateForColumn(TaskTableModel::kProgress, new RowProgressDelegate(task_table_));
    layout->addWidget(task_table_);
    return page;
}

QWidget* BatchBacktestWindow::build_result_tab() {
    auto* page = new QWidget(this);
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* side = new QFrame(page);
    side->setObjectName(QStringLiteral("resultSide"));
    side->setFixedWidth(300);
    auto* side_layout = new QVBoxLayout(side);
    side_layout->setContentsMargins(8, 8, 8, 8);
    side_layout->setSpacing(6);

    auto* select_row = new QHBoxLayout;
    select_row->addWidget(new QLabel(QStringLiteral("曲线"), side));
    select_row->addStretch(1);
    auto* all_results = new QPushButton(QStringLiteral("全选"), side);
    auto* no_results = new QPushButton(QStringLiteral("取消"), side);
    select_row->addWidget(all_results);
    select_row->addWidget(no_results);
    side_layout->addLayout(select_row);
    connect(all_results, &QPushButton::clicked, this, [this] { set_all_results_checked(true); });
    connect(no_results, &QPushButton::clicked, this, [this] { set_all_results_checked(false); });

    auto* filter_box = new QVBoxLayout;
    filter_box->setSpacing(3);
    auto* title_row = new QHBoxLayout;
    title_row->addWidget(new QLabel(QStringLiteral("只看："), side));
    filter_count_label_ = new QLabel(side);
    filter_count_label_->setStyleSheet(QStringLiteral("color:#7fd7ff;font-size:11px;background:transparent;"));
    title_row->addWidget(filter_count_label_);
    title_row->addStretch(1);
    auto* clear_filter = new QPushButton(QStringLiteral("清除筛选"), side);
    clear_filter->setFixedHeight(20);
    title_row->addWidget(clear_filter);
    filter_box->addLayout(title_row);
    connect(clear_filter, &QPushButton::clicked, this, [this] { clear_result_filter(); });

    filter_debounce_ = new QTimer(this);
    filter_debounce_->setSingleShot(true);
    filter_debounce_->setInterval(100);
    connect(filter_debounce_, &QTimer::timeout, this, [this] {
        apply_slider_filter(!(score_topn_slider_->isSliderDown() || min_trades_slider_->isSliderDown()));
    });
    const auto slider_row = [&](const char* caption, QSlider*& slider, QLabel*& label, int max, int value,
                                const char* tip, const char* text) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(new QLabel(QString::fromUtf8(caption), side));
        slider = new QSlider(Qt::Horizontal, side);
        slider->setRange(0, max);
        slider->setValue(value);
        slider->setStyleSheet(QString::fromUtf8(kSliderStyle));
        slider->setToolTip(QString::fromUtf8(tip));
        row->addWidget(slider, 1);
        label = new QLabel(QString::fromUtf8(text), side);
        label->setMinimumWidth(64);
        label->setStyleSheet(QString::fromUtf8(kSliderLabelStyle));
        row->addWidget(label);
        filter_box->addLayout(row);
    };
    slider_row("综合分", score_topn_slider_, score_topn_label_, core::TOPN_SLIDER_MAX, core::TOPN_SLIDER_MAX,
               "按综合分（收益÷回撤）排名，只看前N名；拖到最右=全部", "全部");
    slider_row("笔数≥", min_trades_slider_, min_trades_label_, core::MIN_TRADES_SLIDER_MAX, 0,
               "成交笔数下限——笔数太少的好成绩多半是运气", "不限");
    for (QSlider* slider : {score_topn_slider_, min_trades_slider_}) {
        connect(slider, &QSlider::valueChanged, this, [this] { on_filter_slider_moved(); });
        connect(slider, &QSlider::sliderReleased, this, [this] { apply_slider_filter(true); });
    }
    side_layout->addLayout(filter_box);

    result_list_ = new QListWidget(side);
    result_list_->setSelectionMode(QAbstractItemView::NoSelection);
    result_list_->setUniformItemSizes(true);
    result_list_->setFrameShape(QFrame::NoFrame);
    result_list_->setStyleSheet(QStringLiteral(
        "QListWidget{background:transparent;border:none;}QListWidget::item{padding:2px 2px;}"
        "QListWidget::item:hover{background:#1b2530;}"));
    attach_click_to_toggle(result_list_);
    result_redraw_debounce_ = new QTimer(this);
    result_redraw_debounce_->setSingleShot(true);
    result_redraw_debounce_->setInterval(150);
    connect(result_redraw_debounce_, &QTimer::timeout, this, [this] { refresh_equity_plot(); });
    connect(result_list_, &QListWidget::itemChanged, this, [this] { result_redraw_debounce_->start(); });
    side_layout->addWidget(result_list_, 1);
    layout->addWidget(side, 0);

    equity_plot_ = new StepCurvePlot(page);
    connect(equity_plot_, &StepCurvePlot::range_changed, this, [this] { on_equity_range_changed(); });
    layout->addWidget(equity_plot_, 1);
    cost_info_label_ = new result_viewer::CostInfoOverlay(equity_plot_);
    cost_info_label_->hide();
    toggle_aggregate_btn_ = new QPushButton(QStringLiteral("隐藏总曲线"), equity_plot_);
    toggle_aggregate_btn_->setToolTip(QStringLiteral("临时藏掉白色总曲线，让各策略单条曲线放大展开；再点显示"));
    toggle_aggregate_btn_->setStyleSheet(QStringLiteral(
        "QPushButton{background:rgba(30,42,49,0.92);color:#dce7ee;border:1px solid #3a4a54;border-radius:4px;"
        "padding:3px 10px;font-size:12px;}QPushButton:hover{background:rgba(45,60,70,0.96);border-color:#00eaff;}"));
    connect(toggle_aggregate_btn_, &QPushButton::clicked, this, [this] { toggle_aggregate(); });
    toggle_aggregate_btn_->adjustSize();
    curve_cap_notice_ = new QLabel(equity_plot_);
    curve_cap_notice_->setStyleSheet(QStringLiteral(
        "QLabel{color:#ffb84d;background:rgba(20,28,34,0.85);border:1px solid #4a5a66;border-radius:4px;"
        "padding:2px 8px;font-size:12px;}"));
    curve_cap_notice_->hide();
    equity_plot_->installEventFilter(this);
    position_floating();
    return page;
}

bool BatchBacktestWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == equity_plot_ && event->type() == QEvent::Resize) position_floating();
    return QWidget::eventFilter(watched, event);
}

void BatchBacktestWindow::position_floating() {
    if (!equity_plot_) return;
    const int width = equity_plot_->width();
    toggle_aggregate_btn_->move(core::aggregate_button_x(width, toggle_aggregate_btn_->width()), core::OVERLAY_Y);
    toggle_aggregate_btn_->raise();
    curve_cap_notice_->move(core::cap_notice_x(width, curve_cap_notice_->width()), core::OVERLAY_Y);
    cost_info_label_->move(core::cost_overlay_x(StepCurvePlot::kLeftAxisWidth), core::OVERLAY_Y);
}

// ---- symbols, tiers, strategies ------------------------------------------------------------------

void BatchBacktestWindow::populate_symbols() { symbol_tree_->populate(context_.list_symbols()); }

void BatchBacktestWindow::apply_tier_selection() {
    if (!tiers_->has_table()) {
        // The first tier click prices every product once, on the thread pool; the selection is
        // applied from the buttons lit when the table arrives.
        if (!tiers_->busy()) QApplication::setOverrideCursor(Qt::BusyCursor);
        tiers_->request();
        return;
    }
    if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    std::set<std::string> wanted;
    for (const auto& [tier, button] : tier_buttons_) {
        if (button->isChecked()) wanted.insert(tier.toStdString());
    }
    symbol_tree_->select_by_tier(wanted, tiers_->table());
}

void BatchBacktestWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    populate_strategies();
}

void BatchBacktestWindow::populate_strategies() {
    std::set<std::string> kept;
    for (const auto& [id, name] : checked_strategies()) kept.insert(id);
    const QSignalBlocker block(strategy_list_);
    strategy_list_->clear();
    const std::vector<core::BatchStrategyChoice> choices = core::batch_strategy_choices(context_.load_tree_state());
    for (const core::BatchStrategyChoice& choice : choices) {
        auto* item = new QListWidgetItem(QString(choice.depth * 4, QLatin1Char(' ')) + QString::fromStdString(choice.name));
        item->setData(Qt::UserRole, QString::fromStdString(choice.instance_id));
        item->setData(Qt::UserRole + 1, QString::fromStdString(choice.name));
        QStringList lineage;
        for (const std::string& name : choice.lineage) lineage << QString::fromStdString(name);
        QString tip = lineage.join(QStringLiteral(" ▸ "));
        if (choice.enabled) {
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(kept.count(choice.instance_id) ? Qt::Checked : Qt::Unchecked);
        } else {
            item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEnabled);
            item->setCheckState(Qt::Unchecked);
            tip += QStringLiteral("\n代码文件缺失");
        }
        item->setToolTip(tip);
        strategy_list_->addItem(item);
    }
}

std::vector<std::pair<std::string, std::string>> BatchBacktestWindow::checked_strategies() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < strategy_list_->count(); ++i) {
        const QListWidgetItem* item = strategy_list_->item(i);
        const QString id = item->data(Qt::UserRole).toString();
        if (id.isEmpty() || item->checkState() != Qt::Checked) continue;
        out.emplace_back(id.toStdString(), item->data(Qt::UserRole + 1).toString().toStdString());
    }
    return out;
}

void BatchBacktestWindow::set_all_strategies(bool checked) {
    for (int i = 0; i < strategy_list_->count(); ++i) {
        QListWidgetItem* item = strategy_list_->item(i);
        if ((item->flags() & Qt::ItemIsUserCheckable) && (item->flags() & Qt::ItemIsEnabled)) {
            item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        }
    }
}

std::vector<std::string> BatchBacktestWindow::selected_periods() const {
    std::vector<std::string> out;
    for (const auto& [period, box] : period_checks_) {
        if (box->isChecked()) out.push_back(period);
    }
    return out;
}

void BatchBacktestWindow::update_date_controls() {
    const QString mode = range_combo_->currentText();
    const bool custom = mode == q(core::RANGE_CUSTOM);
    start_date_->setEnabled(custom);
    end_date_->setEnabled(custom);
    static const QRegularExpression recent(QStringLiteral("最近(\\d+)年"));
    const auto match = recent.match(mode);
    if (match.hasMatch()) {
        const QDate today = context_.today();
        start_date_->setDate(today.addYears(-match.captured(1).toInt()));
        end_date_->setDate(today);
    }
}

core::CostChoice BatchBacktestWindow::selected_cost() const {
    core::CostChoice cost;
    if (QAbstractButton* b = slippage_group_->checkedButton()) {
        bool ok = false;
        const int v = b->property("cost_value").toInt(&ok);
        if (ok) cost.slippage_ticks = v;
    }
    if (QAbstractButton* b = commission_group_->checkedButton()) {
        bool ok = false;
        const double v = b->property("cost_value").toDouble(&ok);
        if (ok) cost.commission_multiple = v;
    }
    return cost;
}

}  // namespace orrery::ui::batch
