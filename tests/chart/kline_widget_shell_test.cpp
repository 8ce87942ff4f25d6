// The chart's shell: what a new chart shows, the header texts, the progress bar, the draw buttons
// and the right-click menu.
#include "kline_widget_test_util.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QToolButton>

#include <string>

namespace orrery::chart {
namespace {

using testing::shown_chart;
using testing::walk_frame;

TEST(KLineWidgetShell, NewChartShowsWaitingTextsHiddenProgressAndProportionedEmptyRows) {
    KLineWidget w;
    EXPECT_EQ(w.instrument_label->text(), QStringLiteral("等待加载"));
    EXPECT_EQ(w.model_label->text(), QStringLiteral("模型: 等待回测"));
    EXPECT_TRUE(w.exec_price_label->text().isEmpty());
    EXPECT_TRUE(w.progress->isHidden());
    ASSERT_EQ(w.graphics->view.rows.size(), 3u);
    EXPECT_EQ(w.graphics->view.rows[0].stretch, 7.0);
    EXPECT_EQ(w.graphics->view.rows[1].stretch, 2.0);
    EXPECT_EQ(w.graphics->view.rows[2].stretch, 2.0);
    EXPECT_EQ(w.graphics->series_count(), 0u);
    EXPECT_FALSE(w.crosshair_armed);
    EXPECT_FALSE(w.graphics->crosshair.visible);
    for (QTimer* t : {w.mouse_move_timer, w.axis_info_position_timer, w.overlay_refresh_timer, w.yfit_timer,
                      w.main_chain_overlay_timer}) {
        EXPECT_FALSE(t->isActive());
    }
    EXPECT_FALSE(w.progress_heartbeat_timer->isActive());
}

TEST(KLineWidgetShell, ChartsComeAndGoWithTheirTimers) {
    for (int i = 0; i < 3; ++i) {
        auto w = std::make_unique<KLineWidget>();
        w->plot(walk_frame(100 + 50 * static_cast<std::size_t>(i)));
        QPointer<QTimer> timer = w->overlay_refresh_timer;
        QPointer<QTimer> heartbeat = w->progress_heartbeat_timer.data();
        w.reset();
        EXPECT_TRUE(timer.isNull());
        EXPECT_TRUE(heartbeat.isNull());
    }
    KLineWidget survivor;
    survivor.plot(walk_frame(80));
    QApplication::processEvents();  // the deferred work of the dead charts is gone with them
    EXPECT_EQ(survivor.current_df.rows(), 80u);
}

TEST(KLineWidgetShell, EscapeAndDeleteActOnlyWithFocusInsideTheChart) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* chart = new KLineWidget;
    auto* elsewhere = new QLineEdit;
    layout->addWidget(chart);
    layout->addWidget(elsewhere);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    chart->draw_button("hline")->click();
    elsewhere->setFocus();
    QTest::keyClick(elsewhere, Qt::Key_Escape);
    EXPECT_EQ(chart->drawing_manager->active_mode(), QStringLiteral("hline"));
    chart->graphics->setFocus();
    QTest::keyClick(chart->graphics, Qt::Key_Escape);
    EXPECT_TRUE(chart->drawing_manager->active_mode().isEmpty());
    EXPECT_FALSE(chart->draw_button("hline")->isChecked());
}

TEST(KLineWidgetShell, DrawButtonsComeUncheckedWithoutParentInModeOrder) {
    KLineWidget w;
    ASSERT_EQ(w.draw_buttons.size(), 3u);
    const QString modes[] = {"hline", "vline", "segment"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(w.draw_buttons[i].first, modes[i]);
        QToolButton* b = w.draw_buttons[i].second;
        EXPECT_FALSE(b->isChecked());
        EXPECT_TRUE(b->isCheckable());
        EXPECT_EQ(b->parent(), nullptr);
        EXPECT_EQ(b->size(), QSize(24, 18));
    }
}

// The host owns a placed button and may delete it: the chart then skips it instead of touching it.
TEST(KLineWidgetShell, ButtonDeletedByTheHostIsSkipped) {
    auto host = std::make_unique<QWidget>();
    auto w = std::make_unique<KLineWidget>();
    w->draw_button("vline")->setParent(host.get());
    delete w->draw_button("vline");
    EXPECT_EQ(w->draw_button("vline"), nullptr);
    w->sync_draw_buttons("hline");
    EXPECT_TRUE(w->draw_button("hline")->isChecked());
    w->draw_button("segment")->click();
    EXPECT_TRUE(w->draw_button("segment")->isChecked());
    w->drawing_manager->cancel_mode();
    EXPECT_FALSE(w->draw_button("segment")->isChecked());
    w.reset();  // the destructor skips the deleted button too
}

TEST(KLineWidgetShell, DrawButtonsFollowTheDrawingMode) {
    KLineWidget w;
    QToolButton* hline = w.draw_button("hline");
    QToolButton* vline = w.draw_button("vline");
    hline->click();
    EXPECT_TRUE(hline->isChecked());
    EXPECT_EQ(w.drawing_manager->active_mode(), QStringLiteral("hline"));
    vline->click();  // replaces the active mode
    EXPECT_FALSE(hline->isChecked());
    EXPECT_TRUE(vline->isChecked());
    EXPECT_EQ(w.drawing_manager->active_mode(), QStringLiteral("vline"));
    vline->click();  // a second click on the active tool leaves drawing
    EXPECT_FALSE(vline->isChecked());
    EXPECT_TRUE(w.drawing_manager->active_mode().isEmpty());
}

TEST(KLineWidgetShell, SyncingTheButtonsNeverClicksThem) {
    KLineWidget w;
    QSignalSpy toggled(w.draw_button("segment"), &QToolButton::toggled);
    w.sync_draw_buttons("segment");
    EXPECT_TRUE(w.draw_button("segment")->isChecked());
    w.sync_draw_buttons("");
    for (auto& [mode, b] : w.draw_buttons) EXPECT_FALSE(b->isChecked()) << mode.toStdString();
    EXPECT_EQ(toggled.count(), 0);
    EXPECT_TRUE(w.drawing_manager->active_mode().isEmpty());
}

TEST(KLineWidgetShell, NewDrawingContextEndsTheDrawingMode) {
    QTemporaryDir dir;
    KLineWidget w;
    w.set_drawings_file(dir.filePath("chart-drawings.json").toStdString());
    w.set_drawing_context("L9999", "5");
    w.draw_button("hline")->click();
    w.set_drawing_context("L9999", "5");  // same context: the mode stays
    EXPECT_TRUE(w.draw_button("hline")->isChecked());
    w.set_drawing_context("L9999", "15");
    EXPECT_FALSE(w.draw_button("hline")->isChecked());
    EXPECT_TRUE(w.drawing_manager->active_mode().isEmpty());
}

// ---- headers -----------------------------------------------------------------------------------------

TEST(KLineWidgetShell, ModelHeaderCollapsesWhiteSpaceAndCutsLongTexts) {
    struct Case {
        QString text;
        QString shown;
        QString tooltip;
    };
    const QString a220(220, QLatin1Char('a'));
    const QString b221(221, QChar(0x6a21));  // 模 x 221: code points, not bytes
    const Case cases[] = {
        {"  双均线 \t 策略\n 参数  ", "双均线 策略 参数", ""},
        {a220, a220, ""},
        {b221, QString(217, QChar(0x6a21)) + "...", b221},
        {"", "", ""},
        // Measured after the blanks are collapsed.
        {QString(110, QLatin1Char('x')) + QString(50, QLatin1Char(' ')) + QString(109, QLatin1Char('y')),
         QString(110, QLatin1Char('x')) + " " + QString(109, QLatin1Char('y')), ""},
    };
    for (const Case& c : cases) {
        KLineWidget w;
        w.set_model_header(c.text, "信/信");
        EXPECT_EQ(w.model_label->text(), c.shown) << c.text.toStdString();
        EXPECT_EQ(w.model_label->toolTip(), c.tooltip) << c.text.toStdString();
        EXPECT_EQ(w.exec_price_label->text(), QStringLiteral("信/信"));
        w.set_model_header(c.text);  // only the text clears the tag
        EXPECT_TRUE(w.exec_price_label->text().isEmpty());
    }
}

TEST(KLineWidgetShell, InstrumentHeaderShowsTheTextAsGiven) {
    KLineWidget w;
    w.set_instrument_header("  L9999  5分钟 ");
    EXPECT_EQ(w.instrument_label->text(), QStringLiteral("  L9999  5分钟 "));
}

// ---- progress ------------------------------------------------------------------------------------------

TEST(KLineWidgetProgress, HeartbeatCreepsToTwentyFourPercent) {
    auto w = shown_chart();
    w->start_progress("加载");
    EXPECT_TRUE(w->progress->isVisible());
    EXPECT_TRUE(w->progress_heartbeat_timer->isActive());
    EXPECT_EQ(w->progress->format(), QStringLiteral("加载 0%"));
    for (int i = 0; i < 20; ++i) w->pulse_progress();
    EXPECT_EQ(w->progress->value(), 20);
    EXPECT_EQ(w->progress->format(), QStringLiteral("加载 20%"));
    for (int i = 0; i < 10; ++i) w->pulse_progress();
    EXPECT_EQ(w->progress->value(), 24);
    EXPECT_TRUE(w->progress_heartbeat_timer->isActive());
}

TEST(KLineWidgetProgress, ValuesClampAndNeverGoBackBelowOneHundred) {
    struct Case {
        std::vector<QVariant> values;
        int shown;
    };
    const Case cases[] = {
        {{40, 30}, 40},
        {{150}, 100},
        {{25, -5}, 25},
        {{100, 50}, 100},
        {{QVariant(37.9)}, 37},
        {{QStringLiteral("12")}, 12},
    };
    for (const Case& c : cases) {
        auto w = shown_chart();
        for (const QVariant& v : c.values) w->set_progress(v);
        EXPECT_EQ(w->progress->value(), c.shown);
        EXPECT_EQ(w->progress->format(), QStringLiteral("回测计算 %1%").arg(c.shown));
        EXPECT_TRUE(w->progress->isVisible());
        EXPECT_FALSE(w->progress_heartbeat_timer->isActive());  // set_progress never starts it
    }
}

TEST(KLineWidgetProgress, FinishHidesAtOnceAndLateReportsShowOneHundred) {
    auto w = shown_chart();
    w->start_progress();
    w->set_progress(60);
    w->finish_progress();
    EXPECT_FALSE(w->progress->isVisible());
    EXPECT_FALSE(w->progress_heartbeat_timer->isActive());
    EXPECT_EQ(w->progress->format(), QStringLiteral("回测计算 100%"));
    EXPECT_EQ(w->progress_opacity->opacity(), 0.0);
    w->set_progress(30);  // a late report shows the bar again at 100 %
    EXPECT_TRUE(w->progress->isVisible());
    EXPECT_EQ(w->progress->value(), 100);
    w->start_progress();  // and a new start begins at 0 %
    EXPECT_EQ(w->progress->value(), 0);
    EXPECT_EQ(w->progress_opacity->opacity(), 1.0);
}

TEST(KLineWidgetProgress, LabelChangeOnHiddenBarKeepsItHidden) {
    auto w = shown_chart();
    w->set_progress_label("下载");
    EXPECT_FALSE(w->progress->isVisible());
    EXPECT_EQ(w->progress->format(), QStringLiteral("下载 0%"));
    w->start_progress("回测");
    w->set_progress_label("整理");
    EXPECT_EQ(w->progress_label, QStringLiteral("整理"));
    EXPECT_EQ(w->progress->format(), QStringLiteral("整理 0%"));
}

TEST(KLineWidgetProgress, HiddenParentStopsTheHeartbeatAndTheBarComesBackWithItsValue) {
    QWidget parent;
    auto* w = new KLineWidget(&parent);
    parent.show();
    w->start_progress();
    w->pulse_progress();
    w->pulse_progress();
    parent.hide();
    w->pulse_progress();
    EXPECT_FALSE(w->progress_heartbeat_timer->isActive());
    parent.show();
    EXPECT_TRUE(w->progress->isVisible());
    EXPECT_EQ(w->progress->value(), 2);
    EXPECT_FALSE(w->progress_heartbeat_timer->isActive());
}

TEST(KLineWidgetProgress, DestroyedBarMakesTheOperationsHarmless) {
    KLineWidget w;
    delete w.progress.data();
    EXPECT_FALSE(w.progress_alive());
    w.start_progress("x");
    w.set_progress(50);
    w.finish_progress();
    w.set_progress_label("kept");
    EXPECT_EQ(w.progress_label, QStringLiteral("kept"));
}

// ---- context menu --------------------------------------------------------------------------------------

QAction* find_action(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == text) return a;
    }
    return nullptr;
}

QStringList texts_of(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("—") : a->text());
    return out;
}

TEST(KLineWidgetMenu, EntriesInOrder) {
    KLineWidget w;
    auto menu = w.build_chart_context_menu(QPoint(10, 10));
    ASSERT_TRUE(menu);
    const QStringList expected = {"周期", "数据年限", "—", "显示策略指标", "显示交易标记", "显示均线",
                                  "显示主连换月线", "成交量/持仓量副图", "MACD副图", "—", "跳转到日期...",
                                  "上一个信号", "下一个信号", "回到最新", "全览", "—", "本K线详情...", "—",
                                  "添加到仿真交易"};
    EXPECT_EQ(texts_of(menu.get()), expected);
}

TEST(KLineWidgetMenu, WithoutProvidersAllPeriodsAndYearsUnchecked) {
    KLineWidget w;
    auto menu = w.build_chart_context_menu(QPoint());
    QMenu* periods = find_action(menu.get(), "周期")->menu();
    QMenu* years = find_action(menu.get(), "数据年限")->menu();
    EXPECT_EQ(texts_of(periods), (QStringList{"1分钟", "5", "15", "30", "1小时", "1交易日"}));
    ASSERT_EQ(years->actions().size(), 20);
    EXPECT_EQ(years->actions().front()->text(), QStringLiteral("1年"));
    EXPECT_EQ(years->actions().back()->text(), QStringLiteral("20年"));
    for (QMenu* m : {periods, years}) {
        for (QAction* a : m->actions()) EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
    }
}

TEST(KLineWidgetMenu, ProvidersTickCurrentValuesAndChoicesEmitRequests) {
    KLineWidget w;
    w.period_provider = [] { return QStringLiteral("1"); };
    w.years_provider = [] { return QVariant(QStringLiteral("3")); };
    QSignalSpy periods(&w, &KLineWidget::period_change_requested);
    QSignalSpy years(&w, &KLineWidget::years_change_requested);
    auto menu = w.build_chart_context_menu(QPoint());
    QMenu* pm = find_action(menu.get(), "周期")->menu();
    QMenu* ym = find_action(menu.get(), "数据年限")->menu();
    EXPECT_TRUE(find_action(pm, "1分钟")->isChecked());
    EXPECT_FALSE(find_action(pm, "5")->isChecked());
    EXPECT_TRUE(find_action(ym, "3年")->isChecked());
    find_action(pm, "1小时")->trigger();
    find_action(ym, "7年")->trigger();
    ASSERT_EQ(periods.count(), 1);
    EXPECT_EQ(periods.at(0).at(0).toString(), QStringLiteral("1小时"));
    ASSERT_EQ(years.count(), 1);
    EXPECT_EQ(years.at(0).at(0).toInt(), 7);
}

TEST(KLineWidgetMenu, UnreadableYearsOrFailingProviderGiveNoMenu) {
    KLineWidget w;
    w.years_provider = [] { return QVariant(QStringLiteral("three")); };
    EXPECT_EQ(w.build_chart_context_menu(QPoint()), nullptr);
    w.years_provider = nullptr;
    w.period_provider = []() -> QString { throw std::runtime_error("gone"); };
    EXPECT_EQ(w.build_chart_context_menu(QPoint()), nullptr);
}

TEST(KLineWidgetMenu, DataDependentEntriesAreDisabledWithoutData) {
    KLineWidget w;
    auto menu = w.build_chart_context_menu(QPoint());
    for (const char* text : {"上一个信号", "下一个信号", "添加到仿真交易", "本K线详情..."}) {
        EXPECT_FALSE(find_action(menu.get(), text)->isEnabled()) << text;
    }
    EXPECT_TRUE(find_action(menu.get(), "显示均线")->isEnabled());  // no strategy shown

    backtest::Trade t;
    t.entry_time = support::NaiveTime::from_fields(2026, 7, 1, 9, 5);
    t.direction = "多";
    w.plot(walk_frame(50), std::vector<backtest::Trade>{t}, "ma_cross");
    menu = w.build_chart_context_menu(QPoint());
    for (const char* text : {"上一个信号", "下一个信号", "添加到仿真交易", "本K线详情..."}) {
        EXPECT_TRUE(find_action(menu.get(), text)->isEnabled()) << text;
    }
    // A strategy without moving-average lines: the moving-average switch has nothing to act on.
    EXPECT_FALSE(find_action(menu.get(), "显示均线")->isEnabled());
}

TEST(KLineWidgetMenu, SignalStepsAndSimTradingEmit) {
    KLineWidget w;
    QSignalSpy steps(&w, &KLineWidget::trade_step_requested);
    QSignalSpy sim(&w, &KLineWidget::add_to_sim_trading_requested);
    backtest::Trade t;
    t.entry_time = support::NaiveTime::from_fields(2026, 7, 1, 9, 5);
    w.plot(walk_frame(20), std::vector<backtest::Trade>{t}, "s");
    auto menu = w.build_chart_context_menu(QPoint());
    find_action(menu.get(), "上一个信号")->trigger();
    find_action(menu.get(), "下一个信号")->trigger();
    find_action(menu.get(), "添加到仿真交易")->trigger();
    ASSERT_EQ(steps.count(), 2);
    EXPECT_EQ(steps.at(0).at(0).toInt(), -1);
    EXPECT_EQ(steps.at(1).at(0).toInt(), 1);
    EXPECT_EQ(sim.count(), 1);
}

TEST(KLineWidgetMenu, LayerTogglesShowTheFlagsAndSetThem) {
    KLineWidget w;
    w.show_trade_marks = false;
    auto menu = w.build_chart_context_menu(QPoint());
    EXPECT_FALSE(find_action(menu.get(), "显示交易标记")->isChecked());
    EXPECT_TRUE(find_action(menu.get(), "显示策略指标")->isChecked());
    find_action(menu.get(), "显示策略指标")->trigger();
    EXPECT_FALSE(w.show_strategy_indicators);
    menu = w.build_chart_context_menu(QPoint());  // rebuilt from the flags of the moment
    EXPECT_FALSE(find_action(menu.get(), "显示策略指标")->isChecked());
}

TEST(KLineWidgetMenu, UntickingMacdHidesTheRowAndTheNextMenuShowsIt) {
    KLineWidget w;
    auto menu = w.build_chart_context_menu(QPoint());
    find_action(menu.get(), "MACD副图")->trigger();
    EXPECT_FALSE(w.show_macd_subplot);
    EXPECT_FALSE(w.graphics->view.row("macd")->visible);
    menu = w.build_chart_context_menu(QPoint());
    EXPECT_FALSE(find_action(menu.get(), "MACD副图")->isChecked());
}

TEST(KLineWidgetMenu, NavigationEntriesMoveTheView) {
    auto w = shown_chart();
    w->plot(walk_frame(600));
    w->graphics->set_x_range(engine::XRange{100.0, 220.0});
    auto menu = w->build_chart_context_menu(QPoint());
    find_action(menu.get(), "全览")->trigger();
    EXPECT_EQ(w->graphics->x_range(), (engine::XRange{0.0, 600.0}));
    menu = w->build_chart_context_menu(QPoint());
    find_action(menu.get(), "回到最新")->trigger();
    EXPECT_GT(w->graphics->x_range().x1, 599.0);
}

}  // namespace
}  // namespace orrery::chart
