#include "orrery/ui/auxiliary/branch_compare_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <atomic>
#include <thread>
#include <map>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/backtest/engine.h"
#include "orrery/frame/bar_frame.h"

namespace orrery::ui {
namespace {

Json state_with(std::vector<Json> first_group, std::vector<Json> second_group = {}) {
    return {{"groups", {{{"name", "甲"}, {"strategies", first_group}}, {{"name", "乙"}, {"strategies", second_group}}}}};
}
Json entry(const char* id, const char* parent = "", const char* note = "") {
    return {{"instance_id", id}, {"parent_instance_id", parent}, {"name", std::string("策略") + id}, {"iteration_note", note}};
}

frame::BarFrame bars() {
    frame::BarFrame frame;
    frame.set_times({support::NaiveTime::from_fields(2026, 1, 5, 9, 0, 0), support::NaiveTime::from_fields(2026, 1, 5, 9, 1, 0)});
    return frame;
}

// Return rates by instance id (as a pnl over the 500,000 initial cash); "fail" ids throw.
auxiliary::BranchRunner scripted(std::map<std::string, double> rates) {
    return [rates](const auxiliary::BranchJob& job, const frame::BarFrame&, const Json&) {
        if (job.instance_id.starts_with("fail")) throw std::runtime_error(std::string(100, 'x'));
        backtest::BacktestResult result;
        backtest::Trade trade;
        trade.pnl = rates.at(job.instance_id) * 500000.0;
        result.trades = {trade};
        return result;
    };
}

QString text(const BranchCompareWindow& w, int row, int column) { return w.table->item(row, column)->text(); }
bool highlighted(const BranchCompareWindow& w, int row) {
    return w.table->item(row, 3)->background().color() == BEST_ROW_COLOR;
}

TEST(BranchCompareWindow, RowsMetricsTallyAndTheUpperOfTiedBestRows) {
    testkit::InstallTree tree;
    BranchCompareWindow window(nullptr, scripted({{"A", 0.05}, {"B", 0.1}, {"D", 0.1}, {"C", -0.2}}));
    QSignalSpy finished(&window, &BranchCompareWindow::comparison_finished);
    window.compare_branch(state_with({entry("A"), entry("B", "A", "加了止损"), entry("D", "B")}, {entry("C", "A")}),
                          QStringLiteral("A"), QStringLiteral("NI9999"), QStringLiteral("  "), QStringLiteral("1"),
                          QStringLiteral("3年"), bars());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.context_label->text(), QStringLiteral("沪镍主连  1分钟  3年"));
    ASSERT_EQ(window.table->rowCount(), 4);
    EXPECT_EQ(text(window, 0, 0), QStringLiteral("策略A"));
    EXPECT_EQ(text(window, 2, 0), QStringLiteral("        策略D"));
    EXPECT_EQ(window.table->item(1, 0)->toolTip(), QStringLiteral("迭代说明：加了止损"));
    EXPECT_EQ(text(window, 3, 0), QStringLiteral("    策略C"));
    EXPECT_EQ(window.table->rowHeight(0), 26);

    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(window.progress_label->text(), QStringLiteral("完成：4 成功 / 0 失败"));
    EXPECT_EQ(text(window, 1, 1), QStringLiteral("10.00%"));
    EXPECT_EQ(text(window, 1, 5), QStringLiteral("1"));
    EXPECT_EQ(text(window, 1, 6), QStringLiteral("完成"));
    // B and D tie at 10 %: the upper one wins, and its note gets the hint appended.
    EXPECT_TRUE(highlighted(window, 1));
    EXPECT_FALSE(highlighted(window, 2));
    EXPECT_EQ(window.table->item(1, 0)->toolTip(), QStringLiteral("迭代说明：加了止损\n本分支最优：收益率最高"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.running(); }, 5000));

    QSignalSpy load(&window, &BranchCompareWindow::load_strategy_requested);
    emit window.table->itemDoubleClicked(window.table->item(2, 4));
    ASSERT_EQ(load.count(), 1);
    EXPECT_EQ(load.at(0).at(0).toString(), QStringLiteral("D"));
    EXPECT_EQ(window.table->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST(BranchCompareWindow, FailuresNegativeRatesAndAMissingRoot) {
    testkit::InstallTree tree;
    BranchCompareWindow window(nullptr, scripted({{"A", -0.3}, {"B", -0.1}}));
    QSignalSpy finished(&window, &BranchCompareWindow::comparison_finished);
    window.compare_branch(state_with({entry("A"), entry("fail1", "A"), entry("B", "A")}), QStringLiteral("A"),
                          QStringLiteral("NI9999"), QStringLiteral("沪镍 "), QStringLiteral("15"), QStringLiteral("1年"), bars());
    EXPECT_EQ(window.context_label->text(), QStringLiteral("沪镍  15  1年"));
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(window.progress_label->text(), QStringLiteral("完成：2 成功 / 1 失败"));
    EXPECT_EQ(text(window, 1, 6), QStringLiteral("失败：") + QString(80, 'x'));
    EXPECT_EQ(window.table->item(1, 6)->toolTip(), QStringLiteral("失败：") + QString(100, 'x'));
    EXPECT_EQ(window.failures().at(1).size(), 100);
    EXPECT_EQ(text(window, 1, 1), QStringLiteral("-"));
    EXPECT_TRUE(highlighted(window, 2)) << "the least bad row is the best";
    EXPECT_EQ(window.table->item(2, 0)->toolTip(), QStringLiteral("本分支最优：收益率最高"));

    window.compare_branch(state_with({entry("A")}), QStringLiteral("Z"), QStringLiteral("NI9999"), {}, QStringLiteral("15"),
                          QStringLiteral("1年"), bars());
    EXPECT_EQ(window.table->rowCount(), 0);
    EXPECT_EQ(window.progress_label->text(), QStringLiteral("未找到该策略的血缘分支"));
    EXPECT_FALSE(window.running());
}

// A new comparison, closing and destruction stop the running one: its late reports change nothing,
// and no worker thread outlives the window.
TEST(BranchCompareWindow, StoppingDropsLateReportsAndWaitsForTheThreads) {
    testkit::InstallTree tree;
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    auto runner = [&](const auxiliary::BranchJob& job, const frame::BarFrame&, const Json&) {
        ++started;
        if (job.instance_id == "slow") {
            while (!release) QThread::msleep(5);
        }
        backtest::BacktestResult result;
        result.trades.resize(job.instance_id == "slow" ? 9 : 1);
        return result;
    };
    auto window = std::make_unique<BranchCompareWindow>(nullptr, runner);
    window->compare_branch(state_with({entry("slow"), entry("B", "slow")}), QStringLiteral("slow"), QStringLiteral("NI9999"),
                           {}, QStringLiteral("15"), QStringLiteral("1年"), bars());
    ASSERT_TRUE(QTest::qWaitFor([&] { return started == 1; }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(text(*window, 0, 6), QStringLiteral("进行中"));

    // The slow row ends while the new comparison waits for it; its report is queued behind the new
    // run's start and must be dropped.
    std::jthread releaser([&] {
        QThread::msleep(200);
        release = true;
    });
    QSignalSpy finished(window.get(), &BranchCompareWindow::comparison_finished);
    window->compare_branch(state_with({entry("A")}), QStringLiteral("A"), QStringLiteral("NI9999"), {}, QStringLiteral("15"),
                           QStringLiteral("1年"), bars());
    ASSERT_TRUE(finished.count() > 0 || finished.wait(10000));
    QTest::qWait(100);
    ASSERT_EQ(window->table->rowCount(), 1);
    EXPECT_EQ(text(*window, 0, 5), QStringLiteral("1")) << "the old run's 9 trades never reach the new table";
    EXPECT_EQ(window->summaries().size(), 1u);
    EXPECT_EQ(window->progress_label->text(), QStringLiteral("完成：1 成功 / 0 失败"));

    // Closing during a run: the running row keeps its status, later rows keep waiting.
    release = false;
    started = 0;
    window->compare_branch(state_with({entry("slow"), entry("B", "slow")}), QStringLiteral("slow"), QStringLiteral("NI9999"),
                           {}, QStringLiteral("15"), QStringLiteral("1年"), bars());
    ASSERT_TRUE(QTest::qWaitFor([&] { return started == 1; }, 5000));
    QTest::qWait(50);
    std::jthread second_releaser([&] {
        QThread::msleep(100);
        release = true;
    });
    window->close();
    EXPECT_FALSE(window->running());
    EXPECT_EQ(window->live_threads(), 0);
    QTest::qWait(50);
    EXPECT_EQ(text(*window, 0, 6), QStringLiteral("进行中"));
    EXPECT_EQ(text(*window, 1, 6), QStringLiteral("等待"));
    EXPECT_EQ(window->progress_label->text(), QStringLiteral("0 / 2"));
    window.reset();
}

TEST(BranchCompareWindow, OneWindowPerOwnerAndARefusalWithoutBars) {
    testkit::InstallTree tree;
    QWidget owner;
    QString refusal;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            refusal = box->text();
            box->accept();
        }
    });
    EXPECT_EQ(open_branch_compare(&owner, state_with({entry("A")}), QStringLiteral("A"), QStringLiteral("NI9999"), {},
                                  QStringLiteral("15"), QStringLiteral("1年"), std::make_shared<const frame::BarFrame>()),
              nullptr);
    EXPECT_EQ(refusal, QStringLiteral("主图K线尚未加载完成，请稍后再试。"));
    EXPECT_EQ(owner.findChild<BranchCompareWindow*>(), nullptr);

    const auto shared = std::make_shared<const frame::BarFrame>(bars());
    BranchCompareWindow* first = open_branch_compare(&owner, state_with({entry("A")}), QStringLiteral("A"),
                                                     QStringLiteral("NI9999"), {}, QStringLiteral("15"), QStringLiteral("1年"), shared);
    ASSERT_NE(first, nullptr);
    BranchCompareWindow* second = open_branch_compare(&owner, state_with({entry("A")}), QStringLiteral("A"),
                                                      QStringLiteral("NI9999"), {}, QStringLiteral("15"), QStringLiteral("1年"), shared);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first->isWindow());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !first->running(); }, 10000));
}

}  // namespace
}  // namespace orrery::ui
