// The research centre's jobs: starting batch runs and verifications on worker threads, progress,
// stop, completion, teardown; and the detail dialogs with their verdicts.
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QToolButton>

#include "orrery/market/products.h"
#include "orrery/support/pytext.h"
#include "orrery/ui/research_center/center_look.h"
#include "orrery/ui/research_center/detail_dialog.h"
#include "orrery/ui/research_center/research_center.h"

namespace orrery::ui::research_center {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

constexpr int RUN_WAIT_MS = 5000;
constexpr int VERIFY_WAIT_MS = 3000;

}  // namespace

// ---- batch runs -----------------------------------------------------------------------------------------

void ResearchCenter::run_cells(const std::vector<std::string>& strategy_ids, const std::vector<std::string>& symbols,
                               bool rerun, const QString& range) {
    research::跑批任务 task;
    task.策略ids = strategy_ids;
    task.品种们 = symbols;
    task.周期 = period_;
    task.重跑 = rerun;
    task.years = years_;
    task.滑点 = slippage_;
    task.段 = segment_;
    research::预估结果 est;
    try {
        est = research::预估(task, *ledger_);
    } catch (const std::exception& e) {
        status_label_->setText(QStringLiteral("读不出这本账：") + QString::fromUtf8(e.what()));
        return;
    }
    if (est.要跑的格子 == 0) {
        tell(QStringLiteral("跑批"), range + QStringLiteral("没有空格——都试过了。要重来请用「重跑」。"));
        return;
    }
    if (est.要不要提醒 &&
        !ask(QStringLiteral("确认跑批"),
             range + QStringLiteral("：") + q(est.提醒) + QStringLiteral("\n\n模式：") + q(est.模式))) {
        return;
    }
    start_run(task, range, est);
}

void ResearchCenter::start_run(const research::跑批任务& task, const QString& range, const research::预估结果& est) {
    if (thread_ != nullptr) {
        tell(QStringLiteral("跑批"), QStringLiteral("已经在跑了——先等它跑完，或者点「停」。"));
        return;
    }
    range_ = range;
    research::跑批选项 options;
    options.跑一格 = ctx_.run_cell;
    options.加载行情 = ctx_.loader;
    thread_ = new QThread(this);
    worker_ = new BatchRunWorker(task, ledger_, std::move(options));
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::started, worker_, &BatchRunWorker::run);
    connect(worker_, &BatchRunWorker::progress, this, &ResearchCenter::on_progress);
    connect(worker_, &BatchRunWorker::finished_run, this, &ResearchCenter::on_run_done);
    connect(worker_, &BatchRunWorker::failed, this, &ResearchCenter::on_run_error);
    progress_->setMaximum(std::max<int>(1, static_cast<int>(est.要跑的格子)));
    progress_->setValue(0);
    set_running(true, range + QStringLiteral("：0/") + QString::number(est.要跑的格子) + QStringLiteral("　") +
                          q(est.预计说法));
    thread_->start();
}

// ---- batch verification -------------------------------------------------------------------------------

void ResearchCenter::verify_cells(const std::vector<std::string>& strategy_ids, const QString& range) {
    if (thread_ != nullptr || verify_thread_ != nullptr) {
        tell(QStringLiteral("验证"), QStringLiteral("已经在跑了——先等它跑完，或点「停」。"));
        return;
    }
    std::vector<research::待验项> cells;
    try {
        cells = research::待验收格子(*ledger_, strategy_ids, ctx_.symbols, period_, slippage_, segment_, years_);
    } catch (const std::exception& e) {
        status_label_->setText(QStringLiteral("读不出这本账：") + QString::fromUtf8(e.what()));
        return;
    }
    if (cells.empty()) {
        tell(QStringLiteral("验证"), range + QStringLiteral("没有可验证的格子——要么还没跑（先跑），要么都验过了。\n"
                                                             "（空格、爆掉、跑失败的格子没有可拆的台，不验收。）"));
        return;
    }
    if (!ask(QStringLiteral("整体验证"),
             range + QStringLiteral("：对 ") + QString::number(cells.size()) +
                 QStringLiteral(" 个跑过的格子逐个做验收（八道题严苛压力检验）。\n"
                                "验收要重跑几次回测，可能要一会儿；随时可点「停」。开始？"))) {
        return;
    }
    range_ = QStringLiteral("验证·") + range;
    research::批量验收选项 options;
    options.验一格 = ctx_.verify_cell;
    options.加载行情 = ctx_.loader;
    const int count = static_cast<int>(cells.size());
    verify_thread_ = new QThread(this);
    verify_worker_ = new BatchVerifyWorker(ledger_, std::move(cells), std::move(options));
    verify_worker_->moveToThread(verify_thread_);
    connect(verify_thread_, &QThread::started, verify_worker_, &BatchVerifyWorker::run);
    connect(verify_worker_, &BatchVerifyWorker::progress, this, &ResearchCenter::on_progress);
    connect(verify_worker_, &BatchVerifyWorker::finished_verify, this, &ResearchCenter::on_verify_done);
    connect(verify_worker_, &BatchVerifyWorker::failed, this, &ResearchCenter::on_verify_error);
    progress_->setMaximum(count);
    progress_->setValue(0);
    set_running(true, QStringLiteral("验证 ") + range + QStringLiteral("：0/") + QString::number(count));
    verify_thread_->start();
}

// ---- running state -------------------------------------------------------------------------------------

void ResearchCenter::set_running(bool running, const QString& text) {
    run_blanks_button_->setEnabled(!running && m_ && m_->空格数() != 0);
    rerun_all_button_->setEnabled(!running);
    for (auto& [p, b] : period_buttons_) b->setEnabled(!running);
    for (auto& [n, b] : slip_buttons_) b->setEnabled(!running);
    if (running) {
        window_combo_->setEnabled(false);
    } else {
        update_window_control_enabled();
    }
    for (auto& [row, buttons] : group_buttons_) {
        buttons.run->setEnabled(!running && buttons.run->text() != QStringLiteral("无空格"));
        buttons.rerun->setEnabled(!running);
        buttons.verify->setEnabled(!running);
    }
    verify_all_button_->setEnabled(!running);
    stop_button_->setVisible(running);
    switch_status_to_progress(running);
    if (!text.isEmpty()) progress_->setFormat(text);
}

void ResearchCenter::on_progress(int i, int n, const QString& strategy_id, const QString& symbol) {
    progress_->setMaximum(std::max(1, n));
    progress_->setValue(i);
    progress_->setFormat(progress_format(range_, i, n, symbol.toStdString()));
    try {
        repaint_cell(strategy_id.toStdString(), symbol.toStdString());
    } catch (const std::exception& e) {
        status_label_->setText(QStringLiteral("读不出这本账：") + QString::fromUtf8(e.what()));
    }
}

void ResearchCenter::stop_jobs() {
    if (worker_ != nullptr) {
        worker_->stop = true;
        progress_->setFormat(range_ + QStringLiteral("：正在停…（跑完的格子都已存好）"));
    }
    if (verify_worker_ != nullptr) {
        verify_worker_->stop = true;
        progress_->setFormat(range_ + QStringLiteral("：正在停…（已验的都已存好）"));
    }
}

void ResearchCenter::completion_notice(int icon, const QString& title, const QString& text) {
    auto* box = new QMessageBox(static_cast<QMessageBox::Icon>(icon), title, text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("completionNotice"));
    box->setModal(false);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void ResearchCenter::on_run_done(const BatchRunResult& result) {
    if (worker_ == nullptr || sender() != worker_) return;
    teardown_run();
    refresh();
    completion_notice(QMessageBox::Information, QStringLiteral("跑完了"),
                      run_done_text(range_, result, period_, slippage_, segment_, years_));
    apply_held_slippage();
}

void ResearchCenter::on_run_error(const QString& message) {
    if (worker_ == nullptr || sender() != worker_) return;
    teardown_run();
    refresh();
    completion_notice(QMessageBox::Warning, QStringLiteral("跑批出错"), range_ + QStringLiteral("：") + message);
    apply_held_slippage();
}

void ResearchCenter::on_verify_done(const VerifyCounts& stats) {
    if (verify_worker_ == nullptr || sender() != verify_worker_) return;
    teardown_verify();
    refresh();
    completion_notice(QMessageBox::Information, QStringLiteral("验证完成"), verify_done_text(stats));
}

void ResearchCenter::on_verify_error(const QString& message) {
    if (verify_worker_ == nullptr || sender() != verify_worker_) return;
    // Ends the verification only: a batch run going on at the same time carries on.
    const QString range = range_.startsWith(QStringLiteral("验证·")) ? range_ : QStringLiteral("验证");
    teardown_verify();
    refresh();
    completion_notice(QMessageBox::Warning, QStringLiteral("跑批出错"), range + QStringLiteral("：") + message);
    apply_held_slippage();
}

void ResearchCenter::teardown_run() {
    if (worker_ != nullptr) {
        worker_->stop = true;
        QObject::disconnect(worker_, &BatchRunWorker::progress, nullptr, nullptr);
        QObject::disconnect(worker_, &BatchRunWorker::finished_run, nullptr, nullptr);
        QObject::disconnect(worker_, &BatchRunWorker::failed, nullptr, nullptr);
        worker_->deleteLater();
    }
    retire_thread(thread_, RUN_WAIT_MS);
    thread_ = nullptr;
    worker_ = nullptr;
    set_running(verify_worker_ != nullptr);
}

void ResearchCenter::teardown_verify() {
    if (verify_worker_ != nullptr) {
        verify_worker_->stop = true;
        QObject::disconnect(verify_worker_, &BatchVerifyWorker::progress, nullptr, nullptr);
        QObject::disconnect(verify_worker_, &BatchVerifyWorker::finished_verify, nullptr, nullptr);
        QObject::disconnect(verify_worker_, &BatchVerifyWorker::failed, nullptr, nullptr);
        verify_worker_->deleteLater();
    }
    retire_thread(verify_thread_, VERIFY_WAIT_MS);
    verify_thread_ = nullptr;
    verify_worker_ = nullptr;
    set_running(worker_ != nullptr);
}

// ---- detail dialogs and verdicts ------------------------------------------------------------------------

DetailDialog* ResearchCenter::open_detail(const std::string& strategy_id, const std::string& symbol) {
    std::optional<research::格子> cell;
    try {
        cell = newest(strategy_id, symbol);
    } catch (const std::exception& e) {
        status_label_->setText(QStringLiteral("读不出这本账：") + QString::fromUtf8(e.what()));
        return nullptr;
    }
    const Json* record = strategy_record(strategy_id);
    auto text_of = [&](const char* key, const std::string& fallback) {
        return record != nullptr && record->contains(key) && (*record)[key].is_string() ? (*record)[key].get<std::string>()
                                                                                          : fallback;
    };
    const research::矩阵格 g{strategy_id, symbol, cell};
    DetailRequest request;
    request.cell = cell;
    request.strategy_id = strategy_id;
    request.strategy_name = text_of("名字", strategy_id);
    request.symbol = symbol;
    request.period = period_;
    request.note = text_of("介绍", "");
    request.score = g.分();
    request.ledger_path = ledger_->path();
    request.rerun = ctx_.rerun_cell;
    if (!request.rerun && ctx_.loader) {
        const research::行情加载 loader = ctx_.loader;
        request.rerun = [loader](const std::string& id, const std::string& name, const research::格子& c,
                                 std::optional<double> score, const research::账本& ledger) {
            return research::复跑一格(id, name, c, score, ledger, loader);
        };
    }
    auto* dialog = new DetailDialog(std::move(request), this);
    QPointer<DetailDialog> guard(dialog);
    // The verdict goes onto the dialog's own cell, in the book it was opened on.
    connect(dialog, &DetailDialog::verdict_ready, this, [this, guard](const research::验收单& sheet) {
        if (guard && guard->cell()) stamp_verdict(*guard->cell(), sheet);
    });
    detail_dialogs_.emplace_back(dialog);
    connect(dialog, &QDialog::finished, this, [this, guard] {
        std::erase_if(detail_dialogs_, [&](const QPointer<DetailDialog>& d) { return !d || d == guard; });
    });
    dialog->show();
    highlight(strategy_id, symbol);
    emit detail_requested(q(strategy_id), q(symbol));
    return dialog;
}

void ResearchCenter::stamp_verdict(const research::格子& cell, const research::验收单& sheet) {
    try {
        const auto stamped =
            ledger_->记验收(cell.策略id, cell.品种, cell.周期, sheet, cell.版本, cell.滑点, cell.段, cell.年限);
        if (!stamped) return;
        const bool on_show = cell.周期 == period_ && cell.滑点 == slippage_ && cell.段 == segment_ &&
                             research::归一年限(cell.年限) == research::归一年限(years_);
        if (on_show) repaint_cell(cell.策略id, cell.品种);
    } catch (const std::exception& e) {
        status_label_->setText(QStringLiteral("验收没记上：") + QString::fromUtf8(e.what()));
    }
}

}  // namespace orrery::ui::research_center
