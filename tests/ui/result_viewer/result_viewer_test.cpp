// The result viewer window on a small results database (offscreen): view state and restore, the
// filter pass, focus, the window-figures worker and its generations, checks, deletion, the
// hand-off, the compare plot with its cost overlay, and the faults the window mends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include "fixtures/install_tree.h"
#include "fixtures/result_runs.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"
#include "orrery/ui/result_viewer/cost_info_overlay.h"
#include "orrery/ui/result_viewer/curve_plot.h"
#include "orrery/ui/result_viewer/result_viewer.h"
#include "fixtures/event_wait.h"

namespace orrery::ui::result_viewer {

// The tests' look inside the window.
class ResultViewerProbe {
public:
    explicit ResultViewerProbe(BacktestResultViewer& v) : v_(v) {}
    QTableWidget* table() { return v_.table_; }
    QTreeWidget* strategies() { return v_.strategy_tree_; }
    QTreeWidget* products() { return v_.product_tree_; }
    QLabel* summary() { return v_.summary_label_; }
    QLabel* header() { return v_.runs_header_; }
    QLineEdit* search() { return v_.search_edit_; }
    QComboBox* range() { return v_.range_combo_; }
    CurvePlot* single() { return v_.single_equity_plot_; }
    CurvePlot* compare() { return v_.equity_plot_; }
    CostInfoOverlay* overlay() { return v_.compare_cost_label_; }
    QButtonGroup* slip() { return v_.compare_slip_group_; }
    QButtonGroup* pad() { return v_.compare_pad_group_; }
    QCheckBox* period(const std::string& key) {
        for (auto& [k, box] : v_.period_checks_)
            if (k == key) return box;
        return nullptr;
    }
    const std::string& sort_key() { return v_.sort_key_; }
    int generation() { return v_.metric_generation_; }
    std::string selected() { return v_.selected_run_id_; }
    std::size_t cached_metrics() { return v_.window_metric_cache_.size(); }
    bool margin_cached(const std::string& id) { return v_.pad_denom_cache_.contains(id); }
    std::optional<double> pad_denom(const std::string& id, const std::string& symbol, int pad) {
        return v_.pad_denom_for_run(id, symbol, pad);
    }
    void metric_ready(int generation, const std::string& id, const research::WindowMetrics& m) {
        v_.on_window_metric_ready(generation, QString::fromStdString(id), QVariant::fromValue(m));
    }
    void set_row_metrics(int row, const std::string& id, const research::WindowMetrics* m) { v_.set_row_metric_values(row, id, m); }
    void check_rows(const std::vector<int>& rows) {
        for (int row : rows) v_.table_->item(row, 0)->setCheckState(Qt::Checked);
        v_.refresh_curves_after_check();
    }
    void delete_runs(const std::vector<std::string>& ids) { v_.delete_runs(ids); }
    void delete_all() { v_.delete_entire_database(); }
    void import_to_sim() { v_.import_checked_to_sim(); }
    std::string row_id(int row) { return v_.run_id_for_row(row); }
    void set_checked(QTreeWidget* tree, const std::set<std::string>& values) {
        v_.set_tree_checked(tree, [&](const std::string& v) { return values.contains(v); });
    }

private:
    BacktestResultViewer& v_;
};

namespace {

using testkit::wait_until;

class ResultViewerTest : public ::testing::Test {
protected:
    testkit::InstallTree tree_;
    std::map<std::string, std::string> ids_ = testkit::save_result_runs();
    std::vector<QString> told_;
    std::vector<QString> asked_;
    bool answer_ = true;

    std::filesystem::path state_path() const { return tree_.root() / "runtime" / research::VIEWER_STATE_FILE; }

    ResultViewerContext context(int start_delay_ms = 0) {
        ResultViewerContext ctx;
        ctx.state_path = state_path();
        ctx.ask = [this](QWidget*, const QString& title, const QString& text) {
            asked_.push_back(title + "|" + text);
            return answer_;
        };
        ctx.tell = [this](QWidget*, const QString& title, const QString& text) { told_.push_back(title + "|" + text); };
        ctx.warn = [this](QWidget*, const QString& title, const QString& text) { told_.push_back("!" + title + "|" + text); };
        ctx.metric_start_delay_ms = start_delay_ms;
        ctx.metric_pause_ms = 0;
        return ctx;
    }

    static std::vector<std::string> table_ids(ResultViewerProbe& p) {
        std::vector<std::string> out;
        for (int row = 0; row < p.table()->rowCount(); ++row) out.push_back(p.row_id(row));
        return out;
    }
    static bool metrics_done(ResultViewerProbe& p) { return p.summary()->text().contains(QStringLiteral("列表指标已完成")); }
};

TEST_F(ResultViewerTest, FirstOpeningShowsEveryRunAndWritesTheState) {
    BacktestResultViewer viewer(context());
    ResultViewerProbe p(viewer);
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("回测结果观看中心"));
    // No view-state file: every box starts checked, so every run is listed.
    EXPECT_EQ(p.table()->rowCount(), 8);
    EXPECT_EQ(p.sort_key(), "score");
    EXPECT_EQ(p.range()->currentData().toString(), "3y");
    EXPECT_EQ(p.summary()->text().left(16), QStringLiteral("数据库 8 条，当前显示 8 条"));
    ASSERT_TRUE(std::filesystem::exists(state_path()));
    const Json state = support::json_loads(support::read_file(state_path()));
    std::vector<std::string> keys;
    for (const auto& [key, value] : state.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"range_value", "search", "sort_key", "strategy_ids", "symbols", "periods",
                                              "checked_run_ids", "seen_leaves"}));
    EXPECT_EQ(state["periods"].size(), 6u);
    // Fixed columns and headers.
    EXPECT_EQ(p.table()->columnCount(), 14);
    EXPECT_EQ(p.table()->horizontalHeaderItem(13)->text(), QStringLiteral("保存时间"));
    EXPECT_EQ(p.table()->columnWidth(13), 132);
    EXPECT_FALSE(p.table()->verticalHeader()->isVisible());
    EXPECT_EQ(p.header()->text(), QStringLiteral("已保存回测结果 - 0/8"));
    // Catalogue groups hold the catalogue names; an unknown strategy sits under 其他策略, CJ under 其他品种.
    QTreeWidgetItem* last = p.strategies()->topLevelItem(p.strategies()->topLevelItemCount() - 1);
    EXPECT_EQ(last->text(0), QStringLiteral("其他策略"));
    EXPECT_EQ(last->child(0)->text(0), QStringLiteral("自编策略"));
    QTreeWidgetItem* other_products = p.products()->topLevelItem(p.products()->topLevelItemCount() - 1);
    EXPECT_EQ(other_products->text(0), QStringLiteral("其他品种"));
    EXPECT_EQ(other_products->child(0)->data(0, Qt::UserRole).toString(), "CJ9999");
    // The first row is selected and drawn.
    EXPECT_FALSE(p.selected().empty());
    EXPECT_FALSE(p.single()->lines().empty());
}

TEST_F(ResultViewerTest, BadStateFilesOpenWithDefaults) {
    for (const char* text : {"[1, 2, 3]", "{not json", R"({"sort_key": null, "periods": 5, "range_years": 5})"}) {
        support::write_text_atomic(state_path(), text);
        BacktestResultViewer viewer(context(60000));
        ResultViewerProbe p(viewer);
        EXPECT_EQ(p.sort_key(), "score") << text;
        EXPECT_EQ(p.table()->rowCount(), 8) << text;
    }
    const Json rewritten = support::json_loads(support::read_file(state_path()));
    EXPECT_EQ(rewritten["range_value"], "5y");  // the legacy years, now under the new key
    EXPECT_FALSE(rewritten.contains("range_years"));
}

TEST_F(ResultViewerTest, RestoredChecksAndNewLeavesAfterARefresh) {
    {
        BacktestResultViewer viewer(context(60000));
        ResultViewerProbe p(viewer);
        p.set_checked(p.strategies(), {"pullback_ma"});
        viewer.apply_filters();
        EXPECT_EQ(p.table()->rowCount(), 3);  // ni15, niday_empty, cj_unregistered
    }
    // A strategy whose first run is saved after the state was written starts checked.
    testkit::save_result_runs({{"late", "RB9999", "30", "brand_new", "新策略", "2025-06-09 10:00:00",
                                {{"2024-02-01 09:00:00", "2024-02-02 09:00:00", 10.0, "多", 3600.0}}}});
    BacktestResultViewer viewer(context(60000));
    ResultViewerProbe p(viewer);
    const std::vector<std::string> ids = table_ids(p);
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_NE(std::find(ids.begin(), ids.end(), ids.front()), ids.end());
    bool has_late = false;
    for (int row = 0; row < p.table()->rowCount(); ++row)
        has_late = has_late || p.table()->item(row, 2)->text() == QStringLiteral("新策略");
    EXPECT_TRUE(has_late);
    // Periods: a stored list checks exactly its keys.
    EXPECT_TRUE(p.period("15")->isChecked());
}

TEST_F(ResultViewerTest, FocusStrategySearchPeriodsAndSort) {
    BacktestResultViewer viewer(context(60000));
    ResultViewerProbe p(viewer);
    EXPECT_TRUE(viewer.focus_strategy("turtle_breakout"));
    EXPECT_EQ(p.table()->rowCount(), 3);
    EXPECT_FALSE(viewer.focus_strategy("no_such_strategy"));
    EXPECT_EQ(p.table()->rowCount(), 8);
    const int generation = p.generation();
    EXPECT_FALSE(viewer.focus_strategy(""));
    EXPECT_EQ(p.generation(), generation);  // nothing ran

    p.search()->setText("  ni9999 ");
    EXPECT_EQ(p.table()->rowCount(), 3);
    p.search()->clear();
    p.period("15")->setChecked(false);
    EXPECT_EQ(p.table()->rowCount(), 3);  // rbday, niday_empty, rb2410_5
    p.period("15")->setChecked(true);

    // Sorted by saved time: newest first.
    for (auto* button : viewer.findChildren<QPushButton*>("sortButton")) {
        if (button->text() == QStringLiteral("时间")) button->click();
    }
    EXPECT_EQ(p.sort_key(), "saved_at");
    EXPECT_EQ(table_ids(p).front(), ids_["rb15"]);
    EXPECT_EQ(table_ids(p).back(), ids_["rb2410_5"]);
}

TEST_F(ResultViewerTest, ATimerFiringInsideAPassQueuesOneRerun) {
    BacktestResultViewer viewer(context(60000));
    ResultViewerProbe p(viewer);
    const int before = p.generation();
    // Both fire while the pass processes events for its progress dialog.
    QTimer::singleShot(0, &viewer, [&] { viewer.apply_filters(); });
    QTimer::singleShot(0, &viewer, [&] { viewer.apply_filters(); });
    viewer.apply_filters();
    EXPECT_EQ(p.generation(), before + 2);  // the pass itself and one rerun, never nested
    EXPECT_EQ(p.table()->rowCount(), 8);
}

TEST_F(ResultViewerTest, WindowFiguresArriveAndAreCached) {
    BacktestResultViewer viewer(context(0));
    ResultViewerProbe p(viewer);
    ASSERT_TRUE(wait_until([&] { return metrics_done(p); })) << p.summary()->text().toStdString();
    EXPECT_EQ(p.cached_metrics(), 8u);
    EXPECT_EQ(viewer.live_metric_threads(), 0u);
    // Sorted by the window score now; no pending cells are left.
    for (int row = 0; row < p.table()->rowCount(); ++row) EXPECT_NE(p.table()->item(row, 5)->text(), QStringLiteral("计算中"));
    // A pass over the same window needs no worker.
    viewer.apply_filters();
    ASSERT_TRUE(wait_until([&] { return p.summary()->text() == QStringLiteral("数据库 8 条，当前显示 8 条"); }));
    // Results of an older generation are dropped.
    research::WindowMetrics stale;
    stale.total_pnl = 12345.0;
    const std::size_t before = p.cached_metrics();
    p.metric_ready(p.generation() - 1, ids_["rb15"], stale);
    EXPECT_EQ(p.cached_metrics(), before);
}

TEST_F(ResultViewerTest, ClosingCancelsAndWaitsForTheWorker) {
    ResultViewerContext ctx = context(0);
    std::atomic<int> started{0};
    ctx.compute_job = [&](const research::MetricJob&, const std::string&) {
        ++started;
        QThread::msleep(30);
        return research::empty_window_metrics();
    };
    BacktestResultViewer viewer(ctx);
    ASSERT_TRUE(wait_until([&] { return started.load() > 0; }));
    viewer.close();
    EXPECT_EQ(viewer.live_metric_threads(), 0u);
    EXPECT_LT(started.load(), 8);
}

TEST_F(ResultViewerTest, DeletionAndClearing) {
    BacktestResultViewer viewer(context(60000));
    ResultViewerProbe p(viewer);
    answer_ = false;
    p.delete_runs({ids_["rb15"]});
    EXPECT_EQ(p.table()->rowCount(), 8);
    answer_ = true;
    p.delete_runs({});
    EXPECT_EQ(told_.back(), QStringLiteral("删除回测结果|请先选择要删除的回测结果。"));
    p.delete_runs({ids_["rb15"], ids_["ni15"], ids_["rb15"]});
    EXPECT_EQ(asked_.back(), QStringLiteral("删除回测结果|确定删除 2 条回测结果吗？该操作会同时删除收益曲线和交易明细。"));
    EXPECT_EQ(p.table()->rowCount(), 6);
    EXPECT_EQ(told_.back(), QStringLiteral("删除完成|已删除 2 条回测结果，磁盘空间已回收。"));

    // A database locked by another program: the Chinese error, nothing purged, the table as it was.
    {
        support::Database lock = support::Database::open(support::paths().BACKTEST_DB_PATH);
        lock.exec("BEGIN EXCLUSIVE");
        p.delete_runs({ids_["rbday"]});
        lock.exec("ROLLBACK");
    }
    EXPECT_TRUE(told_.back().startsWith("!删除回测结果|")) << told_.back().toStdString();
    EXPECT_FALSE(told_.back().contains(QStringLiteral("磁盘空间已回收")));
    EXPECT_EQ(p.table()->rowCount(), 6);

    p.delete_all();
    EXPECT_EQ(asked_.back(), QStringLiteral("清空整库|整库共 6 条回测结果（包括被筛选隐藏的），将全部删除且不可恢复。\n确定清空？"));
    EXPECT_EQ(p.table()->rowCount(), 0);
    EXPECT_EQ(told_.back(), QStringLiteral("清空完成|已删除全部 6 条回测结果，磁盘空间已回收。"));
    EXPECT_TRUE(p.single()->lines().empty());
    p.delete_all();
    EXPECT_EQ(told_.back(), QStringLiteral("清空整库|库里已经没有任何回测结果。"));
}

TEST_F(ResultViewerTest, CompareCurvesTakeTheirRowColoursAndShowCosts) {
    BacktestResultViewer viewer(context(60000));
    viewer.resize(1400, 900);
    ResultViewerProbe p(viewer);
    p.slip()->button(1)->click();
    p.check_rows({0, 2});
    const auto& lines = p.compare()->lines();
    ASSERT_EQ(lines.size(), 3u);  // two runs and the aggregate on top
    EXPECT_EQ(lines[0].color, QColor(QString::fromUtf8(research::CURVE_COLORS[0].data())));
    EXPECT_EQ(lines[1].color, QColor(QString::fromUtf8(research::CURVE_COLORS[2].data())));
    EXPECT_EQ(lines[2].color, QColor("#ffffff"));
    EXPECT_FALSE(p.overlay()->isHidden());
    EXPECT_TRUE(p.overlay()->head_text().contains(QStringLiteral("成本口径 滑1跳·费1倍"))) << p.overlay()->head_text().toStdString();
    EXPECT_EQ(p.header()->text(), QStringLiteral("已保存回测结果 - 2/8"));
    // The aggregate is the position-wise sum of the drawn curves.
    const auto& a = *lines[0].values;
    const auto& b = *lines[1].values;
    const auto& sum = *lines[2].values;
    ASSERT_EQ(a.size(), sum.size());
    for (std::size_t i = 0; i < sum.size(); ++i) EXPECT_DOUBLE_EQ(sum[i], a[i] + b[i]);
    // Pad mode: runs without a margin are left out; the caption names the pad.
    p.pad()->button(1)->click();
    EXPECT_EQ(p.compare()->left_caption(), QStringLiteral("收益率 %（5倍垫）"));
    p.pad()->button(0)->click();
    EXPECT_TRUE(p.compare()->left_caption().isEmpty());
    // Nothing checked: empty plot, overlay hidden.
    for (int row = 0; row < p.table()->rowCount(); ++row) p.table()->item(row, 0)->setCheckState(Qt::Unchecked);
    p.check_rows({});
    EXPECT_TRUE(p.compare()->lines().empty());
    EXPECT_TRUE(p.overlay()->isHidden());
}

TEST_F(ResultViewerTest, PadCellsNeverKeepAnotherRunsTooltip) {
    BacktestResultViewer viewer(context(60000));
    ResultViewerProbe p(viewer);
    research::WindowMetrics m;
    m.pad5 = research::PadInfo{0.1, 10000.0, true, 2000.0};
    p.set_row_metrics(0, p.row_id(0), &m);
    EXPECT_TRUE(p.table()->item(0, 8)->toolTip().contains(QStringLiteral("分母＝一手保证金 2,000 × 5")));
    EXPECT_EQ(p.table()->item(0, 8)->text(), QStringLiteral("⚠10.0%"));
    EXPECT_EQ(p.table()->item(0, 9)->toolTip(), QStringLiteral("无成交或查不到品种规格，算不了垫收益率"));
    p.set_row_metrics(0, p.row_id(1), nullptr);
    EXPECT_EQ(p.table()->item(0, 8)->text(), QStringLiteral("..."));
    EXPECT_TRUE(p.table()->item(0, 8)->toolTip().isEmpty());
    EXPECT_TRUE(p.table()->item(0, 9)->toolTip().isEmpty());
}

TEST_F(ResultViewerTest, MarginMissFromALockedDatabaseIsAskedAgain) {
    BacktestResultViewer viewer(context(60000));
    ResultViewerProbe p(viewer);
    {
        support::Database lock = support::Database::open(support::paths().BACKTEST_DB_PATH);
        lock.exec("BEGIN EXCLUSIVE");
        EXPECT_FALSE(p.pad_denom(ids_["rb15"], "RB9999", 5));
        lock.exec("ROLLBACK");
    }
    EXPECT_FALSE(p.margin_cached(ids_["rb15"]));
    const auto denom = p.pad_denom(ids_["rb15"], "RB9999", 10);
    ASSERT_TRUE(denom);
    EXPECT_NEAR(*denom, 25900.0, 1e-9);
    EXPECT_TRUE(p.margin_cached(ids_["rb15"]));
    // A run without trades has no margin, and that answer is kept.
    EXPECT_FALSE(p.pad_denom(ids_["niday_empty"], "NI9999", 5));
    EXPECT_TRUE(p.margin_cached(ids_["niday_empty"]));
}

TEST_F(ResultViewerTest, HandOffPayloadsOfTheCheckedRuns) {
    BacktestResultViewer viewer(context(60000));
    ResultViewerProbe p(viewer);
    std::vector<SimHandoff> got;
    QObject::connect(&viewer, &BacktestResultViewer::import_to_sim_requested,
                     [&](const std::vector<SimHandoff>& payloads) { got = payloads; });
    p.import_to_sim();
    EXPECT_EQ(told_.back(), QStringLiteral("装入仿真交易|请先勾选要装入的回测结果。"));
    p.check_rows({0, 1});
    p.import_to_sim();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[0].strategy_id.empty());
    ASSERT_TRUE(got[0].result);
    EXPECT_EQ(got[0].result->equity.values.empty(), false);
}

TEST_F(ResultViewerTest, OpenerKeepsOneWindow) {
    QPointer<BacktestResultViewer> holder;
    BacktestResultViewer* first = open_backtest_result_viewer(holder, context(60000));
    BacktestResultViewer* second = open_backtest_result_viewer(holder, context(60000));
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first->isVisible());
    first->close();
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(open_backtest_result_viewer(holder), first);
    delete first;
    EXPECT_EQ(strategy_without_results_text(QStringLiteral("海龟")), QStringLiteral("海龟 暂无已存储的回测结果，观看中心显示全部"));
}

TEST(CostInfoOverlayTest, HeadAndScrollingList) {
    CostInfoOverlay overlay;
    overlay.set_content(QStringLiteral("区间 a\r\n\n  \nX  一手手续费 ¥1.0/往返\n成本口径 b"));
    EXPECT_EQ(overlay.head_text(), QStringLiteral("区间 a\n成本口径 b"));
    EXPECT_EQ(overlay.body_text(), QStringLiteral("X  一手手续费 ¥1.0/往返"));
    EXPECT_TRUE(overlay.list_shown());
    QStringList many;
    for (int i = 0; i < 30; ++i) many << QStringLiteral("品种%1  一手手续费 ¥1.0/往返").arg(i);
    overlay.set_content(many.join('\n'));
    EXPECT_EQ(overlay.list_area()->height(), CostInfoOverlay::LIST_MAX_HEIGHT);
    overlay.setText(QStringLiteral("只有头"));
    EXPECT_FALSE(overlay.list_shown());
    EXPECT_EQ(overlay.head_text(), QStringLiteral("只有头"));
}

}  // namespace
}  // namespace orrery::ui::result_viewer
