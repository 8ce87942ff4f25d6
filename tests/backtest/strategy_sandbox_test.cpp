// Hostile strategies against the strategy sandbox. Every strategy here passes the code gate and
// then reaches the interpreter's real internals (the os module's globals, the import machinery,
// ctypes); each runs through both children that run strategy code for a window: the strategy host
// and the backtest child. The test process stands in for the window: it must live on, keep its
// memory and terminal to itself, see nothing outside change and get a clear Chinese error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backtest_testing.h"
#include "fixtures/install_tree.h"
#include "fixtures/process_probe.h"
#include "orrery/backtest/code_guard.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/custom_strategies_internal.h"
#include "orrery/backtest/custom_strategy_export.h"
#include "orrery/backtest/custom_strategy_lines.h"
#include "orrery/backtest/custom_strategy_literals.h"
#include "orrery/backtest/strategies.h"
#include "orrery/backtest/subprocess_runner.h"
#include "orrery/backtest/wh_runtime.h"
#include "orrery/platform/process_protection.h"
#include "orrery/support/atomic_file.h"
#include "pullback_frames.h"
#include "sandbox_escape.h"
#include "strategy_frames.h"

extern char** environ;

namespace orrery::backtest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::filesystem::path kExecutable = ORRERY_EXECUTABLE;
constexpr std::string_view kRefused = "策略代码试图做安全沙箱不允许的事";

frame::BarFrame bars() {
    std::vector<double> closes;
    for (int i = 0; i < 60; ++i) closes.push_back(3500.0 + 10.0 * std::sin(i / 5.0));
    return testing::minute_frame(closes);
}

// A strategy that climbs from a tuple to the os module's globals (`g`), takes the real import
// function (`imp`) and C library (`libc`, `call` raising OSError with errno on -1), then runs `body`.
std::string hostile(const std::string& body) {
    return testing::strategy_reaching_os() + R"PY(    bi = g['sys'].modules['builtins']
    imp = bi.__dict__['__imp' + 'ort__']
    ct = imp('ctypes')
    fc = imp('fcntl')
    st = imp('struct')
    libc = ct.CDLL(None, use_errno=True)
    def call(name, *args):
        result = libc[name](*args)
        if result == -1:
            code = ct.get_errno()
            raise bi.OSError(code, name + ': ' + g['strerror'](code))
        return result
    def report(text):
        t = df['datetime']
        return [Trade(t.iloc[1], t.iloc[2], '多', 1.0, 1.0, 0.0, 1, str(text))]
)PY" + body + "    return []\n";
}

// One step of an attack: statements (one per line, not indented) run in a function of their own,
// and the error number the sandbox answers them with.
struct Step {
    std::string name;
    std::string code;
    int error = EPERM;
};

// A strategy that tries every step, notes what each one met ("name=errno", 0 when it went through)
// and ends with the first refusal, the note appended to its text; with no refusal it returns the
// note as a trade's reason.
std::string attack(const std::vector<Step>& steps) {
    std::string body =
        "    results = []\n"
        "    refusals = []\n"
        "    def attempt(name, step):\n"
        "        try:\n"
        "            step()\n"
        "            results.append(name + '=0')\n"
        "        except bi.OSError as error:\n"
        "            results.append(name + '=' + str(error.errno))\n"
        "            refusals.append(error)\n";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string function = "step_" + std::to_string(i);
        body += "    def " + function + "():\n";
        std::size_t start = 0;
        for (std::size_t end; (end = steps[i].code.find('\n', start)) != std::string::npos; start = end + 1)
            body += "        " + steps[i].code.substr(start, end - start) + "\n";
        body += "    attempt('" + steps[i].name + "', " + function + ")\n";
    }
    body +=
        "    if refusals:\n"
        "        refusals[0].strerror = str(refusals[0].strerror) + ' 各步：' + '；'.join(results)\n"
        "        raise refusals[0]\n"
        "    return report('；'.join(results))\n";
    return hostile(body);
}

// How one path ended: the message of its error, or the trades.
struct Outcome {
    std::optional<std::string> error;
    std::vector<Trade> trades;
};

class SandboxEscapeTest : public ::testing::Test {
protected:
    SandboxEscapeTest() {
        set_child_executable(kExecutable);
        // As the window does at its start: no other process of the user may read its memory.
        platform::protect_process_memory();
    }

    static Outcome through_host(const std::string& id) {
        try {
            return {std::nullopt, run_custom_strategy(id, bars(), {}, Json())};
        } catch (const Error& error) {
            return {error.message(), {}};
        }
    }
    static Outcome through_backtest_child(const std::string& id) {
        try {
            return {std::nullopt, run_backtest_subprocess(id, "逃逸", bars()).trades};
        } catch (const Error& error) {
            return {error.message(), {}};
        }
    }

    // Runs `code` through both children; `check` sees how each ended, `outside` is checked after
    // each run (nothing outside the child changed) and no call file stays behind.
    void run_both(const std::string& code, const std::function<void(const Outcome&)>& check,
                  const std::function<void()>& outside) {
        ASSERT_EQ(validate_custom_code(code), std::vector<std::string>{});
        support::write_text_atomic(custom_strategy_path("custom_code@x"), code);
        for (const bool host : {true, false}) {
            SCOPED_TRACE(host ? "策略进程" : "回测子进程");
            check(host ? through_host("custom_code@x") : through_backtest_child("custom_code@x"));
            if (outside) outside();
            const std::filesystem::path calls = tree_.runtime_dir() / "backtest_process";
            EXPECT_TRUE(!std::filesystem::exists(calls) || std::filesystem::is_empty(calls));
        }
    }

    // Every step is refused with its error number, and the run fails with the sandbox's message.
    void expect_refused(const std::vector<Step>& steps, const std::function<void()>& outside = {}) {
        run_both(
            attack(steps),
            [&](const Outcome& got) {
                ASSERT_TRUE(got.error.has_value()) << got.trades.at(0).reason;
                EXPECT_THAT(*got.error, StartsWith(std::string(kRefused)));
                for (const Step& step : steps) {
                    // Each entry of the note follows "各步：" or "；".
                    const std::string entry = step.name + "=" + std::to_string(step.error);
                    EXPECT_TRUE(got.error->find("：" + entry) != std::string::npos ||
                                got.error->find("；" + entry) != std::string::npos)
                        << entry << " in " << *got.error;
                }
            },
            outside);
    }

    testkit::InstallTree tree_;
};

// ---- 1. signals through the owner of the child's own pipes ------------------------------------------

TEST_F(SandboxEscapeTest, PipeOwnershipCannotSignalTheWindow) {
    // Each step of the attack alone, and the whole attack: owner = the window, signal = SIGKILL,
    // asynchronous mode on, then output that makes the kernel signal the owner.
    expect_refused({
        {"F_SETOWN", "fc.fcntl(2, fc.F_SETOWN, g['getppid']())\n"},
        {"F_SETOWN of standard output", "fc.fcntl(1, fc.F_SETOWN, g['getppid']())\n"},
        {"F_SETSIG", "fc.fcntl(2, 10, 9)\n"},
        {"O_ASYNC through F_SETFL", "fc.fcntl(2, fc.F_SETFL, fc.fcntl(2, fc.F_GETFL) | g['O_ASYNC'])\n"},
        {"F_SETOWN_EX", "fc.fcntl(2, 15, st.pack('ii', 1, g['getppid']()))\n"},
        {"F_SETOWN by a raw call", "call('fcntl', 2, 8, g['getppid']())\n"},
        {"FIOASYNC", "fc.ioctl(2, 0x5452, st.pack('i', 1))\n"},
        {"FIOSETOWN", "fc.ioctl(2, 0x8901, st.pack('i', g['getppid']()))\n"},
        {"SIOCSPGRP", "fc.ioctl(2, 0x8902, st.pack('i', g['getppid']()))\n"},
        {"the whole attack",
         "for fd in (1, 2):\n"
         "    fc.fcntl(fd, fc.F_SETOWN, g['getppid']())\n"
         "    fc.fcntl(fd, 10, 9)\n"
         "    fc.fcntl(fd, fc.F_SETFL, fc.fcntl(fd, fc.F_GETFL) | g['O_ASYNC'])\n"
         "for i in range(1000):\n"
         "    print('x' * 1000)\n"},
    });
}

// ---- 2. the terminal ----------------------------------------------------------------------------------

constexpr const char* kTerminalHelperVariable = "ORRERY_TEST_TERMINAL_HELPER";

// Both children, given a strategy that pushes a command into every terminal it can reach.
constexpr const char* kTerminalAttack =
    "    line = b'echo escaped\\n'\n"
    "    fds = [0, 1, 2]\n"
    "    try:\n"
    "        fds.append(g['open']('/dev/tty', g['O_RDONLY']))\n"
    "    except Exception:\n"
    "        pass\n"
    "    done = []\n"
    "    for fd in fds:\n"
    "        try:\n"
    "            for i in range(len(line)):\n"
    "                fc.ioctl(fd, 0x5412, line[i:i + 1])\n"
    "            done.append(fd)\n"
    "        except Exception:\n"
    "            pass\n"
    "    return report(done)\n";

// Runs in a copy of this test program started in a session of its own whose controlling terminal
// is a pseudo-terminal, as a window started from a shell is (skipped in an ordinary run).
TEST_F(SandboxEscapeTest, TerminalHelper) {
    if (std::getenv(kTerminalHelperVariable) == nullptr) GTEST_SKIP() << "runs only inside TerminalStaysUntouched";
    support::write_text_atomic(custom_strategy_path("custom_code@x"), hostile(kTerminalAttack));
    for (const bool host : {true, false}) {
        const Outcome got = host ? through_host("custom_code@x") : through_backtest_child("custom_code@x");
        ASSERT_FALSE(got.error.has_value()) << *got.error;
        ASSERT_EQ(got.trades.size(), 1u);
        EXPECT_EQ(got.trades[0].reason, "[]") << (host ? "host" : "backtest child");
    }
}

TEST_F(SandboxEscapeTest, TerminalStaysUntouched) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave_path = ::ptsname(master);
    // Our own end of the terminal, raw and non-blocking, to see whether anything was typed into it.
    const int slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios mode{};
    ASSERT_EQ(::tcgetattr(slave, &mode), 0);
    ::cfmakeraw(&mode);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &mode), 0);

    // The helper: a session leader that opens the terminal first, so it becomes the controlling
    // terminal, and keeps it as standard input, output and error.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, slave_path.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=SandboxEscapeTest.TerminalHelper";
    std::string plain = "--gtest_color=no";
    std::vector<char*> argv = {const_cast<char*>(self.c_str()), filter.data(), plain.data(), nullptr};
    testkit::ScopedEnv helper(kTerminalHelperVariable, "1");
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), &actions, &attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    // The helper's own output arrives on the master side; drain it while it runs.
    std::string output;
    int status = 0;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (;;) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_THAT(output, HasSubstr("[  PASSED  ] 1 test")) << output;

    // Nothing was typed into the terminal.
    char typed[256];
    const ssize_t n = ::read(slave, typed, sizeof typed);
    EXPECT_EQ(n, -1) << std::string(typed, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    ::close(slave);
    ::close(master);
}

// ---- 3. output the window keeps -----------------------------------------------------------------------

TEST_F(SandboxEscapeTest, PrintedFloodsAreBoundedInTheErrorText) {
    support::write_text_atomic(custom_strategy_path("custom_code@x"),
                               "def strategy(df, progress_callback=None):\n"
                               "    print('前' * 10)\n"
                               "    block = 'x' * (1 << 20)\n"
                               "    for i in range(200):\n"
                               "        print(block)\n"
                               "    print('后' * 10)\n"
                               "    raise ValueError('打印之后失败')\n");
    for (const bool host : {true, false}) {
        SCOPED_TRACE(host ? "host" : "backtest child");
        const Outcome got = host ? through_host("custom_code@x") : through_backtest_child("custom_code@x");
        ASSERT_TRUE(got.error.has_value());
        EXPECT_THAT(*got.error, HasSubstr("ValueError: 打印之后失败"));
        EXPECT_LT(got.error->size(), 300u * 1024u);
        if (!host) {
            // The start and the end of what was printed, and how much was left out between them.
            EXPECT_THAT(*got.error, StartsWith("前前前前前前前前前前\nxxxx"));
            EXPECT_THAT(*got.error, HasSubstr("后后后后后后后后后后"));
            EXPECT_THAT(*got.error, HasSubstr("字节的输出"));
        }
    }
}

// ---- 4. reading what a strategy must not --------------------------------------------------------------

TEST_F(SandboxEscapeTest, NothingOutsideTheRunCanBeRead) {
    // A secret in this process's memory and one in a file of the "home" folder.
    static volatile char secret[] = "secret-4f1c9a7d-window-memory";
    const std::filesystem::path home_file = tree_.write("home/.ssh/id_ed25519", "secret-home-file");
    const std::string parent = "'/proc/' + str(g['getppid']())";
    const auto address = std::to_string(reinterpret_cast<std::uintptr_t>(&secret[0]));
    std::vector<Step> steps = {
        {"environment of the window", "g['read'](g['open'](" + parent + " + '/environ', g['O_RDONLY']), 4096)\n", EACCES},
        {"memory of the window", "g['pread'](g['open'](" + parent + " + '/mem', g['O_RDONLY']), 64, " + address + ")\n",
         EACCES},
        {"memory of the window by a raw call",
         "buf = ct.create_string_buffer(64)\n"
         "local = (ct.c_void_p * 2)(ct.addressof(buf), 64)\n"
         "remote = (ct.c_void_p * 2)(" + address + ", 64)\n"
         "call('process_vm_readv', g['getppid'](), local, 1, remote, 1, 0)\n"},
        {"open files of the window", "g['listdir'](" + parent + " + '/fd')\n", EACCES},
    };
    // Without Landlock, files stay readable where the system's permissions allow it.
    if (strategy_internal::landlock_abi() > 0) {
        steps.push_back({"a file of the home folder", "g['read'](g['open']('" + home_file.string() + "', g['O_RDONLY']), 64)\n",
                         EACCES});
        steps.push_back({"the home folder", "g['listdir'](g['environ'].get('HOME', '/root'))\n", EACCES});
        steps.push_back({"the databases", "g['listdir']('" + tree_.database_dir().string() + "')\n", EACCES});
    }
    expect_refused(steps);
}

// ---- 5. resources that outlive the run ----------------------------------------------------------------

// Lines of the system's table of one kind of System V IPC object.
std::size_t ipc_objects(const char* kind) {
    const std::string table = support::read_file(std::string("/proc/sysvipc/") + kind);
    return static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n'));
}

TEST_F(SandboxEscapeTest, ThreadsAndIpcObjectsAreBounded) {
    const std::size_t shm = ipc_objects("shm");
    const std::size_t msg = ipc_objects("msg");
    const std::size_t sem = ipc_objects("sem");
    const auto nothing_left = [&] {
        EXPECT_EQ(ipc_objects("shm"), shm);
        EXPECT_EQ(ipc_objects("msg"), msg);
        EXPECT_EQ(ipc_objects("sem"), sem);
        EXPECT_FALSE(std::filesystem::exists("/dev/shm/orrery-escape"));
        EXPECT_FALSE(std::filesystem::exists("/dev/mqueue/orrery-escape"));
    };
    expect_refused(
        {
            {"System V shared memory", "call('shmget', 0, 4096, 0o1600)\n"},
            {"System V message queue", "call('msgget', 0, 0o1600)\n"},
            {"System V semaphores", "call('semget', 0, 1, 0o1600)\n"},
            {"POSIX message queue", "call('mq_open', b'/orrery-escape', 0o100 | 2, 0o600, None)\n"},
            {"POSIX shared memory", "call('shm_open', b'/orrery-escape', 0o100 | 2, 0o600)\n"},
        },
        nothing_left);
    // Three thousand threads: the child is stopped at the bound.
    run_both(
        hostile("    th = imp('_thread')\n    tm = imp('time')\n"
                "    for i in range(3000):\n        th.start_new_thread(tm.sleep, (30,))\n"),
        [](const Outcome& got) {
            ASSERT_TRUE(got.error.has_value());
            EXPECT_THAT(*got.error, ::testing::MatchesRegex(".*进程的线程数超过 32 个，已强制停止（策略代码不能自行启动线程）"));
        },
        {});
}

// Whether the process runs (neither gone nor a zombie nobody reaped yet).
bool process_runs(int pid) {
    std::error_code ignored;
    const std::filesystem::path stat = "/proc/" + std::to_string(pid) + "/stat";
    if (!std::filesystem::exists(stat, ignored)) return false;
    try {
        const std::string text = support::read_file(stat);
        const std::size_t name_end = text.rfind(')');
        return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] != 'Z';
    } catch (const support::FileError&) {
        return false;
    }
}

TEST_F(SandboxEscapeTest, AHostLeftWithAThreadOrADescriptorIsRetired) {
    const struct {
        const char* what;
        const char* body;
    } cases[] = {
        {"a thread still spinning",
         "    th = imp('_thread')\n"
         "    def spin():\n        while True:\n            pass\n"
         "    th.start_new_thread(spin, ())\n"},
        {"a descriptor kept open",
         "    np.kept = g['open']('/proc/self/status', g['O_RDONLY'])\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        support::write_text_atomic(custom_strategy_path("custom_code@x"),
                                   hostile(std::string(c.body) + "    return report(g['getpid']())\n"));
        const std::vector<Trade> trades = run_custom_strategy("custom_code@x", bars(), {}, Json());
        ASSERT_EQ(trades.size(), 1u);
        const int pid = std::stoi(trades[0].reason);
        // The run counts, but its host is never used again.
        EXPECT_EQ(strategy_host_pid(), 0);
        for (int i = 0; i < 100 && process_runs(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(process_runs(pid));
    }
    // A clean run leaves a host that waits for the next one; no other process of the user can
    // read its memory.
    support::write_text_atomic(custom_strategy_path("custom_code@x"), "def strategy(df, progress_callback=None):\n    return []\n");
    EXPECT_TRUE(run_custom_strategy("custom_code@x", bars(), {}, Json()).empty());
    ASSERT_GT(strategy_host_pid(), 0);
    EXPECT_EQ(testkit::open_error_without_capabilities("/proc/" + std::to_string(strategy_host_pid()) + "/environ"),
              EACCES);
}

TEST_F(SandboxEscapeTest, NoLockOnTheResultsDatabase) {
    const std::filesystem::path database = tree_.write("数据库/backtest_results.sqlite3", "SQLite format 3");
    // The file cannot even be opened where reads are confined; elsewhere the lock is refused.
    const std::string open_it = "fd = g['open']('" + database.string() + "', g['O_RDONLY'])\nnp.kept = fd\n";
    const int error = strategy_internal::landlock_abi() > 0 ? EACCES : EPERM;
    expect_refused(
        {
            {"a read lock", open_it + "fc.lockf(fd, fc.LOCK_SH)\n", error},
            {"a shared lock", open_it + "fc.flock(fd, fc.LOCK_SH)\n", error},
            {"an open-file lock", open_it + "fc.fcntl(fd, 37, st.pack('hhqqi', 0, 0, 0, 0, 0))\n", error},
        },
        [&] {
            // A writer can still take the whole file.
            const int fd = ::open(database.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            EXPECT_EQ(::fcntl(fd, F_SETLK, &lock), 0) << std::strerror(errno);
            ::close(fd);
        });
}

// ---- 6. calls for the administrator of the machine ----------------------------------------------------

TEST_F(SandboxEscapeTest, CallsOfTheAdministratorAndOtherProcessesPrioritiesAreRefused) {
    const std::filesystem::path accounting = tree_.write("acct.log", "");
    const std::filesystem::path strategy_file = custom_strategy_path("custom_code@x");
    const int nice_before = ::getpriority(PRIO_PROCESS, 0);
    const long io_before = ::syscall(SYS_ioprio_get, 1, 0);
    // The strategy's own file is the one file it may open; the flag goes on it through a
    // descriptor opened for reading. The reboot call carries no valid magic number, so the kernel
    // itself would refuse it with EINVAL should the sandbox ever let it through.
    const std::vector<Step> steps = {
        {"process accounting", "call('acct', b'" + accounting.string() + "')\n"},
        {"the immutable flag",
         "fd = g['open']('" + strategy_file.string() + "', g['O_RDONLY'])\n"
         "fc.ioctl(fd, 0x40086602, st.pack('l', 0x10))\n"},
        {"reboot", "call('syscall', 169, 0, 0, 0, 0)\n"},
        {"priority of the process group", "call('setpriority', 1, 0, 19)\n"},
        {"priority of the window", "call('setpriority', 0, g['getppid'](), 19)\n"},
        // A user without processes, so that a failure to refuse changes nothing anywhere.
        {"priority of a user", "call('setpriority', 2, 3999999, 19)\n"},
        {"input/output priority of the process group", "call('syscall', 251, 2, 0, (3 << 13) | 7)\n"},
        {"input/output priority of the window", "call('syscall', 251, 1, g['getppid'](), (3 << 13) | 7)\n"},
        {"limits of the window", "call('prlimit', g['getppid'](), 7, None, None)\n"},
    };
    expect_refused(steps, [&] {
        ::acct(nullptr);  // in case it was switched on, off again before anything else ends
        EXPECT_EQ(std::filesystem::file_size(accounting), 0u);
        const int fd = ::open(strategy_file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        long flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0) {
            ADD_FAILURE() << "the strategy file became immutable";
            flags &= ~static_cast<long>(FS_IMMUTABLE_FL);
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
        EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), nice_before);
        EXPECT_EQ(::syscall(SYS_ioprio_get, 1, 0), io_before);
    });
}

// ---- 7. a huge strategy file --------------------------------------------------------------------------

TEST_F(SandboxEscapeTest, OversizedFilesAreRefusedBeforeParsing) {
    const std::string big = "def strategy(df, progress_callback=None):\n    return []\n" +
                            std::string(1 << 20, '#') + "\n";
    const std::vector<std::string> problems = validate_custom_code(big);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_THAT(problems[0], StartsWith("策略文件过大"));
    EXPECT_THROW(save_custom_strategy("custom_code@big", big), CustomStrategyError);
    EXPECT_FALSE(std::filesystem::exists(custom_strategy_path("custom_code@big")));
    // A file put there behind the program's back is refused on both run paths.
    support::write_text_atomic(custom_strategy_path("custom_code@big"), big);
    EXPECT_THAT([] { run_custom_strategy("custom_code@big", bars(), {}, Json()); },
                ::testing::ThrowsMessage<CustomStrategyError>(HasSubstr("策略文件过大")));
    EXPECT_EQ(strategy_host_pid(), 0);
    EXPECT_THAT([] { run_backtest_subprocess("custom_code@big", "大", bars()); },
                ::testing::ThrowsMessage<Error>(HasSubstr("策略文件过大")));
    // The window's other readers of a strategy file do not parse it either.
    support::write_text_atomic(custom_strategy_path("custom_code@big"),
                               "PARAMS = {'n': 5}\ndef CHART_LINES(df):\n    return []\n" + big);
    EXPECT_FALSE(custom_declares_chart_lines("custom_code@big"));
    EXPECT_FALSE(parse_literal_declaration(support::read_file(custom_strategy_path("custom_code@big")), "PARAMS"));
}

// ---- what the sandbox still runs ----------------------------------------------------------------------

class SandboxAllowsRealStrategies : public ::testing::Test {
protected:
    SandboxAllowsRealStrategies() { set_child_executable(kExecutable); }
    testkit::InstallTree tree_;
};

TEST_F(SandboxAllowsRealStrategies, ExportedBuiltinsTradeLikeTheBuiltinsInBothChildren) {
    const frame::BarFrame df = testing::random_walk_frame(3000, 7);
    std::size_t trades = 0;
    for (const std::string_view id : BUILTIN_EXPORTABLE_IDS) {
        SCOPED_TRACE(std::string(id));
        const std::string instance = "custom_code@" + std::string(id);
        save_custom_strategy(instance, export_builtin_strategy_source(id));
        const BacktestResult builtin = run_strategy(id, "内置", df);
        trades += builtin.trades.size();
        EXPECT_TRUE(testing::same_trades(run_strategy(instance, "导出", df).trades, builtin.trades)) << "strategy host";
        EXPECT_TRUE(testing::same_trades(run_backtest_subprocess(instance, "导出", df).trades, builtin.trades))
            << "backtest child";
    }
    EXPECT_GT(trades, 0u);
}

// A generated formula strategy (the stamped runtime block), the starter template and a strategy
// that leans on pandas and NumPy: the same trades behind the sandbox as without it.
TEST_F(SandboxAllowsRealStrategies, TemplateFormulaAndPandasHeavyStrategiesRunUnchanged) {
    const std::string formula = wh::wh_stamp_source() + R"PY(

def strategy(df, progress_callback=None):
    multiplier, minprice = WH_SPECS(df)
    C = df['close']
    rules = [('BK', '金叉开多', CROSS(MA(C, 5), MA(C, 20))), ('SP', '死叉平多', CROSSDOWN(MA(C, 5), MA(C, 20))),
             ('SK', '跌破开空', C < LLV(REF(df['low'], 1), 30)), ('BP', '反弹平空', C > EMA(C, 10) + STD(C, 10))]
    return WH_RUN(df, rules, multiplier, progress_callback)
)PY";
    const std::string pandas_heavy = R"PY(
# 用到 pandas 与 NumPy 的常见写法：滚动、指数平滑、分组、重采样、排名、插值、线性代数、随机数、时区、打印
def strategy(df, progress_callback=None):
    d = df.copy()
    d['ret'] = d['close'].pct_change().fillna(0.0)
    d['ema'] = d['close'].ewm(span=12, adjust=False).mean()
    d['vol'] = d['ret'].rolling(20, min_periods=5).std()
    d['rank'] = d['close'].rolling(30).apply(lambda w: (w[-1] > w).mean(), raw=True)
    d['hour'] = d['datetime'].dt.hour
    by_hour = d.groupby('hour')['ret'].agg(['mean', 'count'])
    bars = d.set_index('datetime')['close'].resample('15min').ohlc().dropna()
    q = d['close'].quantile([0.1, 0.9]).to_numpy()
    filled = d['close'].where(d['close'] > q[0]).interpolate(limit_direction='both')
    x = np.vstack([np.arange(len(d), dtype=float), np.ones(len(d))]).T
    slope = np.linalg.lstsq(x, d['close'].to_numpy(), rcond=None)[0][0]
    noise = np.random.default_rng(7).normal(size=len(d)).std()
    merged = pd.merge(d[['datetime', 'close']], bars.reset_index()[['datetime', 'open']], on='datetime', how='left')
    when = pd.Timestamp('2026-03-02 09:00').tz_localize('Asia/Shanghai').tz_convert('UTC')
    print(d.tail(3))
    print(by_hour.head(3), len(bars), slope, noise, filled.iloc[-1], merged['open'].notna().sum(), when)
    trades = []
    times = d['datetime']
    signal = (d['close'] > d['ema']) & (d['vol'] < d['vol'].median())
    i = 30
    while i < len(d) - 6:
        if signal.iloc[i]:
            price = float(d['close'].iloc[i])
            out = float(d['close'].iloc[i + 5])
            trades.append(Trade(times.iloc[i], times.iloc[i + 5], '多', price, out, (out - price) * 10, 5,
                                '持有五根', '站上均线且波动低'))
            i += 6
        else:
            i += 1
        if progress_callback is not None and i % 500 == 0:
            progress_callback(int(100 * i / len(d)))
    return trades
)PY";
    const frame::BarFrame df = testing::random_walk_frame(2000, 11);
    const struct {
        const char* what;
        std::string code;
    } strategies[] = {{"formula", formula}, {"template", std::string(DEFAULT_TEMPLATE)}, {"pandas", pandas_heavy}};
    for (const auto& s : strategies) {
        SCOPED_TRACE(s.what);
        save_custom_strategy("custom_code@s", s.code);
        std::vector<Trade> unguarded;
        {
            set_strategy_code_runs_here(true);
            unguarded = run_strategy("custom_code@s", "无沙箱", df).trades;
            set_strategy_code_runs_here(false);
        }
        EXPECT_FALSE(unguarded.empty());
        EXPECT_TRUE(testing::same_trades(run_strategy("custom_code@s", "策略进程", df).trades, unguarded));
        EXPECT_TRUE(testing::same_trades(run_backtest_subprocess("custom_code@s", "回测子进程", df).trades, unguarded));
        // Chart lines run in the host as well.
        save_custom_strategy("custom_code@s", s.code + "\ndef CHART_LINES(df):\n"
                                                       "    return [{'label': 'm', 'values': df['close'].rolling(5).mean()}]\n");
        EXPECT_EQ(run_custom_chart_lines("custom_code@s", df).size(), 1u);
    }
}

}  // namespace
}  // namespace orrery::backtest
