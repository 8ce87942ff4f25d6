// The main window end to end on demo market data, offscreen: start-up, the first backtest in a
// child process of the executable, switching, cancelling, saving, live bars and shutdown.
#include "orrery/ui/main/main_window.h"

#include <atomic>
#include <chrono>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableWidget>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <QThread>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "demo_data/demo_data.h"
#include "fixtures/install_tree.h"
#include "fixtures/result_runs.h"
#include "orrery/backtest/database.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/chart/kline_widget.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/utf8.h"
#include "orrery/backtest/slippage.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/ui/ai_chat/chat_widget.h"
#include "orrery/ui/auxiliary/branch_compare_window.h"
#include "orrery/ui/auxiliary/equity_ai_dialog.h"
#include "orrery/ui/report/report_panel.h"
#include "orrery/ui/main/main_state.h"
#include "orrery/ui/main/workbench_host.h"
#include "orrery/entry_style.h"
#include "orrery/support/error.h"
#include "orrery/trading/runtime_env.h"
#include "orrery/ui/ai_workshop/ai_workshop_window.h"
#include "orrery/ui/batch/batch_window.h"
#include "orrery/ui/research_center/center_context.h"
#include "orrery/ui/research_center/research_center.h"
#include "orrery/ui/result_viewer/result_viewer.h"
#include "orrery/ui/studio/strategy_studio.h"
#include "orrery/ui/tree/strategy_tree.h"
#include "orrery/ui/kit/code_editor.h"
#include "orrery/ui/workshop/workshop_panel.h"
#include "orrery/workshop/compiler.h"
#include "orrery/workshop/library.h"

namespace orrery::ui::main {
namespace {

using testing::HasSubstr;
using support::NaiveTime;

// Records the dialogs instead of showing them.
class RecordingDialogs : public MainWindowDialogs {
public:
    void inform(QWidget*, const QString& title, const QString& text) override { informed.push_back(title + "|" + text); }
    void show_error(QWidget*, const QString& title, const QString& message) override {
        errors.push_back(title + "|" + message);
    }
    std::optional<QString> ask_text(QWidget*, const QString&, const QString&, const QString& preset) override {
        presets.push_back(preset);
        return answer;
    }
    std::vector<QString> informed;
    std::vector<QString> errors;
    std::vector<QString> presets;
    std::optional<QString> answer = QString();
    std::optional<int> choose_slippage(QWidget*) override {
        ++slippage_asked;
        if (slippage_answer) backtest::存全局滑点(*slippage_answer);
        return slippage_answer;
    }
    std::optional<int> slippage_answer;
    int slippage_asked = 0;
    std::optional<Json> edit_strategy_parameters(QWidget*, const QString& id, const QString&, const Json& current) override {
        parameter_requests.push_back(id.toStdString() + " " + current.dump());
        return parameters_answer;
    }
    std::optional<Json> parameters_answer;
    std::vector<std::string> parameter_requests;
    void warn(QWidget*, const QString& title, const QString& text) override { warnings.push_back(title + "|" + text); }
    std::vector<QString> warnings;
    std::optional<std::string> choose_entry_style(QWidget*, const QString& name) override {
        entry_style_asked.push_back(name);
        return entry_style_answer;
    }
    std::vector<QString> entry_style_asked;
    std::optional<std::string> entry_style_answer;
};

// The login session without a service: records the dialogs it was asked for.
class FakeLogin : public MarketLogin {
public:
    bool logged_in() const override { return in; }
    bool connecting() const override { return busy; }
    void run_login_dialog(QWidget*, bool logged_in, const LoginLog& log, bool auto_start) override {
        calls.push_back({logged_in, auto_start});
        if (log && !report.isEmpty()) log(report);
    }
    QString report;  // what the dialog tells the status line; nothing when empty
    bool in = false;
    bool busy = false;
    std::vector<std::pair<bool, bool>> calls;  // (logged in, automatic start)
};

// A workbench panel that keeps its tasks in memory; the key is strategy|symbol|period.
class FakeWorkbench : public WorkbenchPanel {
public:
    void save_state_now() override { ++saves; }
    bool add_strategy_task(const Json& task) override {
        if (!refuse.empty()) throw Error(refuse);
        const std::string key = task.value("strategy_id", "") + "|" + task.value("symbol", "") + "|" + task.value("period", "");
        const bool fresh = !tasks_.contains(key);
        tasks_[key] = task;
        added.push_back(task);
        return fresh;
    }
    std::map<std::string, Json>& tasks() override { return tasks_; }
    void refresh_visible_panes_for_keys(const std::set<std::string>& keys) override { refreshed.push_back(keys); }
    int saves = 0;
    std::string refuse;
    std::vector<Json> added;
    std::vector<std::set<std::string>> refreshed;
    std::map<std::string, Json> tasks_;
};

// A studio that answers its questions without a modal loop.
class AnsweringStudio : public studio::StrategyStudioWindow {
public:
    void alert(const QString& title, const QString& message) override { alerts.push_back(title + "|" + message); }
    studio::CloseChoice ask_save_before_close(const QString&) override {
        ++asked;
        return answer;
    }
    studio::CloseChoice answer = studio::CloseChoice::cancel;
    int asked = 0;
    std::vector<QString> alerts;
};

bool wait_until(const std::function<bool()>& done, int timeout_ms = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// One installation with demo history of two series, shared by the tests of this file.
class DemoInstall {
public:
    DemoInstall() {
        demo::DemoOptions options;
        options.symbols = {"L9999", "NI9999"};
        options.trading_days = 60;
        demo::generate_demo_data(tree.root(), options);
        backtest::set_child_executable(ORRERY_EXECUTABLE);
    }
    testkit::InstallTree tree;
    testkit::ScopedEnv local{"LOCALAPPDATA", (tree.root() / "local").string()};
};

class MainWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite() { install_ = new DemoInstall; }
    static void TearDownTestSuite() {
        delete install_;
        install_ = nullptr;
    }
    void SetUp() override {
        std::filesystem::remove(state_path());
        std::filesystem::remove(install_->tree.runtime_dir() / "strategy-tree.json");
        std::filesystem::remove(flag_path());
    }

    static std::filesystem::path flag_path() { return install_->tree.runtime_dir() / "ui-workbench-open.flag"; }

    static std::filesystem::path state_path() { return install_->tree.runtime_dir() / "orrery-main-window-state.json"; }

    MainWindowServices services() {
        MainWindowServices s;
        s.dialogs = dialogs_;
        s.state_path = state_path();
        s.fallback_state_path = install_->tree.root() / "local" / "orrery" / "orrery-main-window-state.json";
        s.market_login = login_;
        s.workbench_flag_path = flag_path();
        s.tq_account_path = install_->tree.config_dir() / "tqsdk.local.json";
        s.replay_sandbox_dir = "";
        s.sandbox_auto_workbench = "";
        return s;
    }

    MainWindowServices with_workbench() {
        MainWindowServices s = services();
        s.make_workbench_panel = [] { return new FakeWorkbench; };
        return s;
    }

    std::unique_ptr<MainWindow> open(MainWindowServices s) {
        auto window = std::make_unique<MainWindow>(std::move(s));
        window->resize(1400, 860);
        window->show();
        return window;
    }

    static bool shown(const MainWindow& w) { return w.current_result().has_value() && !w.is_busy(); }

    static DemoInstall* install_;
    std::shared_ptr<RecordingDialogs> dialogs_ = std::make_shared<RecordingDialogs>();
    std::shared_ptr<FakeLogin> login_ = std::make_shared<FakeLogin>();
};
DemoInstall* MainWindowTest::install_ = nullptr;

TEST_F(MainWindowTest, StartsWithTheDefaultStrategyAndShowsTheFirstBacktest) {
    auto window = open(services());
    MainWindow& w = *window;
    EXPECT_FALSE(w.startup_finished()) << "the overlay covers the window until the first backtest";
    EXPECT_EQ(w.symbol_combo()->count(), 2);
    ASSERT_TRUE(wait_until([&] { return shown(w); })) << w.status_text().toStdString();

    const CurrentResult& result = *w.current_result();
    EXPECT_EQ(result.symbol, "L9999");
    EXPECT_EQ(result.period, "15");
    EXPECT_EQ(result.strategy_id, "turtle_breakout");
    EXPECT_EQ(result.years, 5);
    EXPECT_FALSE(result.result->trades.empty());
    EXPECT_THAT(w.status_text().toStdString(), HasSubstr("回测完成"));
    EXPECT_THAT(w.status_right_text().toStdString(), HasSubstr("海龟突破策略 · 塑料主连 · 15 · 5年"));
    EXPECT_TRUE(w.startup_finished());
    EXPECT_TRUE(w.save_button()->isEnabled());
    EXPECT_EQ(w.chart()->current_df.rows(), result.df->rows()) << "a small frame is plotted whole";
    EXPECT_EQ(w.chart()->current_trades.size(), result.result->trades.size());
    // The strategy's lines come from the whole frame, handed over as a list the chart draws as is.
    ASSERT_TRUE(w.chart()->external_overlays.has_value());
    EXPECT_FALSE(w.chart()->external_overlays->empty());
    for (const auto& line : *w.chart()->external_overlays) EXPECT_EQ(line.values.size(), result.df->rows()) << line.name;
    // The trade marks of the bars in view are drawn without any move of the view.
    EXPECT_TRUE(wait_until([&] { return !w.chart()->trade_overlay_items.empty(); }, 3000));
    EXPECT_EQ(w.backtest_cache().size(), 1u);
    EXPECT_EQ(w.data_cache().size(), 1u);
    EXPECT_TRUE(w.prewarm_timer()->isActive()) << "the prewarm follows the last foreground load";
    EXPECT_EQ(w.prewarm_timer()->interval(), 5000);
    EXPECT_TRUE(dialogs_->errors.empty());

    // The workshop tab widens the left pane to 500 at the chart's cost, and back to 250.
    w.resize(1900, 900);
    QApplication::processEvents();
    auto* splitter = w.findChild<QSplitter*>();
    auto* left = qobject_cast<QTabWidget*>(splitter->widget(0));
    const int right = splitter->sizes()[2];
    left->setCurrentIndex(1);
    EXPECT_EQ(splitter->sizes()[0], 500);
    EXPECT_EQ(splitter->sizes()[2], right);
    left->setCurrentIndex(0);
    EXPECT_EQ(splitter->sizes()[0], 250);

    // The prewarm loads the other symbol into the frame cache without a foreground load.
    w.prewarm_timer()->setInterval(1);
    w.prewarm_timer()->start();
    ASSERT_TRUE(wait_until([&] { return w.data_cache().contains(DataKey{"NI9999", "15", 5}); }));

    w.close();
    const Json state = load_main_window_state(state_path(), {});
    EXPECT_EQ(state["symbol"], "L9999");
    EXPECT_EQ(state["period"], "15");
    EXPECT_EQ(state["strategy_id"], "turtle_breakout");
    EXPECT_EQ(state["data_window_years"], 5);
    EXPECT_FALSE(state["geometry"].get<std::string>().empty());
    EXPECT_TRUE(state["auto_run_on_change"].get<bool>());
}

TEST_F(MainWindowTest, RestoresTheRememberedSelectionAndSwitchesThroughTheCaches) {
    support::write_text_atomic(state_path(), R"({"symbol": "NI9999", "period": "30", "data_window_years": 3})");
    auto window = open(services());
    MainWindow& w = *window;
    ASSERT_TRUE(wait_until([&] { return shown(w); })) << w.status_text().toStdString();
    EXPECT_EQ(w.current_result()->symbol, "NI9999");
    EXPECT_EQ(w.current_result()->period, "30");
    EXPECT_EQ(w.current_result()->years, 3);

    // Period switch: a new load and backtest.
    w.select_period("15");
    ASSERT_TRUE(wait_until([&] { return shown(w) && w.current_result()->period == "15"; }));
    // Symbol step: the next symbol of the list, then the end of the list is refused.
    w.navigate_symbol(-1);
    ASSERT_TRUE(wait_until([&] { return shown(w) && w.current_result()->symbol == "L9999"; }));
    w.navigate_symbol(-1);
    EXPECT_EQ(dialogs_->informed.back(), QStringLiteral("切换品种|已经是第一个品种。"));

    // Back to a selection seen before: frame and result come from the caches, no child runs.
    const std::size_t results = w.backtest_cache().size();
    w.select_symbol("NI9999");
    ASSERT_TRUE(wait_until([&] { return shown(w) && w.current_result()->symbol == "NI9999"; }));
    EXPECT_EQ(w.backtest_cache().size(), results);
    EXPECT_THAT(w.status_text().toStdString(), HasSubstr("回测完成"));

    // A strategy from the tree runs on the bars already loaded.
    w.select_strategy("pullback_ma", "回踩确认策略");
    ASSERT_TRUE(wait_until([&] { return shown(w) && w.current_result()->strategy_id == "pullback_ma"; }));
    EXPECT_EQ(w.current_result()->symbol, "NI9999");

    // A new data window empties the frame cache and reloads.
    w.set_data_window_years(1);
    ASSERT_TRUE(wait_until([&] { return shown(w) && w.current_result()->years == 1; }));
    EXPECT_EQ(w.data_cache().size(), 1u);
}

TEST_F(MainWindowTest, CancelStopsTheChildAndASwitchRunsAfterTheCancel) {
    MainWindowServices s = services();
    auto real = s.workers.run_backtest;
    auto hang = std::make_shared<std::atomic<bool>>(true);
    s.workers.run_backtest = [real, hang](const BacktestJob& job, const frame::BarFrame& df,
                                          const std::function<bool()>& should_cancel) {
        if (*hang) {
            while (!should_cancel()) QThread::msleep(5);
            throw backtest::BacktestCancelled();
        }
        return real(job, df, should_cancel);
    };
    auto window = open(std::move(s));
    MainWindow& w = *window;
    ASSERT_TRUE(wait_until([&] { return w.is_backtesting(); }));

    w.cancel_backtest();
    ASSERT_TRUE(wait_until([&] { return !w.is_busy(); }));
    EXPECT_EQ(w.status_text(), QStringLiteral("回测已取消"));
    EXPECT_FALSE(w.current_result());
    EXPECT_TRUE(w.startup_finished());

    // A period switch while a backtest runs cancels it and runs the switch afterwards.
    w.run_current_strategy();
    ASSERT_TRUE(wait_until([&] { return w.is_backtesting(); }));
    *hang = false;  // the cancelled run still hangs until cancelled; the next one runs for real
    w.select_period("30");
    ASSERT_TRUE(wait_until([&] { return shown(w); })) << w.status_text().toStdString();
    EXPECT_EQ(w.current_result()->period, "30");
}

TEST_F(MainWindowTest, SavesTheRunWithTheParametersItUsed) {
    auto window = open(services());
    MainWindow& w = *window;
    w.save_current_backtest();
    ASSERT_FALSE(dialogs_->informed.empty());
    EXPECT_EQ(dialogs_->informed.back(), QStringLiteral("存储本次回测|当前还没有可存储的回测结果。"));

    ASSERT_TRUE(wait_until([&] { return shown(w); }));
    dialogs_->answer = QStringLiteral("  ");  // blank: the default note
    w.save_current_backtest();
    ASSERT_EQ(dialogs_->presets.size(), 1u);
    EXPECT_TRUE(dialogs_->presets[0].startsWith(QStringLiteral("海龟突破策略-塑料主连-15-"))) << dialogs_->presets[0].toStdString();
    ASSERT_TRUE(dialogs_->errors.empty()) << dialogs_->errors.front().toStdString();
    EXPECT_TRUE(dialogs_->informed.back().startsWith(QStringLiteral("存储成功|本次回测已写入数据库。\n备注：海龟突破策略-塑料主连-15-")));
    EXPECT_TRUE(w.status_text().startsWith(QStringLiteral("本次回测已存储：")));

    // A cancelled note stores nothing more.
    dialogs_->answer.reset();
    const std::size_t informed = dialogs_->informed.size();
    w.save_current_backtest();
    EXPECT_EQ(dialogs_->informed.size(), informed);
}

TEST_F(MainWindowTest, TheEquityCurveMenuOpensANewAIWindowOnTheCurrentResult) {
    auto window = open(services());
    MainWindow& w = *window;
    emit w.report()->equity_ai_requested();
    ASSERT_FALSE(dialogs_->informed.empty());
    EXPECT_EQ(dialogs_->informed.back(), QStringLiteral("AI 解读|请先运行一次回测。"));
    EXPECT_EQ(w.equity_ai_window(), nullptr);

    ASSERT_TRUE(wait_until([&] { return shown(w); }));
    emit w.report()->equity_ai_requested();
    QPointer<EquityAIDialog> first = w.equity_ai_window();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_TRUE(first->windowTitle().startsWith(QStringLiteral("AI 解读收益曲线 · 海龟突破策略 · 塑料主连 · ")))
        << first->windowTitle().toStdString();
    EXPECT_TRUE(first->facts_text().contains(
        QStringLiteral("数据年限：%1年\n").arg(w.current_result()->years)))
        << first->facts_text().toStdString();
    EXPECT_FALSE(first->chat->history().empty()) << "the first prompt went out at once";

    // "把改进方案发到策略编辑器": the AI workshop opens with the plan in its chat input.
    ASSERT_TRUE(wait_until([&] { return !first->chat->busy(); }));
    first->chat->set_history({{"user", "问"}, {"assistant", "改进方案"}});
    ASSERT_TRUE(first->to_editor_button->isEnabled());
    first->send_to_editor();
    ASSERT_NE(w.ai_workshop_window(), nullptr);
    EXPECT_TRUE(w.ai_workshop_window()->isVisible());
    EXPECT_TRUE(w.ai_workshop_window()->chat->input_edit()->toPlainText().contains(QStringLiteral("改进方案")));

    // Each request gives a fresh window in place of the earlier one.
    emit w.report()->equity_ai_requested();
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(w.equity_ai_window(), nullptr);
    EXPECT_TRUE(w.equity_ai_window()->isVisible());
}

// A live source that adds bars: either the next bar one period after the last, or a bar that
// fills a gap inside the frame.
frame::BarFrame with_bar(const frame::BarFrame& df, NaiveTime time, double close) {
    frame::BarFrame extra = df.slice(df.rows() - 1, df.rows());
    extra.mutable_times()[0] = time;
    extra.mutable_numbers("close")[0] = close;
    return frame::BarFrame::concat(df, extra).sorted_by_time();
}

TEST_F(MainWindowTest, LiveBarsAppendOrMergeAndFailuresAreReportedOnce) {
    MainWindowServices s = services();
    enum class Mode { Next, Gap, Fail } mode = Mode::Next;
    s.merge_live_bars = [&mode](const frame::BarFrame& df, const std::string&, const std::string&) {
        const auto& times = df.times();
        switch (mode) {
        case Mode::Next: return with_bar(df, times.back().add_minutes(15), 1234.0);
        case Mode::Gap: {
            // Drop a bar in the middle and add it back: the frame must come out sorted.
            return with_bar(df, times[times.size() / 2].add_minutes(7), 1111.0);
        }
        case Mode::Fail: break;
        }
        throw Error("realtime database is locked");
    };
    auto window = open(std::move(s));
    MainWindow& w = *window;
    w.live_timer()->stop();
    ASSERT_TRUE(wait_until([&] { return shown(w); }));
    const std::size_t rows = w.current_df()->rows();
    const NaiveTime last = w.current_df()->times().back();

    QSignalSpy applied(&w, &MainWindow::live_refresh_applied);
    w.refresh_live_chart();
    ASSERT_TRUE(wait_until([&] { return applied.size() == 1; }));
    EXPECT_EQ(w.current_df()->rows(), rows + 1);
    EXPECT_EQ(w.current_df()->times().back(), last.add_minutes(15));
    EXPECT_EQ(w.chart()->current_df.rows(), rows + 1) << "the chart got the new bar";

    mode = Mode::Gap;
    w.refresh_live_chart();
    ASSERT_TRUE(wait_until([&] { return applied.size() == 2; }));
    EXPECT_EQ(w.current_df()->rows(), rows + 2);
    EXPECT_TRUE(w.current_df()->is_sorted_by_time()) << "a filled gap is merged in time order";
    EXPECT_EQ(w.current_df()->times().back(), last.add_minutes(15)) << "the last bar stays the last";

    mode = Mode::Fail;
    w.refresh_live_chart();
    ASSERT_TRUE(wait_until([&] { return w.status_text().contains(QStringLiteral("实时K线刷新失败")); }));
    w.refresh_live_chart();  // the same failure again: still no dialog
    QTest::qWait(200);
    EXPECT_TRUE(dialogs_->errors.empty()) << "a timer path never opens a dialog";
}

TEST_F(MainWindowTest, LiveRefreshKeepsAZoomedOutViewMerged) {
    // One-minute bars: enough of them for the merged view.
    support::write_text_atomic(state_path(), R"({"period": "1"})");
    MainWindowServices s = services();
    s.merge_live_bars = [](const frame::BarFrame& df, const std::string&, const std::string&) {
        return with_bar(df, df.times().back().add_minutes(1), 1.0);
    };
    auto window = open(std::move(s));
    MainWindow& w = *window;
    w.live_timer()->stop();
    ASSERT_TRUE(wait_until([&] { return shown(w); }));
    ASSERT_GT(w.current_df()->rows(), static_cast<std::size_t>(MAIN_CHART_ZOOMOUT_MAX_BARS))
        << "the demo frame must be long enough to merge";
    emit w.chart()->window_shift_requested(w.current_df()->times().front(), QStringLiteral("full"), 100.0);
    ASSERT_GT(w.display_merge_factor(), 1);
    QSignalSpy applied(&w, &MainWindow::live_refresh_applied);
    w.refresh_live_chart();
    ASSERT_TRUE(wait_until([&] { return applied.size() == 1; }));
    EXPECT_GT(w.display_merge_factor(), 1);
}

TEST_F(MainWindowTest, ChartMovesSliceTheLoadedFrameByTheirOwnRules) {
    support::write_text_atomic(state_path(), R"({"period": "1"})");
    auto window = open(services());
    MainWindow& w = *window;
    w.live_timer()->stop();
    ASSERT_TRUE(wait_until([&] { return shown(w); }));
    const FramePtr df = w.current_df();
    const std::size_t rows = df->rows();
    ASSERT_GT(rows, static_cast<std::size_t>(MAIN_CHART_FOCUS_BARS) + 3000) << "the demo frame must be long enough";
    const auto& times = df->times();
    const auto shown_times = [&]() -> const std::vector<NaiveTime>& { return w.chart()->current_df.times(); };
    EXPECT_EQ(shown_times().size(), rows) << "an ordinary plot shows every bar of a frame this size";

    // A drag past an edge: 12000 bars with the edge bar in the middle.
    const NaiveTime edge = times[rows / 2];
    emit w.chart()->window_shift_requested(edge, QStringLiteral("left"), 200.0);
    ASSERT_EQ(shown_times().size(), static_cast<std::size_t>(MAIN_CHART_FOCUS_BARS));
    EXPECT_EQ(shown_times()[MAIN_CHART_FOCUS_BARS / 2], edge);
    EXPECT_EQ(w.display_merge_factor(), 1) << "drags never merge";
    // Home and End reach the first and last loaded bars, not the slice's.
    emit w.chart()->window_shift_requested(edge, QStringLiteral("end"), 200.0);
    EXPECT_EQ(shown_times().back(), times.back());
    EXPECT_EQ(shown_times().size(), static_cast<std::size_t>(MAIN_CHART_FOCUS_BARS));
    emit w.chart()->window_shift_requested(edge, QStringLiteral("home"), 200.0);
    EXPECT_EQ(shown_times().front(), times.front());
    // Centring inside the slice keeps it; within 300 bars of its end loads around the time.
    emit w.report()->equity_datetime_selected(times[5000]);
    EXPECT_EQ(shown_times().front(), times.front());
    EXPECT_EQ(shown_times().size(), static_cast<std::size_t>(MAIN_CHART_FOCUS_BARS));
    emit w.report()->equity_datetime_selected(times[MAIN_CHART_FOCUS_BARS - 100]);
    EXPECT_EQ(shown_times().size(), rows) << "around a time a frame this size is shown whole";

    // Zooming out: three visible widths (at least 12000 bars), merged past 6000 bars.
    emit w.chart()->window_shift_requested(times[100], QStringLiteral("out"), 5000.0);
    const auto target = std::min<int64_t>(static_cast<int64_t>(rows), 15000);
    const auto factor = (target + MAIN_CHART_ZOOMOUT_MAX_BARS - 1) / MAIN_CHART_ZOOMOUT_MAX_BARS;
    EXPECT_EQ(w.display_merge_factor(), factor);
    EXPECT_EQ(static_cast<int64_t>(shown_times().size()), (target + factor - 1) / factor);
    // The whole view: every bar, merged.
    emit w.chart()->window_shift_requested(times[100], QStringLiteral("full"), 100.0);
    EXPECT_EQ(w.display_merge_factor(),
              (static_cast<int64_t>(rows) + MAIN_CHART_ZOOMOUT_MAX_BARS - 1) / MAIN_CHART_ZOOMOUT_MAX_BARS);
}

TEST_F(MainWindowTest, RememberedDataWindowOutsideOneToTwentyYearsOpensWithFive) {
    for (const auto& [stored, expected] : std::vector<std::pair<std::string, int>>{
             {"20", 20}, {"30", 5}, {"0", 5}, {"\"7\"", 7}, {"\"abc\"", 5}, {"null", 5}, {"12.0", 12}}) {
        support::write_text_atomic(state_path(), R"({"data_window_years": )" + stored + "}");
        MainWindow w(services());
        EXPECT_EQ(w.current_data_window_years(), expected) << stored;
    }
}

TEST_F(MainWindowTest, BadInputStartsTheWindowAndSaysWhatIsWrong) {
    // A damaged state file naming a strategy that no longer exists and a symbol without data.
    support::write_text_atomic(state_path(), R"({"symbol": "ZZ9999", "strategy_id": "gone@c9", "strategy_name": "旧策略", )");
    MainWindowServices s = services();
    s.workers.run_backtest = [](const BacktestJob&, const frame::BarFrame&, const std::function<bool()>&)
        -> backtest::BacktestResult { throw Error("回测进程意外结束（信号 11：段错误（非法内存访问））"); };
    auto window = open(std::move(s));
    MainWindow& w = *window;
    ASSERT_TRUE(wait_until([&] { return w.startup_finished() && !w.is_busy() && w.active_backtest_request_id() > 0; }));
    EXPECT_EQ(w.current_symbol(), QStringLiteral("L9999"));
    EXPECT_EQ(w.current_strategy_id(), QStringLiteral("turtle_breakout"));
    EXPECT_THAT(w.status_text().toStdString(), HasSubstr("回测失败：回测进程意外结束"));
    EXPECT_TRUE(dialogs_->errors.empty()) << "no dialog blocks the opening window";

    // A stored strategy that the tree no longer holds is named in the status line.
    support::write_text_atomic(state_path(), R"({"strategy_id": "gone@c9", "strategy_name": "旧策略"})");
    MainWindowServices s2 = services();
    s2.workers.run_backtest = [](const BacktestJob&, const frame::BarFrame&, const std::function<bool()>& cancel)
        -> backtest::BacktestResult {
        while (!cancel()) QThread::msleep(5);
        throw backtest::BacktestCancelled();
    };
    window.reset();
    auto second = open(std::move(s2));
    ASSERT_TRUE(wait_until([&] { return second->is_backtesting(); }));
    EXPECT_EQ(second->current_strategy_id(), QStringLiteral("turtle_breakout"));
    // Shutdown while a backtest hangs: the window closes and its threads are joined.
    second->close();
    second.reset();
}

TEST_F(MainWindowTest, WithoutMarketDataTheWindowOpensAndSaysSo) {
    MainWindowServices s = services();
    s.list_symbols = [] { return std::vector<std::string>{}; };
    auto window = open(std::move(s));
    ASSERT_TRUE(wait_until([&] { return window->startup_finished(); }));
    EXPECT_THAT(window->status_text().toStdString(), HasSubstr("没有找到行情数据"));
    EXPECT_FALSE(window->is_busy());
}

// ---- companion windows and hand-offs -------------------------------------------------------------

TEST_F(MainWindowTest, ResearchCentreOpensOnceAndACellOpensOnTheChart) {
    MainWindowServices s = services();
    s.research_center_services = [](research_center::ResearchCenterContext& context) {
        context.ask = [](QWidget*, const QString&, const QString&) { return false; };
        context.tell = [](QWidget*, const QString&, const QString&) {};
    };
    auto window = open(std::move(s));
    MainWindow& w = *window;
    ASSERT_TRUE(wait_until([&] { return shown(w); }));
    EXPECT_EQ(w.research_center_window(), nullptr) << "made on first use only";

    w.research_button()->click();
    research_center::ResearchCenter* center = w.research_center_window();
    ASSERT_NE(center, nullptr);
    EXPECT_TRUE(center->isVisible());
    EXPECT_TRUE(center->isWindow()) << "a top-level window of its own";
    center->close();
    w.research_button()->click();
    EXPECT_EQ(w.research_center_window(), center) << "a later opening shows the same window";
    EXPECT_TRUE(center->isVisible());

    // "在主图打开": the cell's symbol becomes current and its strategy runs there.
    emit center->open_on_chart_requested(QStringLiteral("pullback_ma"), QStringLiteral("NI9999"));
    EXPECT_EQ(w.current_symbol(), QStringLiteral("NI9999"));
    ASSERT_TRUE(wait_until([&] {
        return shown(w) && w.current_result()->strategy_id == "pullback_ma" && w.current_result()->symbol == "NI9999";
    }));
    EXPECT_EQ(w.current_strategy_name(), QStringLiteral("回踩确认策略")) << "named as the tree names it";
    EXPECT_TRUE(dialogs_->errors.empty());

    // An unknown symbol keeps the chart's symbol; an unknown strategy runs under its own id.
    emit center->open_on_chart_requested(QStringLiteral("turtle_breakout"), QStringLiteral("ZZ9999"));
    ASSERT_TRUE(wait_until([&] { return shown(w) && w.current_result()->strategy_id == "turtle_breakout"; }));
    EXPECT_EQ(w.current_symbol(), QStringLiteral("NI9999"));

    // Closing the main window closes the centre, and the centre goes with it.
    QPointer<research_center::ResearchCenter> guard(center);
    w.close();
    EXPECT_FALSE(guard->isVisible());
    window.reset();
    EXPECT_TRUE(guard.isNull());
}

TEST_F(MainWindowTest, EveryAIEntryOpensTheOneWorkshopOnItsStrategy) {
    MainWindowServices s = services();
    s.ai_workshop_services = [](ai_workshop::AIWorkshopContext& context) { context.modal_dialogs = false; };
    auto window = open(std::move(s));
    MainWindow& w = *window;
    ASSERT_TRUE(wait_until([&] { return shown(w); }));
    EXPECT_EQ(w.ai_workshop_window(), nullptr) << "made on first use only";

    emit w.strategy_tree()->strategy_ai_manager_requested(QStringLiteral("pullback_ma"), QString());
    ai_workshop::AIWorkshopWindow* workshop = w.ai_workshop_window();
    ASSERT_NE(workshop, nullptr);
    EXPECT_TRUE(workshop->isVisible());
    EXPECT_TRUE(workshop->isWindow()) << "a top-level window of its own";
    EXPECT_EQ(workshop->current_id(), "pullback_ma");

    emit w.strategy_tree()->strategy_ai_edit_requested(QStringLiteral("turtle_breakout"), QString());
    EXPECT_EQ(w.ai_workshop_window(), workshop) << "every entry goes through one window";
    EXPECT_EQ(workshop->current_id(), "turtle_breakout");

    // The top bar's entry opens the chart's current strategy.
    workshop->close();
    w.ai_manager_button()->click();
    EXPECT_TRUE(workshop->isVisible());
    EXPECT_EQ(QString::fromStdString(workshop->current_id()), w.current_strategy_id());

    QPointer<ai_workshop::AIWorkshopWindow> guard(workshop);
    w.close();
    window.reset();
    EXPECT_TRUE(guard.isNull()) << "the workshop goes with the main window";
}

TEST_F(MainWindowTest, BatchWindowOpensOncePlainlyOrPresetToAGroupAndGoesWithTheMainWindow) {
    auto window = open(services());
    MainWindow& w = *window;
    ASSERT_TRUE(wait_until([&] { return shown(w); }));
    EXPECT_EQ(w.batch_window(), nullptr) << "made on first use only";

    w.batch_button()->click();
    ui::batch::BatchBacktestWindow* batch = w.batch_window();
    ASSERT_NE(batch, nullptr);
    EXPECT_TRUE(batch->isVisible());
    EXPECT_TRUE(batch->isWindow()) << "a top-level window of its own";

    batch->close();
    emit w.strategy_tree()->group_batch_requested(
        QStringLiteral("趋势组"), {{QStringLiteral("pullback_ma"), QStringLiteral("回踩确认策略")}});
    EXPECT_EQ(w.batch_window(), batch) << "one window, reused";
    EXPECT_TRUE(batch->isVisible());

    QPointer<ui::batch::BatchBacktestWindow> guard(batch);
    w.close();
    window.reset();
    EXPECT_TRUE(guard.isNull()) << "the batch window goes with the main window";
}

TEST_F(MainWindowTest, BranchCompareRunsOnTheChartsFrameAndARowOpensOnTheChart) {
    auto window = open(services());
    MainWindow& w = *window;
    ASSERT_TRUE(wait_until([&] { return shown(w); }));
    EXPECT_EQ(w.branch_compare_window(), nullptr) << "made on first use only";

    emit w.strategy_tree()->branch_compare_requested(QStringLiteral("turtle_breakout"));
    BranchCompareWindow* compare = w.branch_compare_window();
    ASSERT_NE(compare, nullptr);
    EXPECT_TRUE(compare->isVisible());
    QSignalSpy finished(compare, &BranchCompareWindow::comparison_finished);
    ASSERT_TRUE(finished.wait(60000) || finished.count() > 0);
    emit w.strategy_tree()->branch_compare_requested(QStringLiteral("turtle_breakout"));
    EXPECT_EQ(w.branch_compare_window(), compare) << "one window, reused";

    // A row's double click runs that strategy on the chart on the next turn.
    emit compare->load_strategy_requested(QStringLiteral("pullback_ma"));
    ASSERT_TRUE(wait_until([&] { return shown(w) && w.current_result()->strategy_id == "pullback_ma"; }));
    EXPECT_EQ(w.current_strategy_name(), QStringLiteral("回踩确认策略"));
    EXPECT_TRUE(dialogs_->errors.empty());
}

TEST_F(MainWindowTest, WorkshopTabRunsItsPreviewAndRegistersStoredCombos) {
    auto window = open(services());
    MainWindow& w = *window;
    ASSERT_TRUE(wait_until([&] { return shown(w); }));
    workshop::WorkshopPanel* panel = w.workshop_panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(w.left_tabs()->widget(1), panel);
    EXPECT_EQ(w.left_tabs()->tabText(1), QStringLiteral("策略工坊"));

    // The workshop tab borrows width from the chart and gives it back (in a window wide enough).
    w.resize(1800, 860);
    QApplication::processEvents();
    w.main_splitter()->setSizes({250, 1000, 520});
    const QList<int> before = w.main_splitter()->sizes();
    ASSERT_EQ(before[0], 250);
    w.left_tabs()->setCurrentIndex(1);
    QList<int> sizes = w.main_splitter()->sizes();
    EXPECT_EQ(sizes, (QList<int>{500, before[1] - 250, before[2]}));
    w.left_tabs()->setCurrentIndex(0);
    EXPECT_EQ(w.main_splitter()->sizes(), before);

    // A stale cached result of the preview instance is dropped before the preview runs.
    const std::string preview(orrery::workshop::PREVIEW_INSTANCE_ID);
    const auto old_key = backtest_cache_key(preview, "L9999", "15", 5, w.current_df(), Json::object(), 0);
    ASSERT_TRUE(old_key);
    const_cast<BacktestCache&>(w.backtest_cache()).put(*old_key, w.current_result()->result);
    orrery::workshop::ComboLibrary library = orrery::workshop::ComboLibrary::standard();
    panel->load_combo(*library.get_item("sys-turtle"));
    QSignalSpy ready(panel, &workshop::WorkshopPanel::preview_ready);
    panel->run_current();
    ASSERT_EQ(ready.size(), 1);
    EXPECT_FALSE(w.backtest_cache().contains(*old_key));
    ASSERT_TRUE(wait_until([&] { return shown(w) && w.current_result()->strategy_id == preview; }))
        << w.status_text().toStdString();
    EXPECT_EQ(w.current_strategy_name(), ready.at(0).at(1).toString()) << "runs under the panel's display name";
    EXPECT_EQ(library.get_item("sys-turtle")->at("last_run")["return_rate"].get<double>(),
              w.current_result()->result->return_rate())
        << "the accepted preview is recorded as the item's last run";

    // A period switch re-evaluates the workshop's period gate (the panel reads the chart's period).
    w.select_period(QStringLiteral("1交易日"));
    ASSERT_TRUE(wait_until([&] { return shown(w) && w.current_result()->period == "1交易日"; }));

    // A stored combo enters the tree's workshop group once.
    emit panel->formal_created(QStringLiteral("custom_code@ws-test"), QStringLiteral("测试组合"));
    EXPECT_EQ(w.status_text(), QStringLiteral("已进入策略树「策略工坊」：测试组合"));
    ASSERT_NE(w.strategy_tree()->strategy_entry(QStringLiteral("custom_code@ws-test")), nullptr);
    const Json stored = strategy_tree_model::load_tree_state();
    emit panel->formal_created(QStringLiteral("custom_code@ws-test"), QStringLiteral("测试组合"));
    EXPECT_EQ(strategy_tree_model::load_tree_state(), stored) << "a second registration writes nothing";
}

TEST_F(MainWindowTest, StudioRunsItsStrategyOnTheChartAndGuardsUnsavedEditsAtExit) {
    // A user strategy with a code file: the workshop's preview of a system template.
    orrery::workshop::ComboLibrary library = orrery::workshop::ComboLibrary::standard();
    orrery::workshop::write_preview(*library.get_item("sys-turtle"));
    const QString id = support::to_qstring(orrery::workshop::PREVIEW_INSTANCE_ID);

    AnsweringStudio* studio_window = nullptr;
    MainWindowServices s = services();
    s.make_studio = [&studio_window] { return studio_window = new AnsweringStudio; };
    auto window = open(std::move(s));
    MainWindow& w = *window;
    ASSERT_TRUE(wait_until([&] { return shown(w); }));

    // A single click in the tree only tells how to run a strategy.
    emit w.strategy_tree()->strategy_selected(QStringLiteral("pullback_ma"), QStringLiteral("回踩确认策略"));
    EXPECT_EQ(w.status_text(), QStringLiteral("已单击策略：回踩确认策略，双击后才运行并切换主图策略"));
    EXPECT_EQ(w.current_strategy_id(), QStringLiteral("turtle_breakout"));

    emit w.strategy_tree()->strategy_code_requested(id, QStringLiteral("预览"));
    ASSERT_NE(studio_window, nullptr);
    EXPECT_EQ(w.studio_window(), studio_window);
    EXPECT_EQ(studio_window->tab_count(), 1);
    EXPECT_TRUE(studio_window->isVisible());
    EXPECT_TRUE(studio_window->alerts.empty());

    // The studio's "运行回测" runs on the next turn, under the id when the tree does not name it.
    emit studio_window->backtest_requested(id);
    EXPECT_NE(w.current_strategy_id(), id) << "never inside the studio's signal";
    ASSERT_TRUE(wait_until([&] { return shown(w) && w.current_result()->strategy_id == support::from_qstring(id); }));
    EXPECT_EQ(w.current_strategy_name(), id);

    // Unsaved edits: a cancel keeps the program running; a discard lets it close.
    studio::StudioTab* tab = studio_window->tab(id);
    ASSERT_NE(tab, nullptr);
    tab->editor->moveCursor(QTextCursor::End);
    tab->editor->insertPlainText(QStringLiteral("\n# 改动\n"));
    ASSERT_TRUE(studio_window->has_unsaved_changes());
    EXPECT_FALSE(w.close());
    EXPECT_EQ(studio_window->asked, 1);
    EXPECT_TRUE(w.isVisible());
    studio_window->answer = studio::CloseChoice::discard;
    EXPECT_TRUE(w.close());
    EXPECT_EQ(studio_window->asked, 2);
    EXPECT_FALSE(studio_window->isVisible()) << "no companion window outlives the main window on screen";
}

TEST_F(MainWindowTest, SlippageCapsuleOpensTheDialogAndRerunsUnderTheNewCount) {
    const int original = backtest::读全局滑点();
    auto window = open(services());
    MainWindow& w = *window;
    ASSERT_TRUE(wait_until([&] { return shown(w); }));

    // Cancelled: nothing changes, nothing is said.
    const QString status = w.status_text();
    const int64_t request = w.active_backtest_request_id();
    w.slippage_button()->click();
    EXPECT_EQ(dialogs_->slippage_asked, 1);
    EXPECT_EQ(w.status_text(), status);
    EXPECT_EQ(w.active_backtest_request_id(), request);

    const int other = original == 2 ? 1 : 2;
    dialogs_->slippage_answer = other;
    w.slippage_button()->click();
    EXPECT_GT(w.active_backtest_request_id(), request) << "the shown backtest runs again at once";
    ASSERT_TRUE(wait_until([&] { return shown(w) && w.current_result()->slippage_ticks == other; }));
    EXPECT_TRUE(wait_until([&] { return w.slippage_button()->text() == QStringLiteral("滑点 %1 跳").arg(other); }))
        << "the capsule follows the stored count";

    // While a backtest runs the new count only applies to later runs.
    w.run_current_strategy();
    w.select_strategy(QStringLiteral("pullback_ma"), QStringLiteral("回踩确认策略"));
    if (w.is_backtesting()) {
        dialogs_->slippage_answer = original;
        const int64_t running = w.active_backtest_request_id();
        w.slippage_button()->click();
        EXPECT_EQ(w.status_text(), QStringLiteral("回测滑点已设为 %1 跳——之后跑的回测都按这本账").arg(original));
        EXPECT_EQ(w.active_backtest_request_id(), running) << "the running backtest is not interrupted";
    }
    ASSERT_TRUE(wait_until([&] { return shown(w); }));
    backtest::存全局滑点(original);
}

TEST_F(MainWindowTest, WorkshopEntriesGoIntoTheWorkshopGroup) {
    struct Case {
        const char* name;
        Json groups;
        std::string expected_group_names;
    };
    const Json legacy = {{"name", "我的组合"}, {"strategies", Json::array()}};
    const Json workshop = {{"name", "策略工坊"}, {"strategies", Json::array()}};
    const Json other = {{"name", "趋势"}, {"strategies", Json::array()}};
    for (const Case& c : std::vector<Case>{
             {"neither group: made at the end", Json::array({other}), "趋势,策略工坊"},
             {"the legacy group is renamed", Json::array({legacy, other}), "策略工坊,趋势"},
             {"with both the legacy group stays", Json::array({legacy, workshop}), "我的组合,策略工坊"},
         }) {
        Json state = {{"groups", c.groups}};
        EXPECT_TRUE(register_workshop_entry(state, "custom_code@a", "甲")) << c.name;
        EXPECT_FALSE(register_workshop_entry(state, "custom_code@a", "甲")) << c.name << ": once only";
        std::string names;
        for (const Json& group : state["groups"]) names += (names.empty() ? "" : ",") + group["name"].get<std::string>();
        EXPECT_EQ(names, c.expected_group_names) << c.name;
        const Json* group = strategy_tree_model::find_group(state, "策略工坊");
        ASSERT_NE(group, nullptr);
        const Json& entry = (*group)["strategies"].back();
        EXPECT_EQ(entry["instance_id"], "custom_code@a");
        EXPECT_EQ(entry["base_id"], "custom_code");
        EXPECT_EQ(entry["note"], "来自策略工坊");
        EXPECT_EQ(entry["tags"], Json::array({"工坊"}));
    }
}

TEST_F(MainWindowTest, ExecutionTagShowsPriceMarksAndTheWait) {
    struct Case {
        Json settings;
        const char* tag;
    };
    for (const Case& c : std::vector<Case>{
             {Json::object(), "对/对"},
             {nullptr, "对/对"},
             {{{"open_price_mode", "信号价"}, {"close_price_mode", "市价"}}, "信/市"},
             {{{"open_price_mode", "指定价"}, {"close_price_mode", "排队价"}}, "对/排"},
             {{{"open_unfilled_action", "撤单放弃"}, {"unfilled_wait_seconds", 0}}, "对/对 3秒"},
             {{{"open_unfilled_action", "撤单放弃"}, {"unfilled_wait_seconds", 0.5}}, "对/对 1秒"},
             {{{"open_unfilled_action", "撤单放弃"}, {"unfilled_wait_seconds", "5"}}, "对/对 5秒"},
             {{{"open_unfilled_action", "一直等"}, {"open_wait_seconds", "2.9"}}, "对/对 2秒"},
             {{{"open_unfilled_action", "一直等"}, {"open_wait_seconds", "abc"}}, "对/对"},
         }) {
        EXPECT_EQ(execution_price_abbrev("no_such_strategy", c.settings).toStdString(), c.tag) << c.settings.dump();
    }
}

TEST_F(MainWindowTest, KeysRunTheirActionsAndTheHelpListsThem) {
    const QStringList help = shortcut_help_text().split('\n');
    ASSERT_EQ(help.size(), 15);
    EXPECT_EQ(help[3], QStringLiteral("Ctrl+1\t切换周期 1分钟"));
    EXPECT_EQ(help[8], QStringLiteral("Ctrl+6\t切换周期 1交易日"));
    EXPECT_EQ(help.back(), QStringLiteral("F1\t本帮助"));

    auto window = open(services());
    MainWindow& w = *window;
    ASSERT_TRUE(wait_until([&] { return shown(w); }));
    w.activateWindow();
    if (!QTest::qWaitForWindowActive(&w, 2000)) GTEST_SKIP() << "the platform activates no window";

    QTest::keyClick(&w, Qt::Key_F1);
    ASSERT_FALSE(dialogs_->informed.empty());
    EXPECT_TRUE(dialogs_->informed.back().startsWith(QStringLiteral("快捷键一览|F5 / 空格\t运行回测")));

    // Typing into the symbol box: Space does not run, F5 does.
    QLineEdit* field = w.symbol_combo()->lineEdit();
    field->setFocus();
    const int64_t before = w.active_backtest_request_id();
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_EQ(w.active_backtest_request_id(), before);
    QTest::keyClick(field, Qt::Key_F5);
    EXPECT_GT(w.active_backtest_request_id(), before);
    ASSERT_TRUE(wait_until([&] { return shown(w); }));

    // Ctrl+5 switches to the hour period.
    w.chart()->setFocus();
    QTest::keyClick(&w, Qt::Key_5, Qt::ControlModifier);
    EXPECT_EQ(w.current_period(), QStringLiteral("1小时"));
    ASSERT_TRUE(wait_until([&] { return shown(w) && w.current_result()->period == "1小时"; }));
}

TEST_F(MainWindowTest, WritesTheUiTickStatusFromTheCollector) {
    const std::filesystem::path collector = install_->tree.runtime_dir() / "test-collector-status.json";
    const std::filesystem::path out = install_->tree.runtime_dir() / "test-ui-tick-status.json";
    std::filesystem::remove(out);
    support::write_text_atomic(collector, R"({"status": "running", "latest_tick": {"symbol": "l2605"}})");
    MainWindowServices s = services();
    s.collector_status_path = collector;
    s.ui_tick_status_path = out;
    auto window = open(std::move(s));
    ASSERT_TRUE(std::filesystem::exists(out)) << "written while the window is built";
    Json record = Json::parse(support::read_file(out));
    EXPECT_EQ(record["status_source"], "main_window_collector_status");
    EXPECT_EQ(record["collector_status"], "running");
    EXPECT_EQ(record["latest_tick"]["symbol"], "l2605");
    EXPECT_EQ(window->ui_tick_status_timer()->interval(), 2000);
    EXPECT_TRUE(window->ui_tick_status_timer()->isActive());

    // A broken collector file still gives a record, with empty collector fields.
    support::write_text_atomic(collector, "{");
    window->write_ui_tick_status();
    record = Json::parse(support::read_file(out));
    EXPECT_TRUE(record["collector_status"].is_null());
    EXPECT_TRUE(record["latest_tick"]["symbol"].is_null());
}

TEST_F(MainWindowTest, TreeQuickChoicesStoreExecutionSettings) {
    auto window = open(services());
    MainWindow& w = *window;
    ASSERT_TRUE(wait_until([&] { return w.startup_finished(); }));
    const QString id = QStringLiteral("turtle_breakout");
    const auto record = [&] { return w.strategy_execution_settings().value("turtle_breakout", Json::object()); };
    struct Case {
        const char* field;
        const char* mode;
        Json expected;  // the whole record afterwards
    };
    for (const Case& c : std::vector<Case>{
             {"open_price_mode", "信号价", {{"open_price_mode", "信号价"}}},
             {"open_unfilled_quick", "10", {{"open_price_mode", "信号价"}, {"unfilled_wait_seconds", 10}, {"open_unfilled_action", "撤单放弃"}}},
             {"open_unfilled_quick", "2.9", {{"open_price_mode", "信号价"}, {"unfilled_wait_seconds", 2}, {"open_unfilled_action", "撤单放弃"}}},
             {"open_unfilled_quick", "-5", {{"open_price_mode", "信号价"}, {"unfilled_wait_seconds", 1}, {"open_unfilled_action", "撤单放弃"}}},
             {"open_unfilled_quick", "0", {{"open_price_mode", "信号价"}, {"unfilled_wait_seconds", 1}, {"open_unfilled_action", "撤单放弃"}}},
             {"open_unfilled_quick", "追价", {{"open_price_mode", "信号价"}, {"unfilled_wait_seconds", 1}, {"open_unfilled_action", "撤单追价"}}},
             {"open_unfilled_quick", "abc", {{"open_price_mode", "信号价"}, {"unfilled_wait_seconds", 1}, {"open_unfilled_action", "撤单追价"}}},
             {"no_such_field", "市价", {{"open_price_mode", "信号价"}, {"unfilled_wait_seconds", 1}, {"open_unfilled_action", "撤单追价"}}},
         }) {
        emit w.strategy_tree()->strategy_price_mode_requested(id, QStringLiteral("海龟突破策略"), c.field, c.mode);
        EXPECT_EQ(record(), c.expected) << c.field << " " << c.mode;
    }
    EXPECT_EQ(w.status_text(), QStringLiteral("已更新执行参数：海龟突破策略"));
    // On disk at once.
    EXPECT_EQ(load_main_window_state(state_path(), {})["strategy_execution_settings"]["turtle_breakout"], record());
}

TEST_F(MainWindowTest, RuntimeParametersAreStoredAndRunTheChartsStrategyAgain) {
    auto window = open(services());
    MainWindow& w = *window;
    ASSERT_TRUE(wait_until([&] { return shown(w); }));
    const QString scored = QStringLiteral("pullback_quality_score");
    const auto stored = [] { return backtest::load_runtime_parameter_store(); };

    // Cancelled, or a strategy without parameters: nothing changes.
    const int64_t request = w.active_backtest_request_id();
    emit w.strategy_tree()->strategy_parameters_requested(QStringLiteral("turtle_breakout"), QStringLiteral("海龟突破策略"));
    dialogs_->parameters_answer = Json::object();
    emit w.strategy_tree()->strategy_parameters_requested(QStringLiteral("turtle_breakout"), QStringLiteral("海龟突破策略"));
    EXPECT_EQ(w.active_backtest_request_id(), request);
    EXPECT_FALSE(w.strategy_runtime_parameters().contains("turtle_breakout"));

    // Another strategy than the chart's: stored, nothing runs.
    dialogs_->parameters_answer = Json{{"min_score", 70}, {"normal_score", 80}};
    emit w.strategy_tree()->strategy_parameters_requested(scored, QStringLiteral("回踩评分策略"));
    EXPECT_EQ(w.status_text(), QStringLiteral("已更新策略参数：回踩评分策略"));
    EXPECT_EQ(w.active_backtest_request_id(), request);
    EXPECT_EQ(stored()["pullback_quality_score"]["min_score"], 70);

    // The strategy on the chart runs again under its new parameters.
    w.select_strategy(scored, QStringLiteral("回踩评分策略"));
    ASSERT_TRUE(wait_until([&] { return shown(w) && w.current_result()->strategy_id == "pullback_quality_score"; }));
    const int64_t before = w.active_backtest_request_id();
    dialogs_->parameters_answer = Json{{"min_score", 60}, {"normal_score", 75}};
    emit w.strategy_tree()->strategy_parameters_requested(scored, QStringLiteral("回踩评分策略"));
    EXPECT_GT(w.active_backtest_request_id(), before);
    ASSERT_TRUE(wait_until([&] { return shown(w); }));
    EXPECT_EQ(w.current_result()->runtime_parameters["min_score"], 60);
    EXPECT_EQ(dialogs_->parameter_requests.back(), R"(pullback_quality_score {"min_score":70,"normal_score":80})");

    // A copy starts with its source's values.
    emit w.strategy_tree()->strategy_copied(scored, QStringLiteral("pullback_quality_score@copy"));
    EXPECT_EQ(stored()["pullback_quality_score@copy"]["min_score"], 60);
    emit w.strategy_tree()->strategy_copied(QStringLiteral("turtle_breakout"), QStringLiteral("turtle_breakout@copy"));
    EXPECT_FALSE(w.strategy_runtime_parameters().contains("turtle_breakout@copy")) << "nothing to copy";

    Json store = stored();
    for (const char* key : {"pullback_quality_score", "pullback_quality_score@copy"}) store.erase(key);
    backtest::save_runtime_parameter_store(store);
}

TEST_F(MainWindowTest, ResultViewerOpensOnceFocusesAStrategyAndAnswersTheHandOff) {
    // Two stored runs: one of each tree strategy (runs stored by other tests may sit beside them).
    std::vector<testkit::ResultRunPlan> plans;
    for (const testkit::ResultRunPlan& plan : testkit::result_run_plans())
        if (plan.key == "rb15" || plan.key == "ni15") plans.push_back(plan);
    testkit::save_result_runs(plans);

    const std::filesystem::path viewer_state = install_->tree.root() / "viewer-state-main-test.json";
    std::filesystem::remove(viewer_state);
    std::vector<QString> viewer_told;
    MainWindowServices s = services();
    s.result_viewer_services = [&](result_viewer::ResultViewerContext& context) {
        context.state_path = viewer_state;
        context.metric_start_delay_ms = 60000;  // no window-figures thread in this test
        context.tell = [&](QWidget*, const QString& title, const QString& text) { viewer_told.push_back(title + "|" + text); };
        context.warn = context.tell;
        context.ask = [](QWidget*, const QString&, const QString&) { return true; };
    };
    auto window = open(std::move(s));
    MainWindow& w = *window;
    ASSERT_TRUE(wait_until([&] { return shown(w); }));
    EXPECT_EQ(w.result_viewer_window(), nullptr) << "made on first use only";
    EXPECT_EQ(w.result_viewer_button()->toolTip(), QStringLiteral("打开已存储回测的观看中心（策略右键可按策略过滤）"));

    w.result_viewer_button()->click();
    result_viewer::BacktestResultViewer* viewer = w.result_viewer_window();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_TRUE(viewer->isWindow());
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("回测结果观看中心"));
    auto* table = viewer->findChild<QTableWidget*>();
    ASSERT_NE(table, nullptr);
    const int all_rows = table->rowCount();
    ASSERT_GE(all_rows, 2);
    viewer->close();
    EXPECT_FALSE(viewer->isVisible());
    w.result_viewer_button()->click();
    EXPECT_EQ(w.result_viewer_window(), viewer) << "a later opening shows the same window";
    EXPECT_TRUE(viewer->isVisible());

    // The tree's "查看历史回测" of a strategy with stored runs: only its runs, the status untouched.
    const QString status = w.status_text();
    emit w.strategy_tree()->strategy_history_requested(QStringLiteral("pullback_ma"), QStringLiteral("回踩确认策略"));
    EXPECT_EQ(w.result_viewer_window(), viewer);
    EXPECT_EQ(table->rowCount(), 1);
    EXPECT_EQ(w.status_text(), status);

    // One without stored runs: every run shows and the status line says so.
    viewer->hide();
    emit w.strategy_tree()->strategy_history_requested(QStringLiteral("no_runs_yet"), QStringLiteral("海龟突破策略"));
    EXPECT_TRUE(viewer->isVisible()) << "the viewer comes to the front before it is filtered";
    EXPECT_EQ(table->rowCount(), all_rows);
    EXPECT_EQ(w.status_text(), QStringLiteral("海龟突破策略 暂无已存储的回测结果，观看中心显示全部"));

    // The hand-off to simulated trading: an empty list does nothing; without a workbench in the
    // build a list is answered "尚未开放" in the status line.
    const std::size_t informed = dialogs_->informed.size();
    emit viewer->import_to_sim_requested({});
    EXPECT_EQ(dialogs_->informed.size(), informed);
    result_viewer::SimHandoff payload;
    payload.strategy_id = "pullback_ma";
    emit viewer->import_to_sim_requested({payload});
    EXPECT_EQ(dialogs_->informed.size(), informed);
    EXPECT_EQ(w.status_text(), QStringLiteral("仿真交易：尚未开放"));
    EXPECT_FALSE(std::filesystem::exists(flag_path()));
    EXPECT_TRUE(viewer_told.empty());

    // Closing the main window hides the viewer with its threads wound down; it goes with the window.
    QPointer<result_viewer::BacktestResultViewer> guard(viewer);
    w.close();
    EXPECT_FALSE(guard->isVisible());
    EXPECT_EQ(guard->live_metric_threads(), 0u);
    window.reset();
    EXPECT_TRUE(guard.isNull());
}

TEST_F(MainWindowTest, WorkbenchWindowHidesOnCloseKeepsItsPanelAndClosesForGoodAtExit) {
    const std::filesystem::path tick = install_->tree.runtime_dir() / "test-workbench-tick-status.json";
    MainWindowServices s = with_workbench();
    s.ui_tick_status_path = tick;
    auto window = open(std::move(s));
    MainWindow& w = *window;
    ASSERT_TRUE(wait_until([&] { return shown(w); }));
    EXPECT_EQ(w.sim_trading_window(), nullptr) << "made on first opening only";
    EXPECT_EQ(w.sim_workbench_button()->toolTip(), QStringLiteral("打开仿真交易工作台"));
    ASSERT_TRUE(wait_until([&] { return login_->calls.size() == 1; }, 3000)) << "the start-up prompt";

    w.sim_workbench_button()->click();
    SimTradingWorkbenchWindow* host = w.sim_trading_window();
    ASSERT_NE(host, nullptr);
    auto* panel = dynamic_cast<FakeWorkbench*>(w.workbench_panel());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(host->centralWidget(), panel);
    EXPECT_TRUE(host->isVisible());
    EXPECT_TRUE(host->isWindow());
    EXPECT_EQ(host->windowTitle(), QStringLiteral("天勤仿真交易工作台"));
    EXPECT_TRUE(std::filesystem::exists(flag_path()));
    Json state = load_main_window_state(state_path(), {});
    EXPECT_TRUE(state["sim_workbench_was_open"].get<bool>());
    EXPECT_FALSE(state["sim_workbench_geometry"].get<std::string>().empty());
    // Each opening asks for the login 300 ms later while nobody is logged in.
    ASSERT_TRUE(wait_until([&] { return login_->calls.size() == 2; }, 3000));

    // From now on the workbench owns the tick-status file; the login button still follows.
    std::filesystem::remove(tick);
    login_->in = true;
    w.write_ui_tick_status();
    EXPECT_FALSE(std::filesystem::exists(tick));
    EXPECT_EQ(w.tq_login_button()->text(), QStringLiteral("天勤·已登录"));

    // A close by hand hides the window: the panel goes on, the flag goes, the state says hidden.
    host->close();
    EXPECT_EQ(w.sim_trading_window(), host);
    EXPECT_FALSE(host->isVisible());
    EXPECT_EQ(panel->saves, 1);
    EXPECT_FALSE(std::filesystem::exists(flag_path()));
    EXPECT_FALSE(load_main_window_state(state_path(), {})["sim_workbench_was_open"].get<bool>());
    host->close();  // with the flag already gone
    EXPECT_FALSE(host->isVisible());
    EXPECT_EQ(panel->saves, 2);

    // Opening again shows the same window and panel; logged in, no prompt follows.
    w.open_sim_trading_workbench();
    EXPECT_EQ(w.sim_trading_window(), host);
    EXPECT_EQ(w.workbench_panel(), panel);
    EXPECT_TRUE(host->isVisible());
    EXPECT_TRUE(std::filesystem::exists(flag_path()));
    QTest::qWait(400);
    EXPECT_EQ(login_->calls.size(), 2u);

    // Exit: the panel saves, the window closes for good, the flag stays for the next start.
    w.close();
    EXPECT_FALSE(host->isVisible());
    EXPECT_TRUE(host->closing_for_exit());
    EXPECT_GE(panel->saves, 4);
    EXPECT_TRUE(std::filesystem::exists(flag_path()));
    EXPECT_TRUE(load_main_window_state(state_path(), {})["sim_workbench_was_open"].get<bool>());
    QPointer<SimTradingWorkbenchWindow> guard(host);
    window.reset();
    EXPECT_TRUE(guard.isNull()) << "the window goes with the main window";
}

TEST_F(MainWindowTest, StartUpReopensAFlaggedWorkbenchOrOpensItForASandbox) {
    {
        // The flag of a workbench open at the last exit: reopened at 1600 ms, the overlay waits for it.
        support::write_text_atomic(flag_path(), "open");
        auto window = open(with_workbench());
        MainWindow& w = *window;
        ASSERT_TRUE(wait_until([&] { return w.startup_finished(); }));
        ASSERT_NE(w.sim_trading_window(), nullptr);
        EXPECT_TRUE(w.sim_trading_window()->isVisible());
    }
    {
        // Without a workbench in the build a stale flag opens nothing and holds up nothing.
        support::write_text_atomic(flag_path(), "open");
        auto window = open(services());
        MainWindow& w = *window;
        ASSERT_TRUE(wait_until([&] { return w.startup_finished(); }));
        EXPECT_EQ(w.sim_trading_window(), nullptr);
        w.sim_workbench_button()->click();
        EXPECT_EQ(w.status_text(), QStringLiteral("仿真交易：尚未开放"));
        EXPECT_EQ(w.sim_trading_window(), nullptr);
    }
    std::filesystem::remove(flag_path());
    login_->calls.clear();
    {
        // A sandbox run asks for the workbench (any non-empty value): it opens at 1200 ms instead of
        // the start-up prompt at 800 ms; the workbench's own prompt follows it.
        MainWindowServices s = with_workbench();
        s.sandbox_auto_workbench = "0";
        auto window = open(std::move(s));
        MainWindow& w = *window;
        ASSERT_TRUE(wait_until([&] { return w.sim_trading_window() != nullptr; }, 5000));
        EXPECT_TRUE(login_->calls.empty()) << "no start-up prompt before the workbench";
        ASSERT_TRUE(wait_until([&] { return !login_->calls.empty(); }, 3000));
        EXPECT_EQ(login_->calls[0], std::make_pair(false, false));
    }
    login_->calls.clear();
    {
        // In a replay sandbox the workbench's title names it and the start-up prompt never comes.
        MainWindowServices s = with_workbench();
        s.replay_sandbox_dir = (install_->tree.root() / "replay-sandbox-day3").string();
        auto window = open(std::move(s));
        MainWindow& w = *window;
        w.open_sim_trading_workbench();
        EXPECT_EQ(w.sim_trading_window()->windowTitle(), QStringLiteral("【模拟推演中·沙盒世界·day3】仿真交易工作台"));
        login_->in = true;  // no workbench prompt either
        QTest::qWait(1200);
        login_->in = false;
        w.maybe_prompt_tq_login();
        EXPECT_TRUE(login_->calls.empty());
    }
}

TEST_F(MainWindowTest, ShownResultBecomesAWorkbenchTaskAndAsksForItsEntryTiming) {
    auto window = open(with_workbench());
    MainWindow& w = *window;
    w.add_current_strategy_to_sim_trading();
    ASSERT_FALSE(dialogs_->informed.empty());
    EXPECT_EQ(dialogs_->informed.back(), QStringLiteral("仿真交易|请先运行一次策略回测，再添加到仿真交易。"));
    EXPECT_EQ(w.sim_trading_window(), nullptr);
    ASSERT_TRUE(wait_until([&] { return shown(w); }));
    const QString id = QStringLiteral("turtle_breakout");
    w.quick_set_strategy_price_mode(id, QStringLiteral("海龟突破策略"), QStringLiteral("open_price_mode"), QStringLiteral("对手价"));

    emit w.chart()->add_to_sim_trading_requested();
    auto* panel = dynamic_cast<FakeWorkbench*>(w.workbench_panel());
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->added.size(), 1u);
    const Json& task = panel->added.back();
    EXPECT_EQ(task["strategy_id"], "turtle_breakout");
    EXPECT_EQ(task["symbol"], "L9999");
    EXPECT_EQ(task["historical_trades_source"], "main_result");
    EXPECT_EQ(task["data_window_years"], 5);
    EXPECT_EQ(task["trade_count"], w.current_result()->result->trades.size());
    EXPECT_FALSE(task["historical_trades"].empty());
    EXPECT_EQ(task["execution_settings"], (Json{{"open_price_mode", "对手价"}}));
    EXPECT_EQ(task["auto_volume"], 1);
    EXPECT_EQ(w.status_text(), QStringLiteral("塑料主连 15 海龟突破策略 已添加到仿真交易"));
    EXPECT_TRUE(dialogs_->informed.back().startsWith(QStringLiteral("已加入仿真交易|✅ 已成功添加到交易窗口，塑料主连 海龟突破策略 策略已经开始执行。")));
    ASSERT_EQ(dialogs_->entry_style_asked.size(), 1u);

    // "暂不设定" stores nothing: the next hand-off (an update) asks again; a choice is stored in the tree.
    dialogs_->entry_style_answer = "close";
    emit w.chart()->add_to_sim_trading_requested();
    EXPECT_EQ(w.status_text(), QStringLiteral("塑料主连 15 海龟突破策略 已更新仿真交易"));
    EXPECT_EQ(dialogs_->entry_style_asked.size(), 2u);
    EXPECT_EQ(entry_style::style_in_state(w.strategy_tree()->state(), "turtle_breakout"), "close");
    EXPECT_EQ(entry_style::get_style("turtle_breakout"), "close");
    emit w.chart()->add_to_sim_trading_requested();
    EXPECT_EQ(dialogs_->entry_style_asked.size(), 2u) << "a set timing is not asked again";

    // A refusing workbench: a warning and the status, no box of success, no prompt.
    panel->refuse = "任务表已满";
    const std::size_t informed = dialogs_->informed.size();
    emit w.chart()->add_to_sim_trading_requested();
    ASSERT_FALSE(dialogs_->warnings.empty());
    EXPECT_EQ(dialogs_->warnings.back(), QStringLiteral("添加到仿真交易失败|任务表已满"));
    EXPECT_EQ(w.status_text(), QStringLiteral("添加到仿真交易失败：任务表已满"));
    EXPECT_EQ(dialogs_->informed.size(), informed);
    EXPECT_TRUE(w.sim_trading_window()->isVisible());
}

TEST_F(MainWindowTest, BatchImportAddsEveryResultAndListsTheFailures) {
    auto window = open(with_workbench());
    MainWindow& w = *window;
    ASSERT_TRUE(wait_until([&] { return shown(w); }));
    const CurrentResult shown_result = *w.current_result();
    std::vector<std::string> tail_loads;
    const trading::RuntimeEnv saved = trading::runtime_env::current();
    trading::runtime_env::update([&](trading::RuntimeEnv& env) {
        env.market_data_tail_loader = [&, df = shown_result.df](std::string_view symbol, std::string_view, int rows) {
            tail_loads.push_back(std::string(symbol) + ":" + std::to_string(rows));
            if (symbol == "BAD9999") throw Error("no bars");
            return *df;
        };
    });
    std::vector<SimImportPayload> payloads = {
        {"turtle_breakout", "海龟突破策略", "L9999", "15", shown_result.df, shown_result.result, 3},
        {"turtle_breakout", "海龟突破策略", "NI9999", "15", nullptr, shown_result.result, std::nullopt},
        {"turtle_breakout", "海龟突破策略", "BAD9999", "15", nullptr, shown_result.result, std::nullopt},
        {"turtle_breakout", "海龟突破策略", "L9999", "15", nullptr, nullptr, std::nullopt},
    };
    w.import_batch_results_to_sim(payloads);
    auto* panel = dynamic_cast<FakeWorkbench*>(w.workbench_panel());
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->added.size(), 3u);
    EXPECT_EQ(panel->added[0]["data_window_years"], 3);
    EXPECT_EQ(panel->added[0]["historical_trades_source"], "batch_result");
    EXPECT_TRUE(panel->added[1]["data_window_years"].is_null());
    EXPECT_FALSE(panel->added[1]["data_start"].get<std::string>().empty()) << "the latest bars give the span";
    EXPECT_EQ(panel->added[2]["data_start"], "") << "a failed load is no failure";
    EXPECT_EQ(tail_loads, (std::vector<std::string>{"NI9999:1500", "BAD9999:1500"}));
    EXPECT_EQ(w.status_text(), QStringLiteral("批量导入仿真交易：新增 3、更新 0、失败 1"));
    ASSERT_FALSE(dialogs_->warnings.empty());
    EXPECT_THAT(dialogs_->warnings.back().toStdString(), HasSubstr("批量导入仿真交易（部分失败）|✅ 已批量加入仿真交易工作台：新增 3 个、更新 0 个。"));
    EXPECT_THAT(dialogs_->warnings.back().toStdString(), HasSubstr("失败 1 个：\n塑料主连 海龟突破策略: "));
    EXPECT_TRUE(dialogs_->entry_style_asked.empty()) << "the batch import asks for no entry timing";

    // Nine failures: the first eight are listed with the full count.
    w.import_batch_results_to_sim(std::vector<SimImportPayload>(9, payloads[3]));
    const QString text = dialogs_->warnings.back();
    EXPECT_TRUE(text.contains(QStringLiteral("失败 9 个：")));
    EXPECT_EQ(text.count(QStringLiteral("海龟突破策略: ")), 8);
    // Without failures: the information box; an existing task counts as updated.
    w.import_batch_results_to_sim({payloads[0]});
    EXPECT_EQ(dialogs_->informed.back(), QStringLiteral("已批量加入仿真交易|✅ 已批量加入仿真交易工作台：新增 0 个、更新 1 个。\n\n下一次出现交易信号时将自动（仿真）下单。"));
    trading::runtime_env::update([&](trading::RuntimeEnv& env) { env = saved; });
}

TEST_F(MainWindowTest, ExecutionSettingsReachEveryWorkbenchTaskOfTheStrategy) {
    auto window = open(with_workbench());
    MainWindow& w = *window;
    ASSERT_TRUE(wait_until([&] { return w.startup_finished(); }));
    w.open_sim_trading_workbench();
    auto* panel = dynamic_cast<FakeWorkbench*>(w.workbench_panel());
    ASSERT_NE(panel, nullptr);
    for (const char* symbol : {"L9999", "NI9999", "RB9999"})
        panel->tasks_[std::string("turtle_breakout|") + symbol + "|15"] = {{"strategy_id", "turtle_breakout"}, {"symbol", symbol}};
    panel->tasks_["other|L9999|15"] = {{"strategy_id", "other"}, {"note", "x"}};
    const int saves = panel->saves;
    w.quick_set_strategy_price_mode(QStringLiteral("turtle_breakout"), QStringLiteral("海龟突破策略"),
                                    QStringLiteral("close_price_mode"), QStringLiteral("市价"));
    EXPECT_EQ(w.status_text(), QStringLiteral("已更新执行参数：海龟突破策略，已同步 3 个仿真任务"));
    for (const char* symbol : {"L9999", "NI9999", "RB9999"}) {
        const Json& task = panel->tasks_[std::string("turtle_breakout|") + symbol + "|15"];
        EXPECT_EQ(task["execution_settings"], (Json{{"close_price_mode", "市价"}}));
        EXPECT_EQ(task["note"], "策略执行参数已从主策略树同步");
    }
    EXPECT_EQ(panel->tasks_["other|L9999|15"]["note"], "x");
    ASSERT_EQ(panel->refreshed.size(), 1u);
    EXPECT_EQ(panel->refreshed[0].size(), 3u);
    EXPECT_EQ(panel->saves, saves + 1);

    // No task of the strategy: no suffix, nothing refreshed or saved.
    w.quick_set_strategy_price_mode(QStringLiteral("pullback_ma"), QStringLiteral("回踩确认策略"),
                                    QStringLiteral("open_price_mode"), QStringLiteral("超价"));
    EXPECT_EQ(w.status_text(), QStringLiteral("已更新执行参数：回踩确认策略"));
    EXPECT_EQ(panel->refreshed.size(), 1u);
    EXPECT_EQ(panel->saves, saves + 1);
}

TEST_F(MainWindowTest, LoginButtonFollowsTheSessionAndTheStartUpPromptComesOnce) {
    support::write_text_atomic(install_->tree.config_dir() / "tqsdk.local.json", R"({"account": "a", "auto_login": true})");
    const std::filesystem::path collector = install_->tree.runtime_dir() / "test-login-collector.json";
    std::filesystem::remove(collector);
    MainWindowServices s = services();
    s.collector_status_path = collector;
    s.ui_tick_status_path = install_->tree.runtime_dir() / "test-login-tick-status.json";
    login_->report = QStringLiteral("天勤登录失败：测试");
    auto window = open(std::move(s));
    MainWindow& w = *window;
    QPushButton* button = w.tq_login_button();
    EXPECT_EQ(button->text(), QStringLiteral("天勤 未登录"));
    EXPECT_EQ(button->styleSheet(), QStringLiteral("QPushButton { color: #b8c0cc; border: 1px solid #3a4048; }"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("天勤（快期）账号：行情与仿真交易共用，任一处登录全局生效"));

    // 800 ms after construction: the start-up prompt, with the account file's automatic start.
    ASSERT_TRUE(wait_until([&] { return !login_->calls.empty(); }, 3000));
    EXPECT_EQ(login_->calls[0], std::make_pair(false, true));
    EXPECT_EQ(w.status_text(), QStringLiteral("天勤登录失败：测试")) << "the dialog's reports reach the status line";
    w.maybe_prompt_tq_login();
    EXPECT_EQ(login_->calls.size(), 1u) << "once per window";

    struct Case {
        bool in;
        bool busy;
        const char* collector;
        QString text;
    };
    for (const Case& c : std::vector<Case>{
             {false, true, "{}", QStringLiteral("天勤 连接中…")},
             {true, false, "{}", QStringLiteral("天勤·已登录")},
             {true, false, R"({"login_error": "账号被占用"})", QStringLiteral("天勤 连接异常")},
             {true, false, "{", QStringLiteral("天勤·已登录")},  // a broken file carries no error
             {false, false, R"({"login_error": "账号被占用"})", QStringLiteral("天勤 未登录")},
         }) {
        login_->in = c.in;
        login_->busy = c.busy;
        support::write_text_atomic(collector, c.collector);
        w.write_ui_tick_status();
        EXPECT_EQ(button->text(), c.text) << c.collector;
    }
    // An unchanged state leaves the widget alone.
    button->setText(QStringLiteral("marker"));
    w.write_ui_tick_status();
    EXPECT_EQ(button->text(), QStringLiteral("marker"));

    // The button: the login dialog when logged out, the logout question when logged in.
    button->click();
    login_->in = true;
    button->click();
    ASSERT_EQ(login_->calls.size(), 3u);
    EXPECT_EQ(login_->calls[1], std::make_pair(false, false));
    EXPECT_EQ(login_->calls[2], std::make_pair(true, false));
    std::filesystem::remove(install_->tree.config_dir() / "tqsdk.local.json");
}

}  // namespace
}  // namespace orrery::ui::main
