#include "orrery/backtest/subprocess_runner.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <regex>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "fixtures/install_tree.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/platform/child_process.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/binary_io.h"
#include "orrery/support/install_root.h"

extern char** environ;

namespace orrery::backtest {
namespace {

using support::NaiveTime;
using testing::HasSubstr;

const std::filesystem::path kExecutable = ORRERY_EXECUTABLE;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bars with the values that are easy to lose: a missing time, missing prices, text and attributes.
frame::BarFrame sample_frame() {
    frame::BarFrame df;
    df.set_times({NaiveTime::parse_datetime("2026-03-02 09:01:00"), NaiveTime::not_a_time(),
                  NaiveTime::parse_datetime("2026-03-02 09:03:00")});
    df.set_numbers("open", {71230.0, kNaN, -0.0});
    df.set_numbers("close", {71240.5, 71250.0, std::numeric_limits<double>::infinity()});
    df.set_texts("symbol", {"NI2604", "", "镍"});
    df.set_attribute("_真实乘数", 1.0);
    return df;
}

std::vector<std::uint8_t> frame_bytes(const frame::BarFrame& df) {
    support::BinaryWriter out;
    frame::write_bar_frame(out, df);
    return out.take();
}

bool folder_empty(const std::filesystem::path& folder) {
    return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
}

class SubprocessRunnerTest : public testing::Test {
protected:
    SubprocessRunnerTest() { set_child_executable(kExecutable); }
    ~SubprocessRunnerTest() override { set_child_executable(kExecutable); }

    // A stand-in child: a shell script that gets the same arguments as the real one
    // ($5 request file, $6 result file).
    void use_fake_child(const std::string& body) {
        const std::filesystem::path script = tree_.write("fake-child.sh", "#!/bin/sh\n" + body + "\n");
        ::chmod(script.c_str(), 0755);
        set_child_executable(script);
    }

    testkit::InstallTree tree_;
};

TEST_F(SubprocessRunnerTest, RealChildRunsTheRequestAndReturnsItsResult) {
    const frame::BarFrame df = sample_frame();
    const BacktestResult result = run_backtest_subprocess("turtle_breakout", "海龟突破", df, Json{{"n", 20}});
    EXPECT_EQ(result.strategy_name, "海龟突破");
    EXPECT_TRUE(result.trades.empty());
    EXPECT_EQ(result.equity.index, df.times());  // the frame reached the child whole, missing time included
    EXPECT_EQ(result.equity.values, std::vector<double>(3, 500000.0));
    EXPECT_EQ(result.initial_cash, 500000.0);
    EXPECT_EQ(result.滑点跳数, 0);
    EXPECT_EQ(request_dir(), tree_.runtime_dir() / "backtest_process");
    EXPECT_TRUE(std::filesystem::is_directory(request_dir()));
    EXPECT_TRUE(folder_empty(request_dir()));
}

TEST_F(SubprocessRunnerTest, RequestFileKeepsFrameAndParametersBitForBit) {
    BacktestRequest request;
    request.strategy_id = "pullback_quality_score#2";
    request.strategy_name = "回踩质量分";
    request.df = sample_frame();
    request.runtime_parameters = Json::parse(R"({"z": 1, "a": [true, null, "文"], "m": {"x": -0.0}, "big": 18446744073709551615})");
    const std::filesystem::path path = tree_.root() / "req.in.pkl";
    write_request_file(path, request);
    const BacktestRequest copy = read_request_file(path);
    EXPECT_EQ(copy.strategy_id, request.strategy_id);
    EXPECT_EQ(copy.strategy_name, request.strategy_name);
    EXPECT_EQ(frame_bytes(copy.df), frame_bytes(request.df));
    EXPECT_EQ(copy.df.text_attribute("_真实乘数"), std::nullopt);
    EXPECT_EQ(copy.df.number_attribute("_真实乘数"), 1.0);
    EXPECT_EQ(copy.runtime_parameters.dump(), request.runtime_parameters.dump());  // key order kept
    EXPECT_TRUE(copy.runtime_parameters["big"].is_number_unsigned());
    EXPECT_TRUE(std::signbit(copy.runtime_parameters["m"]["x"].get<double>()));
}

TEST_F(SubprocessRunnerTest, MissingOrEmptyParametersTravelAsAnEmptyMap) {
    for (const Json& given : {Json(), Json::object(), Json::array()}) {
        BacktestRequest request;
        request.runtime_parameters = given;
        const std::filesystem::path path = tree_.root() / "req.in.pkl";
        write_request_file(path, request);
        EXPECT_EQ(read_request_file(path).runtime_parameters, Json::object()) << given.dump();
    }
}

TEST_F(SubprocessRunnerTest, DamagedFilesAreFormatErrors) {
    BacktestRequest request;
    request.df = sample_frame();
    const std::filesystem::path req = tree_.root() / "req.in.pkl";
    write_request_file(req, request);
    // A request is not a result, and a cut file is no file at all.
    EXPECT_THROW(read_result_file(req), support::BinaryFormatError);
    std::string bytes = support::read_file(req);
    support::write_file_atomic(req, bytes.substr(0, bytes.size() - 9));
    EXPECT_THROW(read_request_file(req), support::BinaryFormatError);
    EXPECT_THROW(read_result_file(tree_.root() / "missing.out.pkl"), support::FileError);
}

TEST_F(SubprocessRunnerTest, ChildGetsTheModuleFormTheInstallationFolderAndTheRequest) {
    use_fake_child("printf '%s\\n' \"$@\" > \"$OR_PROJECT_DIR/args.txt\"; pwd >> \"$OR_PROJECT_DIR/args.txt\"\n"
                   "cp \"$5\" \"$OR_PROJECT_DIR/seen-request\"\nexit 3");
    EXPECT_THROW(run_backtest_subprocess("id", "名", sample_frame()), Error);
    const std::string args = support::read_file(tree_.root() / "args.txt");
    const std::regex form("-X\nutf8\n-m\norrery\\.backtest\\.subprocess_runner\n(.*)/([0-9a-f]{32})\\.in\\.pkl\n"
                          "(.*)/([0-9a-f]{32})\\.out\\.pkl\n(.*)\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(args, match, form)) << args;
    EXPECT_EQ(match[1].str(), request_dir().string());
    EXPECT_EQ(match[2].str(), match[4].str());
    EXPECT_EQ(match[5].str(), std::filesystem::canonical(tree_.root()).string());
    const BacktestRequest seen = read_request_file(tree_.root() / "seen-request");
    EXPECT_EQ(seen.strategy_id, "id");
    EXPECT_EQ(frame_bytes(seen.df), frame_bytes(sample_frame()));
    EXPECT_TRUE(folder_empty(request_dir()));
}

TEST_F(SubprocessRunnerTest, FailedChildReportsItsOutput) {
    struct Case {
        const char* script;
        const char* message;
    };
    const Case cases[] = {
        {"echo '  Traceback: 坏了  ' >&2; exit 1", "Traceback: 坏了"},
        {"printf 'out line\\r\\n'; printf '\\n err line \\n' >&2; exit 2", "out line\nerr line"},
        {"printf 'only out'; exit 1", "only out"},
        {"printf ' \\n\\t'; printf '\\r\\n ' >&2; exit 1", "backtest subprocess failed: 1"},
        {"exit 4", "backtest subprocess failed: 4"},
        {"printf 'a\\r\\nb\\rc\\377' >&2; exit 1", "a\nb\nc\xef\xbf\xbd"},
        // Ended by a signal: what the signal means, then what the child said.
        {"kill -9 $$", "回测进程意外结束（信号 9：被强制结束）"},
        {"echo '坏了' >&2; kill -SEGV $$", "回测进程意外结束（信号 11：段错误（非法内存访问））\n坏了"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        use_fake_child(c.script);
        try {
            run_backtest_subprocess("id", "名", sample_frame());
            ADD_FAILURE() << "no error";
        } catch (const BacktestCancelled&) {
            ADD_FAILURE() << "reported as a cancellation";
        } catch (const Error& error) {
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_TRUE(folder_empty(request_dir()));
    }
}

TEST_F(SubprocessRunnerTest, ChildThatWritesMuchOutputBeforeFailingIsDrainedAndOnlyItsEndsAreKept) {
    use_fake_child("head -c 3000000 /dev/zero | tr '\\0' 'x'; head -c 3000000 /dev/zero | tr '\\0' 'y' >&2; exit 1");
    const auto kept = [](char c) {
        return std::string(KEPT_OUTPUT_BYTES, c) + "\n……（中间省略了 " + std::to_string(3000000 - 2 * KEPT_OUTPUT_BYTES) +
               " 字节的输出）……\n" + std::string(KEPT_OUTPUT_BYTES, c);
    };
    try {
        run_backtest_subprocess("id", "名", sample_frame());
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), kept('x') + "\n" + kept('y'));
    }
}

TEST_F(SubprocessRunnerTest, SuccessWithoutAResultFileIsAFileErrorNotAChildError) {
    use_fake_child("echo 'chatter that is discarded'; exit 0");
    EXPECT_THROW(run_backtest_subprocess("id", "名", sample_frame()), support::FileError);
    EXPECT_TRUE(folder_empty(request_dir()));
}

TEST_F(SubprocessRunnerTest, CancelEndsTheChildAndRemovesBothFiles) {
    use_fake_child("echo $$ > \"$OR_PROJECT_DIR/child.pid\"; : > \"$6\"; exec sleep 30");
    std::atomic<int> asked{0};
    const auto should_cancel = [&] { return ++asked >= 3 && std::filesystem::exists(tree_.root() / "child.pid"); };
    EXPECT_THROW(run_backtest_subprocess("id", "名", sample_frame(), Json::object(), should_cancel), BacktestCancelled);
    const int pid = std::stoi(support::read_file(tree_.root() / "child.pid"));
    EXPECT_NE(::kill(pid, 0), 0);  // reaped, gone
    EXPECT_TRUE(folder_empty(request_dir()));
}

TEST_F(SubprocessRunnerTest, ChildIgnoringTerminationIsKilled) {
    use_fake_child("trap '' TERM; echo ready > \"$OR_PROJECT_DIR/ready\"; while :; do sleep 0.05; done");
    const auto should_cancel = [&] { return std::filesystem::exists(tree_.root() / "ready"); };
    try {
        run_backtest_subprocess("id", "名", sample_frame(), Json::object(), should_cancel);
        ADD_FAILURE() << "no error";
    } catch (const BacktestCancelled& error) {
        EXPECT_EQ(error.message(), "backtest cancelled");
    }
    EXPECT_TRUE(folder_empty(request_dir()));
}

TEST_F(SubprocessRunnerTest, RealChildEndsWithTheThreadThatStartedIt) {
    // Detached from the terminal, the child would outlive a window ended by the user; it ends with
    // the thread that started it (and waits for it). A strategy that never ends shows it.
    support::write_text_atomic(custom_strategy_path("custom_code@spin"),
                               "def strategy(df, progress_callback=None):\n    while True:\n        pass\n");
    const std::filesystem::path request = tree_.root() / "spin.in.pkl";
    write_request_file(request, {"custom_code@spin", "转圈", sample_frame(), Json::object()});
    std::vector<std::string> arguments = {kExecutable.string(), "-m", "orrery.backtest.subprocess_runner",
                                          request.string(), (tree_.root() / "spin.out.pkl").string()};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    std::thread([&] {
        ASSERT_EQ(::posix_spawn(&pid, kExecutable.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        // Wait until the strategy runs (its sandbox is in place), then end this thread.
        const std::filesystem::path status = "/proc/" + std::to_string(pid) + "/status";
        for (int i = 0; i < 1200; ++i) {
            if (support::read_file(status).find("Seccomp:\t2") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }).join();
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 600 && ended == 0; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the child outlived the thread that started it";
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(SubprocessRunnerTest, ChildThatCannotStartLeavesNoFiles) {
    set_child_executable(tree_.root() / "no-such-program");
    EXPECT_THROW(run_backtest_subprocess("id", "名", sample_frame()), std::system_error);
    EXPECT_TRUE(folder_empty(request_dir()));
}

TEST_F(SubprocessRunnerTest, UncreatableRequestFolderFailsBeforeAnyFile) {
    std::filesystem::remove_all(tree_.runtime_dir());
    tree_.write("runtime", "a file where the folder should be");
    EXPECT_THROW(run_backtest_subprocess("id", "名", sample_frame()), std::filesystem::filesystem_error);
}

TEST_F(SubprocessRunnerTest, ConcurrentCallsKeepApart) {
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
            frame::BarFrame df = sample_frame().head(static_cast<std::size_t>(i + 1));
            const BacktestResult result = run_backtest_subprocess("id", "第" + std::to_string(i), df);
            if (result.strategy_name == "第" + std::to_string(i) && result.equity.size() == df.rows()) ++right;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(right, 3);
    EXPECT_TRUE(folder_empty(request_dir()));
}

TEST(SubprocessRunnerPlaces, InstallationPathWithBlanksAndReplaySandbox) {
    testkit::TempDir dir("orrery test with blanks");
    std::filesystem::create_directories(dir / "安装 目录");
    testkit::ScopedEnv project("OR_PROJECT_DIR", (dir / "安装 目录").string());
    testkit::TempDir box_parent;
    const std::filesystem::path box = box_parent / "replay-sandbox-x";
    testkit::ScopedEnv sandbox("OR_REPLAY_SANDBOX_DIR", box.string());
    support::reset_process_state();
    set_child_executable(kExecutable);
    EXPECT_EQ(request_dir(), box / "runtime" / "backtest_process");
    const BacktestResult result = run_backtest_subprocess("id", "沙盒", sample_frame());
    EXPECT_EQ(result.strategy_name, "沙盒");
    EXPECT_TRUE(std::filesystem::is_directory(box / "runtime" / "backtest_process"));
    EXPECT_TRUE(folder_empty(box / "runtime" / "backtest_process"));
    EXPECT_FALSE(std::filesystem::exists(dir / "安装 目录" / "runtime" / "backtest_process"));
    support::reset_process_state();
}

TEST(SubprocessChildRole, AnythingButTwoPathsIsAUsageError) {
    for (const std::vector<std::string>& argv : {std::vector<std::string>{}, {"a"}, {"a", "b", "c"}}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(subprocess_main(argv), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "usage: subprocess_runner <input.pkl> <output.pkl>\n");
    }
}

TEST(SubprocessChildRole, RealExecutableAnswersUsageAndReportsABrokenRequest) {
    testkit::TempDir dir;
    struct Case {
        std::vector<std::string> arguments;
        const char* stderr_part;
    };
    dir.write("broken.in.pkl", "not a request");
    const Case cases[] = {
        {{"-X", "utf8", "-m", "orrery.backtest.subprocess_runner", "only-one"},
         "usage: subprocess_runner <input.pkl> <output.pkl>\n"},
        {{"-X", "utf8", "-m", "orrery.backtest.subprocess_runner", "a", "b", "c"},
         "usage: subprocess_runner <input.pkl> <output.pkl>\n"},
        // The error's own text, never the name of a C++ type.
        {{"-m", "orrery.backtest.subprocess_runner", "missing.in.pkl", "x.out.pkl"}, "无法读取文件：missing.in.pkl"},
        {{"-m", "orrery.backtest.subprocess_runner", "broken.in.pkl", "x.out.pkl"}, "文件已损坏或格式不符：broken.in.pkl"},
    };
    for (const Case& c : cases) {
        platform::ChildProcess child({kExecutable, c.arguments, dir.path(), 0});
        ASSERT_TRUE(child.wait_for(60));
        EXPECT_EQ(child.exit_status(), 1);
        EXPECT_THAT(child.standard_error(), HasSubstr(c.stderr_part));
        EXPECT_THAT(child.standard_error(), ::testing::Not(HasSubstr("orrery::")));
        EXPECT_FALSE(std::filesystem::exists(dir / "x.out.pkl"));
    }
}

TEST(SubprocessRunnerText, FailureTextJoinsTheTrimmedStreams) {
    EXPECT_EQ(compose_failure_text("", "  err \n", 1), "err");
    EXPECT_EQ(compose_failure_text("\nout\n", "err", 1), "out\nerr");
    EXPECT_EQ(compose_failure_text("out", "", 1), "out");
    EXPECT_EQ(compose_failure_text(" \n", "\t\n", 1), "backtest subprocess failed: 1");
    EXPECT_EQ(compose_failure_text("", "", -15), "回测进程意外结束（信号 15：被要求结束）");
    EXPECT_EQ(compose_failure_text("", " 最后一行 ", -9, /*out_of_memory=*/true),
              "回测进程意外结束（信号 9：内存不足，被系统结束）\n最后一行");
    EXPECT_EQ(compose_failure_text("", "", -64), "回测进程意外结束（信号 64：未知信号）");
    EXPECT_EQ(compose_failure_text("\u3000全角空白\u3000", "", 1), "全角空白");
}

TEST(SubprocessRunnerText, RequestIdsAreFreshThirtyTwoHexDigits) {
    const std::string a = new_request_id();
    const std::string b = new_request_id();
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}"))) << a;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace orrery::backtest
