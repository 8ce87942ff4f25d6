// The batch window over hand-made inputs (offscreen): the task matrix and group mode, a run with
// its row states and the mends, the result list and checks, the plot with its cap and aggregate,
// re-costing without running again, and the recomputation dialog that closes on a failing curve.
#include <gtest/gtest.h>

#include <QDialog>
#include <QProgressDialog>
#include <QTimer>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "batch_window_fixture.h"

namespace orrery::ui::batch {
namespace {

std::vector<QString> statuses(TaskTableModel* model) {
    std::vector<QString> out;
    for (int r = 0; r < model->rowCount(); ++r) out.push_back(model->row(r).status);
    return out;
}

TEST(BatchWindowSetup, StrategyListIsRebuiltWhenShownAndKeepsChecksByInstanceId) {
    WindowFixture f;
    auto p = f.probe();
    ASSERT_EQ(p.strategies()->count(), 5);
    p.check_strategy("win3", true);
    // The tree changes while the window is hidden: win3 renamed and moved, win1 removed.
    f.tree = Json::parse(R"({"groups": [{"name": "g", "strategies": [
        {"instance_id": "mix", "name": "混合", "builtin": true},
        {"instance_id": "win3", "name": "三笔改名", "builtin": true}]}]})");
    f.window->show();
    ASSERT_EQ(p.strategies()->count(), 2);
    EXPECT_EQ(p.strategies()->item(1)->text(), QStringLiteral("三笔改名"));
    EXPECT_EQ(p.strategies()->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(p.strategies()->item(0)->checkState(), Qt::Unchecked);
}

TEST(BatchWindowSetup, DateRangePresetsFromALeapDay) {
    WindowFixture f;  // today is 2024-02-29
    auto p = f.probe();
    EXPECT_EQ(p.range()->currentText(), QStringLiteral("最近3年"));
    EXPECT_EQ(p.start_date()->date(), QDate(2021, 2, 28));
    EXPECT_EQ(p.end_date()->date(), QDate(2024, 2, 29));
    EXPECT_FALSE(p.start_date()->isEnabled());
    p.range()->setCurrentText(QStringLiteral("最近5年"));
    EXPECT_EQ(p.start_date()->date(), QDate(2019, 2, 28));
    p.range()->setCurrentText(QStringLiteral("全部"));
    EXPECT_EQ(p.start_date()->date(), QDate(2019, 2, 28)) << "全部 keeps the dates, greyed";
    EXPECT_FALSE(p.end_date()->isEnabled());
    p.range()->setCurrentText(QStringLiteral("自定义"));
    EXPECT_TRUE(p.start_date()->isEnabled());
    EXPECT_EQ(p.start_date()->date(), QDate(2019, 2, 28));
}

TEST(BatchWindowSetup, TaskMatrixOrderLabelsAndRefusal) {
    WindowFixture f;
    auto p = f.probe();
    EXPECT_TRUE(f.window->build_tasks().empty());
    ASSERT_EQ(f.informed.size(), 1u);
    EXPECT_EQ(f.informed[0].text, QStringLiteral("请先选择品种、周期和策略。"));

    p.symbols()->set_all_checked(true);
    p.check_period("1", true);
    p.check_period("15", true);
    p.check_strategy("win1", true);
    p.check_strategy("mix", true);
    const auto tasks = f.window->build_tasks();
    ASSERT_EQ(tasks.size(), 4u * 2u * 2u);
    EXPECT_EQ(tasks[0].symbol, "A9999") << "symbols ascending, whatever the tree order";
    EXPECT_EQ(tasks[0].period, "1");
    EXPECT_EQ(tasks[0].strategy_id, "win1");
    EXPECT_EQ(tasks[1].strategy_id, "mix");
    EXPECT_EQ(tasks[2].period, "15");
    EXPECT_EQ(tasks[4].symbol, "AU9999");
    EXPECT_EQ(tasks[0].label, "豆一主连 1分钟 一笔");
    ASSERT_EQ(p.tasks()->rowCount(), 16);
    EXPECT_EQ(p.tasks()->row(2).period, QStringLiteral("15"));
    EXPECT_EQ(p.tasks()->row(0).status, QStringLiteral("等待"));

    // A refusal keeps the tasks in place.
    p.symbols()->set_all_checked(false);
    EXPECT_TRUE(f.window->build_tasks().empty());
    EXPECT_EQ(p.tasks()->rowCount(), 16);
}

TEST(BatchWindowSetup, GroupModeDeduplicatesAndEmptiesTheTaskList) {
    WindowFixture f;
    auto p = f.probe();
    p.symbols()->set_all_checked(true);
    p.check_period("5", true);
    p.check_strategy("mix", true);
    f.window->build_tasks();
    ASSERT_EQ(p.tasks()->rowCount(), 4);

    f.window->set_strategy_group(QStringLiteral("趋势"), {{"win1", "一笔"}, {"", "空"}, {"win1", "又一笔"}, {"win3", "三笔"}});
    EXPECT_EQ(p.tasks()->rowCount(), 0);
    EXPECT_FALSE(p.strategies()->isEnabled());
    EXPECT_EQ(p.group_label()->text(), QStringLiteral("本组批量：趋势（2个策略）\n一笔、三笔"));
    const auto tasks = f.window->build_tasks();
    ASSERT_EQ(tasks.size(), 8u) << "the group's strategies replace the list's checks";
    EXPECT_EQ(tasks[1].strategy_name, "三笔");

    f.window->clear_strategy_group();
    EXPECT_TRUE(p.strategies()->isEnabled());
    EXPECT_TRUE(p.group_label()->isHidden());
    EXPECT_EQ(p.tasks()->rowCount(), 0);
    f.window->build_tasks();
    f.window->clear_strategy_group();  // no group: generated tasks stay
    EXPECT_EQ(p.tasks()->rowCount(), 4);
}

TEST(BatchWindowSetup, MarginTierButtonsCheckSymbolsWithoutFreezingTheWindow) {
    WindowFixture f;
    auto p = f.probe();
    p.tier("小")->click();  // the table is computed on the thread pool, then applied
    QTRY_COMPARE_WITH_TIMEOUT(p.symbols()->selected_symbols(), (std::vector<std::string>{"RB9999"}), 5000);
    QTreeWidgetItem* root = p.symbols()->topLevelItem(0);
    EXPECT_EQ(root->checkState(0), Qt::PartiallyChecked);
    EXPECT_EQ(root->child(0)->checkState(0), Qt::PartiallyChecked) << "RB checked, HC not";
    p.tier("大")->click();
    EXPECT_EQ(p.symbols()->selected_symbols(), (std::vector<std::string>{"AU9999", "RB9999"}));
    EXPECT_EQ(root->child(1)->checkState(0), Qt::Checked);
    p.tier("小")->click();
    p.tier("大")->click();
    EXPECT_TRUE(p.symbols()->selected_symbols().empty());
    EXPECT_EQ(root->checkState(0), Qt::Unchecked);
}

// ---- run ----------------------------------------------------------------------------------------

void choose(WindowFixture& f, std::vector<std::string> strategies, bool all_symbols = false) {
    auto p = f.probe();
    if (all_symbols) {
        p.symbols()->set_all_checked(true);
    } else {
        p.symbols()->topLevelItem(0)->child(0)->setCheckState(0, Qt::Checked);  // 黑色/建材: HC, RB
    }
    p.check_period("1", true);
    for (const auto& id : strategies) p.check_strategy(id, true);
}

TEST(BatchWindowRun, RowsFinishOrFailAndTheResultTabDrawsTheCheckedRows) {
    WindowFixture f;
    auto p = f.probe();
    choose(f, {"win1", "mix", "baddir", "boom"});
    ASSERT_EQ(f.window->build_tasks().size(), 8u);
    p.click_cost(1, 0);  // 1 tick: the unreadable direction cannot be costed
    ASSERT_TRUE(f.run_to_end());

    const auto s = statuses(p.tasks());
    EXPECT_EQ(s[0], QStringLiteral("完成 1笔"));
    EXPECT_EQ(s[1], QStringLiteral("完成 3笔"));
    EXPECT_TRUE(s[2].startsWith(QStringLiteral("失败："))) << s[2].toStdString()
        << " (a finished task whose curve cannot be computed fails its row)";
    EXPECT_EQ(s[3], QStringLiteral("失败：策略运行出错：boom"));
    EXPECT_EQ(p.tasks()->row(0).progress, 100);
    EXPECT_EQ(p.tasks()->row(3).progress, 0);
    for (const QString& status : s) EXPECT_NE(status, QStringLiteral("计算中"));

    EXPECT_EQ(p.run()->book().size(), 4u) << "no result is kept without its curve";
    EXPECT_EQ(p.summary()->text(), QStringLiteral("完成"));
    EXPECT_EQ(p.tabs()->currentIndex(), 1);
    EXPECT_TRUE(p.save_button()->isEnabled());
    ASSERT_EQ(p.results()->count(), 4);
    EXPECT_EQ(p.checked_rows(), (std::vector<int>{0, 1, 4, 5}));
    EXPECT_EQ(p.results()->item(0)->foreground().color(), QColor("#ffff00"));
    EXPECT_EQ(p.results()->item(1)->foreground().color(), QColor("#00eaff"));
    // Four step curves and the white aggregate on top.
    ASSERT_EQ(p.plot()->curves().size(), 5u);
    EXPECT_TRUE(p.plot()->curves()[0].step);
    EXPECT_FALSE(p.plot()->curves()[4].step);
    double finals = 0.0;
    for (int i = 0; i < 4; ++i) finals += p.plot()->curves()[static_cast<std::size_t>(i)].y->back();
    EXPECT_NEAR(p.plot()->curves()[4].y->back(), finals, 1e-6) << "the aggregate sums the rows";
    EXPECT_LT(finals, 2 * (100.0 + 150.0)) << "drawn under the chosen slippage";
    EXPECT_TRUE(p.cost_overlay()->isVisibleTo(f.window.get()));

    // A second run starts every row from "等待" and 0 %.
    f.window->start_batch();
    ASSERT_TRUE(f.window->batch_running());
    EXPECT_EQ(p.results()->count(), 0);
    QSignalSpy done(p.run(), &orrery::batch::BatchRun::finished);
    ASSERT_TRUE(done.wait(20000));
}

TEST(BatchWindowRun, StartResetsEveryRowAndHidingDoesNotStop) {
    WindowFixture f;
    auto p = f.probe();
    choose(f, {"win1"});
    f.window->build_tasks();
    ASSERT_TRUE(f.run_to_end());
    ASSERT_EQ(p.tasks()->row(1).status, QStringLiteral("完成 1笔"));

    f.window->show();
    f.window->start_batch();
    EXPECT_EQ(p.tasks()->row(1).status, QStringLiteral("等待"));
    EXPECT_EQ(p.tasks()->row(1).progress, 0);
    f.window->hide();
    EXPECT_TRUE(f.window->batch_running());
    QSignalSpy done(p.run(), &orrery::batch::BatchRun::finished);
    ASSERT_TRUE(done.wait(20000));
    EXPECT_EQ(p.tasks()->row(1).status, QStringLiteral("完成 1笔"));
}

TEST(BatchWindowRun, DestroyingTheWindowStopsTheBatchAndJoinsItsThread) {
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    {
        WindowFixture f;
        orrery::batch::WorkerServices services;
        services.load_bars = [](const orrery::batch::BatchTask& task, std::optional<int>) { return fixture_bars(task.symbol); };
        services.run = [&](const orrery::batch::BatchTask& task, const frame::BarFrame& df,
                           const backtest::ProgressCallback&, const Json&) {
            ++runs;
            while (!release.load()) QThread::msleep(2);
            return fixture_run(task, df);
        };
        f.probe().run()->set_worker_services(services, Json::object());
        choose(f, {"win1", "win3"});
        f.window->build_tasks();
        f.window->start_batch();
        QTRY_COMPARE_WITH_TIMEOUT(runs.load(), 1, 5000);
        release = true;
    }  // the window goes while the first task runs: the run stops after it and the thread is joined
    EXPECT_EQ(runs.load(), 1);
}

// ---- results ------------------------------------------------------------------------------------

TEST(BatchWindowResults, ChecksSelectTheDrawnRowsAndCapKeepsTheBestByFinalValue) {
    WindowFixture f;
    auto p = f.probe();
    choose(f, {"win1", "win3", "mix"});
    f.window->build_tasks();
    ASSERT_TRUE(f.run_to_end());
    ASSERT_EQ(p.checked_rows().size(), 6u);

    p.set_all_results_checked(false);
    EXPECT_TRUE(p.checked_rows().empty());
    EXPECT_TRUE(p.plot()->curves().empty());
    EXPECT_TRUE(p.cap_notice()->isHidden());

    // A single check redraws through the 150 ms timer.
    p.results()->item(1)->setCheckState(Qt::Checked);
    EXPECT_TRUE(p.plot()->curves().empty());
    QTRY_COMPARE_WITH_TIMEOUT(p.plot()->curves().size(), std::size_t(2), 2000);

    // A light redraw (slider drag) draws only the given rows and no aggregate.
    const std::vector<int> rows = {0, 2};
    p.refresh(false, &rows, true);
    ASSERT_EQ(p.plot()->curves().size(), 2u);
    EXPECT_TRUE(p.plot()->curves()[0].step && p.plot()->curves()[1].step);
}

TEST(BatchWindowResults, CostChangeRecostsWithoutRunningAgain) {
    WindowFixture f;
    auto p = f.probe();
    choose(f, {"win3"});
    f.window->build_tasks();
    ASSERT_TRUE(f.run_to_end());
    ASSERT_EQ(p.plot()->curves().size(), 3u);
    const double before = p.plot()->curves()[2].y->back();
    p.click_cost(2, 0);  // 2 ticks of slippage
    EXPECT_TRUE(f.warned.empty());
    ASSERT_EQ(p.plot()->curves().size(), 3u);
    EXPECT_LT(p.plot()->curves()[2].y->back(), before);
    EXPECT_EQ(p.run()->book().result(0)->result.trades[0].pnl, 100.0) << "stored trades stay cost-free";
    EXPECT_FALSE(f.window->batch_running());
}

TEST(BatchWindowResults, RecomputeDialogClosesWhenACurveFailsAndNamesTheRow) {
    WindowFixture f;
    auto p = f.probe();
    choose(f, {"win1", "win3", "baddir"}, true);  // 4 symbols x 3 strategies: 12 rows
    f.window->build_tasks();
    ASSERT_TRUE(f.run_to_end());
    ASSERT_EQ(p.checked_rows().size(), 12u);
    f.window->show();

    // Whatever the dialog shows, it is gone once the recomputation is over.
    bool dialog_seen = false;
    QTimer probe_timer;
    QObject::connect(&probe_timer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QProgressDialog*>(w) && w->isVisible()) dialog_seen = true;
        }
    });
    probe_timer.start(0);
    p.click_cost(1, -1);  // under 1 tick the four "方向坏" rows cannot be re-costed
    probe_timer.stop();
    EXPECT_TRUE(dialog_seen) << "12 curves to recompute open the dialog";
    QApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QProgressDialog*>(w)) EXPECT_FALSE(w->isVisible());
    }
    ASSERT_EQ(f.warned.size(), 1u);
    EXPECT_EQ(f.warned[0].title, QStringLiteral("成本口径切换"));
    EXPECT_TRUE(f.warned[0].text.contains(QStringLiteral("方向坏"))) << f.warned[0].text.toStdString();
    EXPECT_TRUE(f.warned[0].text.contains(QStringLiteral("另有 3 条"))) << f.warned[0].text.toStdString();
    EXPECT_EQ(p.plot()->curves().size(), 8u + 1u) << "the other rows are drawn";
}

TEST(BatchWindowResults, FourHundredBestCurvesAreDrawnAndTheAggregateSumsAll) {
    for (const int total : {400, 401}) {
        WindowFixture f;
        auto p = f.probe();
        for (int row = 0; row < total; ++row) {
            auto result = std::make_shared<orrery::batch::BatchResult>();
            result->task = orrery::batch::make_task("RB9999", "1", "win1", "一笔");
            result->bars = orrery::batch::share_bars(fixture_bars("RB9999"));
            result->result = fixture_run(result->task, result->df());
            result->result.trades[0].pnl = 100.0 + row;  // row 0 ends lowest
            p.add_result(row, std::move(result));
        }
        p.set_all_results_checked(true);
        const auto& curves = p.plot()->curves();
        const bool capped = total > 400;
        ASSERT_EQ(curves.size(), 400u + 1u) << total;
        EXPECT_EQ(!p.cap_notice()->isHidden(), capped);
        if (capped) {
            EXPECT_EQ(static_cast<QLabel*>(p.cap_notice())->text(),
                      QStringLiteral("勾选 401 条，只画收益前 400 条（总曲线仍是全部合计；用筛选换着看）"));
            // The row that ends lowest is the one left out.
            double lowest_drawn = 1e18;
            for (std::size_t i = 0; i + 1 < curves.size(); ++i) lowest_drawn = std::min(lowest_drawn, curves[i].y->back());
            EXPECT_GT(lowest_drawn, p.run()->book().curve(0).values.back());
        }
        double sum = 0.0;
        for (int row = 0; row < total; ++row) sum += p.run()->book().curve(row).values.back();
        EXPECT_NEAR(curves.back().y->back(), sum, 1e-6) << "the aggregate sums every checked row";
    }
}

}  // namespace
}  // namespace orrery::ui::batch
