// The result viewer's right-hand panels: the runs table's frame, the single-curve plot of the
// selected run and the compare plot of the checked runs (common window, cost basis, pad scaling,
// aggregate, cost overlay), with the range rules both plots share.
#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "orrery/market/products.h"
#include "orrery/support/pytext.h"
#include "orrery/ui/result_viewer/cost_info_overlay.h"
#include "orrery/ui/result_viewer/curve_plot.h"
#include "orrery/ui/result_viewer/result_viewer.h"

namespace orrery::ui::result_viewer {

namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string cell(const backtest::RunRow& run, const char* key) {
    const auto found = run.find(key);
    if (found == run.end() || found->is_null()) return {};
    if (found->is_string()) return found->get<std::string>();
    return support::py_str_json(*found);
}

constexpr int kMostCompared = 80;

struct ColumnSpec {
    const char* header;
    int width;
};
constexpr ColumnSpec kColumns[14] = {{"曲线", 40},  {"序号", 48},   {"策略", 100}, {"品种", 98},    {"周期", 46},
                                     {"评分", 66},  {"交易", 56},   {"收益", 88},  {"5倍垫%", 68},  {"10倍垫%", 68},
                                     {"最大回撤", 92}, {"胜率", 72}, {"盈亏比", 68}, {"保存时间", 132}};

const char* const kChoiceQss =
    "QPushButton{background:#2a2d33;color:#c8ccd2;border:1px solid #3a3f47;border-radius:3px;padding:2px 0;}"
    "QPushButton:hover{background:#333842;}"
    "QPushButton:checked{background:#2d6cdf;color:#ffffff;border-color:#2d6cdf;font-weight:bold;}";

std::string bound_text(const std::optional<std::pair<support::NaiveTime, support::NaiveTime>>& window, bool start) {
    if (!window) return {};
    return (start ? window->first : window->second).to_string();
}

}  // namespace

QWidget* BacktestResultViewer::build_runs_table() {
    auto* frame = new QFrame(this);
    frame->setObjectName("runsPanel");
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    runs_header_ = new QLabel(QStringLiteral("已保存回测结果 - 0/0"), frame);
    runs_header_->setObjectName("sectionHeader");
    layout->addWidget(runs_header_);
    table_ = new QTableWidget(0, 14, frame);
    QStringList headers;
    for (const ColumnSpec& column : kColumns) headers << QString::fromUtf8(column.header);
    table_->setHorizontalHeaderLabels(headers);
    table_->verticalHeader()->hide();
    // Every row is 24 pixels high.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(24);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QTableWidget::customContextMenuRequested, this, &BacktestResultViewer::show_table_context_menu);
    connect(table_, &QTableWidget::itemChanged, this, &BacktestResultViewer::on_table_item_changed);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &BacktestResultViewer::on_table_selection_changed);
    QHeaderView* header = table_->horizontalHeader();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(24);
    for (int column = 0; column < 14; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, kColumns[column].width);
    }
    layout->addWidget(table_);
    return frame;
}

QWidget* BacktestResultViewer::build_single_equity_panel() {
    auto* frame = new QFrame(this);
    frame->setObjectName("singleCurvePanel");
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    single_curve_header_ = new QLabel(QStringLiteral("单条收益曲线"), frame);
    single_curve_header_->setObjectName("sectionHeader");
    layout->addWidget(single_curve_header_);
    single_equity_plot_ = new CurvePlot(frame);
    connect(single_equity_plot_, &CurvePlot::range_changed, this, [this] {
        if (updating_single_curve_range_ || single_curve_datetimes_.empty()) return;
        clamp_plot(single_equity_plot_, single_curve_datetimes_.size(), updating_single_curve_range_);
    });
    layout->addWidget(single_equity_plot_, 1);
    return frame;
}

QWidget* BacktestResultViewer::build_equity_compare_panel() {
    auto* frame = new QFrame(this);
    frame->setObjectName("comparePanel");
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 6, 0);
    row->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("多结果收益曲线对比"), frame);
    title->setObjectName("sectionHeader");
    row->addWidget(title);
    row->addStretch(1);
    const auto make_group = [&](QButtonGroup*& group, const QString& label, const std::vector<std::pair<QString, QVariant>>& choices,
                                const char* property, int fixed_width, const QString& extra_qss) {
        if (!label.isEmpty()) row->addWidget(new QLabel(label, frame));
        group = new QButtonGroup(this);
        group->setExclusive(true);
        for (std::size_t i = 0; i < choices.size(); ++i) {
            auto* button = new QPushButton(choices[i].first, frame);
            button->setCheckable(true);
            button->setChecked(i == 0);
            if (fixed_width > 0) button->setFixedWidth(fixed_width);
            button->setStyleSheet(QString::fromUtf8(kChoiceQss) + extra_qss);
            button->setProperty(property, choices[i].second);
            group->addButton(button, static_cast<int>(i));
            row->addWidget(button);
        }
    };
    make_group(compare_slip_group_, QStringLiteral("滑点"), {{"0", 0}, {"1", 1}, {"2", 2}}, "cost_value", 28, {});
    row->addSpacing(8);
    make_group(compare_fee_group_, QStringLiteral("手续费"),
               {{QStringLiteral("1倍"), 1.0}, {QStringLiteral("1.5倍"), 1.5}, {QStringLiteral("2倍"), 2.0}}, "cost_value", 40, {});
    row->addSpacing(8);
    make_group(compare_pad_group_, {}, {{QStringLiteral("金额"), 0}, {QStringLiteral("5倍%"), 5}, {QStringLiteral("10倍%"), 10}},
               "pad_value", 0, QStringLiteral("QPushButton{min-width:44px;max-width:52px;}"));
    for (QButtonGroup* group : {compare_pad_group_, compare_slip_group_, compare_fee_group_}) {
        connect(group, &QButtonGroup::buttonClicked, this, [this] { refresh_equity_plot(); });
    }
    layout->addLayout(row);
    equity_plot_ = new CurvePlot(frame);
    connect(equity_plot_, &CurvePlot::range_changed, this, [this] {
        if (updating_curve_range_ || curve_datetimes_.empty()) return;
        clamp_plot(equity_plot_, curve_datetimes_.size(), updating_curve_range_);
    });
    layout->addWidget(equity_plot_, 1);
    compare_cost_label_ = new CostInfoOverlay(equity_plot_);
    compare_cost_label_->move(72, 10);
    compare_cost_label_->hide();
    return frame;
}

// ---- windows and curves ----------------------------------------------------------------------------

std::optional<std::pair<support::NaiveTime, support::NaiveTime>> BacktestResultViewer::time_window_for_run_ids(
    const std::vector<std::string>& run_ids) {
    std::optional<support::NaiveTime> latest;
    for (const std::string& id : run_ids) {
        try {
            std::optional<support::NaiveTime> end;
            const auto found = run_index_.find(id);
            const std::string data_end = found == run_index_.end() ? std::string() : cell(runs_[found->second], "data_end");
            if (!data_end.empty()) {
                const support::NaiveTime t = support::NaiveTime::parse(data_end);
                if (t.is_nat()) continue;
                end = t;
            } else {
                auto cached = equity_cache_.find(id);
                if (cached == equity_cache_.end()) cached = equity_cache_.emplace(id, backtest::load_backtest_equity(id)).first;
                const auto& index = cached->second.equity.index;
                if (index.empty()) continue;
                end = *std::max_element(index.begin(), index.end());
            }
            if (!latest || *end > *latest) latest = end;
        } catch (const std::exception&) {
            continue;
        }
    }
    if (!latest) return std::nullopt;
    return research::window_bounds_from_end(*latest, range_value());
}

const backtest::RunPnlCurve& BacktestResultViewer::load_window_curve(
    const std::string& run_id, const std::optional<std::pair<support::NaiveTime, support::NaiveTime>>& window) {
    const auto key = std::make_tuple(run_id, bound_text(window, true), bound_text(window, false));
    auto found = pnl_curve_cache_.find(key);
    if (found == pnl_curve_cache_.end()) {
        std::optional<backtest::TimeBound> start, end;
        if (window) {
            start = window->first;
            end = window->second;
        }
        found = pnl_curve_cache_.emplace(key, backtest::load_backtest_pnl_curve(run_id, start, end)).first;
    }
    return found->second;
}

void BacktestResultViewer::load_window_curves(const std::vector<std::string>& run_ids,
                                              const std::optional<std::pair<support::NaiveTime, support::NaiveTime>>& window,
                                              int progress_base) {
    const std::string start_text = bound_text(window, true), end_text = bound_text(window, false);
    std::vector<std::string> missing;
    for (const std::string& id : run_ids) {
        if (!pnl_curve_cache_.contains(std::make_tuple(id, start_text, end_text))) missing.push_back(id);
    }
    if (missing.empty()) return;
    const int total = static_cast<int>(missing.size());
    set_progress(progress_base, QStringLiteral("读取收益曲线 0/%1").arg(total));
    std::optional<backtest::TimeBound> start, end;
    if (window) {
        start = window->first;
        end = window->second;
    }
    int loaded = 0;
    for (std::size_t begin = 0; begin < missing.size(); begin += 10) {
        const std::vector<std::string> chunk(missing.begin() + static_cast<std::ptrdiff_t>(begin),
                                             missing.begin() + static_cast<std::ptrdiff_t>(std::min(missing.size(), begin + 10)));
        const auto curves = backtest::load_backtest_pnl_curves(chunk, start, end);
        std::map<std::string, const backtest::RunPnlCurve*> by_id;
        for (const auto& [id, curve] : curves) by_id[id] = &curve;
        for (const std::string& id : chunk) {
            const auto found = by_id.find(id);
            pnl_curve_cache_[std::make_tuple(id, start_text, end_text)] =
                found == by_id.end() ? backtest::RunPnlCurve{} : *found->second;
        }
        loaded += static_cast<int>(chunk.size());
        set_progress(progress_base + loaded, QStringLiteral("读取收益曲线 %1/%2").arg(loaded).arg(total));
    }
}

void BacktestResultViewer::load_run_detail(const std::string& run_id) {
    selected_run_id_ = run_id;
    try {
        const auto window = time_window_for_run_ids({run_id});
        const backtest::RunPnlCurve& pair = load_window_curve(run_id, window);
        plot_single_equity(pair.run, pair.curve);
    } catch (const std::exception& error) {
        ask_or_tell(true, QStringLiteral("读取回测结果失败"), q(error.what()));
    }
}

void BacktestResultViewer::plot_single_equity(const backtest::RunRow& run, const backtest::PnlCurve& curve) {
    single_equity_plot_->clear_lines();
    if (curve.empty()) {
        single_equity_plot_->set_axis_times(nullptr);
        single_curve_datetimes_.clear();
        single_curve_header_->setText(QStringLiteral("单条收益曲线"));
        return;
    }
    std::vector<std::size_t> order(curve.times.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return curve.times[a] < curve.times[b]; });
    auto values = std::make_shared<std::vector<double>>();
    auto times = std::make_shared<std::vector<support::NaiveTime>>();
    for (const std::size_t i : order) {
        values->push_back(curve.values[i]);
        times->push_back(curve.times[i]);
    }
    const std::size_t n = values->size();
    single_equity_plot_->add_line(values, QColor("#ffff00"), 2.2);
    single_equity_plot_->set_axis_times(times);
    single_curve_datetimes_ = *times;
    single_curve_header_->setText(q(market::symbol_display_name(cell(run, "symbol")) + " " +
                                    research::period_label(cell(run, "period")) + " " + cell(run, "strategy_name")));
    updating_single_curve_range_ = true;
    single_equity_plot_->set_x_range(0, std::max<double>(1.0, double(n) - 1.0));
    fit_plot_y(single_equity_plot_);
    updating_single_curve_range_ = false;
}

void BacktestResultViewer::clear_detail_view() {
    single_equity_plot_->clear_lines();
    single_equity_plot_->set_axis_times(nullptr);
    single_curve_datetimes_.clear();
    single_curve_header_->setText(QStringLiteral("单条收益曲线"));
}

void BacktestResultViewer::clamp_plot(CurvePlot* plot, std::size_t point_count, bool& guard) {
    const auto x = plot->x_range();
    const auto clamped = research::clamp_plot_x_range(x.x0, x.x1, point_count);
    if (!clamped) return;
    guard = true;
    plot->set_x_range(clamped->first, clamped->second);
    fit_plot_y(plot);
    guard = false;
}

void BacktestResultViewer::fit_plot_y(CurvePlot* plot) {
    std::vector<const std::vector<double>*> curves;
    for (const CurvePlot::Line& line : plot->lines()) curves.push_back(line.values.get());
    if (curves.empty()) return;
    const auto x = plot->x_range();
    if (const auto y = research::fit_plot_y(curves, x.x0, x.x1)) plot->set_y_range(y->first, y->second);
}

// ---- compare plot ----------------------------------------------------------------------------------

std::pair<int64_t, double> BacktestResultViewer::selected_compare_cost() const {
    int64_t ticks = 0;
    double multiple = 1.0;
    if (compare_slip_group_ != nullptr && compare_slip_group_->checkedButton() != nullptr) {
        bool ok = false;
        const int v = compare_slip_group_->checkedButton()->property("cost_value").toInt(&ok);
        if (ok) ticks = v;
    }
    if (compare_fee_group_ != nullptr && compare_fee_group_->checkedButton() != nullptr) {
        bool ok = false;
        const double v = compare_fee_group_->checkedButton()->property("cost_value").toDouble(&ok);
        if (ok) multiple = v;
    }
    return {ticks, multiple};
}

int BacktestResultViewer::selected_compare_pad() const {
    if (compare_pad_group_ == nullptr || compare_pad_group_->checkedButton() == nullptr) return 0;
    bool ok = false;
    const int v = compare_pad_group_->checkedButton()->property("pad_value").toInt(&ok);
    return ok ? v : 0;
}

void BacktestResultViewer::refresh_equity_plot() {
    if (in_plot_redraw_) {
        plot_rerun_ = true;
        return;
    }
    in_plot_redraw_ = true;
    equity_plot_->setUpdatesEnabled(false);
    try {
        refresh_equity_plot_impl();
    } catch (...) {
        equity_plot_->setUpdatesEnabled(true);
        in_plot_redraw_ = false;
        throw;
    }
    equity_plot_->setUpdatesEnabled(true);
    in_plot_redraw_ = false;
    if (plot_rerun_) {
        plot_rerun_ = false;
        refresh_equity_plot();
    }
}

void BacktestResultViewer::place_cost_overlay() {
    compare_cost_label_->move(std::max(equity_plot_->left_axis_width() + 14, 60), 10);
    compare_cost_label_->raise();
    compare_cost_label_->show();
}

bool BacktestResultViewer::compare_needs_work(const std::vector<std::string>& plot_ids,
                                              const std::optional<std::pair<support::NaiveTime, support::NaiveTime>>& window) const {
    const std::string start_text = bound_text(window, true), end_text = bound_text(window, false);
    const auto [ticks, multiple] = selected_compare_cost();
    const int pad = selected_compare_pad();
    for (const std::string& id : plot_ids) {
        const auto curve = pnl_curve_cache_.find(std::make_tuple(id, start_text, end_text));
        if (curve == pnl_curve_cache_.end()) return true;
        if (curve->second.curve.empty()) continue;  // drawn as nothing, asks for nothing more
        if (!cost_basis_cache_.contains(id)) return true;
        if (!rebased_cache_.contains(std::make_tuple(id, start_text, end_text, ticks, multiple))) return true;
        if (pad != 0 && !pad_denom_cache_.contains(id)) return true;
    }
    return false;
}

void BacktestResultViewer::refresh_equity_plot_impl() {
    equity_plot_->clear_lines();
    // Checked runs in table order: each curve wears the colour of its row, and beyond 80 checked
    // runs the first 80 rows are drawn.
    const std::vector<std::string> checked = checked_run_ids_in_table_order();
    if (checked.empty()) {
        curve_datetimes_.clear();
        equity_plot_->set_axis_times(nullptr);
        compare_cost_label_->hide();
        return;
    }
    const int shown = std::min<int>(static_cast<int>(checked.size()), kMostCompared);
    const std::vector<std::string> plot_ids(checked.begin(), checked.begin() + shown);
    const auto window = time_window_for_run_ids(plot_ids);
    // The progress dialog only when curves, cost bases or margins are read or curves re-costed; a
    // redraw from the caches (a cost basis or pad choice seen before) is quicker than the dialog.
    const bool local = !progress_dialog_ && compare_needs_work(plot_ids, window);
    if (local) begin_progress(QStringLiteral("正在绘制收益曲线..."), shown + 5);
    struct CloseProgress {
        BacktestResultViewer* self;
        bool local;
        ~CloseProgress() {
            if (local) self->end_progress();
        }
    } close_progress{this, local};

    const auto raise_maximum = [&]() {
        if (!progress_dialog_) return 0;
        const int base = progress_dialog_->value();
        progress_dialog_->setMaximum(std::max(progress_dialog_->maximum(), base + shown + 5));
        return base;
    };
    int progress_base = raise_maximum();
    load_window_curves(plot_ids, window, progress_base);
    progress_base = raise_maximum();
    const auto [ticks, multiple] = selected_compare_cost();
    {
        std::vector<std::string> missing;
        for (const std::string& id : plot_ids) {
            if (!cost_basis_cache_.contains(id)) missing.push_back(id);
        }
        if (!missing.empty()) {
            try {
                for (const auto& [id, basis] : backtest::load_backtest_cost_basis(missing)) {
                    cost_basis_cache_[id] = research::prepare_cost_basis(basis);
                }
            } catch (const std::exception&) {
                // The runs concerned are drawn with their saved costs and asked for again next time.
            }
        }
    }
    research::CostStats stats;
    // A drawn run's re-costed curve: read in place from the cache (which stays put during the
    // redraw), or held here when it may not be cached.
    struct Entry {
        std::string id;
        std::string symbol;
        const research::TimeSeries* series = nullptr;
        std::shared_ptr<const research::TimeSeries> held;
        QColor colour;
        double denom = 0.0;
    };
    std::vector<Entry> entries;
    const std::optional<support::NaiveTime> start = window ? std::optional(window->first) : std::nullopt;
    const std::optional<support::NaiveTime> end = window ? std::optional(window->second) : std::nullopt;
    for (int i = 0; i < shown; ++i) {
        if (i == 0 || i + 1 == shown || (i + 1) % 10 == 0) {
            set_progress(progress_base + i + 1, QStringLiteral("整理收益曲线 %1/%2").arg(i + 1).arg(shown));
        }
        try {
            const std::string& id = plot_ids[static_cast<std::size_t>(i)];
            const backtest::RunPnlCurve& pair = load_window_curve(id, window);
            if (pair.curve.empty()) continue;
            const auto rebased_key = std::make_tuple(id, bound_text(window, true), bound_text(window, false), ticks, multiple);
            auto rebased = rebased_cache_.find(rebased_key);
            if (rebased == rebased_cache_.end()) {
                research::TimeSeries sorted{pair.curve.times, pair.curve.values};
                if (!std::is_sorted(sorted.times.begin(), sorted.times.end())) {
                    std::vector<std::size_t> order(pair.curve.times.size());
                    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
                    std::stable_sort(order.begin(), order.end(),
                                     [&](std::size_t a, std::size_t b) { return pair.curve.times[a] < pair.curve.times[b]; });
                    for (std::size_t k = 0; k < order.size(); ++k) {
                        sorted.times[k] = pair.curve.times[order[k]];
                        sorted.values[k] = pair.curve.values[order[k]];
                    }
                }
                const auto basis = cost_basis_cache_.find(id);
                if (basis == cost_basis_cache_.end()) {
                    // Without its saved basis the run is drawn with its saved costs and asked for
                    // again next time: nothing is kept.
                    research::CostStats none;
                    Rebased plain{research::apply_compare_cost(sorted, nullptr, start, end, ticks, multiple, none), none};
                    rebased = rebased_cache_.end();
                    auto held = std::make_shared<const research::TimeSeries>(std::move(plain.series));
                    entries.push_back({id, cell(pair.run, "symbol"), held.get(), held, QColor()});
                } else {
                    Rebased made;
                    made.series = research::apply_compare_cost(sorted, &basis->second, start, end, ticks, multiple, made.stats);
                    rebased = rebased_cache_.emplace(rebased_key, std::move(made)).first;
                }
            }
            if (rebased != rebased_cache_.end()) {
                research::merge_cost_stats(stats, rebased->second.stats);
                entries.push_back({id, cell(pair.run, "symbol"), &rebased->second.series, nullptr, QColor()});
            }
            const auto row = run_row_by_id_.find(id);
            const std::size_t colour_index = row == run_row_by_id_.end() ? static_cast<std::size_t>(i) : static_cast<std::size_t>(row->second);
            entries.back().colour = QColor(q(research::CURVE_COLORS[colour_index % research::CURVE_COLORS.size()]));
        } catch (const std::exception&) {
            continue;
        }
    }
    std::vector<const research::TimeSeries*> all;
    for (const Entry& e : entries) all.push_back(e.series);
    const std::vector<support::NaiveTime> times = research::time_union(all);
    if (entries.empty() || times.empty()) {
        compare_cost_label_->hide();
        return;
    }
    const int pad = selected_compare_pad();
    if (pad != 0) {
        std::vector<Entry> kept;
        for (Entry& e : entries) {
            const auto denom = pad_denom_for_run(e.id, e.symbol, pad);
            if (!denom || *denom == 0.0) continue;
            e.denom = *denom;
            kept.push_back(std::move(e));
        }
        entries = std::move(kept);
    }
    equity_plot_->set_left_caption(pad != 0 ? QStringLiteral("收益率 %（%1倍垫）").arg(pad) : QString());
    std::vector<double> aggregate(times.size(), 0.0);
    for (const Entry& e : entries) {
        std::vector<double> aligned = research::align_to_times(*e.series, times);
        for (std::size_t k = 0; k < aligned.size(); ++k) aggregate[k] += aligned[k];
        if (pad != 0) {
            for (double& v : aligned) v = v / e.denom * 100.0;
        }
        equity_plot_->add_line(std::make_shared<const std::vector<double>>(std::move(aligned)), e.colour, 1.25);
    }
    const double total_pnl = aggregate.back();
    std::optional<double> denom_total;
    if (pad != 0) {
        double total = 0.0;
        for (const Entry& e : entries) total += e.denom;
        if (total != 0.0) denom_total = total;
        for (double& v : aggregate) v = total != 0.0 ? v / total * 100.0 : 0.0;
    }
    equity_plot_->add_line(std::make_shared<const std::vector<double>>(std::move(aggregate)), QColor("#ffffff"), 3.0);
    const std::string text = research::compare_cost_text(stats, times, ticks, multiple, total_pnl, pad, denom_total);
    if (text.empty()) {
        compare_cost_label_->hide();
    } else {
        compare_cost_label_->set_content(q(text));
        place_cost_overlay();
    }
    equity_plot_->set_axis_times(std::make_shared<const std::vector<support::NaiveTime>>(times));
    curve_datetimes_ = times;
    updating_curve_range_ = true;
    equity_plot_->set_x_range(0, std::max<double>(1.0, double(times.size()) - 1.0));
    fit_plot_y(equity_plot_);
    updating_curve_range_ = false;
}

}  // namespace orrery::ui::result_viewer
