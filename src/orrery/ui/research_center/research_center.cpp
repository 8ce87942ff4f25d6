// The research centre window: construction, scope controls, status bar, view state and closing.
#include "orrery/ui/research_center/research_center.h"

#include <algorithm>
#include <cmath>

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "orrery/backtest/slippage.h"
#include "orrery/marketdata/market_data.h"
#include "orrery/market/products.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/log.h"
#include "orrery/support/paths.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"
#include "orrery/ui/auxiliary/help_center.h"
#include "orrery/ui/kit/styled_dialog.h"
#include "orrery/ui/research_center/center_look.h"
#include "orrery/ui/research_center/detail_dialog.h"

namespace orrery::ui::research_center {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

const std::vector<std::string>& periods() {
    static const std::vector<std::string> list = {"1", "5", "15", "30", "1小时", "1交易日"};
    return list;
}

QString period_display_name(const std::string& period) {
    return period == "1" ? QStringLiteral("1分钟") : q(period);
}

bool is_segment(const std::string& s) { return s == "全量" || s == "研究" || s == "验证" || s == "锁定"; }

const char* const CENTER_QSS =
    "QWidget { background:#0e151a; color:#dce7ee; }"
    "QLabel, QCheckBox, QRadioButton { background:transparent; }"
    "QTableWidget, QTableView { background:#0b1216; gridline-color:#1e2830; border:1px solid #2e3f4a; }"
    "QHeaderView::section { background:#16212b; color:#8fa8b8; border:1px solid #223039; padding:3px 6px; }"
    "QPushButton#runBlanksButton { background:#125d96; border:1px solid #1f8fce; color:#fff; font-weight:bold; "
    "padding:4px 12px; border-radius:3px; }"
    "QPushButton#runBlanksButton:hover { background:#1670b5; }"
    "QPushButton#runBlanksButton:disabled { background:#1b2530; border-color:#2a3841; color:#5c6b74; }"
    "QPushButton#rerunButton { background:#5c4413; border:1px solid #a0791f; color:#f0d9a0; padding:4px 12px; "
    "border-radius:3px; }"
    "QPushButton#rerunButton:hover { background:#74561a; }"
    "QPushButton#rerunButton:disabled { background:#1b2530; border-color:#2a3841; color:#5c6b74; }"
    "QPushButton#stopButton { background:#6b2621; border:1px solid #a04a44; color:#ffd9d6; padding:4px 12px; "
    "border-radius:3px; }"
    "QPushButton#groupRunButton { background:#17364f; border:1px solid #2a5079; color:#9fc4f5; padding:1px 9px; "
    "border-radius:3px; }"
    "QPushButton#groupRunButton:hover { background:#1d4a6d; }"
    "QPushButton#groupRunButton:disabled { background:#161e26; border-color:#2a3841; color:#5c6b74; }"
    "QPushButton#groupRerunButton { background:#3a2e14; border:1px solid #6b5320; color:#d8c088; padding:1px 9px; "
    "border-radius:3px; }"
    "QToolButton#periodButton { background:#1b2530; border:1px solid #3a4a54; color:#cfe0ec; padding:3px 7px; "
    "border-radius:3px; }"
    "QToolButton#periodButton:hover { border-color:#7fd7ff; }"
    "QToolButton#periodButton:checked { background:#125d96; border-color:#1f8fce; color:#fff; font-weight:bold; }"
    "QToolButton#slipButton { background:#1b2530; border:1px solid #3a4a54; color:#cfe0ec; padding:3px 5px; "
    "border-radius:3px; }"
    "QToolButton#slipButton:hover { border-color:#7fd7ff; }"
    "QToolButton#slipButton:checked { background:#125d96; border-color:#1f8fce; color:#fff; font-weight:bold; }"
    "QToolButton#slipZeroButton { background:#1b2530; border:1px solid #3a4a54; color:#cfe0ec; padding:3px 5px; "
    "border-radius:3px; }"
    "QToolButton#slipZeroButton:hover { border-color:#e0862c; }"
    "QToolButton#slipZeroButton:checked { background:#e0862c; border-color:#e0862c; color:#1a1206; "
    "font-weight:bold; }"
    "QComboBox#scopeCombo { background:#1b2530; border:1px solid #3a4a54; color:#cfe0ec; padding:2px 6px; "
    "border-radius:3px; min-width:56px; }"
    "QComboBox#scopeCombo:hover { border-color:#7fd7ff; }"
    "QComboBox#scopeCombo QAbstractItemView { background:#131b22; color:#cfe0ec; border:1px solid #3a4a54; "
    "selection-background-color:#125d96; }"
    "QProgressBar#batchProgress { background:#0b1216; border:1px solid #2e3f4a; border-radius:3px; "
    "color:#dce7ee; text-align:center; }"
    "QProgressBar#batchProgress::chunk { background:#1f6fb5; border-radius:2px; }"
    "QWidget#centerStatusBar { background:#131b22; border-top:1px solid #22303a; }"
    "QLabel#centerStatusText { color:#8fa8b8; background:transparent; }";

}  // namespace

ResearchCenter::ResearchCenter(ResearchCenterContext context, QWidget* owner, QWidget* parent)
    : QWidget(parent), ctx_(std::move(context)), owner_(owner) {
    ledger_ = ctx_.ledger ? ctx_.ledger : std::make_shared<research::账本>();
    slippage_ = backtest::读全局滑点(ctx_.slippage_path);
    load_view_state();
    setWindowFlag(Qt::Window, true);
    setWindowTitle(QStringLiteral("策略研究中心"));
    resize(1600, 900);
    setStyleSheet(dialog_style().DIALOG_QSS + QString::fromUtf8(CENTER_QSS));
    build_ui();
    subscribe_slippage();
    refresh();
}

ResearchCenter::~ResearchCenter() {
    unsubscribe_slippage();
    // No worker may report to a window that is gone, and no thread goes while it runs.
    teardown_run();
    teardown_verify();
}

std::filesystem::path ResearchCenter::state_path() const {
    return ctx_.state_path.empty() ? support::runtime_dir() / "research-center-state.json" : ctx_.state_path;
}

QToolButton* ResearchCenter::period_button(const std::string& period) const {
    const auto it = period_buttons_.find(period);
    return it == period_buttons_.end() ? nullptr : it->second;
}

QToolButton* ResearchCenter::slip_button(int ticks) const {
    const auto it = slip_buttons_.find(ticks);
    return it == slip_buttons_.end() ? nullptr : it->second;
}

QWidget* ResearchCenter::group_band(int row) const {
    const auto it = group_bands_.find(row);
    return it == group_bands_.end() ? nullptr : it->second;
}

void ResearchCenter::build_top_bar(QHBoxLayout* bar) {
    bar->addWidget(new QLabel(QStringLiteral("周期：")));
    period_group_ = new QButtonGroup(this);
    period_group_->setExclusive(true);
    for (const std::string& p : periods()) {
        auto* button = new QToolButton;
        button->setText(q(market::period_short_name(p)));
        button->setToolTip(period_display_name(p));
        button->setObjectName(QStringLiteral("periodButton"));
        button->setCheckable(true);
        connect(button, &QToolButton::clicked, this, [this, p] { change_period(p); });
        bar->addWidget(button);
        period_buttons_[p] = button;
        period_group_->addButton(button);
    }
    if (auto* b = period_button(period_)) b->setChecked(true);
    bar->addSpacing(10);
    bar->addWidget(new QLabel(QStringLiteral("滑点：")));
    slip_group_ = new QButtonGroup(this);
    slip_group_->setExclusive(true);
    for (const int n : backtest::允许的跳数) {
        auto* button = new QToolButton;
        button->setText(QString::number(n) + QStringLiteral("跳"));
        button->setObjectName(n == 0 ? QStringLiteral("slipZeroButton") : QStringLiteral("slipButton"));
        button->setToolTip(n == 0 ? QStringLiteral("0 跳＝理想价成交，数字偏乐观（所以是警告色）")
                                  : QStringLiteral("按每笔 买贵") + QString::number(n) + QStringLiteral("跳/卖便宜") +
                                        QString::number(n) + QStringLiteral("跳 的成本记的账"));
        button->setCheckable(true);
        connect(button, &QToolButton::clicked, this, [this, n] { change_slippage(n); });
        bar->addWidget(button);
        slip_buttons_[n] = button;
        slip_group_->addButton(button);
    }
    if (auto* b = slip_button(slippage_)) b->setChecked(true);
    bar->addSpacing(10);
    auto* window_label = new QLabel(QStringLiteral("时长："));
    window_label->setToolTip(QStringLiteral("回测用多长的行情。全部＝库里有多少用多少；选「3年」＝只用最近3年。\n"
                                            "每一档各记各的账，互不覆盖。"));
    bar->addWidget(window_label);
    window_combo_ = new QComboBox;
    window_combo_->setObjectName(QStringLiteral("scopeCombo"));
    int selected = 0;
    const auto& choices = window_choices();
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const auto& y = choices[i];
        window_combo_->addItem(window_name(y), y ? QVariant(*y) : QVariant());
        window_combo_->setItemData(static_cast<int>(i),
                                   y ? QStringLiteral("只用最近") + window_name(y) +
                                           QStringLiteral("行情跑——独立一本账，切档换账不覆盖")
                                     : QStringLiteral("用库里全部历史跑（老账口径）"),
                                   Qt::ToolTipRole);
        if (y == years_) selected = static_cast<int>(i);
    }
    window_combo_->setCurrentIndex(selected);
    window_combo_->setToolTip(QStringLiteral("回测用多长的行情：每档独立一本账，互不覆盖"));
    connect(window_combo_, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QVariant data = window_combo_->itemData(index);
        change_window(data.isValid() && !data.isNull() ? std::optional<double>(data.toDouble()) : std::nullopt);
    });
    bar->addWidget(window_combo_);
    window_range_label_ = new QLabel(QStringLiteral("ⓘ"));
    window_range_label_->setStyleSheet(QStringLiteral("QLabel { color:#5f7383; font-weight:bold; padding:0 2px; }"));
    bar->addWidget(window_range_label_);
    stats_label_ = new HintLabel(QString());
    stats_label_->setWordWrap(false);
    bar->addWidget(stats_label_, 1);

    run_blanks_button_ = new QPushButton(QStringLiteral("▶ 跑全部空格"));
    run_blanks_button_->setObjectName(QStringLiteral("runBlanksButton"));
    run_blanks_button_->setToolTip(QStringLiteral("只跑没试过的格子。试过的、标记不用试的都跳过"));
    rerun_all_button_ = new QPushButton(QStringLiteral("⟳ 重跑全部"));
    rerun_all_button_->setObjectName(QStringLiteral("rerunButton"));
    rerun_all_button_->setToolTip(QStringLiteral("推倒重来：改了策略代码/换了数据才需要"));
    verify_all_button_ = new QPushButton(QStringLiteral("✓ 验证全部"));
    verify_all_button_->setObjectName(QStringLiteral("verifyAllButton"));
    verify_all_button_->setToolTip(QStringLiteral("对所有跑过的格子逐个做严苛压力检验（八道题）；空格/爆掉的不验"));
    connect(run_blanks_button_, &QPushButton::clicked, this, [this] {
        if (m_) run_cells(m_->策略ids(), ctx_.symbols, false, QStringLiteral("全部"));
    });
    connect(rerun_all_button_, &QPushButton::clicked, this, [this] {
        if (m_) run_cells(m_->策略ids(), ctx_.symbols, true, QStringLiteral("全部"));
    });
    connect(verify_all_button_, &QPushButton::clicked, this, [this] {
        if (m_) verify_cells(m_->策略ids(), QStringLiteral("全部"));
    });
    bar->addWidget(run_blanks_button_);
    bar->addWidget(rerun_all_button_);
    bar->addWidget(verify_all_button_);
    // The manual's research-centre chapter; a host that opens the manual its own way takes the click.
    auto* help = new HelpButton(QStringLiteral("research.center"), this);
    if (ctx_.open_help) {
        disconnect(help, &QToolButton::clicked, nullptr, nullptr);
        connect(help, &QToolButton::clicked, this, [this] { ctx_.open_help(this); });
    }
    bar->addWidget(help);
}

void ResearchCenter::build_ui() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 8, 10, 8);
    root->setSpacing(7);
    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    build_top_bar(bar);
    root->addLayout(bar);

    table_ = new QTableWidget(this);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QTableWidget::customContextMenuRequested, this, [this](const QPoint& pos) { on_context_menu(pos); });
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int r, int c) { on_double_click(r, c); });
    table_->setMouseTracking(true);
    connect(table_, &QTableWidget::cellEntered, this, [this](int r, int c) { instant_tooltip(r, c); });
    table_->setItemDelegate(new SlashDelegate(table_));
    table_->verticalHeader()->hide();
    root->addWidget(table_, 1);
    install_frozen_column();

    auto* legend = new QHBoxLayout;
    legend_label_ = new HintLabel(QStringList{QStringLiteral("数字＝分（收益÷回撤×直不直）"), QStringLiteral("★候选"),
                                              QStringLiteral("✓验收过没疑点"), QStringLiteral("⚠有疑点"),
                                              QStringLiteral("爆＝回撤≥80%"), QStringLiteral("?＝笔数<30别当真"),
                                              QStringLiteral("·＝空格还没试过"), QStringLiteral("／＝标记不用试"),
                                              QStringLiteral("×＝跑失败"), QStringLiteral("滑点/数据段按钮＝换一本账")}
                                      .join(QStringLiteral("　")));
    legend_label_->setWordWrap(false);
    legend->addWidget(legend_label_);
    legend->addStretch(1);
    root->addLayout(legend);

    status_bar_ = new QWidget;
    status_bar_->setObjectName(QStringLiteral("centerStatusBar"));
    status_bar_->setFixedHeight(24);
    auto* status = new QHBoxLayout(status_bar_);
    status->setContentsMargins(8, 2, 8, 2);
    status->setSpacing(8);
    status_label_ = new QLabel;
    status_label_->setObjectName(QStringLiteral("centerStatusText"));
    status->addWidget(status_label_, 1);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("batchProgress"));
    progress_->setTextVisible(true);
    progress_->setFormat(QString());
    progress_->setFixedHeight(18);
    progress_->hide();
    status->addWidget(progress_, 3);
    stop_button_ = new QPushButton(QStringLiteral("■ 停"));
    stop_button_->setObjectName(QStringLiteral("stopButton"));
    stop_button_->setToolTip(QStringLiteral("停下来。已经跑完的格子都存好了，不会白跑"));
    stop_button_->hide();
    connect(stop_button_, &QPushButton::clicked, this, [this] { stop_jobs(); });
    status->addWidget(stop_button_);
    root->addWidget(status_bar_);
}

// ---- scope -------------------------------------------------------------------------------------------

void ResearchCenter::change_period(const std::string& period) {
    period_ = period;
    if (auto* b = period_button(period)) b->setChecked(true);
    refresh();
}

void ResearchCenter::change_slippage(int ticks) {
    if (ticks == slippage_) return;
    slippage_ = ticks;
    try {
        backtest::存全局滑点(ticks, ctx_.slippage_path);
    } catch (const std::exception& e) {
        // The book on show switches anyway; the global setting keeps its value and the user is told.
        tell(QStringLiteral("滑点"), QStringLiteral("全局滑点没存上：") + QString::fromUtf8(e.what()));
    }
    refresh();
}

void ResearchCenter::follow_global_slippage(int ticks) {
    if (worker_ != nullptr) {
        // The book on show stays the one the run writes into; the newest value waits for the run's end.
        if (ticks == slippage_) {
            held_slippage_.reset();
        } else {
            held_slippage_ = ticks;
        }
        return;
    }
    held_slippage_.reset();
    if (ticks == slippage_) return;
    slippage_ = ticks;
    if (auto* b = slip_button(ticks)) b->setChecked(true);
    refresh();
}

void ResearchCenter::apply_held_slippage() {
    const std::optional<int> held = held_slippage_;
    held_slippage_.reset();
    if (held && *held != slippage_) follow_global_slippage(*held);
}

void ResearchCenter::change_window(std::optional<double> years) {
    if (years == years_) return;
    years_ = years;
    refresh();
}

void ResearchCenter::update_window_control_enabled() { window_combo_->setEnabled(worker_ == nullptr); }

void ResearchCenter::update_window_range_label() {
    std::optional<std::pair<std::string, std::string>> bounds;
    try {
        bounds = ctx_.data_bounds ? ctx_.data_bounds(period_) : marketdata::market_data_bounds(period_);
    } catch (const std::exception&) {
        bounds.reset();
    }
    window_range_label_->setToolTip(range_tooltip(bounds, years_, hover_stats_));
}

void ResearchCenter::subscribe_slippage() {
    if (subscribed_) return;
    QPointer<ResearchCenter> self(this);
    backtest::订阅(this, [self](int ticks) {
        if (self) self->follow_global_slippage(ticks);
    });
    subscribed_ = true;
}

void ResearchCenter::unsubscribe_slippage() {
    if (!subscribed_) return;
    backtest::退订(this);
    subscribed_ = false;
}

// ---- status bar --------------------------------------------------------------------------------------

void ResearchCenter::switch_status_to_progress(bool running) {
    if (progress_ == nullptr || status_label_ == nullptr) return;
    progress_->setVisible(running);
    status_label_->setVisible(!running);
}

void ResearchCenter::update_status_line(const research::统计数& s) {
    if (status_label_ == nullptr) return;
    QString hint;
    if (s.已试 == 0) hint = other_window_hint(ledger_->窗账计数(period_, slippage_, segment_), years_);
    status_label_->setText(status_line(period_, slippage_, segment_, years_, s, hint));
}

// ---- view state --------------------------------------------------------------------------------------

void ResearchCenter::load_view_state() {
    Json state;
    try {
        state = support::json_loads(support::read_file(state_path()));
    } catch (const std::exception&) {
        return;
    }
    if (!state.is_object()) return;
    if (state.contains("周期") && state["周期"].is_string()) {
        const std::string p = state["周期"].get<std::string>();
        if (std::find(periods().begin(), periods().end(), p) != periods().end()) period_ = p;
    }
    if (state.contains("年限")) {
        const Json& y = state["年限"];
        if (y.is_null()) {
            years_.reset();
        } else if (y.is_number() && !y.is_boolean()) {
            years_ = y.get<double>();
        }
    }
    if (state.contains("段") && state["段"].is_string() && is_segment(state["段"].get<std::string>())) {
        segment_ = state["段"].get<std::string>();
    }
    if (state.contains("展开组") && state["展开组"].is_array()) {
        std::set<std::string> names;
        for (const Json& item : state["展开组"]) names.insert(item.is_string() ? item.get<std::string>() : support::py_str_json(item));
        expanded_ = std::move(names);
    }
}

void ResearchCenter::save_view_state() const {
    try {
        Json state = Json::object();
        state["周期"] = period_;
        if (!years_) {
            state["年限"] = nullptr;
        } else if (*years_ == std::floor(*years_)) {
            state["年限"] = static_cast<int64_t>(*years_);
        } else {
            state["年限"] = *years_;
        }
        state["段"] = segment_;
        if (expanded_) {
            Json names = Json::array();
            for (const std::string& name : *expanded_) names.push_back(name);
            state["展开组"] = std::move(names);
        } else {
            state["展开组"] = nullptr;
        }
        const std::filesystem::path path = state_path();
        support::create_parent_folders(path);
        support::DumpOptions options;
        options.ensure_ascii = false;
        support::write_text_atomic(path, support::json_dumps(state, options));
    } catch (const std::exception& e) {
        qCWarning(support::lcUi) << "research centre view state not saved:" << e.what();
    }
}

void ResearchCenter::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!closed_once_) return;
    // Reopened after a close: follow the global slippage again, taking up its current value.
    closed_once_ = false;
    subscribe_slippage();
    follow_global_slippage(backtest::读全局滑点(ctx_.slippage_path));
}

void ResearchCenter::closeEvent(QCloseEvent* event) {
    save_view_state();
    teardown_run();
    teardown_verify();
    held_slippage_.reset();
    unsubscribe_slippage();
    closed_once_ = true;
    const std::vector<QPointer<DetailDialog>> dialogs = detail_dialogs_;
    for (const auto& dialog : dialogs) {
        if (dialog) dialog->close();
    }
    QWidget::closeEvent(event);
}

bool ResearchCenter::ask(const QString& title, const QString& text) {
    if (ctx_.ask) return ctx_.ask(this, title, text);
    return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void ResearchCenter::tell(const QString& title, const QString& text) {
    if (ctx_.tell) {
        ctx_.tell(this, title, text);
        return;
    }
    QMessageBox::information(this, title, text);
}

std::optional<research::格子> ResearchCenter::newest(const std::string& strategy_id, const std::string& symbol) const {
    return ledger_->最新版(strategy_id, symbol, period_, slippage_, segment_, years_);
}

const Json* ResearchCenter::strategy_record(const std::string& strategy_id) const {
    for (const Json& record : ctx_.strategies) {
        if (!record.is_object() || !record.contains("id")) continue;
        const Json& id = record["id"];
        const std::string text = id.is_string() ? id.get<std::string>() : support::py_str_json(id);
        if (text == strategy_id) return &record;
    }
    return nullptr;
}

}  // namespace orrery::ui::research_center
