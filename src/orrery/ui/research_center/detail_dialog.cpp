#include "orrery/ui/research_center/detail_dialog.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QThread>
#include <QVBoxLayout>

#include "orrery/market/products.h"
#include "orrery/research/cell_backtest.h"
#include "orrery/ui/report/equity_plot.h"
#include "orrery/ui/research_center/detail_texts.h"

namespace orrery::ui::research_center {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

constexpr int RERUN_WAIT_MS = 5000;

// _card: a framed card with its heading; the caller adds the body.
std::pair<QFrame*, QVBoxLayout*> make_card(const QString& title) {
    auto* frame = new QFrame;
    frame->setStyleSheet(QStringLiteral("QFrame { background:#182029; border:1px solid #2c3b46; border-radius:6px; }"
                                        "QLabel, QTextBrowser { background:transparent; border:0; }"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(11, 9, 11, 9);
    layout->setSpacing(5);
    auto* heading = new QLabel(title);
    heading->setStyleSheet(QStringLiteral("QLabel { color:#7fd7ff; font-weight:bold; }"));
    layout->addWidget(heading);
    return {frame, layout};
}

QTextBrowser* text_card_body() {
    auto* view = new QTextBrowser;
    view->setStyleSheet(QStringLiteral("QTextBrowser { background:transparent; border:0; color:#dfe6ec; }"));
    view->setOpenLinks(false);
    return view;
}

QString title_of(const DetailRequest& r) {
    const std::string short_name = market::symbol_short_name(r.symbol);
    return q(r.strategy_name) + QStringLiteral(" × ") + q(short_name.empty() ? r.symbol : short_name) +
           QStringLiteral(" · ") + q(market::period_short_name(r.period));
}

}  // namespace

DetailDialog::DetailDialog(DetailRequest request, QWidget* parent)
    : StyledDialog(title_of(request), QString(), parent, QStringLiteral("ResearchDetailDialog")) {
    const Json sizes = load_geometry_store();
    const bool remembered = sizes.is_object() && sizes.contains("ResearchDetailDialog") &&
                            sizes["ResearchDetailDialog"].is_array() && sizes["ResearchDetailDialog"].size() == 2;
    if (!remembered) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            resize(std::min(1560, static_cast<int>(area.width() * 0.92)), std::min(860, static_cast<int>(area.height() * 0.88)));
        } else {
            resize(1500, 800);
        }
    }
    auto* root = new QHBoxLayout;
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(9);
    auto [perf_card, perf_layout] = make_card(QStringLiteral("回测表现"));
    perf_ = new QLabel;
    perf_->setTextFormat(Qt::RichText);
    perf_->setAlignment(Qt::AlignTop);
    perf_->setWordWrap(true);
    perf_layout->addWidget(perf_, 0);
    curve_caption_ = new QLabel(QStringLiteral("资金曲线"));
    curve_caption_->setStyleSheet(QStringLiteral("QLabel { color:#7fd7ff; font-weight:bold; }"));
    perf_layout->addWidget(curve_caption_);
    curve_plot_ = new report::EquityPlot;
    curve_plot_->setObjectName(QStringLiteral("detailCurve"));
    curve_plot_->setMinimumHeight(160);
    perf_layout->addWidget(curve_plot_, 1);
    root->addWidget(perf_card, 4);

    auto [verify_card, verify_layout] = make_card(QStringLiteral("★ 验收（严苛压力检验）"));
    verify_ = text_card_body();
    verify_layout->addWidget(verify_, 1);
    root->addWidget(verify_card, 3);
    auto [note_card, note_layout] = make_card(QStringLiteral("策略说明"));
    note_ = text_card_body();
    note_layout->addWidget(note_, 1);
    root->addWidget(note_card, 3);
    auto [record_card, record_layout] = make_card(QStringLiteral("策略病历"));
    record_ = text_card_body();
    record_layout->addWidget(record_, 1);
    root->addWidget(record_card, 3);
    body_layout->addLayout(root, 1);

    add_buttons(QStringLiteral("关闭"), QString());
    cancel_button->hide();
    show_cell(std::move(request));
}

DetailDialog::~DetailDialog() { teardown(); }

void DetailDialog::show_cell(DetailRequest request) {
    teardown();
    request_ = std::move(request);
    perf_->setText(perf_html(request_.cell, request_.score));
    note_->setHtml(note_html(request_.note));
    curve_plot_->clear_curves();
    if (!request_.cell || request_.cell->状态 != research::跑过) {
        record_->setHtml(QStringLiteral("<span style='color:#8b98a5;'>这一格还没跑过（或标记了不用试／跑失败）。<br>"
                                        "先跑它一下，病历会自己长出来。</span>"));
        verify_->setHtml(QStringLiteral("<span style='color:#8b98a5;'>没跑过的格子**不给验收**——验收是对已有成绩的复试，"
                                        "凭空盖章就是假账。</span>"));
        curve_caption_->setText(QStringLiteral("资金曲线：这一格还没跑过"));
        return;
    }
    record_->setHtml(QStringLiteral("<span style='color:#8b98a5;'>正在重跑这一格算病历…（界面不会卡）</span>"));
    verify_->setHtml(QStringLiteral("<span style='color:#8b98a5;'>正在拆台…</span>"));
    curve_caption_->setText(QStringLiteral("资金曲线：正在随病历重跑现算…"));
    start_rerun();
}

void DetailDialog::start_rerun() {
    thread_ = new QThread(this);
    // The re-run works on the cell's own book: its segment and data window travel with the cell.
    worker_ = new DiagnoseWorker(request_.strategy_id, request_.strategy_name, *request_.cell, request_.score,
                                 request_.ledger_path, request_.rerun);
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::started, worker_, &DiagnoseWorker::run);
    connect(worker_, &DiagnoseWorker::ready, this, &DetailDialog::on_record);
    connect(worker_, &DiagnoseWorker::failed, this, &DetailDialog::on_error);
    thread_->start();
}

void DetailDialog::set_curve(const std::optional<CurveRecord>& curve) {
    if (!curve || curve->y.size() < 2) {
        curve_plot_->clear_curves();
        curve_caption_->setText(QStringLiteral("资金曲线：这一格没得画（没跑过或没交易）"));
        return;
    }
    auto values = std::make_shared<const std::vector<double>>(curve->y);
    auto base = std::make_shared<const std::vector<double>>(curve->y.size(), research::初始资金);
    curve_plot_->clear_curves();
    curve_plot_->set_reference(base, QColor(QStringLiteral("#5a6b78")));
    curve_plot_->set_main(values, QColor(QStringLiteral("#ffd24d")));
    const auto [lo, hi] = std::minmax_element(curve->y.begin(), curve->y.end());
    const double low = std::min(*lo, research::初始资金);
    const double high = std::max(*hi, research::初始资金);
    const double pad = std::max(1.0, (high - low) * 0.06);
    curve_plot_->set_x_range({-0.5, static_cast<double>(curve->y.size()) - 0.5});
    curve_plot_->set_y_range({low - pad, high + pad});
    QString suffix;
    if (!curve->first.empty() && !curve->last.empty()) {
        suffix = QStringLiteral("<span style='color:#8b98a5;font-weight:normal;font-size:11px;'>　") + q(curve->first) +
                 QStringLiteral(" → ") + q(curve->last) + QStringLiteral("</span>");
    }
    curve_caption_->setText(QStringLiteral("资金曲线") + suffix);
}

void DetailDialog::on_record(const RerunOutcome& outcome) {
    if (worker_ == nullptr || sender() != worker_) return;  // a report of a re-run already let go
    set_curve(outcome.curve);
    if (!outcome.sheet) {
        verify_->setHtml(QStringLiteral("<span style='color:#8b98a5;'>这一格没有分（没跑过或爆了），不验收。</span>"));
    } else {
        verify_->setHtml(verify_html(*outcome.sheet));
        emit verdict_ready(*outcome.sheet);
    }
    record_->setHtml(record_html(outcome.record));
    teardown();
    if (finished_) deleteLater();
}

void DetailDialog::on_error(const QString& message) {
    if (worker_ == nullptr || sender() != worker_) return;
    const QString text = message.toHtmlEscaped();
    record_->setHtml(QStringLiteral("<span style='color:#e07a70;'>算病历失败：") + text + QStringLiteral("</span>"));
    verify_->setHtml(QStringLiteral("<span style='color:#e07a70;'>验收失败：") + text + QStringLiteral("</span>"));
    teardown();
    if (finished_) deleteLater();
}

void DetailDialog::teardown() {
    if (worker_ != nullptr) {
        QObject::disconnect(worker_, &DiagnoseWorker::ready, nullptr, nullptr);
        QObject::disconnect(worker_, &DiagnoseWorker::failed, nullptr, nullptr);
        worker_->deleteLater();
    }
    retire_thread(thread_, RERUN_WAIT_MS);
    thread_ = nullptr;
    worker_ = nullptr;
}

void DetailDialog::closeEvent(QCloseEvent* event) {
    teardown();
    StyledDialog::closeEvent(event);
}

void DetailDialog::done(int result) {
    StyledDialog::done(result);
    finished_ = true;
    if (worker_ == nullptr) deleteLater();
}

void DetailDialog::reject() {
    teardown();
    StyledDialog::reject();
}

}  // namespace orrery::ui::research_center
