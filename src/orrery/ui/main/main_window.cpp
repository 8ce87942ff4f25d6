#include "orrery/ui/main/main_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "orrery/backtest/slippage.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/chart/kline_widget.h"
#include "orrery/marketdata/csv_loader.h"
#include "orrery/marketdata/realtime_bars.h"
#include "orrery/market/products.h"
#include "orrery/support/clock.h"
#include "orrery/support/identity.h"
#include "orrery/support/json_utils.h"
#include "orrery/trading/runtime_env.h"
#include "orrery/support/log.h"
#include "orrery/support/paths.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/ai_workshop/ai_workshop_window.h"
#include "orrery/ui/batch/batch_window.h"
#include "orrery/ui/auxiliary/equity_ai_dialog.h"
#include "orrery/ui/kit/startup_overlay.h"
#include "orrery/ui/main/main_state.h"
#include "orrery/ui/main/workbench_host.h"
#include "orrery/ui/profile/profile_panel.h"
#include "orrery/ui/report/report_panel.h"
#include "orrery/ui/research_center/research_center.h"
#include "orrery/ui/result_viewer/result_viewer.h"
#include "orrery/ui/studio/slippage_dialog.h"
#include "orrery/ui/studio/strategy_parameter_dialog.h"
#include "orrery/ui/studio/strategy_studio.h"
#include "orrery/ui/tree/strategy_tree.h"
#include "orrery/ui/workshop/workshop_panel.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/workshop/actions.h"

namespace orrery::ui::main {
namespace {

using support::from_qstring;
using support::to_qstring;

const QString STATION_MAIN = QStringLiteral("载入主图与策略");
const QString STATION_WORKBENCH = QStringLiteral("恢复交易工作台");
const QString NOT_YET_OPEN = QStringLiteral("尚未开放");
constexpr int ERROR_TEXT_LIMIT = 600;

QString period_button_text(std::string_view period) {
    if (period == "1小时") return QStringLiteral("1H");
    if (period == "1交易日") return QStringLiteral("1D");
    return to_qstring(period);
}

}  // namespace

// ---- dialogs ------------------------------------------------------------------------------------

void MainWindowDialogs::inform(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void MainWindowDialogs::show_error(QWidget* parent, const QString& title, const QString& message) {
    QMessageBox box(QMessageBox::Warning, title,
                    message.isEmpty() ? QStringLiteral("未知错误") : message.left(ERROR_TEXT_LIMIT), QMessageBox::Ok,
                    parent);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (message.size() > ERROR_TEXT_LIMIT) box.setDetailedText(message);
    QPushButton* copy = box.addButton(QStringLiteral("复制详情"), QMessageBox::ActionRole);
    box.exec();
    if (box.clickedButton() == copy) QApplication::clipboard()->setText(message);
}

std::optional<QString> MainWindowDialogs::ask_text(QWidget* parent, const QString& title, const QString& label,
                                                   const QString& preset) {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, label, QLineEdit::Normal, preset, &ok);
    if (!ok) return std::nullopt;
    return text;
}

std::optional<int> MainWindowDialogs::choose_slippage(QWidget* parent) { return studio::open_slippage_dialog(parent); }

std::optional<Json> MainWindowDialogs::edit_strategy_parameters(QWidget* parent, const QString& strategy_id,
                                                                const QString& strategy_name, const Json& current) {
    studio::StrategyParameterDialog dialog(strategy_id, strategy_name, current, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.parameters();
}

// ---- free helpers -------------------------------------------------------------------------------

QString default_save_note(const std::string& strategy_name, const std::string& symbol, const std::string& period,
                          support::NaiveTime now) {
    return to_qstring(fmt::format("{}-{}-{}-{:02d}{:02d}_{:02d}{:02d}", strategy_name, market::symbol_display_name(symbol),
                                  market::period_display_name(period), now.month(), now.day(), now.hour(),
                                  now.minute()));
}

QString slippage_capsule_text(int ticks) { return studio::胶囊文字(ticks); }
QString slippage_capsule_style(int ticks) { return studio::胶囊样式(ticks); }

// ---- construction -------------------------------------------------------------------------------

MainWindow::MainWindow(MainWindowServices services, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)) {
    register_worker_types();
    if (!services_.list_symbols) services_.list_symbols = [] { return marketdata::list_symbols(); };
    if (!services_.merge_live_bars)
        services_.merge_live_bars = [](const frame::BarFrame& df, const std::string& symbol, const std::string& period) {
            return marketdata::merge_realtime_market_data(df, symbol, period);
        };
    if (services_.state_path.empty()) services_.state_path = main_window_state_path();
    if (services_.fallback_state_path.empty()) services_.fallback_state_path = fallback_main_window_state_path();
    if (services_.collector_status_path.empty()) services_.collector_status_path = collector_status_path();
    if (services_.ui_tick_status_path.empty())
        services_.ui_tick_status_path = trading::runtime_env::ui_tick_status_default_path();
    dialogs_ = services_.dialogs ? services_.dialogs : std::make_shared<MainWindowDialogs>();
    if (services_.workbench_flag_path.empty()) services_.workbench_flag_path = workbench_open_flag_path();
    if (services_.tq_account_path.empty()) services_.tq_account_path = tq_account_file_path();
    market_login_ = services_.market_login ? services_.market_login : default_market_login();
    const auto environment = [](const char* name) {
        const QByteArray value = qgetenv(name);
        return qEnvironmentVariableIsSet(name) ? std::optional<std::string>(value.toStdString()) : std::nullopt;
    };
    if (!services_.replay_sandbox_dir) services_.replay_sandbox_dir = environment(support::REPLAY_SANDBOX_ENV);
    if (!services_.sandbox_auto_workbench) services_.sandbox_auto_workbench = environment("OR_SANDBOX_AUTO_WORKBENCH");

    current_strategy_id_ = to_qstring(DEFAULT_STRATEGY_ID);
    current_strategy_name_ = to_qstring(DEFAULT_STRATEGY_NAME);
    setWindowTitle(to_qstring(support::APP_TITLE));

    startup_state_ = load_main_window_state(services_.state_path, services_.fallback_state_path);
    if (const auto it = startup_state_.find("data_window_years"); it != startup_state_.end()) {
        // A whole number, also written as text; anything else, or a window outside 1..20, gives 5.
        std::optional<int> years;
        if (it->is_number_integer()) years = it->get<int>();
        else if (it->is_number_float() && std::isfinite(it->get<double>())) years = static_cast<int>(it->get<double>());
        else if (it->is_string()) {
            const QString text = to_qstring(it->get<std::string>()).trimmed();
            bool ok = false;
            const int parsed = text.toInt(&ok);
            if (ok) years = parsed;
        }
        if (years)
            data_window_years_ = *years >= DATA_WINDOW_MIN_YEARS && *years <= DATA_WINDOW_MAX_YEARS
                                     ? *years
                                     : DEFAULT_DATA_WINDOW_YEARS;
    }
    if (const auto it = startup_state_.find("auto_run_on_change"); it != startup_state_.end() && it->is_boolean())
        auto_run_strategy_on_change_ = it->get<bool>();
    if (const auto it = startup_state_.find("strategy_execution_settings");
        it != startup_state_.end() && it->is_object())
        strategy_execution_settings_ = *it;
    strategy_runtime_parameters_ = backtest::load_runtime_parameter_store();

    build_ui();
    install_shortcuts();
    apply_theme();
    resize(1560, 920);
    restore_main_window_geometry();

    live_timer_ = new QTimer(this);
    live_timer_->setInterval(LIVE_REFRESH_INTERVAL_MS);
    connect(live_timer_, &QTimer::timeout, this, &MainWindow::refresh_live_chart);
    live_timer_->start();

    // The UI tick-status file: now, on the first event-loop turn, then every 2000 ms.
    ui_tick_status_timer_ = new QTimer(this);
    ui_tick_status_timer_->setInterval(TICK_STATUS_INTERVAL_MS);
    connect(ui_tick_status_timer_, &QTimer::timeout, this, &MainWindow::write_ui_tick_status);
    write_ui_tick_status();
    QTimer::singleShot(0, this, &MainWindow::write_ui_tick_status);
    ui_tick_status_timer_->start();

    prewarm_timer_ = new QTimer(this);
    prewarm_timer_->setSingleShot(true);
    prewarm_timer_->setInterval(PREWARM_DELAY_MS);
    connect(prewarm_timer_, &QTimer::timeout, this, &MainWindow::start_background_prewarm);

    QTimer::singleShot(INITIAL_LOAD_DELAY_MS, this, &MainWindow::load_initial_data);

    // Either the workbench opens by itself (a sandbox run asks for it) or the login is asked for.
    if (services_.sandbox_auto_workbench && !services_.sandbox_auto_workbench->empty())
        QTimer::singleShot(AUTO_WORKBENCH_DELAY_MS, this, &MainWindow::open_sim_trading_workbench);
    else
        QTimer::singleShot(LOGIN_PROMPT_DELAY_MS, this, &MainWindow::maybe_prompt_tq_login);
    QTimer::singleShot(WORKBENCH_REOPEN_DELAY_MS, this, &MainWindow::reopen_workbench_if_flagged);

    std::error_code error;
    const bool workbench_flag = std::filesystem::exists(services_.workbench_flag_path, error);
    startup_overlay_ = new StartupOverlay(this);
    QStringList stations{STATION_MAIN};
    if (workbench_flag) stations << STATION_WORKBENCH;
    startup_overlay_->begin(stations);
}

MainWindow::~MainWindow() {
    closing_ = true;
    backtest::退订(this);
    live_timer_->stop();
    prewarm_timer_->stop();
    ui_tick_status_timer_->stop();
    // Stop and join every worker thread before the widgets go.
    if (backtest_worker_) backtest_worker_->cancel();
    if (prewarm_worker_) prewarm_worker_->cancelled = true;
    for (QThread* thread : {backtest_thread_.data(), load_thread_.data(), prewarm_thread_.data()}) {
        if (thread == nullptr) continue;
        thread->disconnect(this);
        thread->quit();
        thread->wait();
    }
    delete backtest_worker_.data();
    delete load_worker_.data();
    delete prewarm_worker_.data();
    // The companion windows are top-level without a parent: they go with the main window (the
    // research centre joins its job threads in its own destructor).
    delete research_center_window_.data();
    delete studio_window_.data();
    // The viewer's own destruction cancels and joins its window-figures threads.
    delete result_viewer_window_.data();
    delete equity_ai_window_.data();
    // The batch window stops a running batch (cancelling its child) and joins its thread.
    delete batch_window_.data();
    // The workshop cancels its draft backtest's host child and joins its threads when destroyed.
    delete ai_workshop_window_.data();
    // The workbench window owns its panel.
    delete sim_trading_window_.data();
}

void MainWindow::build_ui() {
    auto* root = new QWidget(this);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(build_topbar());

    main_splitter_ = new QSplitter(Qt::Horizontal, root);
    main_splitter_->setHandleWidth(7);
    main_splitter_->setChildrenCollapsible(false);
    QWidget* left = build_left_panel();
    left->setMinimumWidth(180);
    left->setMaximumWidth(520);
    chart_ = new chart::KLineWidget(main_splitter_);
    chart_->setMinimumWidth(560);
    right_tabs_ = new QTabWidget(main_splitter_);
    right_tabs_->setMinimumWidth(460);
    right_tabs_->setMaximumWidth(720);
    report_ = new report::ReportPanel;
    profile_ = new profile::ProfilePanel;
    right_tabs_->addTab(report_, QStringLiteral("回测报告"));
    right_tabs_->addTab(profile_, QStringLiteral("策略画像"));
    main_splitter_->addWidget(left);
    main_splitter_->addWidget(chart_);
    main_splitter_->addWidget(right_tabs_);
    for (int i = 0; i < 3; ++i) main_splitter_->setCollapsible(i, false);
    main_splitter_->setStretchFactor(0, 0);
    main_splitter_->setStretchFactor(1, 3);
    main_splitter_->setStretchFactor(2, 2);
    main_splitter_->setSizes({250, 900, 470});
    layout->addWidget(main_splitter_, 1);

    auto* strip = new QFrame(root);
    strip->setObjectName(QStringLiteral("statusBar"));
    auto* strip_layout = new QHBoxLayout(strip);
    strip_layout->setContentsMargins(0, 0, 0, 0);
    strip_layout->setSpacing(0);
    status_ = new QLabel(QStringLiteral("就绪"), strip);
    status_->setObjectName(QStringLiteral("status"));
    status_right_ = new QLabel(strip);
    status_right_->setObjectName(QStringLiteral("status"));
    status_right_->setToolTip(QStringLiteral("当前策略 · 品种 · 周期 · 上次回测耗时"));
    strip_layout->addWidget(status_, 1);
    strip_layout->addWidget(status_right_, 0);
    layout->addWidget(strip);
    setCentralWidget(root);

    for (const auto& [mode, button] : chart_->draw_buttons) {
        if (!button) continue;
        button->setFixedSize(26, 22);
        draw_tools_slot_->addWidget(button);
    }
    connect(chart_, &chart::KLineWidget::add_to_sim_trading_requested, this,
            &MainWindow::add_current_strategy_to_sim_trading);
    chart_->period_provider = [this] { return current_period(); };
    chart_->years_provider = [this] { return QVariant(current_data_window_years()); };
    connect(chart_, &chart::KLineWidget::period_change_requested, this, &MainWindow::select_period);
    connect(chart_, &chart::KLineWidget::years_change_requested, this, &MainWindow::set_data_window_years);
    connect(chart_, &chart::KLineWidget::trade_step_requested, this,
            [this](int step) { report_->move_trade_action_selection(step); });
    connect(chart_, &chart::KLineWidget::jump_to_datetime_requested, this, &MainWindow::center_chart_on);
    connect(chart_, &chart::KLineWidget::window_shift_requested, this, &MainWindow::shift_chart_window);
    connect(report_, &report::ReportPanel::equity_datetime_selected, this, &MainWindow::center_chart_on);
    connect(report_, &report::ReportPanel::trade_action_selected, this, [this](const report::TradeAction& action) {
        Json value = {{"datetime", action.datetime.to_string()}, {"action", action.action}, {"trade_no", action.trade_no}};
        if (!chart_->focus_trade_action(value)) center_chart_on(action.datetime);
    });
    connect(report_, &report::ReportPanel::equity_ai_requested, this, &MainWindow::open_equity_ai);
}

QWidget* MainWindow::build_topbar() {
    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("topbar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(3);

    row->addWidget(new QLabel(QStringLiteral("品种"), bar));
    symbol_combo_ = new QComboBox(bar);
    symbol_combo_->setToolTip(QStringLiteral("可直接输入品种名/代码过滤，回车选中"));
    symbol_combo_->setFixedWidth(150);
    symbol_combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    symbol_combo_->setInsertPolicy(QComboBox::NoInsert);
    symbol_combo_->setMaxVisibleItems(40);
    populate_symbols();
    symbol_combo_->setEditable(true);
    symbol_combo_->completer()->setFilterMode(Qt::MatchContains);
    symbol_combo_->completer()->setCompletionMode(QCompleter::PopupCompletion);
    symbol_combo_->view()->setMinimumWidth(200);
    row->addWidget(symbol_combo_);

    row->addWidget(new QLabel(QStringLiteral("K线"), bar));
    data_window_combo_ = new QComboBox(bar);
    data_window_combo_->setObjectName(QStringLiteral("dataWindowCombo"));
    data_window_combo_->setToolTip(QStringLiteral("控制主图和回测实际加载计算的K线年限，所有品种和周期统一生效"));
    data_window_combo_->setFixedWidth(58);
    for (int years = DATA_WINDOW_MIN_YEARS; years <= DATA_WINDOW_MAX_YEARS; ++years)
        data_window_combo_->addItem(QStringLiteral("%1年").arg(years), years);
    data_window_combo_->setCurrentIndex(data_window_years_ - DATA_WINDOW_MIN_YEARS);
    connect(data_window_combo_, &QComboBox::currentIndexChanged, this, [this](int) { on_data_window_changed(); });
    row->addWidget(data_window_combo_);

    period_group_ = new QButtonGroup(this);
    period_group_->setExclusive(true);
    for (const std::string_view period : market::PERIODS) {
        const QString id = to_qstring(period);
        auto* button = new QToolButton(bar);
        const QString text = period_button_text(period);
        button->setText(text);
        button->setCheckable(true);
        button->setToolTip(to_qstring(market::period_display_name(period)));
        button->setFixedWidth(text.size() == 1 ? 24 : 32);
        button->setStyleSheet(QStringLiteral("QToolButton{padding:2px 0px;}"));
        button->setChecked(period == DEFAULT_PERIOD);
        period_group_->addButton(button);
        connect(button, &QToolButton::clicked, this, [this, id] { select_period(id); });
        period_buttons_.emplace_back(id, button);
        row->addWidget(button);
    }

    auto* separator = new QFrame(bar);
    separator->setObjectName(QStringLiteral("topbarSymbolNavSeparator"));
    separator->setFixedSize(1, 24);
    row->addWidget(separator);
    prev_symbol_button_ = new QToolButton(bar);
    prev_symbol_button_->setText(QStringLiteral("▲"));
    prev_symbol_button_->setToolTip(QStringLiteral("上一个品种，并自动运行当前策略"));
    next_symbol_button_ = new QToolButton(bar);
    next_symbol_button_->setText(QStringLiteral("▼"));
    next_symbol_button_->setToolTip(QStringLiteral("下一个品种，并自动运行当前策略"));
    for (QToolButton* button : {prev_symbol_button_, next_symbol_button_}) {
        button->setObjectName(QStringLiteral("symbolNavButton"));
        button->setFixedWidth(26);
        button->setStyleSheet(QStringLiteral("QToolButton{padding:2px 0px;}"));
        row->addWidget(button);
    }
    connect(prev_symbol_button_, &QToolButton::clicked, this, [this] { navigate_symbol(-1); });
    connect(next_symbol_button_, &QToolButton::clicked, this, [this] { navigate_symbol(1); });

    auto_run_check_ = new QCheckBox(QStringLiteral("自动回测"), bar);
    auto_run_check_->setToolTip(QStringLiteral("切换品种/周期/年限后自动运行当前策略回测；关闭后只加载K线"));
    auto_run_check_->setChecked(auto_run_strategy_on_change_);
    connect(auto_run_check_, &QCheckBox::toggled, this, &MainWindow::on_auto_run_toggled);
    row->addWidget(auto_run_check_);

    slippage_button_ = new QPushButton(bar);
    slippage_button_->setObjectName(QStringLiteral("slippageCapsule"));
    slippage_button_->setCursor(Qt::PointingHandCursor);
    connect(slippage_button_, &QPushButton::clicked, this, &MainWindow::open_slippage_dialog);
    row->addWidget(slippage_button_);
    refresh_slippage_capsule(backtest::读全局滑点());
    // Saved changes of the global slippage (from any window) reach the capsule on the UI thread.
    backtest::订阅(this, [guard = QPointer<MainWindow>(this)](int ticks) {
        if (!guard) return;
        QMetaObject::invokeMethod(guard.data(), [guard, ticks] {
            if (guard) guard->refresh_slippage_capsule(ticks);
        }, Qt::QueuedConnection);
    });

    row->addStretch(1);
    draw_tools_slot_ = new QHBoxLayout;
    draw_tools_slot_->setSpacing(2);
    row->addLayout(draw_tools_slot_);

    const auto add_button = [&](const QString& text, const QString& tip) {
        auto* button = new QPushButton(text, bar);
        button->setToolTip(tip);
        row->addWidget(button);
        return button;
    };
    ai_manager_button_ = add_button(QStringLiteral("⚒ 编辑/迭代(AI)"), QStringLiteral("跟 AI 一起编辑/迭代当前策略"));
    save_button_ = add_button(QStringLiteral("存储本次回测"), QStringLiteral("把本次回测结果写入数据库，可加备注（Ctrl+S）"));
    save_button_->setEnabled(false);
    batch_button_ = add_button(QStringLiteral("批量回测"), QStringLiteral("多品种×多周期批量回测"));
    research_button_ = add_button(QStringLiteral("策略研究中心"), QStringLiteral("策略×品种矩阵：空格＝还没试过。一张永不遗忘的账"));
    result_viewer_button_ = add_button(QStringLiteral("观看回测结果"),
                                       QStringLiteral("打开已存储回测的观看中心（策略右键可按策略过滤）"));
    sim_workbench_button_ =
        add_button(QStringLiteral("仿真交易"), services_.make_workbench_panel
                                                   ? QStringLiteral("打开仿真交易工作台")
                                                   : QStringLiteral("打开仿真交易工作台（%1）").arg(NOT_YET_OPEN));
    tq_login_button_ = add_button(QStringLiteral("天勤登录"), QStringLiteral("天勤（快期）账号：行情与仿真交易共用，任一处登录全局生效"));
    data_center_button_ =
        add_button(QStringLiteral("数据中心"), QStringLiteral("下载品种历史行情数据包（深历史一次下载，日常自动续尾）"));
    manual_button_ = add_button(QStringLiteral("📖 说明书"), QStringLiteral("打开软件说明书"));
    connect(save_button_, &QPushButton::clicked, this, &MainWindow::save_current_backtest);
    connect(research_button_, &QPushButton::clicked, this, &MainWindow::open_research_center);
    connect(result_viewer_button_, &QPushButton::clicked, this, &MainWindow::open_backtest_result_viewer);
    connect(data_center_button_, &QPushButton::clicked, this, &MainWindow::open_data_center);
    connect(manual_button_, &QPushButton::clicked, this, &MainWindow::open_manual_window);
    connect(sim_workbench_button_, &QPushButton::clicked, this, &MainWindow::open_sim_trading_workbench);
    connect(tq_login_button_, &QPushButton::clicked, this, &MainWindow::on_tq_login_button);
    refresh_tq_login_state(Json::object());
    connect(ai_manager_button_, &QPushButton::clicked, this, &MainWindow::open_ai_manager_from_chart);
    connect(batch_button_, &QPushButton::clicked, this, &MainWindow::open_batch_backtest);
    return bar;
}

QWidget* MainWindow::build_left_panel() {
    left_tabs_ = new QTabWidget(this);
    strategy_tree_ = new tree::StrategyTree;
    connect(strategy_tree_, &tree::StrategyTree::strategy_selected, this,
            [this](const QString&, const QString& name) { note_strategy_clicked(name); });
    connect(strategy_tree_, &tree::StrategyTree::strategy_requested, this, &MainWindow::select_strategy);
    const auto later = [this](const QString& what) { return [this, what] { not_yet_open(what); }; };
    connect(strategy_tree_, &tree::StrategyTree::strategy_parameters_requested, this,
            &MainWindow::open_strategy_parameters);
    connect(strategy_tree_, &tree::StrategyTree::strategy_execution_settings_requested, this,
            later(QStringLiteral("执行参数")));
    connect(strategy_tree_, &tree::StrategyTree::strategy_price_mode_requested, this,
            &MainWindow::quick_set_strategy_price_mode);
    connect(strategy_tree_, &tree::StrategyTree::strategy_copied, this, &MainWindow::on_strategy_copied);
    connect(strategy_tree_, &tree::StrategyTree::strategy_ai_iterate_requested, this,
            [this](const QString& id, const QString& name) { open_ai_workshop_iterate(id, name); });
    strategy_tree_->set_execution_settings_provider([this](const QString& id) {
        const auto found = strategy_execution_settings_.find(from_qstring(id));
        return found != strategy_execution_settings_.end() && found->is_object() ? *found : Json::object();
    });
    connect(strategy_tree_, &tree::StrategyTree::strategy_ai_edit_requested, this,
            [this](const QString& id, const QString& name) { open_ai_strategy_editor(id, name); });
    connect(strategy_tree_, &tree::StrategyTree::strategy_ai_manager_requested, this,
            [this](const QString& id, const QString& name) { open_ai_manager_for_strategy(id, name); });
    connect(strategy_tree_, &tree::StrategyTree::group_batch_requested, this, &MainWindow::open_group_batch_backtest);
    connect(strategy_tree_, &tree::StrategyTree::strategy_history_requested, this,
            &MainWindow::open_strategy_backtest_history);
    connect(strategy_tree_, &tree::StrategyTree::branch_compare_requested, this, &MainWindow::open_branch_compare_for);
    connect(strategy_tree_, &tree::StrategyTree::studio_backtest_requested, this,
            &MainWindow::on_studio_backtest_requested);
    connect(strategy_tree_, &tree::StrategyTree::strategy_code_requested, this, &MainWindow::open_strategy_studio);
    strategy_tree_->set_active_strategy(current_strategy_id_);
    left_tabs_->addTab(strategy_tree_, QStringLiteral("策略"));

    workshop_panel_ = new workshop::WorkshopPanel([this] { return current_period(); });
    connect(workshop_panel_, &workshop::WorkshopPanel::preview_ready, this, &MainWindow::on_workshop_preview_ready);
    connect(workshop_panel_, &workshop::WorkshopPanel::formal_created, this, &MainWindow::on_workshop_formal_created);
    left_tabs_->addTab(workshop_panel_, QStringLiteral("策略工坊"));
    connect(left_tabs_, &QTabWidget::currentChanged, this, &MainWindow::on_left_tab_changed);
    return left_tabs_;
}

// The workshop tab needs room: the left pane is 500 wide while it is current, else 250; the chart
// gives or takes the difference (never below its minimum), the right pane keeps its width.
void MainWindow::on_left_tab_changed(int index) {
    if (main_splitter_ == nullptr || left_tabs_ == nullptr) return;
    QList<int> sizes = main_splitter_->sizes();
    if (sizes.size() != 3) return;
    const int wanted = left_tabs_->widget(index) == workshop_panel_ ? 500 : 250;
    if (sizes[0] == wanted) return;
    const int delta = wanted - sizes[0];
    sizes[1] = std::max(chart_->minimumWidth(), sizes[1] - delta);
    sizes[0] = wanted;
    main_splitter_->setSizes(sizes);
}

QString shortcut_help_text() {
    QStringList lines{QStringLiteral("F5 / 空格\t运行回测"), QStringLiteral("Ctrl+S\t存储本次回测"),
                      QStringLiteral("PgUp / PgDn\t上/下一个品种")};
    int number = 0;
    for (const std::string_view period : market::PERIODS) {
        if (++number > 9) break;
        lines << QStringLiteral("Ctrl+%1\t切换周期 %2").arg(number).arg(to_qstring(market::period_display_name(period)));
    }
    lines << QStringLiteral("End\t主图回到最新") << QStringLiteral("F\t主图全览")
          << QStringLiteral("← / →\t上/下一个交易信号（回测报告区）") << QStringLiteral("Esc\t取消画线模式")
          << QStringLiteral("Del\t删除最近触碰的画线") << QStringLiteral("F1\t本帮助");
    return lines.join(QLatin1Char('\n'));
}

void MainWindow::install_shortcuts() {
    // Space, End and F would otherwise fire while the user types into a one-line field or a spin
    // box (the symbol box's text field among them).
    const auto guarded = [](std::function<void()> action) {
        return [action = std::move(action)] {
            QWidget* focus = QApplication::focusWidget();
            if (qobject_cast<QLineEdit*>(focus) != nullptr || qobject_cast<QAbstractSpinBox*>(focus) != nullptr) return;
            action();
        };
    };
    const auto add = [this](const QString& keys, std::function<void()> action) {
        auto* shortcut = new QShortcut(QKeySequence(keys), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, std::move(action));
    };
    add(QStringLiteral("F5"), [this] { run_current_strategy(); });
    add(QStringLiteral("Space"), guarded([this] { run_current_strategy(); }));
    add(QStringLiteral("Ctrl+S"), [this] { save_current_backtest(); });
    add(QStringLiteral("PgUp"), [this] { navigate_symbol(-1); });
    add(QStringLiteral("PgDown"), [this] { navigate_symbol(1); });
    add(QStringLiteral("End"), guarded([this] { chart_->go_to_latest(); }));
    add(QStringLiteral("F"), guarded([this] { chart_->view_all_bars(); }));
    add(QStringLiteral("F1"), [this] { dialogs_->inform(this, QStringLiteral("快捷键一览"), shortcut_help_text()); });
    int number = 0;
    for (const std::string_view period : market::PERIODS) {
        if (++number > 9) break;
        const QString id = to_qstring(period);
        add(QStringLiteral("Ctrl+%1").arg(number), [this, id] { select_period(id); });
    }
    // Stops the running backtest.
    add(QStringLiteral("Ctrl+."), [this] { cancel_backtest(); });
}

void MainWindow::apply_theme() {
    setStyleSheet(QStringLiteral(
        "QMainWindow, QWidget { background:#15191c; color:#d3dde4; }"
        "QLabel#status { background:#20262b; color:#d3dde4; padding:2px 8px; border-top:1px solid #30373d; }"
        "#topbar { background:#1d2226; border-bottom:1px solid #30373d; }"
        "#topbarSymbolNavSeparator { background:#59646c; margin-left:10px; margin-right:4px; }"
        "QToolButton#symbolNavButton { min-width:28px; padding:2px 6px; font-weight:bold; }"
        "QComboBox, QPushButton, QToolButton { background:#101519; color:#dbe4ea; border:1px solid #404a52; "
        "min-height:24px; padding:2px 8px; }"
        "QComboBox QAbstractItemView { background:#050606; color:#f2f7fb; selection-background-color:#263846; "
        "selection-color:#ffff00; border:1px solid #40505a; }"
        "QToolButton:checked { background:#125d96; color:#ffffff; font-weight:bold; }"
        "QPushButton:hover, QToolButton:hover, QComboBox:hover { border-color:#00eaff; }"
        "QPushButton:disabled { color:#6b757c; }"
        "QLabel, QCheckBox { background:transparent; }"));
}

void MainWindow::restore_main_window_geometry() {
    const auto it = startup_state_.find("geometry");
    if (it == startup_state_.end() || !it->is_string() || it->get<std::string>().empty()) return;
    restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(it->get<std::string>())));
}

void MainWindow::populate_symbols() {
    symbol_combo_->clear();
    std::vector<std::string> symbols;
    try {
        symbols = services_.list_symbols();
    } catch (const std::exception& e) {
        qCWarning(support::lcUi, "symbol list unavailable: %s", e.what());
    }
    for (const std::string& symbol : symbols)
        symbol_combo_->addItem(to_qstring(market::symbol_display_name(symbol)), to_qstring(symbol));
}

void MainWindow::load_initial_data() {
    Json state = startup_state_.empty() ? load_main_window_state(services_.state_path, services_.fallback_state_path)
                                        : startup_state_;
    const QString tree_default = strategy_tree_->default_strategy_id();
    if (!tree_default.isEmpty()) {
        if (const Json* entry = strategy_tree_->strategy_entry(tree_default)) {
            state["strategy_id"] = from_qstring(tree_default);
            state["strategy_name"] = entry->value("name", std::string());
        }
    }
    if (const auto flags = state.find("chart_display"); flags != state.end() && flags->is_object() && !flags->empty())
        chart_->apply_display_flags(*flags);
    if (const auto bars = state.find("chart_view_bars"); bars != state.end() && bars->is_number() &&
                                                         bars->get<double>() >= 20.0)
        chart_->preferred_view_bars = bars->get<double>();
    const std::string stored_id = state.value("strategy_id", std::string());
    if (!stored_id.empty()) {
        // A remembered strategy that the tree no longer holds is not restored.
        if (strategy_tree_->strategy_entry(to_qstring(stored_id)) != nullptr) {
            current_strategy_id_ = to_qstring(stored_id);
            if (state.contains("strategy_name") && state["strategy_name"].is_string())
                current_strategy_name_ = to_qstring(state["strategy_name"].get<std::string>());
        } else {
            set_status(QStringLiteral("上次的策略 %1 已不在策略树中，改用 %2").arg(to_qstring(stored_id), current_strategy_name_));
        }
    }
    strategy_tree_->set_active_strategy(current_strategy_id_);

    const QString wanted_symbol = to_qstring(state.value("symbol", std::string(DEFAULT_SYMBOL)));
    for (int i = 0; i < symbol_combo_->count(); ++i) {
        if (symbol_combo_->itemData(i).toString() == wanted_symbol) {
            symbol_combo_->setCurrentIndex(i);
            break;
        }
    }
    const QString wanted_period = to_qstring(state.value("period", std::string(DEFAULT_PERIOD)));
    const bool known_period = std::any_of(period_buttons_.begin(), period_buttons_.end(),
                                          [&](const auto& entry) { return entry.first == wanted_period; });
    if (known_period) {
        for (const auto& [id, button] : period_buttons_) {
            const QSignalBlocker blocker(button);
            button->setChecked(id == wanted_period);
        }
    }
    connect(symbol_combo_, &QComboBox::currentIndexChanged, this, [this](int) { on_symbol_changed(); });

    const std::string symbol = from_qstring(current_symbol());
    const std::string period = from_qstring(current_period());
    chart_->set_instrument_header(to_qstring(market::symbol_main_name(symbol) + "  " + market::period_display_name(period)));
    chart_->set_model_header(QStringLiteral("模型: 等待回测"));
    report_->show_waiting(symbol, period, current_data_window_years());
    profile_->show_waiting(symbol, period, current_data_window_years());
    sync_workshop_library_to_tree();
    if (symbol_combo_->count() == 0) {
        set_status(QStringLiteral("没有找到行情数据：数据库里没有可用的品种"));
        mark_startup_station(STATION_MAIN);
        initial_load_done_ = true;
        return;
    }
    if (status_->text() == QStringLiteral("就绪")) set_status(QStringLiteral("主界面已打开，正在准备首次加载..."));
    initial_load_done_ = true;
    QTimer::singleShot(FIRST_BACKTEST_DELAY_MS, this, &MainWindow::load_and_run_current_strategy);
}

// ---- workshop combos in the tree ----------------------------------------------------------------

bool register_workshop_entry(Json& state, const std::string& instance_id, const std::string& name) {
    Json* group = strategy_tree_model::find_group(state, WORKSHOP_TREE_GROUP);
    if (group == nullptr) {
        if ((group = strategy_tree_model::find_group(state, "我的组合")) != nullptr) (*group)["name"] = std::string(WORKSHOP_TREE_GROUP);
    }
    if (group == nullptr) {
        Json fresh = Json::object();
        fresh["name"] = std::string(WORKSHOP_TREE_GROUP);
        fresh["builtin"] = false;
        fresh["note"] = "策略工坊存储的组合策略（可批量回测/血缘迭代）";
        fresh["strategies"] = Json::array();
        state["groups"].push_back(std::move(fresh));
        group = &state["groups"].back();
    }
    Json& strategies = (*group)["strategies"];
    for (const Json& entry : strategies)
        if (entry.value("instance_id", std::string()) == instance_id) return false;
    Json entry = Json::object();
    entry["instance_id"] = instance_id;
    entry["base_id"] = "custom_code";
    entry["name"] = name;
    entry["builtin"] = false;
    entry["hidden"] = false;
    entry["note"] = "来自策略工坊";
    entry["parent_instance_id"] = "";
    entry["iteration_note"] = "";
    entry["created_at"] = support::system_clock()->now().to_string();
    entry["tags"] = Json::array({"工坊"});
    strategies.push_back(std::move(entry));
    return true;
}

void MainWindow::sync_workshop_library_to_tree() {
    try {
        const orrery::workshop::FormalPass pass = orrery::workshop::write_user_strategies(orrery::workshop::ComboLibrary::standard());
        bool added = false;
        for (const auto& written : pass.written)
            added = register_workshop_entry(strategy_tree_->state_for_edit(), written.instance_id, written.name) || added;
        if (added) strategy_tree_->commit();
    } catch (const std::exception& e) {
        qCWarning(support::lcUi, "workshop combos not brought into the tree: %s", e.what());
    }
}

// ---- selection readers --------------------------------------------------------------------------

QString MainWindow::current_symbol() const {
    const QString data = symbol_combo_->currentData().toString();
    return data.isEmpty() ? symbol_combo_->currentText().trimmed() : data;
}

QString MainWindow::current_period() const {
    for (const auto& [id, button] : period_buttons_)
        if (button->isChecked()) return id;
    return to_qstring(DEFAULT_PERIOD);
}

int MainWindow::current_data_window_years() const {
    if (data_window_combo_ != nullptr && data_window_combo_->currentIndex() >= 0)
        return data_window_combo_->currentData().toInt();
    return data_window_years_;
}

QString MainWindow::status_text() const { return status_->text(); }
QString MainWindow::status_right_text() const { return status_right_->text(); }
bool MainWindow::startup_finished() const { return !startup_overlay_ || startup_overlay_->finished(); }

void MainWindow::set_status(const QString& text) { status_->setText(text); }

void MainWindow::mark_startup_station(const QString& name) {
    if (startup_overlay_) startup_overlay_->station_done(name);
}

void MainWindow::not_yet_open(const QString& what) { set_status(QStringLiteral("%1：%2").arg(what, NOT_YET_OPEN)); }

// ---- slippage capsule ---------------------------------------------------------------------------

void MainWindow::refresh_slippage_capsule(int ticks) {
    slippage_button_->setText(slippage_capsule_text(ticks));
    slippage_button_->setStyleSheet(slippage_capsule_style(ticks));
    slippage_button_->setToolTip(QStringLiteral("回测滑点口径：%1\n点击修改——改完当前主图立刻按新口径重跑")
                                     .arg(to_qstring(backtest::滑点说法(ticks))));
}

void MainWindow::open_slippage_dialog() {
    const std::optional<int> ticks = dialogs_->choose_slippage(this);
    if (!ticks) return;
    // The dialog stored the count, which has already reached the capsule through the subscription.
    if (current_result_ && !is_backtesting()) {
        set_status(QStringLiteral("回测滑点已设为 %1 跳，正在按新口径重跑当前策略…").arg(*ticks));
        run_current_strategy();
    } else {
        set_status(QStringLiteral("回测滑点已设为 %1 跳——之后跑的回测都按这本账").arg(*ticks));
    }
}

// ---- control enabling ---------------------------------------------------------------------------

void MainWindow::set_controls_enabled(bool enabled) {
    for (QWidget* widget : std::initializer_list<QWidget*>{symbol_combo_, data_window_combo_, prev_symbol_button_,
                                                           next_symbol_button_, batch_button_, result_viewer_button_,
                                                           sim_workbench_button_, strategy_tree_})
        widget->setEnabled(enabled);
    for (const auto& entry : period_buttons_) entry.second->setEnabled(enabled);
    if (!enabled) save_button_->setEnabled(false);
}

void MainWindow::set_backtest_controls_enabled() {
    set_controls_enabled(true);
    save_button_->setEnabled(false);
}

// ---- switching ----------------------------------------------------------------------------------

void MainWindow::reload_after_switch() {
    if (auto_run_strategy_on_change_) load_and_run_current_strategy();
    else load_chart_only();
}

void MainWindow::on_symbol_changed() {
    if (is_loading()) return;
    if (is_backtesting()) {
        request_after_backtest_cancel([this] { on_symbol_changed(); });
        return;
    }
    pending_navigation_ = chart_->capture_navigation_state();
    reload_after_switch();
}

void MainWindow::select_symbol(const QString& symbol) {
    const int index = symbol_combo_->findData(symbol);
    if (index >= 0 && index != symbol_combo_->currentIndex()) symbol_combo_->setCurrentIndex(index);
}

void MainWindow::select_period(const QString& period) {
    if (is_loading()) return;
    if (is_backtesting()) {
        request_after_backtest_cancel([this, period] { select_period(period); });
        return;
    }
    pending_navigation_ = chart_->capture_navigation_state();
    for (const auto& [id, button] : period_buttons_) {
        const QSignalBlocker blocker(button);
        button->setChecked(id == period);
    }
    if (workshop_panel_ != nullptr) workshop_panel_->refresh_period_gate();
    reload_after_switch();
}

void MainWindow::navigate_symbol(int step) {
    if (is_loading()) return;
    if (is_backtesting()) {
        request_after_backtest_cancel([this, step] { navigate_symbol(step); });
        return;
    }
    const int index = symbol_combo_->currentIndex() + step;
    if (index < 0) {
        dialogs_->inform(this, QStringLiteral("切换品种"), QStringLiteral("已经是第一个品种。"));
        return;
    }
    if (index >= symbol_combo_->count()) {
        dialogs_->inform(this, QStringLiteral("切换品种"), QStringLiteral("已经是最后一个品种。"));
        return;
    }
    pending_navigation_ = chart_->capture_navigation_state();
    {
        const QSignalBlocker blocker(symbol_combo_);
        symbol_combo_->setCurrentIndex(index);
    }
    reload_after_switch();
}

void MainWindow::set_data_window_years(int years) {
    const int index = data_window_combo_->findData(years);
    if (index >= 0 && index != data_window_combo_->currentIndex()) data_window_combo_->setCurrentIndex(index);
}

void MainWindow::on_data_window_changed() {
    if (is_loading()) {
        pending_navigation_ = chart_->capture_navigation_state();
        data_window_years_ = current_data_window_years();
        pending_data_window_change_ = true;
        current_result_.reset();
        save_button_->setEnabled(false);
        save_main_window_state();
        set_status(QStringLiteral("已切换到 %1年，当前任务结束后自动重新加载并回测").arg(data_window_years_));
        return;
    }
    if (is_backtesting()) {
        request_after_backtest_cancel([this] { apply_data_window_change(); });
        return;
    }
    apply_data_window_change();
}

void MainWindow::apply_data_window_change() {
    pending_data_window_change_ = false;
    data_window_years_ = current_data_window_years();
    data_cache_.clear();
    current_result_.reset();
    save_button_->setEnabled(false);
    save_main_window_state();
    if (!initial_load_done_) return;
    reload_after_switch();
}

void MainWindow::on_auto_run_toggled(bool checked) {
    auto_run_strategy_on_change_ = checked;
    save_main_window_state();
    set_status(checked ? QStringLiteral("自动回测已开启") : QStringLiteral("自动回测已关闭：切换品种/周期只加载K线"));
}

void MainWindow::select_strategy(const QString& strategy_id, const QString& strategy_name) {
    if (strategy_id.isEmpty()) return;
    if (is_backtesting()) {
        request_after_backtest_cancel([this, strategy_id, strategy_name] { select_strategy(strategy_id, strategy_name); });
        return;
    }
    current_strategy_id_ = strategy_id;
    current_strategy_name_ = strategy_name.isEmpty() ? strategy_id : strategy_name;
    strategy_tree_->set_active_strategy(strategy_id);
    if (is_loading()) return;
    run_current_strategy();
}

// ---- UI tick-status file ------------------------------------------------------------------------

void MainWindow::write_ui_tick_status() {
    const Json collector = read_collector_status(services_.collector_status_path);
    if (tq_login_button_ != nullptr) refresh_tq_login_state(collector);
    // Once a workbench panel exists (it stays until the application ends), its own tick intake
    // owns the file.
    if (sim_trading_workbench_panel_) return;
    try {
        const auto now = std::chrono::system_clock::now();
        const double epoch = std::chrono::duration<double>(now.time_since_epoch()).count();
        support::save_json_atomic(services_.ui_tick_status_path,
                                  main_window_tick_status(collector, support::system_clock()->now(), epoch));
    } catch (const std::exception&) {
        // The next tick writes again; nothing is shown.
    }
}

// ---- state file and shutdown --------------------------------------------------------------------

void MainWindow::save_main_window_state() {
    try {
        const Json stored = load_main_window_state(services_.state_path, services_.fallback_state_path);
        Json state = Json::object();
        state["symbol"] = from_qstring(current_symbol());
        state["period"] = from_qstring(current_period());
        state["data_window_years"] = current_data_window_years();
        state["strategy_id"] = from_qstring(current_strategy_id_);
        state["strategy_name"] = from_qstring(current_strategy_name_);
        state["strategy_execution_settings"] = strategy_execution_settings_;
        state["geometry"] = saveGeometry().toBase64().toStdString();
        if (chart_->preferred_view_bars && *chart_->preferred_view_bars != 0.0)
            state["chart_view_bars"] = *chart_->preferred_view_bars;
        else
            state["chart_view_bars"] = nullptr;
        state["sim_workbench_was_open"] = sim_trading_window_ && sim_trading_window_->isVisible();
        const auto geometry = stored.find("sim_workbench_geometry");
        state["sim_workbench_geometry"] =
            sim_trading_window_ ? sim_trading_window_->saveGeometry().toBase64().toStdString()
            : geometry != stored.end() && geometry->is_string() ? geometry->get<std::string>()
                                                                : std::string();
        state["chart_display"] = chart_->display_flags();
        state["auto_run_on_change"] = auto_run_strategy_on_change_;
        std::string error;
        if (!main::save_main_window_state(services_.state_path, services_.fallback_state_path, state, &error))
            qCWarning(support::lcUi, "main-window state not saved: %s", error.c_str());
    } catch (const std::exception& e) {
        // The state is a convenience: a failure to build or write it never stops the window.
        qCWarning(support::lcUi, "main-window state not saved: %s", e.what());
    } catch (...) {
        qCWarning(support::lcUi, "main-window state not saved");
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Unsaved studio edits are asked about first; a cancel keeps the program running.
    if (studio_window_ && !studio_window_->confirm_unsaved_before_exit()) {
        event->ignore();
        return;
    }
    save_main_window_state();
    // Companion windows close with the main window, so that no visible one keeps the program alive.
    if (research_center_window_) research_center_window_->close();
    if (studio_window_) studio_window_->hide();
    // Its close handling cancels and waits for the window-figures threads, then hides it.
    if (result_viewer_window_) result_viewer_window_->close();
    // The workbench saves its state and closes for good; its open flag stays, so it reopens at the
    // next start when it was open now.
    if (sim_trading_workbench_panel_) sim_trading_workbench_panel_->save_state_now();
    if (sim_trading_window_) sim_trading_window_->close_for_exit();
    closing_ = true;
    live_timer_->stop();
    prewarm_timer_->stop();
    cancel_background_prewarm();
    if (backtest_worker_) backtest_worker_->cancel();
    QMainWindow::closeEvent(event);
}

}  // namespace orrery::ui::main
