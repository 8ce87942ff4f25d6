#include "orrery/ui/combat_review/combat_review_window.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "demo_data/demo_data.h"
#include "demo_data/fake_trading_daemon.h"
#include "fake_backend.h"
#include "fixtures/install_tree.h"
#include "orrery/support/paths.h"
#include "orrery/ui/combat_review/compare_chart.h"
#include "orrery/ui/combat_review/overlay_chart.h"
#include "orrery/ui/combat_review/table_cells.h"

namespace orrery::ui::combat_review {

// The window's private state, for the tests.
class CombatReviewWindowPeer {
public:
    explicit CombatReviewWindowPeer(CombatReviewWindow& w) : w_(w) {}
    QTableWidget& table() { return *w_.table_; }
    QTableWidget& pairs() { return *w_.pairs_table_; }
    QPushButton& chip(const char* mode) { return *w_.chips_.at(QString::fromLatin1(mode)); }
    QString hint() { return w_.selected_hint_->text(); }
    QString title() { return w_.detail_title_->text(); }
    QString range() { return w_.detail_range_->text(); }
    QString verdict_chip() { return w_.verdict_chip_->text(); }
    QString kpi() { return w_.kpi_row_->text(); }
    QString reasons() { return w_.verdict_reasons_->text(); }
    QString legend() { return w_.overlay_legend_->text(); }
    bool overlay_shown() { return !w_.overlay_panel_->isHidden(); }
    const OverlayChartModel& overlay() { return w_.overlay_chart_->model(); }
    const CompareChartModel& chart() { return w_.chart_->model(); }
    std::optional<std::string> selected() { return w_.selected_key_; }
    bool has_worker() { return w_.worker_ != nullptr; }
    std::size_t reviews() { return w_.reviews_.size(); }
    int row_of(const std::string& key) { return w_.row_of(key); }
    void filter(const char* mode) { w_.chips_.at(QString::fromLatin1(mode))->click(); }
    void menu(const char* choice) { w_.apply_menu_choice(QString::fromUtf8(choice)); }
    void toggle_overlay() { w_.overlay_button_->click(); }
    void review(const combat::ReviewResult& r) {
        w_.on_review(QString::fromStdString(r.segment.task_key), std::make_shared<const combat::ReviewResult>(r));
    }
    void failed(const std::string& key, const char* message) {
        w_.on_review_failed(QString::fromStdString(key), QString::fromUtf8(message));
    }
    QString cell(const std::string& key, int column) {
        const int row = row_of(key);
        return row < 0 || table().item(row, column) == nullptr ? QString() : table().item(row, column)->text();
    }
    QTableWidgetItem* item(const std::string& key, int column) { return table().item(row_of(key), column); }
    void check(const std::string& key) { item(key, COL_CHECK)->setCheckState(Qt::Checked); }
    void teardown() { w_.teardown(); }

private:
    CombatReviewWindow& w_;
};

namespace {

using testing::FakeBackend;
using testing::segment;
using testing::wait_until;

combat::ReviewResult result_of(const combat::CombatSegment& s, double real, double theory, double nominal = 20000,
                               const char* verdict = "高", int actions = 10, int matched = 10) {
    combat::ReviewResult r{.segment = s};
    for (int i = 0; i < 3; ++i) r.real.times.push_back(support::NaiveTime::from_fields(2025, 3, 3, 9, 5 * i));
    r.real.equity = {0.0, real / 2, real};
    r.theory = combat::EquityCurve{r.real.times, {0.0, theory / 2, theory}, {}};
    r.nominal = nominal;
    r.verdict = verdict;
    r.n_theory_actions = actions;
    r.matched = matched;
    return r;
}

class CombatReviewWindowTest : public ::testing::Test {
protected:
    CombatReviewWindowTest() {
        a_ = segment("turtle_breakout", "RB9999", "5", true, "2025-03-06 10:00:00");
        b_ = segment("pullback_ma", "NI9999", "15", false, "2025-03-05 10:00:00");
        c_ = segment("custom_code@x", "IF9999", "1小时", true, "2025-03-04 10:00:00");
        fake_.segments = {a_, b_, c_};
        fake_.fresh = 2;
        demo::write_workbench_state(tree_.runtime_dir() / "sim-trading-workbench-state.json",
                                    {{"pullback_ma", "ni9999", "15", "暂停"}, {"turtle_breakout", "RB9999", "5"}});
    }
    ~CombatReviewWindowTest() override { fake_.gate.open(); }

    // A window whose segment list has arrived; reviews held at the gate until opened.
    std::unique_ptr<CombatReviewWindow> open_window(std::optional<std::string> key = std::nullopt, bool hold = true) {
        if (hold) fake_.gate.close();
        auto window = std::make_unique<CombatReviewWindow>(nullptr, key, fake_.backend());
        CombatReviewWindowPeer peer(*window);
        EXPECT_TRUE(wait_until([&] { return peer.table().rowCount() == 3; }));
        return window;
    }

    testkit::InstallTree tree_;
    FakeBackend fake_;
    combat::CombatSegment a_, b_, c_;
};

TEST_F(CombatReviewWindowTest, ANewWindowStartsEmptyAndListsOnce) {
    fake_.gate.close();
    CombatReviewWindow window(nullptr, std::nullopt, fake_.backend());
    CombatReviewWindowPeer peer(window);
    EXPECT_EQ(window.windowTitle(), "实战检验 —— 仿真实战 vs 同期理论");
    EXPECT_TRUE(peer.chip("run").isChecked());
    EXPECT_EQ(peer.hint(), "已勾选 0 个");
    EXPECT_EQ(peer.title(), "——");
    EXPECT_TRUE(peer.verdict_chip().isEmpty());
    EXPECT_FALSE(peer.overlay_shown());
    EXPECT_EQ(peer.table().columnCount(), 12);
    ASSERT_TRUE(wait_until([&] { return peer.table().rowCount() == 3; }));
    EXPECT_EQ(fake_.recorded().front(), "list");
}

TEST_F(CombatReviewWindowTest, RowsChipsAndWindowNumbers) {
    auto window = open_window();
    CombatReviewWindowPeer peer(*window);
    EXPECT_EQ(peer.chip("all").text(), "全部 3");
    EXPECT_EQ(peer.chip("run").text(), "在跑 2（另2个未开张）");
    EXPECT_EQ(peer.chip("stop").text(), "历史 1");
    EXPECT_EQ(peer.chip("stop").toolTip(),
              "在跑 2 = 工作台任务中已有成交的；另有 2 个任务未开张（还没一笔成交，不成段）：2+2=工作台运行数。历史=已移除任务的留档。");
    const std::string a = a_.task_key;
    EXPECT_EQ(peer.cell(a, COL_STATE), "●");
    EXPECT_EQ(peer.item(a, COL_STATE)->toolTip(), "在跑");
    EXPECT_EQ(peer.cell(a, COL_WIN), "2");
    EXPECT_EQ(peer.cell(b_.task_key, COL_WIN), "1");  // a paused task keeps its number; letter case ignored
    EXPECT_EQ(peer.cell(c_.task_key, COL_WIN), "");
    EXPECT_EQ(peer.item(c_.task_key, COL_WIN)->data(SortItem::ROLE_SORT).toDouble(), 9999.0);
    EXPECT_EQ(peer.cell(a, COL_STRATEGY), "turtle_breakout名");
    EXPECT_EQ(peer.item(a, COL_STRATEGY)->toolTip(), "turtle_breakout名（turtle_breakout）");
    EXPECT_EQ(peer.cell(a, COL_SYMBOL), "螺纹钢主连");
    EXPECT_EQ(peer.cell(a, COL_PERIOD), "5分钟");
    EXPECT_EQ(peer.cell(b_.task_key, COL_SPAN), "4天 · 03-05停");
    EXPECT_EQ(peer.cell(a, COL_N), "3");
    EXPECT_EQ(peer.cell(a, COL_REAL), "…");
    // The newest segment is selected and queued first; the default chip shows running rows only.
    EXPECT_EQ(peer.selected(), a);
    EXPECT_TRUE(peer.table().isRowHidden(peer.row_of(b_.task_key)));
    EXPECT_FALSE(peer.table().isRowHidden(peer.row_of(c_.task_key)));
    fake_.gate.open();
    ASSERT_TRUE(wait_until([&] { return peer.reviews() == 3; }));
    std::vector<std::string> reviews;
    for (const std::string& call : fake_.recorded()) {
        if (call.starts_with("review")) reviews.push_back(call);
    }
    EXPECT_EQ(reviews.front(), "review " + a);
}

TEST_F(CombatReviewWindowTest, AFailedCountLeavesThePlainChipAndAnInitialKeyIsShownFirst) {
    fake_.count_fails = true;
    auto window = open_window(c_.task_key);
    CombatReviewWindowPeer peer(*window);
    EXPECT_EQ(peer.chip("run").text(), "在跑 2");
    EXPECT_TRUE(peer.chip("run").toolTip().isEmpty());
    EXPECT_EQ(peer.selected(), c_.task_key);
    EXPECT_EQ(peer.title(), "custom_code@x名 · 沪深300主连 · 1小时");
    EXPECT_EQ(peer.verdict_chip(), "计算中…");
}

TEST_F(CombatReviewWindowTest, FiltersOnlyHideRows) {
    auto window = open_window();
    CombatReviewWindowPeer peer(*window);
    peer.check(b_.task_key);
    const auto hidden = [&](const combat::CombatSegment& s) { return peer.table().isRowHidden(peer.row_of(s.task_key)); };
    peer.filter("stop");
    EXPECT_TRUE(hidden(a_));
    EXPECT_FALSE(hidden(b_));
    peer.filter("all");
    EXPECT_FALSE(hidden(a_) || hidden(b_) || hidden(c_));
    EXPECT_EQ(peer.hint(), "已勾选 1 个");
    EXPECT_EQ(peer.selected(), a_.task_key);
    // The menu works on the rows the filter shows; hidden checked rows keep their state and count.
    peer.filter("run");
    peer.menu("全部勾选");
    EXPECT_EQ(peer.hint(), "已勾选 3 个");
    peer.filter("stop");
    peer.menu("全部清空");
    EXPECT_EQ(peer.hint(), "已勾选 2 个");
    EXPECT_EQ(peer.item(a_.task_key, COL_CHECK)->checkState(), Qt::Checked);
}

TEST_F(CombatReviewWindowTest, ReviewCellsLandInTheirRowsAndSortByAmount) {
    auto window = open_window();
    CombatReviewWindowPeer peer(*window);
    peer.table().sortByColumn(COL_REAL, Qt::DescendingOrder);  // the user sorted before the figures came
    peer.review(result_of(a_, 200, 100));
    peer.review(result_of(b_, 1234, 1000));
    peer.review(result_of(c_, -50, -40, 0, "低"));
    EXPECT_EQ(peer.cell(a_.task_key, COL_REAL), "+200");
    EXPECT_EQ(peer.cell(b_.task_key, COL_REAL), "+1,234");
    EXPECT_EQ(peer.cell(c_.task_key, COL_REAL), "-50");
    EXPECT_EQ(peer.cell(a_.task_key, COL_THEORY), "+100");
    EXPECT_EQ(peer.cell(a_.task_key, COL_DEV), "+0.5pp 吻合");
    EXPECT_EQ(peer.cell(c_.task_key, COL_DEV), "-10 劈叉");
    EXPECT_FALSE(peer.item(a_.task_key, COL_SPARK)->data(Qt::DecorationRole).isNull());
    // Sorted by the amounts, not by their texts.
    EXPECT_EQ(peer.row_of(b_.task_key), 0);
    EXPECT_EQ(peer.row_of(a_.task_key), 1);
    EXPECT_EQ(peer.row_of(c_.task_key), 2);
    peer.table().sortByColumn(COL_DEV, Qt::AscendingOrder);
    EXPECT_EQ(peer.row_of(c_.task_key), 0);
}

TEST_F(CombatReviewWindowTest, FailuresShowWhereTheyBelong) {
    auto window = open_window();
    CombatReviewWindowPeer peer(*window);
    peer.review(result_of(a_, 200, 100));
    peer.failed(a_.task_key, "合约乘数未登记：'A'");
    EXPECT_EQ(peer.cell(a_.task_key, COL_REAL), "算不出");
    EXPECT_EQ(peer.item(a_.task_key, COL_REAL)->toolTip(), "合约乘数未登记：'A'");
    EXPECT_EQ(peer.cell(a_.task_key, COL_THEORY), "+100");  // the earlier figures stay
    EXPECT_EQ(peer.range(), "计算失败：合约乘数未登记：'A'");
    EXPECT_EQ(peer.reviews(), 1u);
    peer.failed(b_.task_key, "x");
    EXPECT_EQ(peer.range(), "计算失败：合约乘数未登记：'A'");  // not the selected segment
    peer.failed("", "枚举实战段失败：交易数据库里还没有成交表 sim_trades");
    EXPECT_EQ(peer.range(), "枚举实战段失败：交易数据库里还没有成交表 sim_trades");
}

TEST_F(CombatReviewWindowTest, AFailedListingIsShown) {
    fake_.list_fails = true;
    CombatReviewWindow window(nullptr, std::nullopt, fake_.backend());
    CombatReviewWindowPeer peer(window);
    ASSERT_TRUE(wait_until([&] { return !peer.range().isEmpty(); }));
    EXPECT_EQ(peer.range(), "枚举实战段失败：交易数据库里还没有成交表 sim_trades");
    EXPECT_EQ(peer.chip("all").text(), "全部 0");
}

TEST_F(CombatReviewWindowTest, DetailOfTheSelectedSegment) {
    auto window = open_window();
    CombatReviewWindowPeer peer(*window);
    combat::ReviewResult r = result_of(a_, -300, 500, 20000, "中", 4, 3);
    r.dir_mismatch = 1;
    r.avg_slip_ticks = 2.05;
    r.verdict_reasons = {"配对率75%（<90%）", "平均滑点2.0跳"};
    r.pairs = {{"2025-03-03 09:30:00", "SELL", "close", "多", 3521.0, "", 0, 0, "miss", "漏单：理论有信号，实盘没有对应成交"},
               {"—", "BUY", "open", "", 0.0, "2025-03-03 09:20:00", 3521.5, 0, "extra", "实盘多出的成交"},
               {"2025-03-03 09:00:00", "BUY", "open", "多", 3500.0, "2025-03-03 09:01:00", 3503.0, 3.0, "slip", "滑点超预期（阈2跳）"}};
    peer.review(r);
    EXPECT_EQ(peer.title(), "turtle_breakout名 · 螺纹钢主连 · 5分钟");
    EXPECT_EQ(peer.range(), "2025-03-02 ~ 2025-03-06 · 在跑 · 成交3笔");
    EXPECT_EQ(peer.verdict_chip(), "回测可信度：中");
    EXPECT_EQ(peer.reasons(), "配对率75%（<90%）；平均滑点2.0跳");
    const QString kpi = peer.kpi();
    EXPECT_TRUE(kpi.contains("color:#58c58e; font-size:14px;\">-300 元")) << kpi.toStdString();
    EXPECT_TRUE(kpi.contains(">+500 元</span>"));
    EXPECT_TRUE(kpi.contains(">3/4 笔</span>"));
    EXPECT_TRUE(kpi.contains(">67%</span>"));
    EXPECT_TRUE(kpi.contains("color:#e8a33d; font-size:14px;\">2.0 跳"));
    EXPECT_TRUE(kpi.contains(">300 元</span>"));
    ASSERT_EQ(peer.pairs().rowCount(), 3);
    EXPECT_EQ(peer.pairs().item(0, 1)->text(), "平多 ○");
    EXPECT_EQ(peer.pairs().item(0, 3)->text(), "—");
    EXPECT_EQ(peer.pairs().item(0, 5)->text(), "—");
    EXPECT_EQ(peer.pairs().item(0, 0)->background().color(), QColor("#38191c"));
    EXPECT_EQ(peer.pairs().item(1, 2)->text(), "—");
    EXPECT_EQ(peer.pairs().item(1, 4)->text(), "3521.5");
    EXPECT_EQ(peer.pairs().item(1, 0)->background().style(), Qt::NoBrush);
    EXPECT_EQ(peer.pairs().item(2, 5)->text(), "3跳");
    EXPECT_EQ(peer.pairs().item(2, 1)->text(), "开多 ▲");
    EXPECT_EQ(peer.chart().real()->equity.size(), 3u);
    // Another selection that has no review yet shows the waiting state.
    peer.table().selectRow(peer.row_of(c_.task_key));
    EXPECT_EQ(peer.verdict_chip(), "计算中…");
    EXPECT_EQ(peer.pairs().rowCount(), 0);
    EXPECT_FALSE(peer.chart().real());
}

TEST_F(CombatReviewWindowTest, OverlayNamesEveryCheckedSegment) {
    auto window = open_window();
    CombatReviewWindowPeer peer(*window);
    peer.check(a_.task_key);
    peer.check(b_.task_key);
    peer.check(c_.task_key);
    peer.review(result_of(a_, 200, 100));
    peer.review(result_of(c_, -50, -40, 0.0));  // no nominal value: named, not drawn
    peer.toggle_overlay();
    EXPECT_TRUE(peer.overlay_shown());
    EXPECT_EQ(peer.legend(),
              "<span style=\"color:#7fd7ff\">──</span> 螺纹钢主连 · 5分钟（在跑）\u3000"
              "<span style=\"color:#6c7480\">沪镍主连（还没算完）</span>\u3000"
              "<span style=\"color:#6c7480\">沪深300主连（缺起点名义价值，未画）</span>");
    ASSERT_EQ(peer.overlay().series().size(), 1u);
    EXPECT_DOUBLE_EQ(peer.overlay().series()[0].percent(2), 1.0);
    // A review arriving while the panel shows redraws it; the second drawn segment takes the second colour.
    peer.review(result_of(b_, 400, 100));
    ASSERT_EQ(peer.overlay().series().size(), 2u);
    EXPECT_EQ(peer.overlay().series()[1].color, QColor("#e8a33d"));
    peer.toggle_overlay();
    EXPECT_FALSE(peer.overlay_shown());
}

TEST_F(CombatReviewWindowTest, OpeningReusesTheVisibleWindowAndReplacesAClosedOne) {
    fake_.gate.close();
    CombatReviewOwner owner;
    CombatReviewWindow* first = open_combat_review(owner, std::nullopt, fake_.backend());
    CombatReviewWindowPeer peer(*first);
    ASSERT_TRUE(wait_until([&] { return peer.table().rowCount() == 3; }));
    peer.table().sortByColumn(COL_STRATEGY, Qt::AscendingOrder);
    EXPECT_EQ(open_combat_review(owner, c_.task_key, fake_.backend()), first);
    EXPECT_EQ(peer.selected(), c_.task_key);
    EXPECT_EQ(peer.table().currentRow(), peer.row_of(c_.task_key));
    EXPECT_EQ(open_combat_review(owner, std::string("no|such|key"), fake_.backend()), first);
    EXPECT_EQ(peer.selected(), c_.task_key);
    first->close();
    EXPECT_FALSE(peer.has_worker());
    peer.teardown();  // a second teardown does nothing
    const std::vector<std::string> before = fake_.recorded();
    const auto lists = std::count(before.begin(), before.end(), "list");
    CombatReviewWindow* second = open_combat_review(owner, std::nullopt, fake_.backend());
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(owner.window(), second);
    CombatReviewWindowPeer fresh(*second);
    ASSERT_TRUE(wait_until([&] { return fresh.table().rowCount() == 3; }));
    const std::vector<std::string> calls = fake_.recorded();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "list"), lists + 1);
    EXPECT_EQ(fresh.hint(), "已勾选 0 个");
    EXPECT_FALSE(fresh.overlay_shown());
}

// The whole road over a trading database written by the fake daemon, demo bars and the real
// strategy runner.
TEST(CombatReviewWindowRealTest, ReviewsASegmentOfTheTradingDatabase) {
    testkit::InstallTree tree;
    demo::DemoOptions options;
    options.symbols = {"RB9999"};
    options.trading_days = 30;
    options.write_csv = false;
    demo::generate_demo_data(tree.root(), options);
    demo::FakeTradingDaemon daemon(support::paths().TRADING_DB_PATH);
    const std::string key = "turtle_breakout|RB9999|15";
    for (const auto& [at, direction, offset] : std::vector<std::tuple<const char*, const char*, const char*>>{
             {"2026-12-01 09:31:00", "BUY", "OPEN"}, {"2026-12-03 10:02:00", "SELL", "CLOSE"}}) {
        daemon.add_fill({.created_at = at, .symbol = "rb2701", .direction = direction, .offset = offset, .price = 3500,
                         .task_key = key, .trade_id = std::string("t") + at});
    }
    CombatReviewWindow window;
    CombatReviewWindowPeer peer(window);
    ASSERT_TRUE(wait_until([&] { return peer.reviews() == 1 || peer.cell(key, COL_REAL) == "算不出"; }));
    EXPECT_NE(peer.cell(key, COL_REAL), "算不出") << peer.item(key, COL_REAL)->toolTip().toStdString();
    EXPECT_EQ(peer.title(), "海龟突破策略 · 螺纹钢主连 · 15分钟");
    EXPECT_FALSE(peer.verdict_chip().isEmpty());
    window.close();
}

}  // namespace
}  // namespace orrery::ui::combat_review
