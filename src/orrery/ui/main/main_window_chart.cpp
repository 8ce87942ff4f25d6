// The main chart's slices and moves, the live bar refresh and the background cache prewarm.
#include <algorithm>

#include <QComboBox>
#include <QFutureWatcher>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "orrery/chart/kline_widget.h"
#include "orrery/marketdata/csv_loader.h"
#include "orrery/marketdata/main_chain.h"
#include "orrery/market/products.h"
#include "orrery/support/log.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/main/main_window.h"
#include "orrery/ui/main/strategy_overlay_columns.h"

namespace orrery::ui::main {
namespace {

using support::from_qstring;
using support::NaiveTime;
using support::to_qstring;

// A centring this close to either end of a partial slice loads a new slice around the time.
constexpr std::ptrdiff_t CENTRE_MARGIN_BARS = 300;

std::optional<int64_t> period_nanos(const std::string& period) {
    for (const auto& [name, minutes] : market::PERIOD_TO_MINUTES)
        if (name == period) return int64_t{minutes} * NaiveTime::kNanosPerMinute;
    return std::nullopt;
}

// Rows [begin, end) shown of a frame: all of it without a limit or when it is no longer than the
// limit; else the newest `max_bars` bars, or `max_bars` bars with `focus` at the middle (pushed
// against the first or last bar when it lies near an end).
std::pair<std::size_t, std::size_t> slice_bounds(const frame::BarFrame& df, std::optional<NaiveTime> focus,
                                                 std::optional<int64_t> max_bars) {
    const auto rows = df.rows();
    if (!max_bars || static_cast<int64_t>(rows) <= *max_bars) return {0, rows};
    const auto span = static_cast<std::size_t>(std::max<int64_t>(1, *max_bars));
    if (!focus) return {rows - span, rows};
    const auto& times = df.times();
    const auto index = std::min<std::size_t>(
        rows - 1, static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), *focus) - times.begin()));
    std::size_t left = index > span / 2 ? index - span / 2 : 0;
    const std::size_t right = std::min(rows, left + span);
    left = right > span ? right - span : 0;
    return {left, right};
}

}  // namespace

// The single plot path: the slice of `full` goes to the chart with the trades of the current
// result that fall into it (carrying their numbers in the whole result), the equity aligned to the
// displayed bars, and merged bars when the view is zoomed far out.
std::optional<int64_t> default_chart_max_bars(const frame::BarFrame* df) {
    if (df == nullptr) return MAIN_CHART_MAX_BARS;
    if (static_cast<int64_t>(df->rows()) <= MAIN_CHART_FULL_LOAD_MAX_ROWS) return std::nullopt;
    return MAIN_CHART_MAX_BARS;
}

void MainWindow::plot_frame(const FramePtr& loaded, bool allow_merge, std::optional<NaiveTime> focus, bool keep_view,
                            std::optional<int64_t> max_bars) {
    if (!loaded) return;
    const bool result_matches = current_result_ && current_result_->df && current_result_->result &&
                                current_result_->symbol == loaded_symbol_ && current_result_->period == loaded_period_;
    // The strategy's lines are computed on the whole frame and ride along as hidden columns.
    const auto [full, overlay_columns] =
        attach_strategy_overlays(loaded, result_matches ? current_result_->strategy_id : std::string());
    const auto navigation = keep_view ? (pending_navigation_ ? pending_navigation_ : chart_->capture_navigation_state())
                                      : std::nullopt;
    pending_navigation_.reset();
    const auto [begin, end] = slice_bounds(*full, focus, max_bars);
    FramePtr slice = begin == 0 && end == full->rows() ? full
                                                      : std::make_shared<const frame::BarFrame>(full->slice(begin, end));
    int64_t factor = 1;
    if (allow_merge) std::tie(slice, factor) = downsample_bars_for_chart(slice, MAIN_CHART_ZOOMOUT_MAX_BARS);
    display_begin_ = begin;
    display_end_ = end;
    display_merge_factor_ = factor;

    std::vector<backtest::Trade> trades;
    std::vector<int64_t> numbers;
    std::optional<std::vector<double>> equity;
    QString strategy_id;
    if (result_matches && !slice->empty()) {
        const NaiveTime first = slice->times().front();
        const NaiveTime last = full->times()[end - 1];
        const auto& all = current_result_->result->trades;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const auto& trade = all[i];
            const NaiveTime exit = trade.exit_time.valid() ? trade.exit_time : trade.entry_time;
            if (exit < first || trade.entry_time > last) continue;
            trades.push_back(trade);
            numbers.push_back(static_cast<int64_t>(i) + 1);
        }
        const auto& curve = current_result_->result->equity;
        equity = equity_slice_for_display(curve.index, curve.values, slice->times());
        strategy_id = to_qstring(current_result_->strategy_id);
    }
    std::optional<std::vector<marketdata::MainChainSegment>> segments;
    try {
        segments = marketdata::build_main_chain_segments(loaded_symbol_, slice.get());
    } catch (const std::exception& e) {
        qCWarning(support::lcUi, "no contract-switch lines: %s", e.what());
    }
    chart_->set_slice_context(begin > 0, end < full->rows());
    chart_->set_merged_bars_notice(QVariant::fromValue<qlonglong>(factor), to_qstring(loaded_period_));
    chart_->set_display_trade_numbers(std::move(numbers));
    chart_->set_equity_series(std::move(equity));
    // Always a list: the chart draws exactly these lines and computes none of its own on the slice.
    chart_->set_strategy_overlays(strategy_overlays_for_display(slice.get(), overlay_columns));
    chart_->set_drawing_context(to_qstring(loaded_symbol_), to_qstring(loaded_period_));
    chart_->plot(*slice, std::move(trades), strategy_id, std::move(segments));
    if (navigation) chart_->restore_navigation_state(navigation);
}

// A move of the chart past its slice: "full" shows every bar (merged when dense), "out" a slice of
// about three visible widths around the old slice's start (at least MAIN_CHART_FOCUS_BARS), "home"
// and "end" the first and last bars of all loaded data, "left" and "right" a fresh slice around the
// bar at the view's edge. Each plots first, then anchors so that the picture does not jump.
void MainWindow::shift_chart_window(NaiveTime edge_time, const QString& side, double width) {
    if (!current_df_ || current_df_->empty()) return;
    const FramePtr df = current_df_;
    const auto rows = static_cast<int64_t>(df->rows());
    if (side == QStringLiteral("full")) {
        plot_frame(df, /*allow_merge=*/true, std::nullopt, false, std::max<int64_t>(1, rows));
        chart_->view_all_bars();
        return;
    }
    if (side == QStringLiteral("out")) {
        const int64_t widened = 3 * static_cast<int64_t>(std::max(width, 100.0));
        plot_frame(df, /*allow_merge=*/true, edge_time, false, std::min(rows, std::max(widened, MAIN_CHART_FOCUS_BARS)));
        chart_->anchor_datetime(edge_time, QStringLiteral("left"), width);
        return;
    }
    if (side == QStringLiteral("home") || side == QStringLiteral("end")) {
        const bool home = side == QStringLiteral("home");
        const NaiveTime target = home ? df->times().front() : df->times().back();
        plot_frame(df, false, target, false, MAIN_CHART_FOCUS_BARS);
        chart_->anchor_datetime(target, home ? QStringLiteral("left") : QStringLiteral("right"), width);
        return;
    }
    plot_frame(df, false, edge_time, false, MAIN_CHART_FOCUS_BARS);
    chart_->anchor_datetime(edge_time, side, width);
}

void MainWindow::center_chart_on(NaiveTime value) {
    if (!value.valid() || !current_df_ || current_df_->empty()) return;
    bool reslice = !chart_->contains_datetime(value) || display_merge_factor_ > 1;
    if (!reslice && (display_begin_ > 0 || display_end_ < current_df_->rows()) && chart_->current_df.rows() > 0) {
        // Near an end of a partial slice there is too little room around the time: load around it.
        const auto& times = chart_->current_df.times();
        const auto position = std::lower_bound(times.begin(), times.end(), value) - times.begin();
        const auto n = static_cast<std::ptrdiff_t>(times.size());
        reslice = position < CENTRE_MARGIN_BARS || position > n - CENTRE_MARGIN_BARS;
    }
    if (reslice) {
        const auto around = static_cast<int64_t>(current_df_->rows()) <= MAIN_CHART_FULL_LOAD_MAX_ROWS
                                ? std::nullopt
                                : std::optional<int64_t>(MAIN_CHART_FOCUS_BARS);
        plot_frame(current_df_, false, value, false, around);
    }
    chart_->center_on_datetime(value, std::nullopt, true);
}

// ---- live refresh -------------------------------------------------------------------------------

void MainWindow::refresh_live_chart() {
    if (closing_ || is_busy() || live_job_running_ || !current_df_) return;
    const std::string symbol = from_qstring(current_symbol());
    const std::string period = from_qstring(current_period());
    if (period == "1交易日") return;
    if (symbol != loaded_symbol_ || period != loaded_period_) return;
    const std::string key = symbol + "|" + period;
    live_job_running_ = true;
    const int64_t generation = live_generation_;
    const FramePtr base = current_df_;
    auto merge = services_.merge_live_bars;
    // The merge reads the realtime store: it runs on the pool and hands back a frame or the
    // failure's words, never an exception across the thread.
    using Outcome = std::pair<FramePtr, QString>;
    auto* watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcher<Outcome>::finished, this, [this, watcher, generation, key] {
        watcher->deleteLater();
        live_job_running_ = false;
        const Outcome outcome = watcher->result();
        if (!outcome.first) {
            // Reported once per selection; a timer path never opens a dialog.
            if (live_failed_key_ != key) {
                live_failed_key_ = key;
                set_status(QStringLiteral("实时K线刷新失败：%1").arg(outcome.second));
            }
            return;
        }
        if (closing_ || generation != live_generation_ || is_busy()) return;
        live_failed_key_.reset();
        apply_live_frame(outcome.first);
    });
    watcher->setFuture(QtConcurrent::run([base, merge, symbol, period]() -> Outcome {
        try {
            frame::BarFrame merged = merge(*base, symbol, period);
            // A bar out of order or repeated is merged into place, never appended behind the last.
            if (!merged.is_sorted_by_time() || merged.has_duplicate_times())
                merged = std::move(merged).sorted_by_time().deduplicated_keep_last();
            return {std::make_shared<const frame::BarFrame>(std::move(merged)), QString()};
        } catch (const std::exception& e) {
            return {nullptr, QString::fromUtf8(e.what())};
        } catch (...) {
            return {nullptr, QStringLiteral("未知错误")};
        }
    }));
}

void MainWindow::apply_live_frame(const FramePtr& merged_in) {
    if (!merged_in || !current_df_) return;
    const FramePtr merged = filter_df_by_years(merged_in, loaded_years_ > 0 ? loaded_years_ : current_data_window_years());
    const frame::BarFrame& old = *current_df_;
    if (merged->rows() == old.rows() && *merged == old) return;
    const std::size_t old_rows = old.rows();
    const auto& old_times = old.times();
    const auto& new_times = merged->times();
    // Appending is right only for exactly one new bar one period after the last, with every earlier
    // bar where it was; anything else (a filled gap, a replaced bar) re-plots the merged frame.
    bool append_one = false;
    bool same_rows_last_changed = false;
    const auto step = period_nanos(loaded_period_);
    if (!old_times.empty() && new_times.size() == old_times.size() + 1 &&
        std::equal(old_times.begin(), old_times.end(), new_times.begin()) && step &&
        new_times.back().nanos() - old_times.back().nanos() == *step)
        append_one = true;
    if (new_times.size() == old_times.size() && new_times == old_times) same_rows_last_changed = true;

    current_df_ = merged;
    remember_data(loaded_symbol_, loaded_period_, loaded_years_, merged);
    const bool whole_on_chart = display_begin_ == 0 && display_end_ == old_rows && display_merge_factor_ == 1 &&
                                static_cast<int64_t>(merged->rows()) <= MAIN_CHART_FULL_LOAD_MAX_ROWS;
    if ((append_one || same_rows_last_changed) && whole_on_chart) {
        std::optional<std::vector<marketdata::MainChainSegment>> segments;
        try {
            segments = marketdata::build_main_chain_segments(loaded_symbol_, merged.get());
        } catch (const std::exception&) {
        }
        chart_->update_realtime(*merged, std::move(segments));
    } else {
        // Keep a zoomed-out view merged and keep what the user looks at.
        const bool merged_view = display_merge_factor_ > 1;
        pending_navigation_ = chart_->capture_navigation_state();
        plot_frame(merged, merged_view, std::nullopt, true, default_chart_max_bars(merged.get()));
    }
    emit live_refresh_applied();
}

// ---- background prewarm -------------------------------------------------------------------------

void MainWindow::schedule_background_prewarm() {
    if (closing_) return;
    prewarm_timer_->start();  // restarts: the prewarm follows the last foreground load by 5000 ms
}

void MainWindow::cancel_background_prewarm() {
    prewarm_timer_->stop();
    if (prewarm_worker_) prewarm_worker_->cancelled = true;
}

void MainWindow::start_background_prewarm() {
    if (closing_ || is_busy() || prewarm_running()) return;
    const std::string period = from_qstring(current_period());
    const int years = current_data_window_years();
    std::vector<std::string> symbols;
    std::set<DataKey> known;
    for (int i = 0; i < symbol_combo_->count(); ++i) {
        const std::string symbol = from_qstring(symbol_combo_->itemData(i).toString());
        const DataKey key{symbol, period, years};
        if (data_cache_.contains(key)) known.insert(key);
        else symbols.push_back(symbol);
    }
    if (symbols.empty()) return;
    const int64_t id = ++prewarm_request_id_;
    auto* worker = new PreloadMarketDataWorker(std::move(symbols), period, years, id, std::move(known), services_.workers);
    auto* thread = new QThread(this);
    prewarm_thread_ = thread;
    prewarm_worker_ = worker;
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &PreloadMarketDataWorker::run);
    connect(worker, &PreloadMarketDataWorker::ready, this,
            [this](const QString& symbol, const QString& period, int years, const FramePtr& df, qint64 request_id) {
                if (request_id != prewarm_request_id_ || closing_) return;
                remember_data(from_qstring(symbol), from_qstring(period), years, df);
            });
    connect(worker, &PreloadMarketDataWorker::finished, thread, &QThread::quit);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this] {
        if (QThread* done = prewarm_thread_.data()) done->deleteLater();
        prewarm_thread_ = nullptr;
        prewarm_worker_ = nullptr;
    });
    thread->start(QThread::LowPriority);
}

}  // namespace orrery::ui::main
