// The main window's companion windows and the hand-offs between them and the chart: the research
// centre, the strategy studio, the workshop tab, the manual, the data-pack centre, branch compare, the
// equity-curve AI window and single clicks in the strategy tree.
//
// Requests that arrive from another window's signal never run a backtest inside that signal's
// handler: running it and redrawing the chart there re-enters the chart's painting. They are
// queued to the next event-loop turn with a zero-delay single shot.
#include <algorithm>
#include <set>
#include <cmath>

#include <fmt/format.h>

#include <QTimer>

#include "orrery/ai/assistant/equity_facts.h"
#include "orrery/ai/tools/library.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/market/products.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/support/log.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/auxiliary/branch_compare_window.h"
#include "orrery/ui/auxiliary/data_center_dialog.h"
#include "orrery/ui/ai_workshop/ai_workshop_window.h"
#include "orrery/ui/batch/batch_window.h"
#include "orrery/ui/kit/code_editor.h"
#include "orrery/ui/auxiliary/equity_ai_dialog.h"
#include "orrery/ui/auxiliary/help_center.h"
#include "orrery/ui/main/main_window.h"
#include "orrery/ui/main/sim_handoff.h"
#include "orrery/ui/main/workbench_host.h"
#include "orrery/ui/research_center/center_context.h"
#include "orrery/ui/research_center/research_center.h"
#include "orrery/ui/result_viewer/result_viewer.h"
#include "orrery/ui/studio/strategy_studio.h"
#include "orrery/ui/tree/strategy_tree.h"
#include "orrery/ui/workshop/workshop_panel.h"

namespace orrery::ui::main {

using support::from_qstring;
using support::to_qstring;

namespace {

// Brings a top-level window to the front: shown, raised, then activated.
void bring_to_front(QWidget* window) {
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

research_center::ResearchCenter* MainWindow::research_center_window() const { return research_center_window_; }
studio::StrategyStudioWindow* MainWindow::studio_window() const { return studio_window_; }
BranchCompareWindow* MainWindow::branch_compare_window() const { return branch_compare_window_; }
result_viewer::BacktestResultViewer* MainWindow::result_viewer_window() const { return result_viewer_window_; }
EquityAIDialog* MainWindow::equity_ai_window() const { return equity_ai_window_; }

QString MainWindow::tree_name_or_id(const QString& instance_id) const {
    const Json* entry = strategy_tree_->strategy_entry(instance_id);
    if (entry != nullptr && entry->is_object()) {
        const auto name = entry->find("name");
        if (name != entry->end() && name->is_string() && !name->get<std::string>().empty())
            return to_qstring(name->get<std::string>());
    }
    return instance_id;
}

void MainWindow::note_strategy_clicked(const QString& strategy_name) {
    set_status(QStringLiteral("已单击策略：%1，双击后才运行并切换主图策略").arg(strategy_name));
}

// ---- backtest result viewer --------------------------------------------------------------------

void MainWindow::open_backtest_result_viewer() {
    if (!result_viewer_window_) {
        result_viewer::ResultViewerContext context;
        if (services_.result_viewer_services) services_.result_viewer_services(context);
        // Top-level without a parent; the main window deletes it.
        result_viewer::open_backtest_result_viewer(result_viewer_window_, std::move(context));
        connect(result_viewer_window_, &result_viewer::BacktestResultViewer::import_to_sim_requested, this,
                &MainWindow::import_results_to_sim);
    }
    bring_to_front(result_viewer_window_);
}

void MainWindow::open_strategy_backtest_history(const QString& strategy_id, const QString& strategy_name) {
    open_backtest_result_viewer();
    if (!result_viewer_window_->focus_strategy(from_qstring(strategy_id)))
        set_status(result_viewer::strategy_without_results_text(strategy_name));
}

// ---- research centre ----------------------------------------------------------------------------

void MainWindow::open_research_center() {
    if (!research_center_window_) {
        research_center::ResearchCenterContext context;
        try {
            context.symbols = services_.list_symbols();
        } catch (const std::exception& e) {
            qCWarning(support::lcUi, "symbol list unavailable for the research centre: %s", e.what());
        }
        std::sort(context.symbols.begin(), context.symbols.end());
        context.strategies = ai::tools::tree_entries();
        context.open_ai_workshop = [this](const std::string& strategy_id, const std::string& strategy_name) {
            ai_workshop()->open_with_context(to_qstring(strategy_id), to_qstring(strategy_name), QStringLiteral("深挖"));
        };
        context.open_help = [](QWidget* window) { open_manual(QStringLiteral("research.center"), window); };
        if (services_.research_center_services) services_.research_center_services(context);
        // Top-level without a parent; the main window is its owner and deletes it.
        research_center_window_ = new research_center::ResearchCenter(std::move(context), this, nullptr);
        connect(research_center_window_, &research_center::ResearchCenter::open_on_chart_requested, this,
                &MainWindow::open_cell_on_chart);
    } else {
        research_center_window_->refresh();
    }
    bring_to_front(research_center_window_);
}

void MainWindow::open_cell_on_chart(const QString& strategy_id, const QString& symbol) {
    // Matched on the item data (the code); the visible text is the display name. Selecting it goes
    // through the ordinary symbol switch.
    const int index = symbol_combo_->findData(symbol);
    if (index >= 0) symbol_combo_->setCurrentIndex(index);
    const QString name = tree_name_or_id(strategy_id);
    QTimer::singleShot(0, this, [this, strategy_id, name] { select_strategy(strategy_id, name); });
}

// ---- manual, data packs, branch compare ---------------------------------------------------------

void MainWindow::open_data_center() { open_data_pack_centre(application_data_pack_centre(), this); }

void MainWindow::open_manual_window() { open_manual(QString(), this); }

void MainWindow::open_branch_compare_for(const QString& root_instance_id) {
    BranchCompareWindow* window = branch_compare_window_;
    const bool created = window == nullptr;
    window = open_branch_compare(this, strategy_tree_model::load_tree_state(), root_instance_id, current_symbol(),
                                 to_qstring(market::symbol_display_name(from_qstring(current_symbol()))),
                                 current_period(), QStringLiteral("%1年").arg(current_data_window_years()), current_df_);
    if (window == nullptr) return;  // no bars on the chart yet: the opener said so
    branch_compare_window_ = window;
    if (created) {
        connect(window, &BranchCompareWindow::load_strategy_requested, this, &MainWindow::on_branch_strategy_requested);
    }
}

void MainWindow::on_branch_strategy_requested(const QString& instance_id) {
    const QString name = tree_name_or_id(instance_id);
    QTimer::singleShot(0, this, [this, instance_id, name] { select_strategy(instance_id, name); });
}

// ---- equity-curve AI ----------------------------------------------------------------------------

void MainWindow::open_equity_ai() {
    if (!current_result_ || !current_result_->result) {
        dialogs_->inform(this, QStringLiteral("AI 解读"), QStringLiteral("请先运行一次回测。"));
        return;
    }
    const CurrentResult& current = *current_result_;
    const std::string symbol_name = market::symbol_display_name(current.symbol);
    const std::string period_name = market::period_display_name(current.period);
    support::DumpOptions options;
    options.ensure_ascii = false;
    const std::string parameters =
        current.runtime_parameters.is_object() && !current.runtime_parameters.empty()
            ? support::json_dumps(current.runtime_parameters, options)
            : std::string();
    std::string facts;
    try {
        facts = ai::assistant::equity_facts_text(*current.result, current.strategy_name, symbol_name, period_name,
                                                 std::to_string(current.years), parameters);
    } catch (const std::exception& e) {
        dialogs_->show_error(this, QStringLiteral("AI 解读"), QString::fromUtf8(e.what()));
        return;
    }
    const QString title = to_qstring(current.strategy_name + " · " + symbol_name + " · " + period_name);
    // "把改进方案发到策略编辑器" opens the AI workshop (keeping the strategy it shows) and writes into its chat.
    EquityAIOwner owner{[this]() -> ai_chat::ChatWidget* {
        open_ai_strategy_editor();
        return ai_workshop_window_ ? ai_workshop_window_->chat : nullptr;
    }};
    // The window has no parent; the earlier one goes when the new one takes its place.
    delete equity_ai_window_.data();
    equity_ai_window_ = new EquityAIDialog(to_qstring(facts), title, std::move(owner));
    equity_ai_window_->show();
    equity_ai_window_->raise();
}

// ---- batch backtest -----------------------------------------------------------------------------

batch::BatchBacktestWindow* MainWindow::batch_window() const { return batch_window_; }

void MainWindow::open_batch_backtest() {
    ensure_batch_window();
    batch_window_->open_plain();
}

void MainWindow::open_group_batch_backtest(const QString& group_name,
                                           const QList<QPair<QString, QString>>& strategies) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(static_cast<std::size_t>(strategies.size()));
    for (const auto& [id, name] : strategies) pairs.emplace_back(from_qstring(id), from_qstring(name));
    ensure_batch_window();
    batch_window_->open_group(group_name, pairs);
}

void MainWindow::ensure_batch_window() {
    if (batch_window_) return;
    batch::BatchWindowContext context;
    if (services_.batch_window_services) services_.batch_window_services(context);
    // Top-level without a parent; the main window deletes it (which stops and joins a running batch).
    batch_window_ = new batch::BatchBacktestWindow(std::move(context), nullptr);
    connect(batch_window_, &batch::BatchBacktestWindow::import_to_sim_requested, this,
            [this](const std::vector<orrery::batch::ImportPayload>& payloads) {
                std::vector<SimImportPayload> converted;
                converted.reserve(payloads.size());
                for (const auto& p : payloads)
                    converted.push_back({p.strategy_id, p.strategy_name, p.symbol, p.period,
                                         p.source ? p.source->bars : nullptr, p.result, p.data_window_years});
                import_batch_results_to_sim(converted);
            });
}

// ---- AI workshop --------------------------------------------------------------------------------

ai_workshop::AIWorkshopWindow* MainWindow::ai_workshop() {
    if (!ai_workshop_window_) {
        ai_workshop::AIWorkshopContext context;
        context.current_symbol = [this] { return current_symbol(); };
        context.current_period = [this] { return current_period(); };
        context.owner_tree = strategy_tree_;
        if (services_.ai_workshop_services) services_.ai_workshop_services(context);
        // Top-level without a parent; the main window deletes it (which joins its threads).
        ai_workshop_window_ = new ai_workshop::AIWorkshopWindow(std::move(context), nullptr);
    }
    return ai_workshop_window_;
}

ai_workshop::AIWorkshopWindow* MainWindow::ai_workshop_window() const { return ai_workshop_window_; }

void MainWindow::open_ai_manager_for_strategy(const QString& strategy_id, const QString& strategy_name) {
    const QString id = !strategy_id.isEmpty() ? strategy_id : current_strategy_id_;
    const QString name = !strategy_name.isEmpty() ? strategy_name
                         : current_result_         ? to_qstring(current_result_->strategy_name)
                                                   : QString();
    ai_workshop()->open_with_context(id, name);
}

void MainWindow::open_ai_manager_from_chart() {
    ai_workshop()->open_with_context(current_strategy_id_,
                                     current_result_ ? to_qstring(current_result_->strategy_name) : QString());
}

void MainWindow::open_ai_strategy_editor(const QString& strategy_id, const QString& strategy_name) {
    ai_workshop::AIWorkshopWindow* window = ai_workshop();
    window->open_with_context(strategy_id, strategy_name);
    if (window->editor) window->editor->setFocus();
}

void MainWindow::open_ai_workshop_iterate(const QString& strategy_id, const QString& strategy_name) {
    ai_workshop()->open_with_context(strategy_id, strategy_name, QStringLiteral("迭代"));
}

// ---- strategy studio ----------------------------------------------------------------------------

void MainWindow::open_strategy_studio(const QString& strategy_id, const QString& strategy_name) {
    if (!studio_window_) {
        studio_window_ = services_.make_studio ? services_.make_studio() : new studio::StrategyStudioWindow;
        connect(studio_window_, &studio::StrategyStudioWindow::backtest_requested, this,
                &MainWindow::on_studio_backtest_requested);
    }
    // The lineage from the top ancestor down to the strategy itself, by the tree's parent links
    // (a cycle or a missing parent ends the walk).
    QStringList lineage{strategy_name};
    std::vector<std::string> seen{from_qstring(strategy_id)};
    const Json* entry = strategy_tree_->strategy_entry(strategy_id);
    while (entry != nullptr) {
        const std::string parent = strategy_tree_model::parent_of(*entry);
        if (parent.empty() || std::find(seen.begin(), seen.end(), parent) != seen.end()) break;
        seen.push_back(parent);
        entry = strategy_tree_->strategy_entry(to_qstring(parent));
        if (entry == nullptr) break;
        lineage.prepend(tree_name_or_id(to_qstring(parent)));
    }
    studio_window_->open_strategy(strategy_id, strategy_name, lineage);
}

void MainWindow::on_studio_backtest_requested(const QString& instance_id) {
    const QString name = tree_name_or_id(instance_id);
    QTimer::singleShot(0, this, [this, instance_id, name] { select_strategy(instance_id, name); });
}

// ---- workshop tab -------------------------------------------------------------------------------

void MainWindow::on_workshop_preview_ready(const QString& instance_id, const QString& display_name) {
    // The preview instance keeps its id while its code changes at every run: a cached result of it
    // is stale, for every symbol, period and data window.
    const std::string id = from_qstring(instance_id);
    backtest_cache_.erase_if([&](const RunKey& key) { return std::get<0>(key) == id; });
    QTimer::singleShot(0, this, [this, instance_id, display_name] { select_strategy(instance_id, display_name); });
}

void MainWindow::on_workshop_formal_created(const QString& instance_id, const QString& name) {
    try {
        Json state = strategy_tree_model::load_tree_state();
        if (register_workshop_entry(state, from_qstring(instance_id), from_qstring(name)))
            strategy_tree_model::save_tree_state(state);
    } catch (const std::exception& e) {
        set_status(QStringLiteral("策略已存入工坊，但没能写进策略树：%1").arg(QString::fromUtf8(e.what())));
        return;
    }
    // The tree shows the file as it now is.
    strategy_tree_->state_for_edit() = strategy_tree_model::load_tree_state();
    strategy_tree_->populate();
    set_status(QStringLiteral("已进入策略树「%1」：%2").arg(to_qstring(WORKSHOP_TREE_GROUP), name));
}

// ---- runtime parameters and execution settings ----------------------------------------------------

void MainWindow::open_strategy_parameters(const QString& strategy_id, const QString& strategy_name) {
    const std::string id = from_qstring(strategy_id);
    const auto stored = strategy_runtime_parameters_.find(id);
    const Json current = stored != strategy_runtime_parameters_.end() && stored->is_object() ? *stored : Json::object();
    const std::optional<Json> parameters = dialogs_->edit_strategy_parameters(this, strategy_id, strategy_name, current);
    // A strategy without tunable parameters gives an empty set: nothing to store.
    if (!parameters || !parameters->is_object() || parameters->empty()) return;
    strategy_runtime_parameters_[id] = *parameters;
    try {
        backtest::save_runtime_parameter_store(strategy_runtime_parameters_);
    } catch (const std::exception& e) {
        dialogs_->show_error(this, QStringLiteral("策略参数没保存成功"),
                             QStringLiteral("参数文件写入失败，本次修改只在这次运行中有效：\n%1").arg(QString::fromUtf8(e.what())));
    }
    set_status(QStringLiteral("已更新策略参数：%1").arg(strategy_name));
    if (strategy_id == current_strategy_id_ && auto_run_strategy_on_change_) load_and_run_current_strategy();
}

void MainWindow::quick_set_strategy_price_mode(const QString& strategy_id, const QString& strategy_name,
                                               const QString& field, const QString& mode) {
    const std::string id = from_qstring(strategy_id);
    const auto stored = strategy_execution_settings_.find(id);
    Json settings = stored != strategy_execution_settings_.end() && stored->is_object() ? *stored : Json::object();
    if (field == QStringLiteral("open_unfilled_quick")) {
        if (mode == QStringLiteral("一直等")) {
            settings["open_unfilled_action"] = "一直等";
        } else if (mode == QStringLiteral("追价")) {
            settings["open_unfilled_action"] = "撤单追价";
        } else {
            bool ok = false;
            const double seconds = mode.trimmed().toDouble(&ok);
            if (!ok || !std::isfinite(seconds)) return;
            settings["unfilled_wait_seconds"] = std::max<int64_t>(1, static_cast<int64_t>(seconds));
            settings["open_unfilled_action"] = "撤单放弃";
        }
    } else if (field == QStringLiteral("open_price_mode") || field == QStringLiteral("close_price_mode")) {
        settings[from_qstring(field)] = from_qstring(mode);
    } else {
        return;
    }
    apply_strategy_execution_settings(strategy_id, strategy_name, settings);
}

void MainWindow::apply_strategy_execution_settings(const QString& strategy_id, const QString& strategy_name,
                                                   const Json& settings) {
    const std::string id = from_qstring(strategy_id);
    strategy_execution_settings_[id] = settings;
    save_main_window_state();
    // Every workbench task of the strategy follows, whatever its symbol and period.
    int updated = 0;
    if (WorkbenchPanel* panel = workbench_panel()) {
        std::set<std::string> dirty;
        for (auto& [key, task] : panel->tasks()) {
            if (!task.is_object()) continue;
            const auto owner = task.find("strategy_id");
            const std::string task_strategy =
                owner != task.end() && owner->is_string() ? owner->get<std::string>()
                : owner != task.end() && !owner->is_null() ? owner->dump()
                                                           : std::string();
            if (task_strategy != id) continue;
            set_execution_settings_for_task(task, settings);
            task["note"] = "策略执行参数已从主策略树同步";
            dirty.insert(key);
            ++updated;
        }
        if (!dirty.empty()) {
            panel->refresh_visible_panes_for_keys(dirty);
            panel->save_state_now();
        }
    }
    set_status(updated > 0 ? QStringLiteral("已更新执行参数：%1，已同步 %2 个仿真任务").arg(strategy_name).arg(updated)
                           : QStringLiteral("已更新执行参数：%1").arg(strategy_name));
}

void MainWindow::on_strategy_copied(const QString& source_id, const QString& new_id) {
    const auto source = strategy_runtime_parameters_.find(from_qstring(source_id));
    if (source == strategy_runtime_parameters_.end() || !source->is_object() || source->empty()) return;
    strategy_runtime_parameters_[from_qstring(new_id)] = Json(*source);
    try {
        backtest::save_runtime_parameter_store(strategy_runtime_parameters_);
    } catch (const std::exception& e) {
        qCWarning(support::lcUi, "runtime parameters of the copy not stored: %s", e.what());
    }
}

}  // namespace orrery::ui::main
