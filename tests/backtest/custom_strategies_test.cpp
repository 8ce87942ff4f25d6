#include "orrery/backtest/custom_strategies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <thread>
#include <nlohmann/json.hpp>

#include "backtest_testing.h"
#include "fixtures/install_tree.h"
#include "orrery/backtest/code_guard.h"
#include "orrery/backtest/custom_strategy_lines.h"
#include "orrery/backtest/strategies.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/platform/child_process.h"
#include "orrery/support/atomic_file.h"
#include "sandbox_escape.h"
#include "strategy_frames.h"

namespace orrery::backtest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::expect_error;
using testing::minute_frame;

const std::filesystem::path kExecutable = ORRERY_EXECUTABLE;

// A close series with several golden and death crosses of the 10- and 30-bar means.
frame::BarFrame wave_frame(std::size_t bars = 240) {
    std::vector<double> closes;
    for (std::size_t i = 0; i < bars; ++i) closes.push_back(3500.0 + 40.0 * std::sin(static_cast<double>(i) / 9.0));
    return minute_frame(closes);
}

const std::string kEmptyStrategy = "def strategy(df, progress_callback=None):\n    return []\n";

// Sets where strategy code runs for one test and puts it back.
class CodeRunsHere {
public:
    explicit CodeRunsHere(bool here) : previous_(strategy_code_runs_here()) { set_strategy_code_runs_here(here); }
    ~CodeRunsHere() { set_strategy_code_runs_here(previous_); }
    CodeRunsHere(const CodeRunsHere&) = delete;
    CodeRunsHere& operator=(const CodeRunsHere&) = delete;

private:
    bool previous_;
};

class CustomStrategyTest : public ::testing::Test {
protected:
    CustomStrategyTest() { set_child_executable(kExecutable); }
    ~CustomStrategyTest() override {
        set_strategy_host_time_limit(std::chrono::seconds(600));
        set_strategy_host_cancel_check({});
    }

    // Writes a strategy file directly (no gate), as a file changed behind the program's back.
    void put_file(std::string_view instance_id, std::string_view code) {
        support::write_text_atomic(custom_strategy_path(instance_id), code);
    }

    std::vector<Trade> run_here(std::string_view code, const Json& parameters = Json::object()) {
        put_file("custom_code@t", code);
        CodeRunsHere here(true);
        return run_custom_strategy("custom_code@t", wave_frame(), {}, parameters);
    }

    testkit::InstallTree tree_;
};

// ---- file names and the folder ---------------------------------------------------------------------

TEST_F(CustomStrategyTest, InstanceIdsNameFilesDirectlyInTheFolder) {
    const struct {
        const char* id;
        const char* file;
    } cases[] = {
        {"custom_code@a1", "custom_code__a1.py"},
        {"custom_code@_workshop_preview", "custom_code___workshop_preview.py"},
        {"custom_code@x/y\\z", "custom_code__x_y_z.py"},
        {"custom_code", "custom_code.py"},
        {"custom_code@a@b", "custom_code__a__b.py"},
        {"custom_code@策略一", "custom_code__策略一.py"},
    };
    for (const auto& c : cases) {
        const std::filesystem::path path = custom_strategy_path(c.id);
        EXPECT_EQ(path, tree_.config_dir() / "custom_strategies" / c.file) << c.id;
        EXPECT_EQ(path.parent_path(), CUSTOM_STRATEGY_DIR()) << c.id;
    }
    EXPECT_FALSE(std::filesystem::exists(CUSTOM_STRATEGY_DIR()));
}

TEST_F(CustomStrategyTest, IdsThatCouldLeaveTheFolderAreRefused) {
    for (const char* id : {"", "C:", "C:evil", "custom_code@..", "../x", "/etc/passwd", "\\\\server\\share",
                           "custom_code@a\nb", "custom_code@a\tb"}) {
        expect_error<CustomStrategyError>([&] { custom_strategy_path(id); },
                                          std::string("策略编号不能用作文件名：") + id);
        EXPECT_THROW(save_custom_strategy(id, DEFAULT_TEMPLATE), CustomStrategyError) << id;
        EXPECT_THROW(read_custom_strategy(id), CustomStrategyError) << id;
        CodeRunsHere elsewhere(false);
        EXPECT_THROW(run_custom_strategy(id, wave_frame(), {}, Json()), CustomStrategyError) << id;
    }
    EXPECT_FALSE(std::filesystem::exists(CUSTOM_STRATEGY_DIR()));
}

// ---- save, read, template ---------------------------------------------------------------------------

TEST_F(CustomStrategyTest, SaveWritesCheckedCodeAndReadGivesItBack) {
    const std::string code = "def strategy(df, progress_callback=None):\n    return []\n";
    save_custom_strategy("custom_code@a1", code);
    EXPECT_EQ(support::read_file(CUSTOM_STRATEGY_DIR() / "custom_code__a1.py"), code);
    EXPECT_EQ(read_custom_strategy("custom_code@a1"), code);
    // A later save replaces the content; no temporary file is left beside it.
    save_custom_strategy("custom_code@a1", DEFAULT_TEMPLATE);
    EXPECT_EQ(read_custom_strategy("custom_code@a1"), DEFAULT_TEMPLATE);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(CUSTOM_STRATEGY_DIR()), std::filesystem::directory_iterator()), 1);
}

TEST_F(CustomStrategyTest, GateRefusalWritesNothing) {
    const std::string bad = "def strategy(df, progress_callback=None):\n    eval('1')\n    return []\n";
    const std::vector<std::string> problems = validate_custom_code(bad);
    ASSERT_GE(problems.size(), 2u);
    // No folder yet: a refused save creates none.
    try {
        save_custom_strategy("custom_code@a1", bad);
        ADD_FAILURE() << "saved code the gate refuses";
    } catch (const CustomStrategyError& error) {
        EXPECT_THAT(error.what(), StartsWith(problems[0] + "；" + problems[1]));
    }
    EXPECT_FALSE(std::filesystem::exists(CUSTOM_STRATEGY_DIR()));
    // An existing file stays as it was.
    save_custom_strategy("custom_code@a1", DEFAULT_TEMPLATE);
    EXPECT_THROW(save_custom_strategy("custom_code@a1", bad), CustomStrategyError);
    EXPECT_EQ(read_custom_strategy("custom_code@a1"), DEFAULT_TEMPLATE);
}

TEST_F(CustomStrategyTest, MissingFileReadsAsTemplateAndFailsToRun) {
    EXPECT_EQ(read_custom_strategy("custom_code@new"), DEFAULT_TEMPLATE);
    EXPECT_FALSE(std::filesystem::exists(CUSTOM_STRATEGY_DIR()));
    for (const bool here : {true, false}) {
        CodeRunsHere where(here);
        expect_error<CustomStrategyNotFoundError>(
            [] { run_custom_strategy("custom_code@new", wave_frame(), {}, Json()); },
            "自定义策略草稿不存在：custom_code__new.py");
    }
}

TEST_F(CustomStrategyTest, TemplateHeaderPassesTheGateAndTradesWithTheRealMultiplier) {
    EXPECT_THAT(std::string(DEFAULT_TEMPLATE),
                StartsWith("# AI 策略草稿模板：均线金叉示例\n# 约定：函数名必须是 strategy，返回 list[Trade]\n"
                           "# 可用对象：pd(pandas) np(numpy) math Trade\n"
                           "# Trade(entry_time, exit_time, direction, entry_price, exit_price, pnl, bars, reason, "
                           "entry_reason)\n# direction 用 \"多\"/\"空\"；每笔交易必须写 entry_reason 和 reason\n\n\n"
                           "def strategy(df, progress_callback=None):\n"));
    EXPECT_TRUE(validate_custom_code(DEFAULT_TEMPLATE).empty());

    const frame::BarFrame df = wave_frame();
    const std::vector<Trade> trades = run_here(DEFAULT_TEMPLATE);
    ASSERT_GE(trades.size(), 2u);
    for (const Trade& trade : trades) {
        EXPECT_EQ(trade.direction, "多");
        EXPECT_EQ(trade.reason, "均线死叉平多");
        EXPECT_EQ(trade.entry_reason, "均线金叉开多");
        EXPECT_DOUBLE_EQ(trade.pnl, (trade.exit_price - trade.entry_price) * 10.0);  // RB: 10 per lot
        EXPECT_FALSE(trade.signal_time.has_value());
        // Times are the frame's own bar times; bars held is the index distance.
        const auto& times = df.times();
        const auto entry = std::find(times.begin(), times.end(), trade.entry_time);
        const auto exit = std::find(times.begin(), times.end(), trade.exit_time);
        ASSERT_NE(entry, times.end());
        ASSERT_NE(exit, times.end());
        EXPECT_EQ(exit - entry, trade.bars);
        EXPECT_EQ(df.numbers("close")[static_cast<std::size_t>(entry - times.begin())], trade.entry_price);
    }
    // Fewer than 60 bars: nothing.
    put_file("custom_code@t", DEFAULT_TEMPLATE);
    CodeRunsHere here(true);
    EXPECT_TRUE(run_custom_strategy("custom_code@t", wave_frame(59), {}, Json()).empty());
    // A product without a registered multiplier makes the template say so.
    EXPECT_THAT([] { run_custom_strategy("custom_code@t", minute_frame(std::vector<double>(80, 1.0), "2026-03-02 21:00:00", "ZZ9999"), {}, Json()); },
                ::testing::ThrowsMessage<StrategyCodeError>(HasSubstr("合约乘数未登记")));
}

// ---- the run in this process ------------------------------------------------------------------------

TEST_F(CustomStrategyTest, StrategySeesAPandasFrameAndItsTradesConvertBack) {
    const std::vector<Trade> trades = run_here(R"PY(
def strategy(df, progress_callback=None):
    t = df["datetime"]
    kinds = str(df["datetime"].dtype) + "," + str(df["close"].dtype) + "," + str(len(df)) + "," + str(df["symbol"].iloc[0])
    return [
        Trade(t.iloc[0], t.iloc[3], "空", 1.5, 2.5, -10.0, 3, kinds),
        Trade(str(t.iloc[1]), None, "多", 2, None, 0, 2.0, "open", "e", t.iloc[0], 7, t.iloc[2], 8.5),
        Trade(t.iloc[1].to_pydatetime(), np.datetime64(t.iloc[2]), "多", np.float64(3.0), 4, np.int64(5), np.int64(1), None, None, pd.NaT),
    ]
)PY");
    const frame::BarFrame df = wave_frame();
    const auto& times = df.times();
    ASSERT_EQ(trades.size(), 3u);
    EXPECT_EQ(trades[0].entry_time, times[0]);
    EXPECT_EQ(trades[0].exit_time, times[3]);
    EXPECT_EQ(trades[0].direction, "空");
    EXPECT_EQ(trades[0].pnl, -10.0);
    EXPECT_EQ(trades[0].bars, 3);
    EXPECT_EQ(trades[0].reason, "datetime64[ns],float64,240,RB9999");
    EXPECT_EQ(trades[0].entry_reason, "");
    EXPECT_FALSE(trades[0].signal_time || trades[0].signal_price || trades[0].exit_signal_time ||
                 trades[0].exit_signal_price);

    EXPECT_EQ(trades[1].entry_time, times[1]);
    EXPECT_TRUE(trades[1].exit_time.is_nat());
    EXPECT_TRUE(std::isnan(trades[1].exit_price));
    EXPECT_EQ(trades[1].bars, 2);
    EXPECT_EQ(trades[1].entry_reason, "e");
    EXPECT_EQ(trades[1].signal_time, times[0]);
    EXPECT_EQ(trades[1].signal_price, 7.0);
    EXPECT_EQ(trades[1].exit_signal_time, times[2]);
    EXPECT_EQ(trades[1].exit_signal_price, 8.5);

    EXPECT_EQ(trades[2].entry_time, times[1]);
    EXPECT_EQ(trades[2].exit_time, times[2]);
    EXPECT_EQ(trades[2].pnl, 5.0);
    EXPECT_EQ(trades[2].reason, "");
    ASSERT_TRUE(trades[2].signal_time.has_value());
    EXPECT_TRUE(trades[2].signal_time->is_nat());
}

TEST_F(CustomStrategyTest, RuntimeValuesReplaceNumericParamsAfterTheFileRan) {
    // The strategy reports what it sees; FROZEN was copied while the file executed.
    const std::string code = R"PY(
PARAMS = {"n": 10, "flag": False, "label": "a"}
FROZEN = PARAMS["n"]

def strategy(df, progress_callback=None):
    seen = str(sorted(PARAMS.items())) + "|" + str(FROZEN)
    return [Trade(None, None, "多", 0, 0, 0, 0, seen)]
)PY";
    const struct {
        Json parameters;
        const char* seen;
    } cases[] = {
        {Json{{"n", 20}, {"flag", true}, {"label", "b"}, {"other", 3}},
         "[('flag', False), ('label', 'a'), ('n', 20.0)]|10"},
        {Json{{"n", 2.5}}, "[('flag', False), ('label', 'a'), ('n', 2.5)]|10"},
        {Json(), "[('flag', False), ('label', 'a'), ('n', 10)]|10"},
        {Json::object(), "[('flag', False), ('label', 'a'), ('n', 10)]|10"},
        {Json{{"flag", 1}}, "[('flag', 1.0), ('label', 'a'), ('n', 10)]|10"},
    };
    for (const auto& c : cases) {
        const std::vector<Trade> trades = run_here(code, c.parameters);
        ASSERT_EQ(trades.size(), 1u);
        EXPECT_EQ(trades[0].reason, c.seen) << c.parameters.dump();
    }
    // No PARAMS, or one that is not a dictionary: nothing to change, nothing fails.
    for (const char* params : {"", "PARAMS = [1, 2]\n"}) {
        const std::vector<Trade> trades = run_here(std::string(params) + R"PY(
def strategy(df, progress_callback=None):
    return []
)PY", Json{{"n", 20}});
        EXPECT_TRUE(trades.empty());
    }
}

TEST_F(CustomStrategyTest, ATypeErrorOfTheFirstCallLeadsToOneCallWithTheFrameAlone) {
    // A strategy that takes only the frame runs on the second call.
    EXPECT_EQ(run_here("def strategy(df):\n    return [Trade(None, None, '多', 0, 0, 0, len(df), 'x')]\n")
                  .at(0)
                  .bars,
              240);
    // A type error inside a two-parameter strategy: two calls, the second one's error is what's seen.
    EXPECT_THAT([this] {
        run_here("calls = []\ndef strategy(df, progress_callback=None):\n    calls.append(1)\n"
                 "    raise TypeError('call ' + str(len(calls)))\n");
    }, ::testing::ThrowsMessage<StrategyCodeError>(StartsWith("TypeError: call 2（custom_code__t.py 第 4 行）")));
    // Any other error is not retried.
    EXPECT_THAT([this] {
        run_here("calls = []\ndef strategy(df, progress_callback=None):\n    calls.append(1)\n"
                 "    raise ValueError('call ' + str(len(calls)))\n");
    }, ::testing::ThrowsMessage<StrategyCodeError>(StartsWith("ValueError: call 1")));
}

TEST_F(CustomStrategyTest, ResultsAndFilesThatAreRefused) {
    const struct {
        const char* code;
        const char* message;
    } refused[] = {
        {"def strategy(df, progress_callback=None):\n    return ()\n", "strategy 必须返回 list[Trade]"},
        {"def strategy(df, progress_callback=None):\n    return None\n", "strategy 必须返回 list[Trade]"},
        {"def strategy(df, progress_callback=None):\n    return [Trade(1, 2, '多', 0, 0, 0, 0, 'x'), None]\n",
         "返回列表里存在非 Trade 对象"},
        {"def strategy(df, progress_callback=None):\n    return [{'pnl': 1}]\n", "返回列表里存在非 Trade 对象"},
        {"def outer():\n    def strategy(df, progress_callback=None):\n        return []\n    return strategy\n",
         "草稿里没有可调用的 strategy 函数"},
        {"def strategy(df, progress_callback=None):\n    return []\nstrategy = 5\n", "草稿里没有可调用的 strategy 函数"},
    };
    for (const auto& c : refused) {
        EXPECT_THAT([&] { run_here(c.code); }, ::testing::ThrowsMessage<CustomStrategyError>(c.message)) << c.code;
    }
    EXPECT_TRUE(run_here("def strategy(df, progress_callback=None):\n    return []\n").empty());

    // Errors of executing the file come through as the interpreter's, naming the file's line.
    const struct {
        const char* code;
        const char* start;
    } failing[] = {
        {"import numpy as np\ndef strategy(df, progress_callback=None):\n    return []\n", "ImportError: "},
        {"class S:\n    def strategy(self, df, progress_callback=None):\n        return []\n", "NameError: "},
        {"def strategy(df, progress_callback=None):\n    return [len(df) / 0]\n", "ZeroDivisionError: division by zero（custom_code__t.py 第 2 行）"},
        {"def strategy(df, progress_callback=None):\n    return hasattr(df, 'x')\n", "NameError: name 'hasattr' is not defined"},
        {"def strategy(df, progress_callback=None):\n    return [Trade(1, 2, '多', 0, 0, 0, 'many', 'x')]\n", "第 1 笔交易的字段无法读取"},
        {"def strategy(df, progress_callback=None):\n    return ['\xff']\n", "UnicodeDecodeError: "},
        {"def strategy(df, progress_callback=None):\n    import math\n    return []\n", "ImportError: __import__ not found（custom_code__t.py 第 2 行）"},
        {"def strategy(df, progress_callback=None:\n    return []\n", "草稿未通过安全检查："},
    };
    for (const auto& c : failing) {
        EXPECT_THAT([&] { run_here(c.code); }, ::testing::Throws<Error>(::testing::Property(&Error::message, StartsWith(c.start))))
            << c.code;
    }

    // A stored file that the gate refuses is not run.
    EXPECT_THAT([this] { run_here("def strategy(df, progress_callback=None):\n    return eval('[]')\n"); },
                ::testing::ThrowsMessage<CustomStrategyError>(StartsWith("草稿未通过安全检查：")));
}

TEST_F(CustomStrategyTest, ProgressReportsReachTheCaller) {
    put_file("custom_code@t", R"PY(
def strategy(df, progress_callback=None):
    for p in (0, 12.7, 55, 100):
        progress_callback(p)
    return []
)PY");
    for (const bool here : {true, false}) {
        CodeRunsHere where(here);
        std::vector<int> seen;
        run_custom_strategy("custom_code@t", wave_frame(), [&](int p) { seen.push_back(p); }, Json());
        EXPECT_EQ(seen, (std::vector<int>{0, 12, 55, 100})) << here;
    }
}

// ---- through the strategy host and the backtest child ----------------------------------------------

TEST_F(CustomStrategyTest, UserStrategyRunsEndToEndThroughTheRunnerInEveryProcessKind) {
    save_custom_strategy("custom_code@a1", DEFAULT_TEMPLATE);
    const frame::BarFrame df = wave_frame();
    BacktestResult here_result;
    {
        CodeRunsHere here(true);
        here_result = run_strategy("custom_code@a1", "均线", df);
    }
    ASSERT_FALSE(here_result.trades.empty());
    // Window process: the strategy runs in the host child, the costs here.
    const BacktestResult hosted = run_strategy("custom_code@a1", "均线", df);
    EXPECT_TRUE(testing::same_trades(hosted.trades, here_result.trades));
    EXPECT_EQ(hosted.equity, here_result.equity);
    // The backtest child runs the whole run itself, behind the sandbox.
    const BacktestResult child = run_backtest_subprocess("custom_code@a1", "均线", df);
    EXPECT_TRUE(testing::same_trades(child.trades, here_result.trades));
    // Both children cleaned up after themselves.
    for (const char* folder : {"strategy_host", "backtest_process"}) {
        const std::filesystem::path path = tree_.runtime_dir() / folder;
        EXPECT_TRUE(!std::filesystem::exists(path) || std::filesystem::is_empty(path)) << folder;
    }
}

TEST_F(CustomStrategyTest, HostReportsErrorsOfTheStrategyWithTheirKind) {
    put_file("custom_code@t", "def strategy(df, progress_callback=None):\n    return (1,)\n");
    expect_error<CustomStrategyError>([] { run_custom_strategy("custom_code@t", wave_frame(), {}, Json()); },
                                      "strategy 必须返回 list[Trade]");
    put_file("custom_code@t", "def strategy(df, progress_callback=None):\n    raise KeyError('没有')\n");
    expect_error<StrategyCodeError>([] { run_custom_strategy("custom_code@t", wave_frame(), {}, Json()); },
                                    "KeyError: '没有'（custom_code__t.py 第 2 行）");
    put_file("custom_code@t", "def strategy(df, progress_callback=None):\n    return eval('[]')\n");
    EXPECT_THROW(run_custom_strategy("custom_code@t", wave_frame(), {}, Json()), CustomStrategyError);
}

TEST_F(CustomStrategyTest, HostThatRunsTooLongIsStoppedAndTheCallerCarriesOn) {
    put_file("custom_code@t", kEmptyStrategy);
    run_custom_strategy("custom_code@t", wave_frame(), {}, Json());
    const int before = strategy_host_pid();
    put_file("custom_code@t", "def strategy(df, progress_callback=None):\n    while True:\n        pass\n");
    set_strategy_host_time_limit(std::chrono::milliseconds(1500));
    expect_error<StrategyHostError>([] { run_custom_strategy("custom_code@t", wave_frame(), {}, Json()); },
                                    "策略运行超过 1.5 秒仍未结束，已强制停止（可能有死循环）");
    // Cancelled from the caller's side.
    set_strategy_host_time_limit(std::chrono::seconds(600));
    int polls = 0;
    set_strategy_host_cancel_check([&polls] { return ++polls > 3; });
    EXPECT_THROW(run_custom_strategy("custom_code@t", wave_frame(), {}, Json()), BacktestCancelled);
    set_strategy_host_cancel_check({});
    // The next run works, in a new child.
    put_file("custom_code@t", kEmptyStrategy);
    EXPECT_TRUE(run_custom_strategy("custom_code@t", wave_frame(), {}, Json()).empty());
    EXPECT_NE(strategy_host_pid(), before);
    EXPECT_GT(strategy_host_pid(), 0);
}

// ---- the reused host ------------------------------------------------------------------------------

TEST_F(CustomStrategyTest, CleanRunsShareOneHostAndAFailedRunReplacesIt) {
    put_file("custom_code@t", "def CHART_LINES(df):\n    return [{'label': 'c', 'values': df['close']}]\n"
                              "def strategy(df, progress_callback=None):\n    return []\n");
    EXPECT_TRUE(run_custom_strategy("custom_code@t", wave_frame(), {}, Json()).empty());
    const int first = strategy_host_pid();
    ASSERT_GT(first, 0);
    // Runs and chart lines of the same file run in the same child.
    EXPECT_TRUE(run_custom_strategy("custom_code@t", wave_frame(), {}, Json()).empty());
    const std::vector<ChartLine> lines = run_custom_chart_lines("custom_code@t", wave_frame(30));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].values.size(), 30u);
    EXPECT_EQ(strategy_host_pid(), first);

    // A clean run that changes a shared module never reaches another strategy's results.
    put_file("custom_code@a", "def strategy(df, progress_callback=None):\n    math.pi = 3.0\n    return []\n");
    EXPECT_TRUE(run_custom_strategy("custom_code@a", wave_frame(), {}, Json()).empty());
    const int changed = strategy_host_pid();
    EXPECT_NE(changed, first);
    put_file("custom_code@b", "def strategy(df, progress_callback=None):\n"
                              "    return [Trade(df['datetime'].iloc[1], df['datetime'].iloc[2], 'long', 1.0, 2.0, math.pi, 1, 'r')]\n");
    const std::vector<Trade> trades = run_custom_strategy("custom_code@b", wave_frame(), {}, Json());
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_DOUBLE_EQ(trades[0].pnl, 3.141592653589793);
    EXPECT_NE(strategy_host_pid(), changed);
    // An edited file is another strategy as well.
    put_file("custom_code@t", kEmptyStrategy);
    EXPECT_TRUE(run_custom_strategy("custom_code@t", wave_frame(), {}, Json()).empty());
    EXPECT_NE(strategy_host_pid(), first);

    // A run that fails may have left the interpreter changed: its child is not used again.
    put_file("custom_code@t", "def strategy(df, progress_callback=None):\n    np.changed_by_a_strategy = 1\n"
                              "    raise ValueError('坏')\n");
    EXPECT_THROW(run_custom_strategy("custom_code@t", wave_frame(), {}, Json()), StrategyCodeError);
    EXPECT_EQ(strategy_host_pid(), 0);
    put_file("custom_code@t", "def strategy(df, progress_callback=None):\n    try:\n        np.changed_by_a_strategy\n"
                              "    except Exception:\n        return []\n    raise ValueError('留下了')\n");
    EXPECT_TRUE(run_custom_strategy("custom_code@t", wave_frame(), {}, Json()).empty());
    EXPECT_GT(strategy_host_pid(), 0);
    EXPECT_NE(strategy_host_pid(), first);
}

TEST_F(CustomStrategyTest, StrategyPrintsNeverBreakTheAnswer) {
    // Much more than a pipe holds, with bytes that look like the start of a frame.
    put_file("custom_code@t", R"PY(
def strategy(df, progress_callback=None):
    for i in range(2000):
        print('\x00' * 8 + 'OSHR' + 'x' * 100)
        progress_callback(i % 100)
    return [Trade(df['datetime'].iloc[1], df['datetime'].iloc[2], 'long', 1.0, 2.0, 1.0, 1, 'r')]
)PY");
    for (int run = 0; run < 2; ++run) {
        int reports = 0;
        const std::vector<Trade> trades =
            run_custom_strategy("custom_code@t", wave_frame(), [&](int) { ++reports; }, Json());
        ASSERT_EQ(trades.size(), 1u) << run;
        EXPECT_EQ(trades[0].pnl, 1.0) << run;
        EXPECT_EQ(reports, 2000) << run;
    }
}

TEST_F(CustomStrategyTest, AHostServesOnlyTheInstallationItStartedIn) {
    put_file("custom_code@t", kEmptyStrategy);
    EXPECT_TRUE(run_custom_strategy("custom_code@t", wave_frame(), {}, Json()).empty());
    const int outer = strategy_host_pid();
    {
        testkit::InstallTree other;
        // The file exists only in the new installation; a host settled in the old one would not find it.
        support::write_text_atomic(custom_strategy_path("custom_code@o"),
                                   "def strategy(df, progress_callback=None):\n"
                                   "    return [Trade(df['datetime'].iloc[1], df['datetime'].iloc[2], 'long', 1.0, 2.0, 7.0, 1, 'r')]\n");
        const std::vector<Trade> trades = run_custom_strategy("custom_code@o", wave_frame(), {}, Json());
        ASSERT_EQ(trades.size(), 1u);
        EXPECT_EQ(trades[0].pnl, 7.0);
        EXPECT_NE(strategy_host_pid(), outer);
    }
}

TEST_F(CustomStrategyTest, HostEndsWhenItsInputEndsAndOnABrokenRequest) {
    const struct {
        const char* what;
        std::string input;
        bool clean;
    } cases[] = {
        {"input ended", "", true},
        {"length beyond reason", std::string(8, '\xff'), false},
        {"not a request", std::string("\x04\0\0\0\0\0\0\0abcd", 12), false},
    };
    for (const auto& c : cases) {
        platform::ChildProcess host(
            {kExecutable,
             {"-X", "utf8", "-m", std::string(STRATEGY_HOST_MODULE), std::to_string(::getpid())},
             std::nullopt,
             0,
             /*pipe_input=*/true});
        ASSERT_TRUE(host.write_input(c.input)) << c.what;
        host.close_input();
        bool ended = false;
        for (int i = 0; i < 1200 && !ended; ++i) ended = host.wait_for(0.05);
        ASSERT_TRUE(ended) << c.what;
        EXPECT_EQ(host.exit_status() == 0, c.clean) << c.what << ": " << host.standard_error();
        EXPECT_TRUE(host.standard_output().empty()) << c.what;
    }
}

TEST_F(CustomStrategyTest, AChildThatNeverReadsItsRequestIsStillHeldToTheLimitAndTheCancel) {
    put_file("custom_code@t", kEmptyStrategy);
    // A stand-in host that never reads, and a request far beyond what a pipe holds.
    const std::filesystem::path sleeper = tree_.write("sleeper.sh", "#!/bin/sh\nexec sleep 30\n");
    std::filesystem::permissions(sleeper, std::filesystem::perms::owner_all);
    set_child_executable(sleeper);
    const frame::BarFrame big = wave_frame(20000);
    set_strategy_host_time_limit(std::chrono::milliseconds(500));
    expect_error<StrategyHostError>([&] { run_custom_strategy("custom_code@t", big, {}, Json()); },
                                    "策略运行超过 0.5 秒仍未结束，已强制停止（可能有死循环）");
    set_strategy_host_time_limit(std::chrono::seconds(600));
    int polls = 0;
    set_strategy_host_cancel_check([&polls] { return ++polls > 3; });
    EXPECT_THROW(run_custom_strategy("custom_code@t", big, {}, Json()), BacktestCancelled);
    set_child_executable(kExecutable);
}

// Whether the process runs (neither gone nor a zombie nobody reaped yet).
bool process_runs(int pid) {
    const std::string stat = support::read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
}

TEST_F(CustomStrategyTest, HostWhoseParentEndedEndsToo) {
    // The shell starts a host whose input stays open (a writer that never writes, and ends once
    // its reader has gone), waits until the host has entered its sandbox, and ends.
    const std::string script =
        "tail -f /dev/null | \"$0\" -X utf8 -m orrery.backtest.strategy_host $$ & host=$!; i=0; "
        "while [ $i -lt 600 ] && ! grep -qs 'Seccomp:[[:space:]]*2' /proc/$host/status; do "
        "sleep 0.05; i=$((i+1)); done; echo $host";
    platform::ChildProcess shell({"/bin/sh", {"-c", script, kExecutable.string()}, std::nullopt, 0});
    while (!shell.wait_for(0.05)) {
    }
    const int pid = std::stoi(shell.standard_output());
    bool runs = true;
    for (int i = 0; i < 200 && runs; ++i) {
        try {
            runs = process_runs(pid);
        } catch (const support::FileError&) {
            runs = false;
        }
        if (runs) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(runs);
}

// ---- the sandbox filter ---------------------------------------------------------------------------

// Code that passes the gate and climbs from a tuple to the os module's globals.
std::string escape(const std::string& body) { return testing::strategy_reaching_os() + body + "    return []\n"; }

TEST_F(CustomStrategyTest, EscapesPastTheGateAreStoppedByTheSandbox) {
    const std::filesystem::path target = tree_.root() / "escaped";
    const std::filesystem::path existing = tree_.write("existing.txt", "kept");
    const std::string t = target.string();
    const struct {
        const char* what;
        std::string body;
        bool fails;  // the strategy sees a refusal it does not handle
    } cases[] = {
        {"shell command", "    g['system']('touch " + t + "')\n", false},
        {"spawned program", "    g['posix_spawn']('/usr/bin/touch', ['touch', '" + t + "'], {})\n", true},
        {"fork", "    g['fork']()\n", true},
        {"low-level open for writing", "    g['open']('" + t + "', g['O_WRONLY'] | g['O_CREAT'])\n", true},
        {"rename", "    g['rename']('" + existing.string() + "', '" + t + "')\n", true},
        {"unlink", "    g['unlink']('" + existing.string() + "')\n", true},
        {"folder", "    g['mkdir']('" + t + "')\n", true},
        {"pandas writer", "    df.to_csv('" + t + "')\n", true},
        {"numpy writer", "    np.save('" + t + "', np.zeros(3))\n", true},
        {"socket", "    b = g['sys'].modules['builtins'].__dict__\n    b['__imp' + 'ort__']('socket').socket()\n", true},
        {"builtin open for writing", "    b = g['sys'].modules['builtins'].__dict__\n    b['op' + 'en']('" + t + "', 'w')\n", true},
        {"signal to the parent", "    g['kill'](g['getppid'](), 15)\n", true},
        {"permissions through a read descriptor",
         "    g['fchmod'](g['open']('" + existing.string() + "', g['O_RDONLY']), 0)\n", true},
        {"the parent's descriptors", "    g['pidfd_open'](g['getppid']())\n", true},
        {"limits of the parent",
         "    b = g['sys'].modules['builtins'].__dict__\n"
         "    b['__imp' + 'ort__']('resource').prlimit(g['getppid'](), 7, (5, 5))\n",
         true},
        {"format reaching globals", "    text = '{0.__globals__}'.format(reach_os)\n", false},
    };
    for (const auto& c : cases) {
        const std::string code = escape(c.body);
        ASSERT_TRUE(validate_custom_code(code).empty()) << c.what << ": " << ::testing::PrintToString(validate_custom_code(code));
        put_file("custom_code@t", code);
        if (c.fails) {
            EXPECT_THAT([] { run_custom_strategy("custom_code@t", wave_frame(), {}, Json()); },
                        ::testing::ThrowsMessage<StrategyCodeError>(StartsWith("策略代码试图做安全沙箱不允许的事（写文件、读取与运行无关的文件、启动进程、联网或影响其他进程），已被拦截：")))
                << c.what;
        } else {
            EXPECT_NO_THROW(run_custom_strategy("custom_code@t", wave_frame(), {}, Json())) << c.what;
        }
        EXPECT_FALSE(std::filesystem::exists(target)) << c.what;
        EXPECT_EQ(support::read_file(existing), "kept") << c.what;
    }
    // The backtest child is behind the same filter.
    put_file("custom_code@t", escape("    g['system']('touch " + t + "')\n"));
    EXPECT_NO_THROW(run_backtest_subprocess("custom_code@t", "x", wave_frame()));
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(CustomStrategyTest, ACrashingStrategyIsAnErrorOfTheCall) {
    put_file("custom_code@t", escape("    g['abort']()\n"));
    EXPECT_THAT([] { run_custom_strategy("custom_code@t", wave_frame(), {}, Json()); },
                ::testing::ThrowsMessage<StrategyHostError>(StartsWith("策略进程意外崩溃（信号 6：程序中止），窗口程序不受影响")));
    EXPECT_THAT([] { run_backtest_subprocess("custom_code@t", "x", wave_frame()); },
                ::testing::ThrowsMessage<Error>(StartsWith("回测进程意外结束（信号 6：程序中止）")));
    // The next call gets a working child.
    put_file("custom_code@t", kEmptyStrategy);
    EXPECT_TRUE(run_custom_strategy("custom_code@t", wave_frame(), {}, Json()).empty());
}

}  // namespace
}  // namespace orrery::backtest
