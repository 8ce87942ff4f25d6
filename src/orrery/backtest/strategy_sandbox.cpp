// The lock a child puts on itself before it runs strategy code. The code gate is a lint the user
// sees; this is the boundary. Whatever a strategy reaches through the interpreter's internals
// (the os module, ctypes, raw system calls), the kernel holds it to:
//  - reads only of the interpreter's and libraries' folders, the strategy folder and the
//    process's own /proc entry, and no writes at all outside the descriptors it already has
//    (Landlock, where the kernel has it; where not, a line in the log says so, and the processes
//    of the program that hold secrets are non-dumpable, so their memory stays closed);
//  - no capabilities, even when the program runs as the administrator;
//  - a list of allowed system calls, everything else refused (seccomp): no new processes,
//    programs, sockets, interprocess communication objects, file locks, changes to the file
//    system, signals, priorities or limits beyond the process itself; descriptor flags and device
//    controls only of the kinds the interpreter, NumPy and pandas use (no owner or signal for a
//    descriptor, no asynchronous mode, no typing into a terminal, no file attributes).
// Refusals return EPERM (EACCES from Landlock), so the strategy sees an ordinary Python error and
// the child reports it.
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <QDateTime>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/custom_strategies_internal.h"
#include "orrery/platform/process_protection.h"
#include "orrery/support/paths.h"

namespace orrery::backtest {
namespace {

namespace fs = std::filesystem;

bool sandbox_active = false;
std::mutex sandbox_mutex;

// ---- the sandbox's log line --------------------------------------------------------------------------

// One line in the installation's runtime log of the sandbox and on standard error (the child's
// own log, which the window keeps for a failed run).
void log_notice(const std::string& text) {
    const std::string line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() + " [" +
        std::to_string(::getpid()) + "] " + text + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    std::error_code ignored;
    fs::create_directories(support::runtime_dir(), ignored);
    const int fd = ::open((support::runtime_dir() / "strategy-sandbox.log").c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

// ---- Landlock ---------------------------------------------------------------------------------------

// The kernel interface, spelled out here: the system's headers may predate the newer parts.
constexpr unsigned kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;
constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kReadDir = 1ULL << 3;
constexpr std::uint64_t kRefer = 1ULL << 13;     // ABI 2
constexpr std::uint64_t kTruncate = 1ULL << 14;  // ABI 3
constexpr std::uint64_t kIoctlDev = 1ULL << 15;  // ABI 5
constexpr std::uint64_t kNetBindAndConnectTcp = (1ULL << 0) | (1ULL << 1);  // ABI 4
constexpr std::uint64_t kScopeAbstractSocketsAndSignals = (1ULL << 0) | (1ULL << 1);  // ABI 6

struct RulesetAttributes {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;
    std::uint64_t scoped;
};

struct [[gnu::packed]] PathBeneathAttributes {
    std::uint64_t allowed_access;
    std::int32_t parent_fd;
};

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Every file-system access the kernel's Landlock knows: all of them are handled, only reading is
// granted, so writing, creating, removing, renaming, linking, truncating and device controls are
// refused on anything opened from now on.
std::uint64_t handled_file_access(int abi) {
    std::uint64_t access = (1ULL << 13) - 1;
    if (abi >= 2) access |= kRefer;
    if (abi >= 3) access |= kTruncate;
    if (abi >= 5) access |= kIoctlDev;
    return access;
}

// The folders a strategy run reads after the lock: the interpreter's module folders, the folders
// of the shared libraries loaded so far (NumPy and pandas load more of their own compiled modules
// while a strategy uses them), time-zone data, the strategy folder and the process's own /proc
// entry. The program's own folder (the installation, with its databases) is not among them.
std::vector<fs::path> readable_paths() {
    std::set<fs::path> paths;
    for (const fs::path& folder : strategy_internal::interpreter_folders()) paths.insert(folder);
    std::error_code ignored;
    const fs::path executable = fs::read_symlink("/proc/self/exe", ignored);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const fs::path file = line.substr(slash);
        if (file == executable || file.filename().string().find(".so") == std::string::npos) continue;
        paths.insert(file.parent_path());
    }
    paths.insert("/usr/share/zoneinfo");
    paths.insert(CUSTOM_STRATEGY_DIR());
    paths.insert("/proc/self");
    return {paths.begin(), paths.end()};
}

int threads_of_this_process() {
    std::error_code ignored;
    int count = 0;
    for (fs::directory_iterator it("/proc/self/task", ignored), end; !ignored && it != end; it.increment(ignored))
        ++count;
    return count;
}

[[noreturn]] void refuse(const std::string& what) {
    throw Error("无法建立策略沙箱：" + what + "：" + std::strerror(errno));
}

// Confines this thread, and every thread it starts later, to reading `paths` (a path that cannot
// be opened, or refused as a rule, stays unreadable). False when the kernel has no Landlock;
// orrery::Error when it has but the confinement fails, so that nothing runs half-confined.
bool confine_reads(const std::vector<fs::path>& paths) {
    const int abi = strategy_internal::landlock_abi();
    if (abi <= 0) return false;
    RulesetAttributes attributes{handled_file_access(abi), kNetBindAndConnectTcp, kScopeAbstractSocketsAndSignals};
    const std::size_t size = abi >= 6 ? sizeof attributes : abi >= 4 ? 2 * sizeof(std::uint64_t) : sizeof(std::uint64_t);
    const Descriptor ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0)));
    if (ruleset.get() < 0) refuse("Landlock 规则集");
    for (const fs::path& path : paths) {
        const Descriptor target(::open(path.c_str(), O_PATH | O_CLOEXEC));
        struct stat info {};
        if (target.get() < 0 || ::fstat(target.get(), &info) != 0) continue;
        PathBeneathAttributes rule{S_ISDIR(info.st_mode) ? kReadFile | kReadDir : kReadFile, target.get()};
        (void)::syscall(SYS_landlock_add_rule, ruleset.get(), kRulePathBeneath, &rule, 0);
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) refuse("禁止提权");
    if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) refuse("Landlock");
    return true;
}

// ---- capabilities -----------------------------------------------------------------------------------

// Run as the administrator, the child would still hold every capability: reading any file,
// tracing any process, process accounting, file attributes, rebooting. It gives them all up,
// for good.
void drop_capabilities() {
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    for (int capability = 0; capability <= 63; ++capability) {
        if (::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) < 0) break;
        ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);  // refused without CAP_SETPCAP: nothing to drop
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, data) != 0)
        throw Error(std::string("无法建立策略沙箱：无法放弃特权：") + std::strerror(errno));
}

// ---- the system-call filter ------------------------------------------------------------------------

class Filter {
public:
    Filter() : context_(seccomp_init(SCMP_ACT_ERRNO(EPERM))) {
        if (!context_) throw Error("无法建立策略沙箱：seccomp 初始化失败");
    }
    ~Filter() { seccomp_release(context_); }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    void attribute(enum scmp_filter_attr name, uint32_t value) {
        check(seccomp_attr_set(context_, name, value), "attribute");
    }
    // Allows the call whatever its arguments; a name this kernel or library does not know is skipped.
    void allow(const char* name) { add(SCMP_ACT_ALLOW, name, {}); }
    // Allows the call when every condition holds (several rules for one call: any of them).
    void allow_when(const char* name, std::initializer_list<scmp_arg_cmp> conditions) {
        add(SCMP_ACT_ALLOW, name, conditions);
    }
    void answer(const char* name, int error) { add(SCMP_ACT_ERRNO(error), name, {}); }
    void load() { check(seccomp_load(context_), "load"); }

private:
    void add(uint32_t action, const char* name, std::initializer_list<scmp_arg_cmp> conditions) {
        const int number = seccomp_syscall_resolve_name(name);
        if (number == __NR_SCMP_ERROR) return;
        check(seccomp_rule_add_array(context_, action, number, static_cast<unsigned>(conditions.size()),
                                     conditions.begin()),
              name);
    }
    static void check(int rc, const char* what) {
        if (rc < 0) throw Error(std::string("无法建立策略沙箱：") + what + "：" + std::strerror(-rc));
    }
    scmp_filter_ctx context_;
};

// Calls allowed with any arguments: memory, reading and closing descriptors the process has, file
// names and their metadata (Landlock decides what may be read), time, threads' own housekeeping,
// signals handled inside the process, the identity of the process, random numbers, the end.
constexpr const char* kAllowedCalls[] = {
    "brk", "mmap", "munmap", "mremap", "mprotect", "madvise", "mincore",
    "read", "pread64", "readv", "preadv", "preadv2", "write", "writev", "lseek", "close",
    "dup", "dup2", "dup3", "poll", "ppoll", "select", "pselect6",
    "fstat", "newfstatat", "statx", "stat", "lstat", "statfs", "fstatfs", "access", "faccessat", "faccessat2",
    "readlink", "readlinkat", "getdents64", "getcwd", "fadvise64",
    "clock_gettime", "clock_getres", "gettimeofday", "time", "nanosleep", "clock_nanosleep",
    "futex", "set_robust_list", "rseq", "set_tid_address", "sched_yield",
    "sched_getaffinity", "sched_getparam", "sched_getscheduler", "sched_get_priority_max",
    "sched_get_priority_min", "membarrier",
    "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "rt_sigpending", "rt_sigtimedwait", "sigaltstack",
    "restart_syscall",
    "getpid", "gettid", "getppid", "getuid", "geteuid", "getgid", "getegid", "getresuid", "getresgid",
    "getgroups", "getpgrp", "getpgid", "getsid", "uname", "sysinfo", "getrusage", "times", "getrandom",
    "exit", "exit_group",
};

// The flags glibc gives clone for a new thread; any other clone would be a new process.
constexpr scmp_datum_t kThreadCloneFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD |
                                           CLONE_SYSVSEM | CLONE_SETTLS | CLONE_PARENT_SETTID |
                                           CLONE_CHILD_CLEARTID;

// Descriptor flags the libraries read and set; F_SETFL only without O_ASYNC, which would make the
// kernel signal the descriptor's owner. Owners, signals, leases, notifications and locks: refused.
constexpr scmp_datum_t kFcntlCommands[] = {F_DUPFD, F_DUPFD_CLOEXEC, F_GETFD, F_SETFD, F_GETFL};

// Device controls the libraries make: terminal queries (is this a terminal, its size) and the
// bytes waiting on a descriptor. Typing into a terminal, asynchronous mode, descriptor owners,
// file attributes: refused.
constexpr scmp_datum_t kIoctlRequests[] = {TCGETS, TIOCGWINSZ, FIONREAD};

void install_filter() {
    Filter filter;
    // Every thread of the process gets the filter.
    filter.attribute(SCMP_FLTATR_CTL_TSYNC, 1);
    // A call of another architecture's numbering (int 0x80, x32) ends the whole process, not only
    // the thread that made it (which could die holding the interpreter's lock).
    filter.attribute(SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);

    for (const char* name : kAllowedCalls) filter.allow(name);

    // Opening for reading only: no write access, no creating, no truncating, no unnamed files
    // (O_TMPFILE without the folder bit it carries, which every open of a folder sets).
    const scmp_datum_t writing = O_ACCMODE | O_CREAT | O_TRUNC | (O_TMPFILE & ~O_DIRECTORY);
    filter.allow_when("open", {SCMP_A1(SCMP_CMP_MASKED_EQ, writing, 0)});
    filter.allow_when("openat", {SCMP_A2(SCMP_CMP_MASKED_EQ, writing, 0)});

    // Threads; clone3 answers "not implemented" so that the C library falls back to clone, whose
    // flags the filter can read.
    filter.allow_when("clone", {SCMP_A0(SCMP_CMP_EQ, kThreadCloneFlags)});
    filter.answer("clone3", ENOSYS);

    for (const scmp_datum_t command : kFcntlCommands) filter.allow_when("fcntl", {SCMP_A1(SCMP_CMP_EQ, command)});
    filter.allow_when("fcntl", {SCMP_A1(SCMP_CMP_EQ, F_SETFL), SCMP_A2(SCMP_CMP_MASKED_EQ, O_ASYNC, 0)});
    for (const scmp_datum_t request : kIoctlRequests) filter.allow_when("ioctl", {SCMP_A1(SCMP_CMP_EQ, request)});

    // Signals, limits and priorities of this process only (0 and its own id both name it).
    const auto self = static_cast<scmp_datum_t>(::getpid());
    filter.allow_when("kill", {SCMP_A0(SCMP_CMP_EQ, self)});
    filter.allow_when("tgkill", {SCMP_A0(SCMP_CMP_EQ, self)});
    filter.allow_when("rt_sigqueueinfo", {SCMP_A0(SCMP_CMP_EQ, self)});
    filter.allow_when("rt_tgsigqueueinfo", {SCMP_A0(SCMP_CMP_EQ, self)});
    for (const scmp_datum_t pid : {scmp_datum_t{0}, self}) {
        filter.allow_when("prlimit64", {SCMP_A0(SCMP_CMP_EQ, pid)});
        filter.allow_when("getpriority", {SCMP_A0(SCMP_CMP_EQ, PRIO_PROCESS), SCMP_A1(SCMP_CMP_EQ, pid)});
        filter.allow_when("setpriority", {SCMP_A0(SCMP_CMP_EQ, PRIO_PROCESS), SCMP_A1(SCMP_CMP_EQ, pid)});
    }
    filter.load();
}

}  // namespace

namespace strategy_internal {

int landlock_abi() {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

}  // namespace strategy_internal

namespace strategy_internal {

void prepare_strategy_sandbox() {
    // A BLAS library with a thread pool would start its threads while NumPy loads, before the
    // lock, and a thread started before it stays outside the Landlock domain.
    ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
    ::setenv("OMP_NUM_THREADS", "1", 1);
    // Settled before the door shuts: the installation's folders, the interpreter, pandas, NumPy
    // and the sandbox's own types.
    (void)support::project_dir();
    prepare_strategy_runtime();
}

}  // namespace strategy_internal

void enter_strategy_sandbox() {
    std::lock_guard lock(sandbox_mutex);
    if (sandbox_active) return;
    strategy_internal::prepare_strategy_sandbox();
    // When memory runs out, the system ends this child first, never the window that started it.
    if (std::FILE* score = std::fopen("/proc/self/oom_score_adj", "we")) {
        std::fputs("1000", score);
        std::fclose(score);
    }
    platform::protect_process_memory();
    if (!confine_reads(readable_paths())) {
        log_notice("策略沙箱：内核没有提供 Landlock，策略代码的读取范围不受限制；"
                   "保护依靠系统调用过滤、放弃特权和不可转储的进程");
    } else if (const int threads = threads_of_this_process(); threads > 1) {
        log_notice("策略沙箱：启用 Landlock 时进程已有 " + std::to_string(threads) + " 个线程，其余线程的读取范围不受限制");
    }
    drop_capabilities();
    install_filter();
    sandbox_active = true;
}

bool strategy_sandbox_active() {
    std::lock_guard lock(sandbox_mutex);
    return sandbox_active;
}

}  // namespace orrery::backtest
