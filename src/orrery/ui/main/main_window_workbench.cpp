// The main window and the trading workbench: opening its host window (built once, fitted to the
// screen, remembered by an open flag and reopened at start-up), handing backtest results to it as
// strategy tasks, and the market-data account login that the workbench needs.
#include <algorithm>
#include <filesystem>

#include <QMessageBox>

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QTimer>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/entry_style.h"
#include "orrery/market/products.h"
#include "orrery/market/session_clocks.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/clock.h"
#include "orrery/support/error.h"
#include "orrery/support/log.h"
#include "orrery/support/utf8.h"
#include "orrery/trading/runtime_env.h"
#include "orrery/ui/kit/styled_dialog.h"
#include "orrery/ui/main/main_state.h"
#include "orrery/ui/main/main_window.h"
#include "orrery/ui/main/sim_handoff.h"
#include "orrery/ui/main/workbench_host.h"
#include "orrery/ui/result_viewer/result_viewer.h"
#include "orrery/ui/tree/strategy_tree.h"

namespace orrery::ui::main {

using support::from_qstring;
using support::to_qstring;

namespace {
const QString STATION_WORKBENCH = QStringLiteral("恢复交易工作台");
constexpr std::size_t FAILURE_LINES_SHOWN = 8;
}  // namespace

// ---- dialogs ------------------------------------------------------------------------------------

void MainWindowDialogs::warn(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

std::optional<std::string> MainWindowDialogs::choose_entry_style(QWidget* parent, const QString& strategy_name) {
    StyledDialog dialog(QStringLiteral("入场方式"),
                        QStringLiteral("「%1」：这个策略碰到触发价就算，还是要收线才算？选一次全软件通用。").arg(strategy_name),
                        parent, QStringLiteral("EntryStylePrompt"));
    std::optional<std::string> chosen;
    for (const std::string_view code : entry_style::ORDER) {
        const auto style = std::find_if(entry_style::STYLES.begin(), entry_style::STYLES.end(),
                                        [&](const auto& entry) { return entry.first == code; });
        auto* button = new QPushButton(to_qstring(style->second.menu_label), &dialog);
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &chosen, code] {
            chosen = std::string(code);
            dialog.accept();
        });
        dialog.body_layout->addWidget(button);
    }
    dialog.body_layout->addWidget(
        new HintLabel(QStringLiteral("以后随时可在策略树右键 →「入场方式」修改；小窗胶囊只显示。"), &dialog));
    QPushButton* later = dialog.add_left_button(QStringLiteral("暂不设定（小窗会亮橙提醒）"));
    QObject::connect(later, &QPushButton::clicked, &dialog, &QDialog::reject);
    dialog.exec();
    return chosen;
}

// ---- the workbench window -----------------------------------------------------------------------

SimTradingWorkbenchWindow* MainWindow::sim_trading_window() const { return sim_trading_window_; }
WorkbenchPanel* MainWindow::workbench_panel() const { return sim_trading_workbench_panel_; }

void MainWindow::open_sim_trading_workbench() {
    if (!services_.make_workbench_panel) {
        not_yet_open(QStringLiteral("仿真交易"));
        return;
    }
    try {
        std::filesystem::create_directories(services_.workbench_flag_path.parent_path());
        support::write_text_atomic(services_.workbench_flag_path, "open");
    } catch (const std::exception& e) {
        // The workbench opens anyway; only its reopening at the next start is lost.
        qCWarning(support::lcUi, "workbench open flag not written: %s", e.what());
    }
    if (!sim_trading_window_) {
        sim_trading_window_ = new SimTradingWorkbenchWindow(this);
        sim_trading_window_->setWindowTitle(workbench_window_title(services_.replay_sandbox_dir.value_or("")));
        sim_trading_window_->setWindowIcon(windowIcon());
        sim_trading_window_->resize(1500, 900);
        sim_trading_workbench_panel_ = services_.make_workbench_panel();
        sim_trading_window_->setCentralWidget(sim_trading_workbench_panel_);
        const Json stored = load_main_window_state(services_.state_path, services_.fallback_state_path);
        const auto geometry = stored.find("sim_workbench_geometry");
        if (geometry != stored.end() && geometry->is_string() && !geometry->get<std::string>().empty())
            sim_trading_window_->restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(geometry->get<std::string>())));
        clamp_sim_trading_window_geometry();
    }
    sim_trading_window_->show();
    QTimer::singleShot(0, this, &MainWindow::clamp_sim_trading_window_geometry);
    sim_trading_window_->raise();
    sim_trading_window_->activateWindow();
    QTimer::singleShot(WORKBENCH_LOGIN_PROMPT_DELAY_MS, this, &MainWindow::prompt_tq_login_for_workbench);
    save_main_window_state();
}

void MainWindow::clamp_sim_trading_window_geometry() {
    if (!sim_trading_window_) return;
    QScreen* screen = sim_trading_window_->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect available = screen->availableGeometry();
    const QSize size = fit_workbench_size(sim_trading_window_->size(), available);
    if (size != sim_trading_window_->size()) sim_trading_window_->resize(size);
    const QRect frame = sim_trading_window_->frameGeometry();
    const QPoint position = fit_workbench_frame_position(frame, available);
    if (position != frame.topLeft()) sim_trading_window_->move(position);
}

void MainWindow::reopen_workbench_if_flagged() {
    try {
        std::error_code error;
        if (services_.make_workbench_panel && std::filesystem::exists(services_.workbench_flag_path, error))
            open_sim_trading_workbench();
    } catch (const std::exception& e) {
        qCWarning(support::lcUi, "workbench not reopened: %s", e.what());
    }
    mark_startup_station(STATION_WORKBENCH);
}

// ---- hand-offs to the workbench -------------------------------------------------------------------

namespace {

// The strategy's stored execution settings, when they are a non-empty record.
const Json* stored_execution_settings(const Json& all, const std::string& strategy_id) {
    const auto it = all.find(strategy_id);
    return it != all.end() && it->is_object() && !it->empty() ? &*it : nullptr;
}

}  // namespace

void MainWindow::add_current_strategy_to_sim_trading() {
    if (!current_result_ || !current_result_->result) {
        dialogs_->inform(this, QStringLiteral("仿真交易"), QStringLiteral("请先运行一次策略回测，再添加到仿真交易。"));
        return;
    }
    const CurrentResult shown = *current_result_;
    HandOffSource source{shown.strategy_id, shown.strategy_name, shown.symbol, shown.period, shown.result.get(),
                         shown.df.get(), Json(current_data_window_years())};
    Json task = build_task_handoff(source, "历史回测收益 ", "main_result");
    if (const Json* settings = stored_execution_settings(strategy_execution_settings_, shown.strategy_id))
        set_execution_settings_for_task(task, *settings);
    open_sim_trading_workbench();
    if (!sim_trading_workbench_panel_) return;  // not part of this build: the status says so
    bool created = false;
    try {
        created = sim_trading_workbench_panel_->add_strategy_task(task);
    } catch (const std::exception& e) {
        dialogs_->warn(this, QStringLiteral("添加到仿真交易失败"), to_qstring(e.what()));
        set_status(QStringLiteral("添加到仿真交易失败：%1").arg(to_qstring(e.what())));
        return;
    }
    const QString symbol_name = to_qstring(market::symbol_display_name(shown.symbol));
    const QString name = to_qstring(shown.strategy_name);
    set_status(QStringLiteral("%1 %2 %3 %4仿真交易")
                   .arg(symbol_name, to_qstring(market::period_display_name(shown.period)), name,
                        created ? QStringLiteral("已添加到") : QStringLiteral("已更新")));
    dialogs_->inform(this, QStringLiteral("已加入仿真交易"),
                     QStringLiteral("✅ 已成功添加到交易窗口，%1 %2 策略已经开始执行。\n\n"
                                    "下一次出现交易信号时，将自动开始下单交易。\n\n"
                                    "（若该合约当前已有未关联的持仓，策略不会自动去平它；如需由本策略接管这笔持仓，"
                                    "请在小窗右键选择“手动关联持仓”。）")
                         .arg(symbol_name, name));
    prompt_entry_style_if_unset(to_qstring(shown.strategy_id), name);
}

void MainWindow::prompt_entry_style_if_unset(const QString& strategy_id, const QString& strategy_name) {
    const std::string id = from_qstring(strategy_id.trimmed());
    if (id.empty() || entry_style::get_style(id)) return;
    const std::optional<std::string> code = dialogs_->choose_entry_style(this, strategy_name);
    if (!code) return;
    try {
        // Through the tree's own state, so that changes it holds in memory are not lost to a
        // separate read and write of the file.
        if (strategy_tree_ != nullptr && entry_style::set_style_in_state(strategy_tree_->state_for_edit(), id, *code)) {
            strategy_tree_->commit();
            entry_style::load_style_map(true);
        } else {
            entry_style::set_style(id, *code);
        }
    } catch (const std::exception& e) {
        dialogs_->show_error(this, QStringLiteral("入场方式"), QStringLiteral("入场方式没有保存：%1").arg(to_qstring(e.what())));
    }
}

void MainWindow::import_results_to_sim(const std::vector<result_viewer::SimHandoff>& payloads) {
    std::vector<SimImportPayload> converted;
    converted.reserve(payloads.size());
    for (const auto& p : payloads)
        converted.push_back({p.strategy_id, p.strategy_name, p.symbol, p.period, nullptr, p.result, std::nullopt});
    import_batch_results_to_sim(converted);
}

void MainWindow::import_batch_results_to_sim(const std::vector<SimImportPayload>& payloads) {
    if (payloads.empty()) return;
    open_sim_trading_workbench();
    if (!sim_trading_workbench_panel_) return;
    int created = 0;
    int updated = 0;
    QStringList failures;
    for (const SimImportPayload& p : payloads) {
        try {
            if (!p.result || p.strategy_id.empty() || p.strategy_name.empty() || p.symbol.empty() || p.period.empty())
                throw Error("交接记录缺少回测结果或策略、品种、周期");
            FramePtr df = p.df;
            if (!df) {
                // A run without its bars: the latest bars give the trade window; a failed load
                // only leaves the task without history.
                try {
                    df = std::make_shared<const frame::BarFrame>(
                        trading::runtime_env::current().market_data_tail_loader(p.symbol, p.period, HANDOFF_TAIL_ROWS));
                } catch (const std::exception&) {
                    df.reset();
                }
            }
            HandOffSource source{p.strategy_id, p.strategy_name, p.symbol, p.period, p.result.get(), df.get(),
                                 p.data_window_years ? Json(*p.data_window_years) : Json()};
            Json task = build_task_handoff(source, "批量回测收益 ", "batch_result");
            if (const Json* settings = stored_execution_settings(strategy_execution_settings_, p.strategy_id))
                set_execution_settings_for_task(task, *settings);
            if (sim_trading_workbench_panel_->add_strategy_task(task)) ++created;
            else ++updated;
        } catch (const std::exception& e) {
            failures << QStringLiteral("%1 %2: %3")
                            .arg(to_qstring(market::symbol_display_name(p.symbol)), to_qstring(p.strategy_name),
                                 to_qstring(e.what()));
        }
    }
    set_status(QStringLiteral("批量导入仿真交易：新增 %1、更新 %2、失败 %3").arg(created).arg(updated).arg(failures.size()));
    QString message = QStringLiteral("✅ 已批量加入仿真交易工作台：新增 %1 个、更新 %2 个。\n\n下一次出现交易信号时将自动（仿真）下单。")
                          .arg(created)
                          .arg(updated);
    if (failures.isEmpty()) {
        dialogs_->inform(this, QStringLiteral("已批量加入仿真交易"), message);
        return;
    }
    message += QStringLiteral("\n\n失败 %1 个：\n%2").arg(failures.size()).arg(failures.mid(0, FAILURE_LINES_SHOWN).join('\n'));
    dialogs_->warn(this, QStringLiteral("批量导入仿真交易（部分失败）"), message);
}

// ---- market-data login ----------------------------------------------------------------------------

void MainWindow::refresh_tq_login_state(const Json& collector_status) {
    const std::string state(tq_login_button_state(market_login_->logged_in(), market_login_->connecting(),
                                                  collector_login_error(collector_status),
                                                  collector_tick_age(collector_status),
                                                  market::is_realtime_trading_time(support::system_clock()->now())));
    if (tq_button_state_ == state) return;
    tq_button_state_ = state;
    tq_login_button_->setText(tq_button_text(state));
    tq_login_button_->setStyleSheet(tq_button_style(state));
}

void MainWindow::on_tq_login_button() {
    market_login_->run_login_dialog(this, market_login_->logged_in(), [this](const QString& text) { set_status(text); },
                                    false);
}

void MainWindow::maybe_prompt_tq_login() {
    if (services_.replay_sandbox_dir && !services_.replay_sandbox_dir->empty()) return;
    if (tq_login_prompted_) return;
    tq_login_prompted_ = true;
    prompt_tq_login_for_workbench();
}

void MainWindow::prompt_tq_login_for_workbench() {
    if (!market_login_->available() || market_login_->logged_in()) return;
    market_login_->run_login_dialog(this, false, [this](const QString& text) { set_status(text); },
                                    read_tq_auto_login(services_.tq_account_path));
}

}  // namespace orrery::ui::main
