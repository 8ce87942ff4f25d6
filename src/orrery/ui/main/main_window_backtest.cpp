// The main window's backtest requests, bar loading, result display, caches and saving.
#include <chrono>
#include <cmath>
#include <map>

#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QLabel>

#include <fmt/format.h>

#include "orrery/backtest/database.h"
#include "orrery/backtest/slippage.h"
#include "orrery/backtest/strategy_tables.h"
#include "orrery/chart/kline_widget.h"
#include "orrery/frame/resample.h"
#include "orrery/market/products.h"
#include "orrery/support/clock.h"
#include "orrery/support/log.h"
#include "orrery/support/utf8.h"
#include "orrery/entry_style.h"
#include "orrery/ui/main/main_window.h"
#include "orrery/ui/tree/tree_services.h"
#include "orrery/ui/workshop/workshop_panel.h"
#include "orrery/ui/profile/profile_panel.h"
#include "orrery/ui/report/report_panel.h"

namespace orrery::ui::main {
namespace {

using support::from_qstring;
using support::to_qstring;

const QString STATION_MAIN = QStringLiteral("载入主图与策略");

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString selection_text(const std::string& symbol, const std::string& period, int years) {
    return to_qstring(fmt::format("{} {} {}年", market::symbol_display_name(symbol), period, years));
}

std::optional<int> period_minutes(const std::string& period) {
    for (const auto& [name, minutes] : market::PERIOD_TO_MINUTES)
        if (name == period) return minutes;
    return std::nullopt;
}

}  // namespace

// ---- busy state ---------------------------------------------------------------------------------

bool MainWindow::is_backtesting() const { return backtest_thread_ != nullptr; }
bool MainWindow::is_loading() const { return load_thread_ != nullptr; }
bool MainWindow::is_busy() const { return is_backtesting() || is_loading(); }
bool MainWindow::prewarm_running() const { return prewarm_thread_ != nullptr; }

void MainWindow::cancel_backtest() {
    if (backtest_worker_) {
        backtest_worker_->cancel();
        set_status(QStringLiteral("正在取消回测..."));
    }
}

void MainWindow::request_after_backtest_cancel(std::function<void()> action) {
    pending_after_backtest_cancel_ = std::move(action);
    cancel_backtest();
}

// ---- caches -------------------------------------------------------------------------------------

Json MainWindow::current_runtime_parameters() const {
    const std::string id = from_qstring(current_strategy_id_);
    if (const auto it = strategy_runtime_parameters_.find(id); it != strategy_runtime_parameters_.end() && it->is_object())
        return *it;
    return Json::object();
}

void MainWindow::remember_data(const std::string& symbol, const std::string& period, int years, const FramePtr& df) {
    if (!df) return;
    data_cache_.put(DataKey{symbol, period, years}, filter_df_by_years(df, years));
}

FramePtr MainWindow::cached_or_derived_data(const std::string& symbol, const std::string& period) {
    const int years = current_data_window_years();
    if (auto hit = data_cache_.get(DataKey{symbol, period, years})) return *hit;
    const auto minutes = period_minutes(period);
    if (period == "1" || !minutes) return nullptr;
    auto minute_frame = data_cache_.get(DataKey{symbol, "1", years});
    if (!minute_frame) return nullptr;
    try {
        auto fresh = std::make_shared<const frame::BarFrame>(services_.merge_live_bars(**minute_frame, symbol, "1"));
        remember_data(symbol, "1", years, fresh);
        auto derived = filter_df_by_years(
            std::make_shared<const frame::BarFrame>(frame::resample_minutes(*fresh, *minutes)), years);
        remember_data(symbol, period, years, derived);
        return derived;
    } catch (const std::exception& e) {
        qCWarning(support::lcUi, "no %s frame derived from the cached minutes: %s", period.c_str(), e.what());
        return nullptr;
    }
}

BacktestJob MainWindow::make_job(FramePtr df) const {
    BacktestJob job;
    job.strategy_id = from_qstring(current_strategy_id_);
    job.strategy_name = from_qstring(current_strategy_name_);
    job.symbol = from_qstring(current_symbol());
    job.period = from_qstring(current_period());
    job.df = std::move(df);
    job.years = current_data_window_years();
    job.runtime_parameters = current_runtime_parameters();
    job.slippage_ticks = backtest::读全局滑点();
    return job;
}

// ---- requests -----------------------------------------------------------------------------------

int64_t MainWindow::begin_backtest_request() {
    active_backtest_request_id_ = ++backtest_request_id_;
    return active_backtest_request_id_;
}

bool MainWindow::is_active_backtest_request(int64_t request_id) const {
    return request_id == active_backtest_request_id_;
}

bool MainWindow::is_stale_selection(const std::string& symbol, const std::string& period,
                                    std::optional<int> years) const {
    if (symbol != from_qstring(current_symbol()) || period != from_qstring(current_period())) return true;
    return years && *years != current_data_window_years();
}

void MainWindow::run_current_strategy() {
    if (is_busy() || closing_) return;
    const std::string symbol = from_qstring(current_symbol());
    const std::string period = from_qstring(current_period());
    if (!current_df_ || loaded_symbol_ != symbol || loaded_period_ != period) {
        load_and_run_current_strategy();
        return;
    }
    BacktestJob job = make_job(current_df_);
    if (const auto key = backtest_cache_key(job.strategy_id, symbol, period, job.years, current_df_,
                                            job.runtime_parameters, job.slippage_ticks)) {
        if (auto cached = backtest_cache_.get(*key)) {
            job.request_id = begin_backtest_request();
            current_result_.reset();
            save_button_->setEnabled(false);
            backtest_started_at_.reset();
            set_controls_enabled(false);
            chart_->start_progress(QStringLiteral("刷新缓存回测"));
            set_status(current_strategy_name_ + QStringLiteral(" 使用缓存回测结果..."));
            auto payload = std::make_shared<BacktestFinishPayload>(BacktestFinishPayload{
                symbol, period, current_df_, *cached, job.strategy_name, job.strategy_id, job.years, job.request_id,
                job.runtime_parameters, job.slippage_ticks});
            QTimer::singleShot(0, this, [this, payload] { on_backtest_finished(payload); });
            return;
        }
    }
    current_result_.reset();
    set_backtest_controls_enabled();
    chart_->start_progress(QStringLiteral("回测计算"));
    set_status(current_strategy_name_ + QStringLiteral(" 回测计算中..."));
    job.request_id = begin_backtest_request();
    start_backtest_worker(new BacktestWorker(std::move(job), services_.workers));
}

void MainWindow::load_and_run_current_strategy() {
    if (is_busy() || closing_) return;
    const std::string symbol = from_qstring(current_symbol());
    const std::string period = from_qstring(current_period());
    if (symbol.empty()) return;
    cancel_background_prewarm();
    const FramePtr cached = cached_or_derived_data(symbol, period);
    BacktestJob job = make_job(cached);
    const QString header = to_qstring(market::symbol_main_name(symbol) + "  " + market::period_display_name(period));
    if (cached) {
        if (const auto key = backtest_cache_key(job.strategy_id, symbol, period, job.years, cached,
                                                job.runtime_parameters, job.slippage_ticks)) {
            if (auto result = backtest_cache_.get(*key)) {
                job.request_id = begin_backtest_request();
                current_result_.reset();
                save_button_->setEnabled(false);
                backtest_started_at_.reset();
                set_backtest_controls_enabled();
                chart_->start_progress(QStringLiteral("刷新缓存回测"));
                chart_->set_instrument_header(header);
                chart_->set_model_header(QStringLiteral("模型: %1 使用缓存回测...").arg(current_strategy_name_));
                set_status(selection_text(symbol, period, job.years) + QStringLiteral(" 使用缓存回测结果..."));
                auto payload = std::make_shared<BacktestFinishPayload>(BacktestFinishPayload{
                    symbol, period, cached, *result, job.strategy_name, job.strategy_id, job.years, job.request_id,
                    job.runtime_parameters, job.slippage_ticks});
                QTimer::singleShot(0, this, [this, payload] { on_load_and_backtest_finished(payload); });
                return;
            }
        }
    }
    current_result_.reset();
    save_button_->setEnabled(false);
    set_backtest_controls_enabled();
    chart_->start_progress(QStringLiteral("切换并回测"));
    chart_->set_progress(3);
    chart_->set_instrument_header(header);
    chart_->set_model_header(QStringLiteral("模型: %1 加载/回测中...").arg(current_strategy_name_));
    set_status(selection_text(symbol, period, job.years) +
               (cached ? QStringLiteral(" 使用缓存回测...") : QStringLiteral(" 加载并回测...")));
    job.request_id = begin_backtest_request();
    start_backtest_worker(new LoadAndBacktestWorker(std::move(job), services_.workers));
}

void MainWindow::start_backtest_worker(BacktestWorker* worker) {
    auto* thread = new QThread(this);
    backtest_thread_ = thread;
    backtest_worker_ = worker;
    worker->moveToThread(thread);
    const bool loads = qobject_cast<LoadAndBacktestWorker*>(worker) != nullptr;
    connect(thread, &QThread::started, worker, &BacktestWorker::run);
    connect(worker, &BacktestWorker::progress, this,
            [this](qint64 id, int value) { on_backtest_progress(id, value); });
    connect(worker, &BacktestWorker::finished, this, [this, loads](const PayloadPtr& payload) {
        if (loads) on_load_and_backtest_finished(payload);
        else on_backtest_finished(payload);
    });
    connect(worker, &BacktestWorker::failed, this,
            [this](const QString& message, qint64 id) { on_backtest_failed(message, id); });
    connect(worker, &BacktestWorker::canceled, this, [this](qint64 id) { on_backtest_canceled(id); });
    for (auto signal_end : {&BacktestWorker::finished}) connect(worker, signal_end, thread, &QThread::quit);
    connect(worker, &BacktestWorker::failed, thread, &QThread::quit);
    connect(worker, &BacktestWorker::canceled, thread, &QThread::quit);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, &MainWindow::clear_backtest_worker);
    backtest_started_at_ = monotonic_seconds();
    thread->start();
}

void MainWindow::on_backtest_progress(int64_t request_id, int value) {
    if (!is_active_backtest_request(request_id)) return;
    chart_->set_progress(value);
}

void MainWindow::clear_backtest_worker() {
    if (QThread* thread = backtest_thread_.data()) thread->deleteLater();
    backtest_thread_ = nullptr;
    backtest_worker_ = nullptr;
    if (closing_) return;
    if (pending_data_window_change_) {
        pending_data_window_change_ = false;
        apply_data_window_change();
        return;
    }
    if (auto action = std::exchange(pending_after_backtest_cancel_, nullptr)) {
        action();
        return;
    }
    schedule_background_prewarm();
}

void MainWindow::on_load_and_backtest_finished(const PayloadPtr& payload) {
    if (!is_active_backtest_request(payload->request_id)) return;
    if (is_stale_selection(payload->symbol, payload->period, payload->years)) {
        on_backtest_finished(payload);  // reports the stale result and closes the progress
        return;
    }
    remember_data(payload->symbol, payload->period, payload->years, payload->df);
    current_df_ = payload->df;
    loaded_symbol_ = payload->symbol;
    loaded_period_ = payload->period;
    loaded_years_ = payload->years;
    ++live_generation_;
    live_failed_key_.reset();
    on_backtest_finished(payload);
}

void MainWindow::on_backtest_finished(const PayloadPtr& payload) {
    if (!is_active_backtest_request(payload->request_id)) return;
    if (is_stale_selection(payload->symbol, payload->period, payload->years)) {
        set_status(QStringLiteral("已忽略旧回测结果：%1 %2 %3年")
                       .arg(to_qstring(market::symbol_display_name(payload->symbol)),
                            to_qstring(market::period_display_name(payload->period)))
                       .arg(payload->years));
        chart_->finish_progress();
        set_controls_enabled(true);
        emit backtest_ended_without_result(payload->request_id);
        return;
    }
    bool shown = false;
    try {
        chart_->set_progress_label(QStringLiteral("刷新回测报告"));
        chart_->set_progress(92);
        const auto display_start = std::chrono::steady_clock::now();
        current_result_ = CurrentResult{payload->symbol,          payload->period,         payload->strategy_id,
                                        payload->strategy_name,   payload->years,          payload->runtime_parameters,
                                        payload->slippage_ticks,  payload->df,             payload->result};
        // Cached under the parameters and slippage the run used, not those of this moment.
        if (const auto key = backtest_cache_key(payload->strategy_id, payload->symbol, payload->period, payload->years,
                                                payload->df, payload->runtime_parameters, payload->slippage_ticks))
            backtest_cache_.put(*key, payload->result);
        report_->show_result(payload->symbol, payload->period, payload->df, payload->result, payload->years);
        profile_->set_strategy_id(payload->strategy_id);
        profile_->show_result(payload->symbol, payload->period, payload->result, payload->years);
        const auto report_done = std::chrono::steady_clock::now();
        chart_->set_progress_label(QStringLiteral("绘制K线图"));
        chart_->set_progress(95);
        if (payload->df != current_df_) {
            current_df_ = payload->df;
            loaded_symbol_ = payload->symbol;
            loaded_period_ = payload->period;
            loaded_years_ = payload->years;
        }
        plot_frame(current_df_, /*allow_merge=*/false, std::nullopt, /*keep_view=*/pending_navigation_.has_value(),
                   default_chart_max_bars(current_df_.get()));
        const auto chart_done = std::chrono::steady_clock::now();
        chart_->set_progress_label(QStringLiteral("整理界面"));
        chart_->set_progress(98);
        chart_->set_instrument_header(to_qstring(market::symbol_main_name(payload->symbol) + "  " +
                                                 market::period_display_name(payload->period)));
        std::string indicators;
        try {
            indicators = backtest::strategy_indicator_text(payload->strategy_id, *payload->df);
        } catch (const std::exception& e) {
            qCWarning(support::lcUi, "indicator text unavailable: %s", e.what());
        }
        std::string parameter_text = backtest::strategy_parameter_text(payload->strategy_id);
        if (payload->strategy_id == "pullback_quality_score") {
            // The score lines the user tuned, shown after the built-in parameters.
            const auto runtime = strategy_runtime_parameters_.find(payload->strategy_id);
            if (runtime != strategy_runtime_parameters_.end() && runtime->is_object() && !runtime->empty()) {
                const auto value = [&](const char* key) {
                    const auto it = runtime->find(key);
                    return it != runtime->end() ? it->dump() : std::string("-");
                };
                parameter_text += "(最低入场评分" + value("min_score") + ",正常仓评分线" + value("normal_score") + ")";
            }
        }
        const auto settings = strategy_execution_settings_.find(payload->strategy_id);
        chart_->set_model_header(
            to_qstring("模型: " + payload->strategy_name + parameter_text + "  " + indicators),
            execution_price_abbrev(payload->strategy_id,
                                   settings != strategy_execution_settings_.end() ? *settings : Json::object()));
        const auto header_done = std::chrono::steady_clock::now();
        const auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
        qCInfo(support::lcUi, "%s",
               fmt::format("[switch-ui] {} {} {} report={:.3f}s chart={:.3f}s header={:.3f}s rows={} trades={}",
                           payload->symbol, payload->period, payload->strategy_id, secs(display_start, report_done),
                           secs(report_done, chart_done), secs(chart_done, header_done), payload->df->rows(),
                           payload->result->trades.size())
                   .c_str());
        set_status(QStringLiteral("%1 %2年 回测完成：%3 笔交易")
                       .arg(to_qstring(payload->strategy_name))
                       .arg(current_data_window_years())
                       .arg(payload->result->trades.size()));
        if (workshop_panel_ != nullptr)
            workshop_panel_->notify_backtest_finished(to_qstring(payload->strategy_id), to_qstring(payload->symbol),
                                                      to_qstring(payload->period), payload->result->return_rate());
        std::optional<double> elapsed;
        if (backtest_started_at_) elapsed = monotonic_seconds() - *backtest_started_at_;
        update_status_right(elapsed);
        save_button_->setEnabled(true);
        shown = true;
    } catch (const std::exception& e) {
        set_status(QStringLiteral("回测完成但界面刷新失败：%1").arg(QString::fromUtf8(e.what())));
        dialogs_->show_error(this, QStringLiteral("回测界面刷新失败"), QString::fromUtf8(e.what()));
    }
    chart_->finish_progress();
    set_controls_enabled(true);
    if (shown) save_button_->setEnabled(true);
    mark_startup_station(STATION_MAIN);
    emit backtest_shown(payload->request_id);
}

void MainWindow::update_status_right(std::optional<double> seconds) {
    if (!current_result_) return;
    const QString elapsed = seconds ? QStringLiteral(" · 耗时 %1s").arg(*seconds, 0, 'f', 1) : QString();
    status_right_->setText(QStringLiteral("%1 · %2 · %3 · %4年%5  ")
                               .arg(to_qstring(current_result_->strategy_name),
                                    to_qstring(market::symbol_display_name(current_result_->symbol)),
                                    to_qstring(market::period_display_name(current_result_->period)))
                               .arg(current_result_->years)
                               .arg(elapsed));
}

void MainWindow::on_backtest_failed(const QString& message, int64_t request_id) {
    if (!is_active_backtest_request(request_id)) return;
    chart_->finish_progress();
    set_controls_enabled(true);
    const QString text = message.isEmpty() ? QStringLiteral("未知错误") : message;
    set_status(QStringLiteral("回测失败：%1").arg(text.section(QLatin1Char('\n'), 0, 0)));
    chart_->set_model_header(QStringLiteral("模型: %1 回测失败").arg(current_strategy_name_));
    const bool during_startup = !startup_finished();
    mark_startup_station(STATION_MAIN);
    emit backtest_ended_without_result(request_id);
    // At start-up nobody asked for this run: the status line carries the failure, no dialog
    // blocks the opening window.
    if (!during_startup && !closing_) dialogs_->show_error(this, QStringLiteral("回测失败"), text);
}

void MainWindow::on_backtest_canceled(int64_t request_id) {
    if (!is_active_backtest_request(request_id)) return;
    chart_->finish_progress();
    set_controls_enabled(true);
    set_status(QStringLiteral("回测已取消"));
    mark_startup_station(STATION_MAIN);
    emit backtest_ended_without_result(request_id);
}

// ---- chart-only loading -------------------------------------------------------------------------

void MainWindow::load_chart_only() {
    if (is_busy() || closing_) return;
    const std::string symbol = from_qstring(current_symbol());
    const std::string period = from_qstring(current_period());
    if (symbol.empty()) return;
    cancel_background_prewarm();
    current_result_.reset();
    save_button_->setEnabled(false);
    const int years = current_data_window_years();
    if (FramePtr cached = cached_or_derived_data(symbol, period)) {
        auto loaded = std::make_shared<LoadedFrame>(LoadedFrame{symbol, period, years, cached});
        QTimer::singleShot(0, this, [this, loaded] { on_data_loaded(loaded); });
        return;
    }
    set_controls_enabled(false);
    chart_->start_progress(QStringLiteral("加载K线"));
    set_status(selection_text(symbol, period, years) + QStringLiteral(" 加载K线..."));
    auto* worker = new DataLoadWorker(symbol, period, years, services_.workers);
    auto* thread = new QThread(this);
    load_thread_ = thread;
    load_worker_ = worker;
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &DataLoadWorker::run);
    connect(worker, &DataLoadWorker::progress, this, [this](int value) { chart_->set_progress(value); });
    connect(worker, &DataLoadWorker::finished, this, &MainWindow::on_data_loaded);
    connect(worker, &DataLoadWorker::failed, this, &MainWindow::on_data_load_failed);
    connect(worker, &DataLoadWorker::finished, thread, &QThread::quit);
    connect(worker, &DataLoadWorker::failed, thread, &QThread::quit);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, &MainWindow::clear_load_worker);
    thread->start();
}

void MainWindow::on_data_loaded(const LoadedFramePtr& loaded) {
    chart_->finish_progress();
    set_controls_enabled(true);
    if (is_stale_selection(loaded->symbol, loaded->period, loaded->years)) return;
    remember_data(loaded->symbol, loaded->period, loaded->years, loaded->df);
    current_df_ = loaded->df;
    loaded_symbol_ = loaded->symbol;
    loaded_period_ = loaded->period;
    loaded_years_ = loaded->years;
    ++live_generation_;
    live_failed_key_.reset();
    current_result_.reset();
    plot_frame(current_df_, false, std::nullopt, pending_navigation_.has_value(),
               default_chart_max_bars(current_df_.get()));
    chart_->set_instrument_header(to_qstring(market::symbol_main_name(loaded->symbol) + "  " +
                                             market::period_display_name(loaded->period)));
    chart_->set_model_header(QStringLiteral("模型: 未回测（自动回测已关闭）"));
    set_status(selection_text(loaded->symbol, loaded->period, loaded->years) +
               QStringLiteral(" K线已加载：%1 根").arg(loaded->df ? loaded->df->rows() : 0));
}

void MainWindow::on_data_load_failed(const QString& message) {
    chart_->finish_progress();
    set_controls_enabled(true);
    set_status(QStringLiteral("K线加载失败：%1").arg(message.section(QLatin1Char('\n'), 0, 0)));
    mark_startup_station(STATION_MAIN);
    if (startup_finished() && !closing_) dialogs_->show_error(this, QStringLiteral("加载失败"), message);
}

void MainWindow::clear_load_worker() {
    if (QThread* thread = load_thread_.data()) thread->deleteLater();
    load_thread_ = nullptr;
    load_worker_ = nullptr;
    if (closing_) return;
    if (pending_data_window_change_) {
        pending_data_window_change_ = false;
        apply_data_window_change();
        return;
    }
    schedule_background_prewarm();
}

// ---- saving -------------------------------------------------------------------------------------

void MainWindow::save_current_backtest() {
    if (!current_result_) {
        dialogs_->inform(this, QStringLiteral("存储本次回测"), QStringLiteral("当前还没有可存储的回测结果。"));
        return;
    }
    const CurrentResult record = *current_result_;
    const QString preset =
        default_save_note(record.strategy_name, record.symbol, record.period, support::system_clock()->now());
    const auto typed = dialogs_->ask_text(this, QStringLiteral("存储本次回测"),
                                          QStringLiteral("备注（直接回车用默认命名）："), preset);
    if (!typed) return;
    const QString note = typed->trimmed().isEmpty() ? preset : typed->trimmed();
    try {
        Json parameters = Json::object();
        const Json descriptive = backtest::strategy_parameters(record.strategy_id);
        if (descriptive.is_object())
            for (const auto& [key, value] : descriptive.items()) parameters[key] = value;
        if (record.runtime_parameters.is_object())
            for (const auto& [key, value] : record.runtime_parameters.items()) parameters[key] = value;
        parameters["备注"] = from_qstring(note);
        const std::string run_id = backtest::save_backtest_result({.symbol = record.symbol,
                                                                   .symbol_name = market::symbol_display_name(record.symbol),
                                                                   .period = record.period,
                                                                   .strategy_id = record.strategy_id,
                                                                   .strategy_name = record.strategy_name,
                                                                   .parameters = parameters,
                                                                   .df = *record.df,
                                                                   .result = *record.result,
                                                                   .equity_points = std::nullopt});
        set_status(QStringLiteral("本次回测已存储：%1").arg(note));
        dialogs_->inform(this, QStringLiteral("存储成功"),
                         QStringLiteral("本次回测已写入数据库。\n备注：%1\nID: %2").arg(note, to_qstring(run_id)));
    } catch (const std::exception& e) {
        dialogs_->show_error(this, QStringLiteral("存储失败"), QString::fromUtf8(e.what()));
    }
}

// ---- execution tag ------------------------------------------------------------------------------

namespace {

// One character per price mode; any other mode (a fixed price included) reads as the counterparty.
std::string price_mode_mark(const Json& settings, const char* key) {
    static const std::map<std::string, std::string> marks = {{"信号价", "信"}, {"对手价", "对"}, {"超价", "超"},
                                                             {"市价", "市"},   {"排队价", "排"}, {"最新价", "新"}};
    std::string mode;
    if (const auto it = settings.find(key); it != settings.end() && it->is_string()) mode = it->get<std::string>();
    if (mode.empty()) mode = "对手价";
    const auto found = marks.find(mode);
    return found != marks.end() ? found->second : "对";
}

// Whole seconds of a setting given as a number or a numeric text (truncated toward zero); `fallback`
// when missing, null, empty or (with `zero_is_missing`) exactly zero. Throws when the value is not a
// number.
int64_t whole_seconds(const Json& settings, const char* key, int64_t fallback, bool zero_is_missing = false) {
    const auto it = settings.find(key);
    if (it == settings.end() || it->is_null()) return fallback;
    double value = 0.0;
    if (it->is_number()) {
        value = it->get<double>();
    } else if (it->is_string()) {
        const std::string text = it->get<std::string>();
        if (text.empty()) return fallback;
        std::size_t used = 0;
        value = std::stod(text, &used);
        if (used != text.size()) throw std::invalid_argument("not a number");
    } else {
        throw std::invalid_argument("not a number");
    }
    if (!std::isfinite(value)) throw std::invalid_argument("not a number");
    if (zero_is_missing && value == 0.0) return fallback;
    return static_cast<int64_t>(value);
}

}  // namespace

QString execution_price_abbrev(const std::string& strategy_id, const Json& record) {
    const Json settings = record.is_object() ? record : Json::object();
    std::string tag = price_mode_mark(settings, "open_price_mode") + "/" + price_mode_mark(settings, "close_price_mode");
    try {
        if (tree::open_unfilled_action_of(settings) == "撤单放弃") {
            const int64_t seconds = whole_seconds(settings, "unfilled_wait_seconds", 3, /*zero_is_missing=*/true);
            tag += fmt::format(" {}秒", std::max<int64_t>(1, seconds));
        } else if (const int64_t seconds = whole_seconds(settings, "open_wait_seconds", 0); seconds > 0) {
            tag += fmt::format(" {}秒", seconds);
        }
    } catch (const std::exception&) {
        // A wait that is not a number leaves the tag without seconds.
    }
    try {
        if (const auto style = entry_style::get_style(strategy_id)) {
            if (const std::string_view label = entry_style::label_of(*style); !label.empty())
                tag = std::string(label) + "/" + tag;
        }
        if (const auto hold = entry_style::get_hold_period(strategy_id)) {
            if (const std::string_view label = entry_style::hold_label_of(*hold); !label.empty())
                tag = std::string(label) + "/" + tag;
        }
        const std::string_view direction = entry_style::direction_label_of(entry_style::get_strategy_direction(strategy_id));
        if (!direction.empty()) tag = "<span style=\"color:#d4af37\">" + std::string(direction) + "</span> " + tag;
    } catch (const std::exception& e) {
        qCWarning(support::lcUi, "execution tag labels unavailable: %s", e.what());
    }
    return to_qstring(tag);
}

}  // namespace orrery::ui::main
