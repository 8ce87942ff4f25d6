// The window's shell: construction of every widget, its wiring, the review worker's start and
// teardown, and the entry through which the workbench opens it.
#include "orrery/ui/combat_review/combat_review_window.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include "orrery/ui/combat_review/compare_chart.h"
#include "orrery/ui/combat_review/overlay_chart.h"
#include "orrery/ui/combat_review/table_cells.h"
#include "orrery/ui/kit/styled_dialog.h"

namespace orrery::ui::combat_review {
namespace {

const QString kOwnRules = QStringLiteral(
    "QWidget { background:#0e151c; color:#dfe6ec; }"
    "QLabel { background:transparent; }"
    "QTableWidget { background:#0b1216; gridline-color:#1e2830; border:1px solid #24313c; }"
    "QHeaderView::section { background:#16212b; color:#8fa8b8; border:1px solid #223039; padding:3px 6px; }"
    "QPushButton { background:#1b2530; border:1px solid #2c3844; color:#dfe6ec; padding:4px 12px; border-radius:3px; }"
    "QPushButton:hover { border-color:#7fd7ff; }"
    "QPushButton:checked { background:#1f8fce; border-color:#1f8fce; color:#ffffff; }"
    "QPushButton#overlayButton { background:#125d96; border:1px solid #1f8fce; color:#fff; font-weight:bold; }"
    "QPushButton#overlayButton:hover { background:#1670b5; }");

const QString kMutedSmall = QStringLiteral("color:#8b98a5; font-size:12px;");

}  // namespace

CombatReviewWindow::CombatReviewWindow(QWidget* parent, std::optional<std::string> initial_task_key, ReviewBackend backend)
    : QWidget(parent),
      selected_key_(initial_task_key),
      initial_task_key_(std::move(initial_task_key)),
      backend_(std::move(backend)) {
    setWindowFlag(Qt::Window, true);
    setWindowTitle(QStringLiteral("实战检验 —— 仿真实战 vs 同期理论"));
    resize(1500, 860);
    setStyleSheet(DIALOG_QSS() + kOwnRules);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 8, 10, 8);
    root->setSpacing(7);

    // Chips, the check hint and the overlay button.
    auto* bar = new QHBoxLayout;
    chip_group_ = new QButtonGroup(this);
    for (const auto& [mode, label] : {std::pair{QStringLiteral("run"), QStringLiteral("在跑")},
                                      std::pair{QStringLiteral("all"), QStringLiteral("全部")},
                                      std::pair{QStringLiteral("stop"), QStringLiteral("历史")}}) {
        auto* chip = new QPushButton(label);
        chip->setCheckable(true);
        chip->setChecked(mode == "run");
        connect(chip, &QPushButton::clicked, this, [this, mode = mode] { set_filter(mode); });
        chip_group_->addButton(chip);
        chips_[mode] = chip;
        bar->addWidget(chip);
    }
    bar->addStretch(1);
    selected_hint_ = new QLabel(QStringLiteral("已勾选 0 个"));
    selected_hint_->setStyleSheet(QStringLiteral("color:#6c7480;"));
    bar->addWidget(selected_hint_);
    overlay_button_ = new QPushButton(QStringLiteral("叠加对比"));
    overlay_button_->setObjectName(QStringLiteral("overlayButton"));
    connect(overlay_button_, &QPushButton::clicked, this, &CombatReviewWindow::toggle_overlay);
    bar->addWidget(overlay_button_);
    root->addLayout(bar);

    auto* splitter = new QSplitter(Qt::Horizontal);

    // The overview.
    table_ = new QTableWidget(0, COLUMN_COUNT);
    table_->setHorizontalHeaderLabels(HEADERS());
    table_->verticalHeader()->setVisible(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setSortingEnabled(true);
    table_->horizontalHeader()->setSortIndicatorShown(true);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QTableWidget::customContextMenuRequested, this, &CombatReviewWindow::on_table_menu);
    table_->setStyleSheet(table_->styleSheet() +
                          QStringLiteral(" QTableWidget::indicator{width:13px;height:13px;border:1px solid #46525f;"
                                         "border-radius:3px;background:transparent;}"
                                         " QTableWidget::indicator:checked{background:#2f6fed;border-color:#2f6fed;}"));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(COL_STRATEGY, QHeaderView::Interactive);
    table_->setColumnWidth(COL_STRATEGY, 104);
    table_->setColumnWidth(COL_CHECK, 26);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &CombatReviewWindow::on_row_selected);
    connect(table_, &QTableWidget::itemChanged, this, &CombatReviewWindow::on_item_changed);
    splitter->addWidget(table_);

    // The detail side.
    auto* detail = new QWidget;
    auto* detail_layout = new QVBoxLayout(detail);
    detail_layout->setContentsMargins(8, 0, 0, 0);
    detail_layout->setSpacing(6);
    auto* title_row = new QHBoxLayout;
    detail_title_ = new QLabel(QStringLiteral("——"));
    detail_title_->setStyleSheet(QStringLiteral("font-size:14px; font-weight:bold;"));
    title_row->addWidget(detail_title_);
    title_row->addStretch(1);
    verdict_chip_ = new QLabel;
    title_row->addWidget(verdict_chip_);
    detail_layout->addLayout(title_row);
    detail_range_ = new QLabel;
    detail_range_->setStyleSheet(QStringLiteral("color:#6c7480; font-size:12px;"));
    detail_layout->addWidget(detail_range_);
    kpi_row_ = new QLabel;
    kpi_row_->setTextFormat(Qt::RichText);
    kpi_row_->setWordWrap(true);
    detail_layout->addWidget(kpi_row_);
    auto* legend = new QLabel(QStringLiteral("<span style=\"color:%1\">──</span> 真实（成交明细盯市）\u3000"
                                             "<span style=\"color:%2\">╌╌</span> 同期理论（回测引擎重放）\u3000"
                                             "<span style=\"color:#6c7480\">累计盈亏 · 元/1手 · 不含手续费</span>")
                                  .arg(COLOR_REAL().name(), COLOR_THEORY().name()));
    legend->setStyleSheet(QStringLiteral("color:#8b98a5; font-size:12px;"));
    detail_layout->addWidget(legend);
    chart_ = new CompareChart;
    detail_layout->addWidget(chart_, 2);
    verdict_reasons_ = new QLabel;
    verdict_reasons_->setWordWrap(true);
    verdict_reasons_->setStyleSheet(kMutedSmall);
    detail_layout->addWidget(verdict_reasons_);
    auto* pairs_caption = new QLabel(QStringLiteral("逐笔配对（理论信号 ↔ 真实成交）—— 理论有、实际没有的标红"));
    pairs_caption->setStyleSheet(kMutedSmall);
    detail_layout->addWidget(pairs_caption);
    pairs_table_ = new QTableWidget(0, 7);
    pairs_table_->setHorizontalHeaderLabels({QStringLiteral("理论信号"), QStringLiteral("动作"), QStringLiteral("理论价"),
                                             QStringLiteral("真实成交"), QStringLiteral("成交价"), QStringLiteral("滑点"),
                                             QStringLiteral("说明")});
    pairs_table_->verticalHeader()->setVisible(false);
    pairs_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pairs_table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    pairs_table_->horizontalHeader()->setSectionResizeMode(6, QHeaderView::Stretch);
    detail_layout->addWidget(pairs_table_, 3);
    splitter->addWidget(detail);
    splitter->setStretchFactor(0, 61);
    splitter->setStretchFactor(1, 39);
    splitter->setSizes({910, 590});
    root->addWidget(splitter, 1);

    // The overlay panel, hidden until asked for.
    overlay_panel_ = new QWidget;
    auto* overlay_layout = new QVBoxLayout(overlay_panel_);
    overlay_layout->setContentsMargins(0, 4, 0, 0);
    auto* overlay_caption =
        new QLabel(QStringLiteral("叠加对比（按段起点 1 手名义价值归一成百分比；横轴＝各自实战进度）——绝对金额跨品种不可比"));
    overlay_caption->setStyleSheet(kMutedSmall);
    overlay_layout->addWidget(overlay_caption);
    overlay_chart_ = new OverlayChart;
    overlay_layout->addWidget(overlay_chart_);
    overlay_legend_ = new QLabel;
    overlay_legend_->setTextFormat(Qt::RichText);
    overlay_legend_->setStyleSheet(QStringLiteral("font-size:12px;"));
    overlay_layout->addWidget(overlay_legend_);
    overlay_panel_->hide();
    root->addWidget(overlay_panel_, 1);

    foot_ = new QLabel(QStringLiteral(
        "数据口径：真实曲线＝策略成交明细（sim_trades.task_key 源头归属）＋K线收盘逐bar盯市，打开现算不落库；手动单不计入。"
        "同期理论＝同一策略同参数走回测引擎正门重放这段K线（含全局滑点假设）。两条线由同一个盯市函数记账，天然可比。"));
    foot_->setWordWrap(true);
    foot_->setStyleSheet(QStringLiteral("color:#5f6a76; font-size:11px;"));
    root->addWidget(foot_);

    start_worker();
}

CombatReviewWindow::~CombatReviewWindow() { teardown(); }

void CombatReviewWindow::start_worker() {
    worker_ = new ReviewWorker(backend_);
    connect(worker_, &ReviewWorker::segments_ready, this, &CombatReviewWindow::on_segments, Qt::QueuedConnection);
    connect(worker_, &ReviewWorker::review_ready, this, &CombatReviewWindow::on_review, Qt::QueuedConnection);
    connect(worker_, &ReviewWorker::review_failed, this, &CombatReviewWindow::on_review_failed, Qt::QueuedConnection);
    worker_->request_segments();
}

void CombatReviewWindow::teardown() {
    ReviewWorker* worker = std::exchange(worker_, nullptr);
    if (worker == nullptr) return;
    worker->stop();
    disconnect(worker, &ReviewWorker::segments_ready, this, nullptr);
    disconnect(worker, &ReviewWorker::review_ready, this, nullptr);
    disconnect(worker, &ReviewWorker::review_failed, this, nullptr);
    worker->deleteLater();
}

void CombatReviewWindow::closeEvent(QCloseEvent* event) {
    teardown();
    QWidget::closeEvent(event);
}

void CombatReviewWindow::show_task(const std::string& task_key) {
    if (task_key.empty()) return;
    initial_task_key_ = task_key;
    for (const combat::CombatSegment& segment : segments_) {
        if (segment.task_key != task_key) continue;
        if (const int row = row_of(task_key); row >= 0) table_->selectRow(row);
        break;
    }
}

CombatReviewOwner::~CombatReviewOwner() { delete window_.data(); }

CombatReviewWindow* open_combat_review(CombatReviewOwner& owner, const std::optional<std::string>& initial_task_key,
                                       ReviewBackend backend) {
    if (CombatReviewWindow* window = owner.window_; window != nullptr && window->isVisible()) {
        if (initial_task_key) window->show_task(*initial_task_key);
        window->raise();
        window->activateWindow();
        return window;
    }
    auto* window = new CombatReviewWindow(nullptr, initial_task_key, std::move(backend));
    delete owner.window_.data();  // the closed window is released
    owner.window_ = window;
    window->show();
    return window;
}

}  // namespace orrery::ui::combat_review
