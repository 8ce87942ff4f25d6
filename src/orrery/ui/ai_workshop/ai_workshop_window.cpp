#include "orrery/ui/ai_workshop/ai_workshop_window.h"

#include <exception>

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/ai/assistant/conversations.h"
#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/ai/workshop/autopilot_run.h"
#include "orrery/ai/workshop/intake.h"
#include "orrery/ai/workshop/messages.h"
#include "orrery/ai/workshop/strategy_ops.h"
#include "orrery/ai/workshop/texts.h"
#include "orrery/backtest/code_guard.h"
#include "orrery/market/products.h"
#include "orrery/marketdata/csv_loader.h"
#include "orrery/support/difflib.h"
#include "orrery/support/error.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/ai_chat/chat_widget.h"
#include "orrery/ui/ai_workshop/ai_settings_dialog.h"
#include "orrery/ui/ai_workshop/autopilot_dialog.h"
#include "orrery/ui/ai_workshop/big_compare_dialog.h"
#include "orrery/ui/ai_workshop/diff_dialog.h"
#include "orrery/ui/ai_workshop/flow_bar.h"
#include "orrery/ui/ai_workshop/python_highlighter.h"
#include "orrery/ui/ai_workshop/verify_bar.h"
#include "orrery/ui/ai_workshop/version_history_dialog.h"
#include "orrery/ui/kit/code_editor.h"
#include "orrery/ui/kit/styled_dialog.h"
#include "orrery/ui/tree/strategy_tree.h"

namespace orrery::ui::ai_workshop {

namespace ws = orrery::ai::workshop;
namespace as = orrery::ai::assistant;
using ai_chat::ChatMessage;

namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string s(const QString& text) { return text.toStdString(); }

const char* const kWindowQss =
    "QWidget { background:#0c1217; color:#c8d6df; }"
    "QPushButton { background:#16222b; border:1px solid #2a3a46; border-radius:4px; padding:4px 12px; }"
    "QPushButton:hover { background:#1d2d38; }"
    "QPushButton:disabled { color:#56656f; }"
    "QComboBox { background:#16222b; border:1px solid #2a3a46; padding:2px 8px; }";
const char* const kDirtyQss =
    "QPushButton { background:#3a2e14; border:1px solid #b8891c; color:#f0d9a0; font-weight:bold; }";

Json history_json(const std::vector<ChatMessage>& history) {
    Json out = Json::array();
    for (const ChatMessage& m : history) out.push_back(Json{{"role", m.role}, {"content", m.content}});
    return out;
}

std::vector<ChatMessage> history_from(const Json& stored) {
    std::vector<ChatMessage> out;
    if (!stored.is_array()) return out;
    for (const Json& e : stored) {
        if (!e.is_object()) continue;
        ChatMessage m;
        m.role = e.contains("role") && e["role"].is_string() ? e["role"].get<std::string>() : "assistant";
        m.content = e.contains("content") && e["content"].is_string() ? e["content"].get<std::string>() : "";
        out.push_back(std::move(m));
    }
    return out;
}

std::string first_problems(const std::vector<std::string>& problems, std::size_t n, std::string_view sep) {
    std::vector<std::string> first(problems.begin(), problems.begin() + static_cast<long>(std::min(n, problems.size())));
    return support::join(first, sep);
}

}  // namespace

AIWorkshopWindow::AIWorkshopWindow(AIWorkshopContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)) {
    runner_ = new ws::DraftBacktestRunner(this);
    runner_->set_bar_loader(context_.bar_loader);
    runner_->set_host_time_limit(context_.host_time_limit);
    runner_->set_handlers([this](const ws::回测单& run, Json score, Json baseline) { on_backtest_done(run, std::move(score), std::move(baseline)); },
                          [this](const ws::回测单& run, const std::string& m) { on_backtest_failed(run, m); });
    ap_bridge_ = new ws::AutopilotBridge(this);
    ap_bridge_->set_bar_loader(context_.bar_loader);
    ap_bridge_->set_gateway(context_.gateway);
    ap_bridge_->set_host_time_limit(context_.host_time_limit);
    connect(ap_bridge_, &ws::AutopilotBridge::event_arrived, this, &AIWorkshopWindow::on_ap_event);
    connect(ap_bridge_, &ws::AutopilotBridge::report_ready, this, &AIWorkshopWindow::on_ap_done);
    connect(ap_bridge_, &ws::AutopilotBridge::run_failed, this, &AIWorkshopWindow::on_ap_failed);
    // At program exit the threads end before the application object goes.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            ap_bridge_->stop_and_join();
            runner_->stop_and_wait();
        });

    setWindowFlag(Qt::Window);
    setWindowTitle(QStringLiteral("⚒ AI 策略工坊"));
    resize(1560, 920);
    setStyleSheet(dialog_style().DIALOG_QSS + QString::fromUtf8(kWindowQss));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(6);
    build_top_bar(root);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    tree = new tree::StrategyTree(nullptr, {}, true);
    connect(tree, &tree::StrategyTree::strategy_selected, this, [this](const QString& id, const QString& name) { load_strategy(id, name); });
    connect(tree, &tree::StrategyTree::strategy_requested, this, [this](const QString& id, const QString& name) { load_strategy(id, name); });
    connect(tree, &tree::StrategyTree::draft_version_selected, this, &AIWorkshopWindow::on_tree_version_clicked);
    splitter_->addWidget(tree);
    splitter_->addWidget(build_chat_column());
    splitter_->addWidget(build_code_pane());
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 5);
    splitter_->setStretchFactor(2, 4);
    splitter_->setSizes({210, 720, 620});
    root->addWidget(splitter_, 1);

    verify = new VerifyBar(this);
    connect(verify, &VerifyBar::rollback_requested, this, &AIWorkshopWindow::rollback);
    connect(verify, &VerifyBar::tree_promotion_requested, this, &AIWorkshopWindow::promote_to_tree);
    connect(verify, &VerifyBar::base_change_requested, this, &AIWorkshopWindow::cycle_base);
    connect(verify, &VerifyBar::validation_segment_requested, this, &AIWorkshopWindow::run_verify_segment);
    connect(verify, &VerifyBar::big_compare_requested, this, &AIWorkshopWindow::open_big_compare);
    root->addWidget(verify);

    populate_symbol_period();
}

AIWorkshopWindow::~AIWorkshopWindow() {
    ap_bridge_->stop_and_join();
    runner_->stop_and_wait();
}

void AIWorkshopWindow::build_top_bar(QVBoxLayout* root) {
    auto* bar = new QHBoxLayout;
    strategy_chip = new QLabel(QStringLiteral("⚒ 未选择策略（左侧树里双击一个）"), this);
    strategy_chip->setTextFormat(Qt::PlainText);
    strategy_chip->setStyleSheet(QStringLiteral(
        "QLabel { background:#125d96; border:1px solid #1f8fce; border-radius:4px; padding:3px 12px; color:#fff; font-weight:bold; }"));
    bar->addWidget(strategy_chip);
    symbol_combo = new QComboBox(this);
    symbol_combo->setToolTip(QStringLiteral("自动回测用哪个品种的行情"));
    period_combo = new QComboBox(this);
    period_combo->setToolTip(QStringLiteral("自动回测用哪个周期"));
    segment_combo = new QComboBox(this);
    for (const char* seg : {"全量", "研究", "验证", "锁定"}) segment_combo->addItem(QString::fromUtf8(seg));
    segment_combo->setToolTip(QStringLiteral(
        "自动回测的数据段。全量=与界面点回测同口径；研究/验证/锁定=生产线三段纪律（锁定段必须先定版解锁）。"));
    connect(segment_combo, &QComboBox::currentTextChanged, this, &AIWorkshopWindow::on_segment_changed);
    bar->addWidget(new QLabel(QStringLiteral("品种："), this));
    bar->addWidget(symbol_combo);
    bar->addWidget(new QLabel(QStringLiteral("周期："), this));
    bar->addWidget(period_combo);
    bar->addWidget(new QLabel(QStringLiteral("段："), this));
    bar->addWidget(segment_combo);
    bar->addStretch(1);
    settings_button = new QPushButton(QStringLiteral("⚙ AI设置"), this);
    settings_button->setToolTip(QStringLiteral("改 API Key / 模型 / 接口地址，保存立刻生效"));
    connect(settings_button, &QPushButton::clicked, this, &AIWorkshopWindow::open_ai_settings);
    collapse_button = new QPushButton(QStringLiteral("◀ 收起代码栏"), this);
    connect(collapse_button, &QPushButton::clicked, this, &AIWorkshopWindow::toggle_code_pane);
    run_button = new QPushButton(QStringLiteral("▶ 回测编辑区代码"), this);
    run_button->setToolTip(QStringLiteral("以右侧编辑区**当前内容**回测：改过没存会先自动存成新版本再跑"));
    connect(run_button, &QPushButton::clicked, this, &AIWorkshopWindow::backtest_current);
    bar->addWidget(settings_button);
    bar->addWidget(collapse_button);
    bar->addWidget(run_button);
    root->addLayout(bar);
}

QWidget* AIWorkshopWindow::build_chat_column() {
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    journey = new QLabel(q(ws::旅程初始), column);
    journey->setTextFormat(Qt::PlainText);
    journey->setStyleSheet(QStringLiteral(
        "QLabel { background:#101a21; border:1px solid #223039; border-radius:4px; padding:4px 10px; color:#8fa8b8; }"));
    layout->addWidget(journey);
    flow = new FlowBar(column);
    layout->addWidget(flow);
    auto* big = new QHBoxLayout;
    iterate_button = new QPushButton(QStringLiteral("♻ 迭代：生成下一版"), column);
    iterate_button->setToolTip(QStringLiteral("在当前版本之下立刻生成一个新版本（副本），然后跟AI说想怎么改"));
    iterate_button->setStyleSheet(QStringLiteral(
        "QPushButton { background:#1a7a4c; border:1px solid #27b06e; color:#fff; font-weight:bold; font-size:13px; "
        "border-radius:5px; padding:6px 20px; }QPushButton:hover { background:#219158; }"));
    connect(iterate_button, &QPushButton::clicked, this, &AIWorkshopWindow::iterate_new_version);
    autopilot_button = new QPushButton(QStringLiteral("🤖 自动驾驶"), column);
    autopilot_button->setToolTip(QStringLiteral("给一个目标+预算，AI 后台自己改代码/回测/迭代，收工交汇报；随时可叫停"));
    autopilot_button->setStyleSheet(QStringLiteral(
        "QPushButton { background:#7a4a1a; border:1px solid #b07a27; color:#fff; font-weight:bold; font-size:13px; "
        "border-radius:5px; padding:6px 20px; }QPushButton:hover { background:#915b21; }"));
    connect(autopilot_button, &QPushButton::clicked, this, &AIWorkshopWindow::on_autopilot_clicked);
    big->addWidget(iterate_button);
    big->addWidget(autopilot_button);
    big->addStretch(1);
    layout->addLayout(big);
    report_strip = new QLabel(column);
    report_strip->setTextFormat(Qt::PlainText);  // the manager's findings come from the library
    report_strip->setWordWrap(true);
    report_strip->setStyleSheet(QStringLiteral(
        "QLabel { background:#14212e; border:1px solid #2a5079; border-radius:4px; padding:5px 10px; color:#9fc4f5; }"));
    report_strip->hide();
    layout->addWidget(report_strip);
    pack_strip = new QLabel(column);
    pack_strip->setTextFormat(Qt::RichText);
    pack_strip->setStyleSheet(QStringLiteral(
        "QLabel { background:#101a21; border:1px solid #223039; border-radius:4px; padding:3px 10px; color:#6f8694; font-size:11px; }"));
    pack_strip->hide();
    connect(pack_strip, &QLabel::linkActivated, this, [this](const QString&) { show_packed_detail(); });
    layout->addWidget(pack_strip);

    chat = new ai_chat::ChatWidget(QStringLiteral("ai.manager"), context_.gateway, {},
                                   [this](const std::string& text, std::vector<ChatMessage> history) {
                                       return build_messages(text, history_json(history));
                                   },
                                   column);
    chat->set_status_prefixes(ws::流程气泡前缀表());
    connect(chat, &ai_chat::ChatWidget::reply_finished, this, &AIWorkshopWindow::on_ai_reply);
    chat->set_send_step([this](const QString& text) { send_and_mark(text); });
    layout->addWidget(chat, 1);

    auto* quick = new QHBoxLayout;
    for (const ws::快捷指令项& item : ws::快捷指令) {
        auto* b = new QPushButton(q(item.标签), column);
        b->setToolTip(q(item.提示));
        const QString prompt = q(item.提示);
        connect(b, &QPushButton::clicked, this, [this, prompt] { quick_prompt(prompt); });
        quick->addWidget(b);
        quick_buttons.push_back(b);
    }
    quick->addStretch(1);
    layout->addLayout(quick);
    return column;
}

QWidget* AIWorkshopWindow::build_code_pane() {
    code_pane = new QWidget(this);
    auto* layout = new QVBoxLayout(code_pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(QStringLiteral("版本："), code_pane));
    version_row = new QHBoxLayout;
    version_row->setSpacing(4);
    line->addLayout(version_row);
    line->addStretch(1);
    history_button = new QPushButton(QStringLiteral("版本历史"), code_pane);
    connect(history_button, &QPushButton::clicked, this, &AIWorkshopWindow::open_history);
    line->addWidget(history_button);
    layout->addLayout(line);
    patch_bar = new QLabel(code_pane);
    patch_bar->setTextFormat(Qt::RichText);
    patch_bar->setWordWrap(true);
    patch_bar->setStyleSheet(QStringLiteral(
        "QLabel { background:#3a2e14; border:1px solid #6b5320; border-radius:4px; padding:5px 10px; color:#f0d9a0; }"));
    patch_bar->hide();
    connect(patch_bar, &QLabel::linkActivated, this, &AIWorkshopWindow::on_patch_link);
    layout->addWidget(patch_bar);
    editor = new CodeEditor(code_pane);
    editor->setFont(QFont(QStringLiteral("Consolas"), 10));
    highlighter = new PythonHighlighter(editor->document());
    connect(editor, &CodeEditor::save_requested, this, &AIWorkshopWindow::save_current_code);
    layout->addWidget(editor, 1);
    auto* save_row = new QHBoxLayout;
    status_label = new QLabel(code_pane);
    status_label->setTextFormat(Qt::PlainText);
    status_label->setStyleSheet(QStringLiteral("color:#8fa8b8;"));
    save_row->addWidget(status_label, 1);
    save_code_button = new QPushButton(QStringLiteral("💾 保存"), code_pane);
    save_code_button->setToolTip(QStringLiteral("把当前编辑区代码存为新草稿版本（不回测；Ctrl+S）\n有语法错误也允许保存，回测/上树前再修"));
    connect(save_code_button, &QPushButton::clicked, this, &AIWorkshopWindow::save_current_code);
    save_button = new QPushButton(QStringLiteral("▶ 保存并回测"), code_pane);
    save_button->setToolTip(QStringLiteral("存为新版本并立刻自动回测（须先通过安全/语法检查）"));
    connect(save_button, &QPushButton::clicked, this, &AIWorkshopWindow::save_manual_version);
    save_row->addWidget(save_code_button);
    save_row->addWidget(save_button);
    layout->addLayout(save_row);
    dirty_timer = new QTimer(this);
    dirty_timer->setSingleShot(true);
    dirty_timer->setInterval(350);
    connect(dirty_timer, &QTimer::timeout, this, &AIWorkshopWindow::refresh_dirty_state);
    connect(editor, &QPlainTextEdit::textChanged, dirty_timer, qOverload<>(&QTimer::start));
    return code_pane;
}

// ---- scope ------------------------------------------------------------------------------------------

void AIWorkshopWindow::populate_symbol_period() {
    std::vector<std::string> symbols;
    try {
        symbols = context_.list_symbols ? context_.list_symbols() : marketdata::list_symbols();
    } catch (const std::exception&) {
        symbols.clear();
    }
    for (const std::string& symbol : symbols) symbol_combo->addItem(q(market::symbol_display_name(symbol)), q(symbol));
    for (std::string_view period : market::PERIODS) {
        const bool named = period.find("小时") != std::string_view::npos || period.find("交易日") != std::string_view::npos;
        period_combo->addItem(named ? q(period) : q(period) + QStringLiteral("分钟"), q(period));
    }
    if (const int i = period_combo->findData(QStringLiteral("1交易日")); i >= 0) period_combo->setCurrentIndex(i);
    if (context_.current_symbol)
        if (const int i = symbol_combo->findData(context_.current_symbol()); i >= 0) symbol_combo->setCurrentIndex(i);
    if (context_.current_period)
        if (const int i = period_combo->findData(context_.current_period()); i >= 0) period_combo->setCurrentIndex(i);
}

std::string AIWorkshopWindow::scope_symbol() const { return s(symbol_combo->currentData().toString()); }
std::string AIWorkshopWindow::scope_period() const { return s(period_combo->currentData().toString()); }

bool AIWorkshopWindow::guard_lock_segment() {
    if (ws::锁定段可用(current_id_, s(segment_combo->currentText()), context_.unlock_check)) return true;
    notice(q(ws::锁定未解锁标题), q(ws::锁定未解锁文本), true);
    segment_combo->setCurrentText(QStringLiteral("全量"));
    return false;
}

void AIWorkshopWindow::on_segment_changed(const QString& segment) {
    if (segment != QStringLiteral("锁定")) return;
    guard_lock_segment();
}

void AIWorkshopWindow::toggle_code_pane() {
    const bool visible = !code_pane->isHidden();
    code_pane->setVisible(!visible);
    collapse_button->setText(visible ? QStringLiteral("▶ 展开代码栏") : QStringLiteral("◀ 收起代码栏"));
}

// ---- notices, status, chat notes --------------------------------------------------------------------

void AIWorkshopWindow::notice(const QString& title, const QString& text, bool warn) {
    auto* box = new QMessageBox(warn ? QMessageBox::Warning : QMessageBox::Information, title, text, QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setModal(false);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    const QString first = text.section(QLatin1Char('\n'), 0, 0);
    set_status(title + QStringLiteral("：") + first.left(60));
}

void AIWorkshopWindow::set_status(const QString& text) { status_label->setText(text); }
QString AIWorkshopWindow::status_text() const { return status_label->text(); }

void AIWorkshopWindow::chat_note(const QString& text) {
    chat->history().push_back(ChatMessage{"assistant", s(text)});
    chat->render_transcript();
}

void AIWorkshopWindow::save_conversation() {
    if (chat->history().empty()) return;
    as::存对话(chat_context_.策略id, history_json(chat->history()));
}

std::string AIWorkshopWindow::editor_text() const { return s(editor->toPlainText()); }

bool AIWorkshopWindow::backtest_running() const { return runner_->busy(); }
bool AIWorkshopWindow::driving() const { return ap_bridge_->driving(); }

bool AIWorkshopWindow::held_off(const char* action) {
    if (!driving()) return false;
    set_status(q(ws::驾驶中拦截文本(action)));
    return true;
}

// ---- loading ----------------------------------------------------------------------------------------

bool AIWorkshopWindow::load_strategy(const QString& strategy_id, const QString& strategy_name) {
    const std::string id = s(strategy_id);
    std::string name, base;
    ws::载入结果 loaded;
    std::vector<ChatMessage> conversation;
    try {
        save_conversation();
        const Json* entry = tree->strategy_entry(strategy_id);
        const auto field = [&](const char* key) {
            return entry && entry->is_object() && entry->contains(key) && (*entry)[key].is_string() ? (*entry)[key].get<std::string>()
                                                                                                  : std::string();
        };
        name = !strategy_name.isEmpty() ? s(strategy_name) : !field("name").empty() ? field("name") : id;
        base = !field("base_id").empty() ? field("base_id") : id;
        loaded = ws::准备载入(id, base);
        conversation = history_from(as::读对话(id));
    } catch (const std::exception& failure) {
        // Nothing was switched: the strategy shown before stays loaded.
        notice(QStringLiteral("载入失败"), q(support::utf8_truncate(orrery::user_error_text(failure), 300)), true);
        return false;
    }
    current_id_ = id;
    current_name_ = name;
    current_base_id_ = base;
    strategy_chip->setText(QStringLiteral("⚒ ") + q(name));
    setWindowTitle(QStringLiteral("⚒ AI 策略工坊 — ") + q(name));
    editor->setPlainText(q(loaded.code));
    patch_bar->hide();
    base_draft_id_.clear();
    verify->base_button->setText(QStringLiteral("基准：上一版 ▾"));
    refresh_versions();
    chat_context_ = as::上下文{};
    chat_context_.入口 = std::string(as::入口_策略);
    chat_context_.策略id = id;
    chat_context_.策略名 = name;
    chat->set_history(std::move(conversation));
    tree->set_active_strategy(strategy_id);
    refresh_verify();
    iterate_button->setText(QStringLiteral("♻ 迭代：生成 V%1").arg(loaded.版本数 + 1));
    flow->reset();
    flow->mark(1, true);
    // "锁定" chosen before the load counts only with this strategy's own valid unlock.
    if (segment_combo->currentText() == QStringLiteral("锁定")) guard_lock_segment();
    return true;
}

void AIWorkshopWindow::open_with_context(const QString& strategy_id, const QString& strategy_name, const QString& quick) {
    if (!strategy_id.isEmpty()) load_strategy(strategy_id, strategy_name);
    show();
    raise();
    activateWindow();
    if (quick == QStringLiteral("迭代")) {
        iterate_new_version();
        return;
    }
    if (quick.isEmpty()) return;
    if (const auto prompt = ws::快捷提示(s(quick))) quick_prompt(q(*prompt));
}

void AIWorkshopWindow::closeEvent(QCloseEvent* event) {
    save_conversation();
    QWidget::closeEvent(event);
}

// ---- chat -------------------------------------------------------------------------------------------

void AIWorkshopWindow::send_and_mark(const QString& text) {
    flow->mark(1);
    flow->mark(2, true);
    chat->send_message(text);
}

void AIWorkshopWindow::quick_prompt(const QString& prompt) {
    chat->input_edit()->setPlainText(prompt);
    chat->send_current_input();
}

Json AIWorkshopWindow::build_messages(const std::string& text, const Json& history) {
    const long long n = static_cast<long long>(as::读版本账(current_id_).size());
    ws::组装结果 r = ws::组装请求(manager_, text, history, chat_context_, editor_text(), n, ws::配置模型名());
    report_strip->setText(q(r.汇报条));
    report_strip->show();
    pack_strip->setText(q(r.打包条));
    pack_strip->show();
    last_packed_ = std::move(r.原文);
    return std::move(r.messages);
}

void AIWorkshopWindow::show_packed_detail() {
    if (last_packed_.empty()) return;
    auto* w = new QWidget(this, Qt::Window);
    w->setWindowTitle(QStringLiteral("🔧 本轮打包给 AI 的全部内容"));
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->resize(760, 620);
    auto* layout = new QVBoxLayout(w);
    auto* view = new QPlainTextEdit(w);
    view->setReadOnly(true);
    view->setFont(QFont(QStringLiteral("Microsoft YaHei"), 9));
    view->setPlainText(q(last_packed_));
    layout->addWidget(view);
    w->show();
}

// ---- reply intake, patch links, iteration ------------------------------------------------------------

void AIWorkshopWindow::on_ai_reply(const QString& text) {
    const ws::回复判定 verdict = ws::判定回复(s(text));
    switch (verdict.类别) {
        case ws::回复类别::讨论:
            flow->mark(1, true);
            chat_note(q(ws::讨论笔记));
            return;
        case ws::回复类别::非策略:
            return;
        case ws::回复类别::片段:
        case ws::回复类别::违禁:
        case ws::回复类别::未过检查:
            patch_bar->setText(q(verdict.栏文本));
            patch_bar->show();
            return;
        case ws::回复类别::写入:
            break;
    }
    if (current_id_.empty()) {
        notice(QStringLiteral("AI 改码"), q(ws::先选策略));
        return;
    }
    if (held_off("AI 改的代码没写进来，")) return;
    const std::string prev = editor_text();
    const ws::行数变化 lines = ws::改动行数(prev, verdict.代码);
    ws::写入结果 written;
    try {
        written = ws::写入AI代码(current_id_, verdict.代码, verdict.摘要);
    } catch (const std::exception& failure) {
        notice(QStringLiteral("写入失败"), q(orrery::user_error_text(failure)), true);
        return;
    }
    last_ai_write_ = Json{{"draft_id", written.版本.draft_id}, {"prev_code", prev}, {"created", written.created}};
    editor->setPlainText(q(verdict.代码));
    const long long n = ws::版本号(as::读版本账(current_id_), written.版本.draft_id);
    patch_bar->setText(q(ws::写入栏文本(n, lines)));
    patch_bar->show();
    refresh_versions();
    flow->mark(2);
    chat_note(q(ws::写入笔记(n, lines)));
    start_backtest(written.版本);
}

void AIWorkshopWindow::on_patch_link(const QString& href) {
    if (href == QStringLiteral("full")) {
        patch_bar->hide();
        quick_prompt(q(ws::要整份提示));
    } else if (href == QStringLiteral("undo")) {
        undo_ai_write();
    } else if (href == QStringLiteral("lastdiff")) {
        const Json last = last_ai_write_.value_or(Json::object());
        const std::string prev = last.contains("prev_code") ? last["prev_code"].get<std::string>() : "";
        show_diff(q(prev), editor->toPlainText(), QStringLiteral("AI 本次改动（旧 → 新）"));
    }
}

void AIWorkshopWindow::undo_ai_write() {
    if (!last_ai_write_ || last_ai_write_->empty()) {
        patch_bar->hide();
        return;
    }
    if (held_off("撤销")) return;
    const Json last = *last_ai_write_;
    const std::string prev = last.value("prev_code", std::string());
    const std::string draft_id = last.value("draft_id", std::string());
    editor->setPlainText(q(prev));
    if (last.value("created", false)) as::删草稿(current_id_, draft_id);
    else as::改代码(current_id_, draft_id, prev, "撤销AI写入");
    last_ai_write_.reset();
    patch_bar->hide();
    refresh_versions();
    refresh_verify();
    flow->mark(1, true);
    chat_note(q(ws::撤销笔记));
    set_status(QStringLiteral("已撤销 AI 写入"));
}

void AIWorkshopWindow::iterate_new_version() {
    if (current_id_.empty()) {
        notice(QStringLiteral("迭代"), q(ws::先选策略));
        return;
    }
    if (held_off("迭代")) return;
    const ws::迭代结果 r = ws::迭代新版(current_id_, editor_text());
    if (r.仍空白) {
        chat_note(QStringLiteral("♻ V%1 还是空白迭代版（没改过东西）——直接跟我说想怎么改就行，不用再点迭代。").arg(r.版本号));
        flow->mark(1, true);
        return;
    }
    refresh_versions();
    iterate_button->setText(QStringLiteral("♻ 迭代：生成 V%1").arg(r.版本号 + 1));
    flow->reset(static_cast<int>(r.版本号));
    flow->mark(0);
    flow->mark(1, true);
    chat_note(QStringLiteral("♻ 已生成 V%1（上一版的副本）——现在跟我说想怎么改，我改完会自动写进代码窗、自动回测、自动跟 V%2 对比。")
                  .arg(r.版本号)
                  .arg(r.版本号 - 1));
    set_status(QStringLiteral("V%1 已建好，等你的想法").arg(r.版本号));
}

// ---- saves --------------------------------------------------------------------------------------------

void AIWorkshopWindow::refresh_dirty_state() {
    bool dirty = false;
    if (!current_id_.empty()) {
        const auto ledger = as::读版本账快照(current_id_);
        const std::string saved = ledger->empty() ? std::string() : support::strip(ledger->back().code);
        dirty = support::strip(editor_text()) != saved;
    }
    save_code_button->setText(dirty ? QStringLiteral("💾 保存 ●") : QStringLiteral("💾 保存"));
    save_code_button->setStyleSheet(dirty ? QString::fromUtf8(kDirtyQss) : QString());
}

void AIWorkshopWindow::save_current_code() {
    if (current_id_.empty()) {
        notice(QStringLiteral("保存"), QStringLiteral("先在左侧树里选一个策略。"));
        return;
    }
    if (held_off("保存")) return;
    const std::string code = editor_text();
    const auto ledger = as::读版本账(current_id_);
    if (!ledger.empty() && support::strip(ledger.back().code) == support::strip(code)) {
        set_status(QStringLiteral("代码没变，不重复存版本"));
        refresh_dirty_state();
        return;
    }
    const auto problems = backtest::validate_custom_code(code);
    as::存新版本(current_id_, code, "manual", problems.empty() ? "手动保存" : "手动保存（检查未过，待修）");
    refresh_versions();
    const long long n = static_cast<long long>(as::读版本账(current_id_).size());
    iterate_button->setText(QStringLiteral("♻ 迭代：生成 V%1").arg(n + 1));
    if (!problems.empty())
        set_status(QStringLiteral("已存 V%1｜检查未过：%2（回测/上树前须修好）").arg(n).arg(q(support::utf8_truncate(problems[0], 48))));
    else
        set_status(QStringLiteral("已存 V%1（未回测；要跑成绩点「保存并回测」）").arg(n));
    refresh_dirty_state();
}

void AIWorkshopWindow::save_manual_version() {
    if (current_id_.empty()) {
        notice(QStringLiteral("保存"), QStringLiteral("先在左侧树里选一个策略。"));
        return;
    }
    if (held_off("保存并回测")) return;
    const std::string code = editor_text();
    const auto problems = backtest::validate_custom_code(code);
    if (!problems.empty()) {
        notice(QStringLiteral("安全检查未通过"), q(first_problems(problems, 6, "\n")), true);
        return;
    }
    const auto ledger = as::读版本账(current_id_);
    if (!ledger.empty() && support::strip(ledger.back().code) == support::strip(code)) {
        set_status(QStringLiteral("代码没变，不重复存版本；直接回测这一版"));
        start_backtest(ledger.back());
        return;
    }
    const as::草稿版本 stored = as::存新版本(current_id_, code, "manual", "手动修改");
    refresh_versions();
    set_status(QStringLiteral("已存 V%1，自动回测中…").arg(as::读版本账(current_id_).size()));
    refresh_dirty_state();
    start_backtest(stored);
}

void AIWorkshopWindow::backtest_current() {
    if (current_id_.empty()) {
        notice(QStringLiteral("回测"), q(ws::先选策略));
        return;
    }
    if (held_off("回测")) return;
    const std::string code = editor_text();
    const auto ledger = as::读版本账(current_id_);
    if (ledger.empty()) {
        notice(QStringLiteral("回测"), QStringLiteral("先载入一个策略。"));
        return;
    }
    if (support::strip(ledger.back().code) != support::strip(code)) {
        const auto problems = backtest::validate_custom_code(code);
        if (!problems.empty()) {
            notice(QStringLiteral("安全检查未通过"), q(first_problems(problems, 6, "\n")), true);
            return;
        }
        const as::草稿版本 stored = as::存新版本(current_id_, code, "manual", "回测前自动保存");
        refresh_versions();
        set_status(QStringLiteral("编辑区改动已自动存为 V%1，回测中…").arg(as::读版本账(current_id_).size()));
        start_backtest(stored);
        return;
    }
    start_backtest(ledger.back());
}

// ---- draft backtests ------------------------------------------------------------------------------------

void AIWorkshopWindow::start_backtest(const as::草稿版本& version) {
    if (runner_->busy()) {
        set_status(q(ws::回测中文本));
        return;
    }
    if (!guard_lock_segment()) return;
    const ws::回测单 run = ws::开回测单(current_id_, version, scope_symbol(), scope_period(), s(segment_combo->currentText()));
    flow->mark(3, true);
    runner_->start(run);
}

void AIWorkshopWindow::on_backtest_done(const ws::回测单& run, Json score, Json baseline) {
    ws::落地结果 landed;
    try {
        landed = ws::落地成绩(run, std::move(score));
    } catch (const std::exception& failure) {
        set_status(QStringLiteral("回测成绩没记上：") + q(orrery::user_error_text(failure)).left(80));
        return;
    }
    if (landed.已记) holding_ = ws::持有基线{run.口径, std::move(baseline)};
    const bool here = run.strategy_id == current_id_;
    set_status(here ? q(landed.状态) : QStringLiteral("「%1」%2").arg(q(run.strategy_id), q(landed.状态)));
    if (!here) return;
    refresh_versions();
    refresh_verify();
    if (!landed.已记) {
        flow->mark(3, true, QStringLiteral("（作废）"));
        return;
    }
    flow->mark(3);
    flow->mark(4);
    chat_note(q(ws::回测完毕笔记(landed.版本号)));
}

void AIWorkshopWindow::on_backtest_failed(const ws::回测单&, const std::string& message) {
    flow->mark(3, true, QStringLiteral("（失败）"));
    set_status(QStringLiteral("自动回测失败：") + q(support::utf8_truncate(message, 80)));
    notice(QStringLiteral("自动回测失败"), q(support::utf8_truncate(message, 300)), true);
}

// ---- versions and the verify feed ------------------------------------------------------------------------

void AIWorkshopWindow::refresh_versions() {
    tree->refresh_draft_versions(q(current_id_));
    refresh_dirty_state();
    while (QLayoutItem* item = version_row->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    const auto ledger = as::读版本账快照(current_id_);
    if (ledger->empty()) {
        version_row->addWidget(new QLabel(QStringLiteral("--"), code_pane));
        return;
    }
    for (const ws::版本按钮& b : ws::版本条(*ledger)) {
        auto* button = new QPushButton(QStringLiteral("V%1").arg(b.n), code_pane);
        button->setFixedHeight(22);
        // Summaries come from the model: shown escaped inside an explicit rich-text tool tip.
        button->setToolTip(QStringLiteral("<qt>") + q(b.tooltip).toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")) +
                           QStringLiteral("</qt>"));
        button->setStyleSheet(b.newest ? QStringLiteral("QPushButton { background:#125d96; border:1px solid #1f8fce; color:#fff; "
                                                         "font-weight:bold; padding:0 10px; }")
                                       : QStringLiteral("QPushButton { padding:0 10px; }"));
        const QString id = q(b.draft_id);
        const long long n = b.n;
        connect(button, &QPushButton::clicked, this, [this, id, n] { view_version(id, n); });
        version_row->addWidget(button);
    }
}

void AIWorkshopWindow::view_version(const QString& draft_id, long long n) {
    const auto ledger = as::读版本账(current_id_);
    const as::草稿版本* version = ws::找版本(ledger, s(draft_id));
    if (version == nullptr) return;
    editor->setPlainText(q(version->code));
    if (n == static_cast<long long>(ledger.size())) {
        set_status(QStringLiteral("当前版本 V%1").arg(n));
        return;
    }
    base_draft_id_ = version->draft_id;
    verify->base_button->setText(QStringLiteral("基准：V%1 ▾").arg(n));
    set_status(QStringLiteral("正在查看 V%1（旧版）。想在它基础上继续：直接改完点「保存为新版本并回测」；想整体退回：点验证条的[回滚]。").arg(n));
    refresh_verify();
}

void AIWorkshopWindow::on_tree_version_clicked(const QString& strategy_id, const QString& strategy_name, const QString& draft_id) {
    if (s(strategy_id) != current_id_ && !load_strategy(strategy_id, strategy_name)) return;
    view_version(draft_id, ws::版本号(as::读版本账(current_id_), s(draft_id)));
}

void AIWorkshopWindow::refresh_verify() {
    const auto ledger = as::读版本账快照(current_id_);
    const ws::对比三版 cmp = ws::选对比(*ledger, base_draft_id_);
    if (cmp.本 == nullptr) {
        verify->clear();
        journey->setText(q(ws::旅程初始));
        return;
    }
    // Buy-and-hold only of the very scope this version was scored in.
    const Json* holding = ws::同口径基线(holding_, ws::成绩口径(current_id_, cmp.本->成绩));
    verify->show_comparison(cmp.本, cmp.基, cmp.原, holding, cmp.本->摘要);
    journey->setText(q(ws::旅程文本(*ledger, cmp)));
}

void AIWorkshopWindow::cycle_base() {
    const auto ledger = as::读版本账(current_id_);
    const auto next = ws::下一个基准(ledger, base_draft_id_);
    if (!next) {
        notice(QStringLiteral("换对比基准"), QStringLiteral("至少要有两版跑过回测的成绩才能换基准。先让AI改一版、点[试试看]。"));
        return;
    }
    base_draft_id_ = *next;
    verify->base_button->setText(QStringLiteral("基准：V%1 ▾").arg(ws::版本号(ledger, *next)));
    refresh_verify();
}

// ---- rollback, verify segment, dialogs ------------------------------------------------------------------

void AIWorkshopWindow::rollback() {
    if (held_off("回滚")) return;
    std::optional<ws::回滚结果> r;
    try {
        r = ws::回滚(current_id_, base_draft_id_);
    } catch (const std::exception& failure) {
        notice(QStringLiteral("回滚"), q(orrery::user_error_text(failure)), true);
        return;
    }
    if (!r) {
        notice(QStringLiteral("回滚"), QStringLiteral("只有一版，没有可回滚的历史。先让AI改一版试试。"));
        return;
    }
    editor->setPlainText(q(r->code));
    refresh_versions();
    refresh_verify();
    set_status(QStringLiteral("已回滚到 V%1（作为新版本 V%2）").arg(r->目标号).arg(r->新版本号));
}

void AIWorkshopWindow::run_verify_segment() {
    const auto ledger = as::读版本账(current_id_);
    if (current_id_.empty() || ledger.empty()) {
        notice(QStringLiteral("跑验证段"), QStringLiteral("先载入一个策略、至少存一版，才能跑验证段。"));
        return;
    }
    if (held_off("跑验证段")) return;
    notice(QStringLiteral("跑验证段"),
           QStringLiteral("验证段=只用 2017~2020 的数据再考一遍（防止只在熟悉行情里好看）。\n跑完记得把顶部段位切回「全量」。"));
    segment_combo->setCurrentText(QStringLiteral("验证"));
    start_backtest(ledger.back());
}

void AIWorkshopWindow::show_diff(const QString& old_text, const QString& new_text, const QString& title) {
    auto* dialog = new DiffDialog(old_text, new_text, title, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (context_.modal_dialogs) dialog->exec();
    else dialog->show();
}

void AIWorkshopWindow::open_history() {
    // The dialog deletes and rolls back versions: not while the autopilot writes the ledger.
    if (held_off("版本历史")) return;
    auto* dialog = new VersionHistoryDialog(q(current_id_), q(current_name_), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &VersionHistoryDialog::rollback_to_requested, this, &AIWorkshopWindow::rollback_to_draft);
    connect(dialog, &VersionHistoryDialog::set_base_requested, this, &AIWorkshopWindow::set_base_draft);
    if (context_.modal_dialogs) dialog->exec();
    else dialog->show();
    refresh_versions();  // the dialog may have deleted versions
    refresh_verify();
}

void AIWorkshopWindow::rollback_to_draft(const QString& draft_id) {
    base_draft_id_ = s(draft_id);
    rollback();
}

void AIWorkshopWindow::set_base_draft(const QString& draft_id) {
    base_draft_id_ = s(draft_id);
    verify->base_button->setText(QStringLiteral("基准：V%1 ▾").arg(ws::版本号(as::读版本账(current_id_), s(draft_id))));
    refresh_verify();
}

void AIWorkshopWindow::open_big_compare() {
    if (current_id_.empty()) {
        notice(QStringLiteral("对比大图"), QStringLiteral("先载入一个策略。"));
        return;
    }
    const auto ledger = as::读版本账(current_id_);
    const ws::对比三版 cmp = ws::选对比(ledger, base_draft_id_);
    if (cmp.本 == nullptr) {
        notice(QStringLiteral("对比大图"), QStringLiteral("还没有任何一版跑过回测。先点「▶ 回测编辑区代码」或让AI改一版[试试看]。"));
        return;
    }
    // Buy-and-hold only of the scope the newest scored version ran in.
    const Json* holding = ws::同口径基线(holding_, ws::成绩口径(current_id_, cmp.本->成绩));
    auto* dialog = new BigCompareDialog(q(current_id_), q(current_name_), holding ? *holding : Json(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (context_.modal_dialogs) dialog->exec();
    else dialog->show();
}

void AIWorkshopWindow::open_ai_settings() {
    AISettingsDialog dialog(this, nullptr, chat->gateway());
    if (!context_.modal_dialogs) return;
    if (dialog.exec() != QDialog::Accepted) return;
    chat->refresh_quota();
    set_status(QStringLiteral("AI 设置已保存并生效"));
}

// ---- autopilot ----------------------------------------------------------------------------------------------

void AIWorkshopWindow::on_autopilot_clicked() {
    if (driving()) {
        ap_bridge_->request_stop();
        autopilot_button->setText(QStringLiteral("⏹ 正在靠边停车…"));
        autopilot_button->setEnabled(false);
        chat_note(QStringLiteral("⏹ 已叫停自动驾驶（当前这步跑完就停）。"));
        return;
    }
    if (current_id_.empty()) {
        notice(QStringLiteral("自动驾驶"), q(ws::先选策略));
        return;
    }
    if (segment_combo->currentText() == QStringLiteral("锁定")) {
        notice(QStringLiteral("自动驾驶"), QStringLiteral("锁定段是定版验收考场，自动驾驶不许进。请先把段位切回「全量」。"), true);
        return;
    }
    if (runner_->busy()) {
        set_status(q(ws::回测中文本));
        return;
    }
    std::optional<AIWorkshopContext::AutopilotAnswer> answer;
    if (context_.ask_autopilot) {
        answer = context_.ask_autopilot(this, q(current_name_));
    } else {
        AutopilotDialog dialog(q(current_name_), this);
        if (dialog.exec() == QDialog::Accepted) {
            const AutopilotRequest v = dialog.values();
            answer = AIWorkshopContext::AutopilotAnswer{v.goal, v.versions, v.minutes};
        }
    }
    if (!answer || answer->goal.trimmed().isEmpty()) return;
    start_autopilot(answer->goal.trimmed(), answer->versions, answer->minutes);
}

void AIWorkshopWindow::start_autopilot(const QString& goal, int versions, int minutes) {
    ws::驾驶任务 task;
    task.strategy_id = current_id_;
    task.strategy_name = current_name_;
    task.目标 = s(goal);
    task.段 = s(segment_combo->currentText());
    task.symbol = scope_symbol().empty() ? std::string(ws::默认品种) : scope_symbol();
    task.period = scope_period().empty() ? std::string(ws::默认周期) : scope_period();
    task.预算对象 = ws::预算映射(versions, minutes);
    ap_strategy_id_ = current_id_;
    if (!ap_bridge_->start(std::move(task))) return;
    set_driving(true);
    chat_note(q(ws::出发笔记(s(goal), versions, minutes)));
}

void AIWorkshopWindow::set_driving(bool on) {
    autopilot_button->setEnabled(true);
    autopilot_button->setText(on ? QStringLiteral("⏹ 叫停自动驾驶") : QStringLiteral("🤖 自动驾驶"));
    for (QPushButton* b : {iterate_button, run_button, save_button, save_code_button}) b->setEnabled(!on);
    if (on) flow->mark(2, true, QStringLiteral("（自动驾驶中）"));
}

void AIWorkshopWindow::note_for_run_strategy(const std::string& text) {
    if (ap_strategy_id_ == current_id_) {
        chat_note(q(text));
        return;
    }
    // The run's strategy is not on show: the note goes into that strategy's stored conversation.
    Json stored = as::读对话(ap_strategy_id_);
    if (!stored.is_array()) stored = Json::array();
    stored.push_back(Json{{"role", "assistant"}, {"content", text}});
    as::存对话(ap_strategy_id_, stored);
}

void AIWorkshopWindow::on_ap_event(const QString& text) {
    if (text.startsWith(QStringLiteral("🏁"))) return;
    note_for_run_strategy(s(text));
    set_status(text.left(70));
}

void AIWorkshopWindow::on_ap_done(const QString& report_json) {
    Json report = Json::object();
    try {
        report = Json::parse(s(report_json));
    } catch (const std::exception&) {
    }
    set_driving(false);
    note_for_run_strategy(ws::汇报文本(report));
    if (ap_strategy_id_ == current_id_) {
        save_conversation();
        refresh_versions();
        refresh_verify();
        flow->mark(3);
        flow->mark(4);
    }
    notice(QStringLiteral("自动驾驶收工"), q(ws::收工通知文本(report)));
}

void AIWorkshopWindow::on_ap_failed(const QString& message) {
    set_driving(false);
    note_for_run_strategy("⚠ 自动驾驶失败：" + support::utf8_truncate(s(message), 120));
    notice(QStringLiteral("自动驾驶失败"), message.left(300), true);
}

// ---- promotion ------------------------------------------------------------------------------------------------

void AIWorkshopWindow::promote_to_tree() {
    if (current_id_.empty()) {
        notice(QStringLiteral("上血缘树"), QStringLiteral("先在左侧树里选一个策略。"));
        return;
    }
    if (held_off("上血缘树")) return;
    const std::string code = editor_text();
    const auto problems = backtest::validate_custom_code(code);
    if (!problems.empty()) {
        notice(QStringLiteral("安全检查未通过"), q(first_problems(problems, 6, "\n")), true);
        return;
    }
    const std::optional<std::string> parent = ws::树上父名(current_id_);
    if (!parent) {
        notice(QStringLiteral("上血缘树"), QStringLiteral("当前策略不在树里，无法挂子策略。"), true);
        return;
    }
    const long long n = static_cast<long long>(as::读版本账(current_id_).size());
    const QString subtitle = QStringLiteral("把当前版本（V%1）保存为「%2」的血缘子策略。\n转正后可回测、可进研究中心跑批；AI 不能定版上架——上架仍走人工流程。")
                                 .arg(n)
                                 .arg(q(*parent));
    const QString prefill = q(parent->empty() ? current_name_ : *parent) + QStringLiteral("-V%1").arg(n);
    const auto [raw, accepted] =
        context_.ask_child_name
            ? context_.ask_child_name(this, subtitle, prefill)
            : TextInputDialog::get_text(this, QStringLiteral("上血缘树（草稿转正）"), subtitle, QStringLiteral("子策略名称："), prefill);
    const QString name = raw.trimmed();
    if (!accepted || name.isEmpty()) return;
    const ws::上树结果 r = ws::上树(current_id_, code, s(name), n);
    if (!r.ok) {
        notice(q(r.标题), q(r.文本), true);
        return;
    }
    // Both trees take the state as saved, which holds every change made before the promotion.
    tree->state_for_edit() = r.state;
    tree->populate();
    tree->set_active_strategy(q(current_id_));
    if (context_.owner_tree) {
        try {
            context_.owner_tree->state_for_edit() = r.state;
            context_.owner_tree->populate();
        } catch (const std::exception&) {
        }
    }
    set_status(QStringLiteral("已转正上树：%1（挂在「%2」之下）").arg(name, q(r.parent_name)));
}

}  // namespace orrery::ui::ai_workshop
