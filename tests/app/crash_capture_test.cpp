// Crash capture changes process-wide handlers, so every case runs in a forked child process.
#include "app/crash_capture.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QTimer>

#include <csignal>
#include <functional>
#include <regex>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

#include "app/qt_application.h"
#include "fixtures/install_tree.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/error.h"

namespace orrery::app {
namespace {

using testing::HasSubstr;

struct ChildEnd {
    int exit_code = -1;    // when it exited
    int signal = 0;        // when a signal ended it
    std::string err;       // what it wrote to standard error
};

// Runs `body` in a forked child whose standard error is captured; the child exits with its result.
ChildEnd in_child(const std::function<int()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDERR_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        std::fflush(stderr);
        ::_exit(code);
    }
    ::close(pipe_fds[1]);
    ChildEnd end;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) end.err.append(buffer, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

class CrashCaptureTest : public testing::Test {
protected:
    std::string log() const { return support::read_file(tree_.runtime_dir() / "crash-faulthandler.log"); }
    testkit::InstallTree tree_;
};

TEST_F(CrashCaptureTest, EachProcessStartAddsARecordAfterAnEmptyLine) {
    std::filesystem::remove_all(tree_.runtime_dir());  // created on the way
    for (int i = 0; i < 2; ++i) {
        const ChildEnd end = in_child([] {
            install_crash_capture();
            return crash_capture_installed() ? 0 : 1;
        });
        EXPECT_EQ(end.exit_code, 0);
        EXPECT_EQ(end.err, "");
    }
    EXPECT_EQ(crash_log_path(), tree_.runtime_dir() / "crash-faulthandler.log");
    const std::string text = log();
    EXPECT_TRUE(std::regex_match(text, std::regex(R"((\n===== process start [0-9: -]{19} =====\n){2})"))) << text;
}

TEST_F(CrashCaptureTest, FatalSignalWritesTheKindAndTheStackThenTheProcessDiesOfIt) {
    struct Case {
        int signal;
        const char* kind;
    };
    const Case cases[] = {{SIGSEGV, "Segmentation fault"}, {SIGABRT, "Aborted"}, {SIGFPE, "Floating point exception"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        std::filesystem::remove(crash_log_path());
        const ChildEnd end = in_child([&] {
            install_crash_capture();
            ::raise(c.signal);
            return 0;
        });
        EXPECT_EQ(end.signal, c.signal);
        const std::string text = log();
        EXPECT_THAT(text, HasSubstr(std::string("Fatal error: ") + c.kind + "\n\nCurrent thread (most recent call first):\n"));
        EXPECT_THAT(text, HasSubstr("test_app"));  // frames of this program
    }
}

TEST_F(CrashCaptureTest, StackOverflowIsCaughtOnTheAlternateStack) {
    const ChildEnd end = in_child([] {
        install_crash_capture();
        std::function<int(int)> deep = [&](int n) {
            volatile char pad[4096];
            pad[0] = static_cast<char>(n);
            return deep(n + 1) + pad[0];
        };
        return deep(0);
    });
    EXPECT_EQ(end.signal, SIGSEGV);
    EXPECT_THAT(log(), HasSubstr("Fatal error: Segmentation fault"));
}

TEST_F(CrashCaptureTest, UncaughtErrorGoesToTheLogAndThenToStandardError) {
    const ChildEnd end = in_child([] {
        install_crash_capture();
        excepthook(std::make_exception_ptr(Error("行情库打不开")));
        return 0;
    });
    EXPECT_EQ(end.err, "orrery::Error: 行情库打不开\n");
    EXPECT_TRUE(std::regex_search(log(), std::regex(R"(----- uncaught [0-9: -]{19} -----\norrery::Error: 行情库打不开\n)")))
        << log();
}

TEST_F(CrashCaptureTest, ErrorEscapingAThreadIsLoggedBeforeTheAbort) {
    const ChildEnd end = in_child([] {
        install_crash_capture();
        std::thread([] { throw std::logic_error("worker failed"); }).join();
        return 0;
    });
    EXPECT_EQ(end.signal, SIGABRT);
    const std::string text = log();
    EXPECT_THAT(text, HasSubstr("std::logic_error: worker failed\n"));
    EXPECT_THAT(text, HasSubstr("Fatal error: Aborted"));
    EXPECT_LT(text.find("----- uncaught "), text.find("Fatal error: Aborted"));
}

TEST_F(CrashCaptureTest, ErrorInAnEventHandlerIsReportedAndTheLoopGoesOn) {
    const ChildEnd end = in_child([] {
        install_crash_capture();
        int argc = 1;
        char name[] = "test_app";
        char* argv[] = {name, nullptr};
        OrreryApplication app(argc, argv);
        bool later_ran = false;
        QTimer::singleShot(0, [] { throw std::runtime_error("handler failed"); });
        QTimer::singleShot(10, [&] {
            later_ran = true;
            QCoreApplication::exit(5);
        });
        const int status = app.exec();
        return later_ran ? status : 1;
    });
    EXPECT_EQ(end.exit_code, 5);
    EXPECT_THAT(end.err, HasSubstr("std::runtime_error: handler failed\n"));
    EXPECT_THAT(log(), HasSubstr("std::runtime_error: handler failed\n"));
}

TEST_F(CrashCaptureTest, UnusableRuntimeFolderLeavesTheProcessWithoutCaptureAndSilent) {
    std::filesystem::remove_all(tree_.runtime_dir());
    tree_.write("runtime", "a file where the folder should be");
    const ChildEnd end = in_child([] {
        install_crash_capture();
        return crash_capture_installed() ? 1 : 0;
    });
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(end.err, "");
}

TEST(DescribeException, NamesTheKindAndTheMessage) {
    EXPECT_EQ(describe_exception(std::make_exception_ptr(std::out_of_range("position 7"))), "std::out_of_range: position 7\n");
    EXPECT_EQ(describe_exception(std::make_exception_ptr(42)), "int\n");
}

}  // namespace
}  // namespace orrery::app
