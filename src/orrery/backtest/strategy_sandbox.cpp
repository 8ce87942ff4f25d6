// The seccomp filter a child installs before it runs strategy code. The code gate is a lint the
// user sees; this filter is the boundary: whatever a strategy reaches through the interpreter's
// internals, the kernel refuses it new processes, other programs, sockets, signals to other
// processes and any change to the file system. Refusals return EPERM, so the strategy sees an
// ordinary Python error and the child reports it.
#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/custom_strategies_internal.h"
#include "orrery/config.h"

namespace orrery::backtest {
namespace {

bool sandbox_active = false;
std::mutex sandbox_mutex;

class Filter {
public:
    Filter() : context_(seccomp_init(SCMP_ACT_ALLOW)) {
        if (!context_) throw Error("无法建立策略沙箱：seccomp 初始化失败");
    }
    ~Filter() { seccomp_release(context_); }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    void attribute(enum scmp_filter_attr name, uint32_t value) {
        check(seccomp_attr_set(context_, name, value), "attribute");
    }
    // Refuses the call outright; a name this kernel or library does not know is skipped.
    void refuse(const char* name, int error = EPERM) {
        const int number = seccomp_syscall_resolve_name(name);
        if (number == __NR_SCMP_ERROR) return;
        check(seccomp_rule_add(context_, SCMP_ACT_ERRNO(error), number, 0), name);
    }
    template <typename... Conditions>
    void refuse_when(const char* name, Conditions... conditions) {
        const int number = seccomp_syscall_resolve_name(name);
        if (number == __NR_SCMP_ERROR) return;
        check(seccomp_rule_add(context_, SCMP_ACT_ERRNO(EPERM), number, sizeof...(Conditions), conditions...), name);
    }
    // Refuses a call by its number, for calls newer than this library's name table.
    void refuse_number(int number) {
        check(seccomp_rule_add(context_, SCMP_ACT_ERRNO(EPERM), number, 0), "syscall");
    }
    void load() { check(seccomp_load(context_), "load"); }

private:
    static void check(int rc, const char* what) {
        if (rc < 0) throw Error(std::string("无法建立策略沙箱：") + what + "：" + std::strerror(-rc));
    }
    scmp_filter_ctx context_;
};

void install_filter() {
    Filter filter;
    // Every thread of the process (numpy's worker threads exist already) gets the filter.
    filter.attribute(SCMP_FLTATR_CTL_TSYNC, 1);
    // A call of another architecture's numbering (int 0x80, x32) ends the whole process, not only
    // the thread that made it (which could die holding the interpreter's lock).
    filter.attribute(SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);

    // New processes; threads (clone with CLONE_THREAD) stay allowed. clone3 answers "not
    // implemented" so that the C library falls back to clone, whose flags the filter can read.
    filter.refuse("fork");
    filter.refuse("vfork");
    filter.refuse_when("clone", SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    filter.refuse("clone3", ENOSYS);
    filter.refuse("execve");
    filter.refuse("execveat");

    // The network and local sockets.
    filter.refuse("socket");
    filter.refuse("socketpair");

    // Opening for writing, creating or truncating; every call that changes names in the file system.
    for (const int flag : {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC}) {
        const auto bits = static_cast<scmp_datum_t>(flag);
        filter.refuse_when("open", SCMP_A1(SCMP_CMP_MASKED_EQ, bits, bits));
        filter.refuse_when("openat", SCMP_A2(SCMP_CMP_MASKED_EQ, bits, bits));
    }
    for (const char* name : {"openat2", "open_by_handle_at", "creat", "rename", "renameat", "renameat2",
                             "unlink", "unlinkat", "mkdir", "mkdirat", "rmdir", "link", "linkat", "symlink",
                             "symlinkat", "mknod", "mknodat", "truncate", "chmod", "fchmodat", "chown",
                             "lchown", "fchownat", "utimensat", "utimes", "utime", "setxattr", "lsetxattr",
                             "removexattr", "lremovexattr", "mount", "umount2", "chdir", "chroot",
                             // the same changes through descriptors opened for reading
                             "fchmod", "fchown", "fsetxattr", "fremovexattr", "futimesat",
                             // namespaces and the descriptor-based mount calls
                             "unshare", "setns", "pivot_root", "fsopen", "fsconfig", "fsmount", "move_mount",
                             "open_tree", "mount_setattr",
                             // kernel facilities no strategy needs
                             "bpf", "perf_event_open", "userfaultfd", "keyctl", "add_key", "request_key"})
        filter.refuse(name);
    filter.refuse_number(452);  // fchmodat2, newer than the name table of this library

    // Submission rings would open files behind the filter's back; tracing and writing into other
    // processes; signals to anyone but this process itself.
    filter.refuse("io_uring_setup");
    filter.refuse("ptrace");
    filter.refuse("process_vm_writev");
    filter.refuse("process_vm_readv");
    filter.refuse("pidfd_send_signal");
    // Reaching into other processes' descriptors and memory.
    for (const char* name : {"pidfd_open", "pidfd_getfd", "kcmp", "process_madvise", "process_mrelease"})
        filter.refuse(name);
    filter.refuse("tkill");
    const auto self = static_cast<scmp_datum_t>(::getpid());
    filter.refuse_when("kill", SCMP_A0(SCMP_CMP_NE, self));
    filter.refuse_when("tgkill", SCMP_A0(SCMP_CMP_NE, self));
    filter.refuse_when("rt_sigqueueinfo", SCMP_A0(SCMP_CMP_NE, self));
    filter.refuse_when("rt_tgsigqueueinfo", SCMP_A0(SCMP_CMP_NE, self));
    // Limits, priorities and processor sets of other processes: only 0, "this process", passes
    // (the C library's own calls use it).
    for (const char* name : {"prlimit64", "sched_setaffinity", "sched_setscheduler", "sched_setparam",
                             "sched_setattr", "migrate_pages", "move_pages"})
        filter.refuse_when(name, SCMP_A0(SCMP_CMP_NE, 0));
    for (const char* name : {"setpriority", "ioprio_set"}) filter.refuse_when(name, SCMP_A1(SCMP_CMP_NE, 0));

    filter.load();
}

}  // namespace

void enter_strategy_sandbox() {
    std::lock_guard lock(sandbox_mutex);
    if (sandbox_active) return;
    // Settled before the door shuts: the installation's folders, the interpreter, pandas, NumPy
    // and the sandbox's own types.
    (void)config::project_dir();
    strategy_internal::prepare_strategy_runtime();
    // When memory runs out, the system ends this child first, never the window that started it.
    if (std::FILE* score = std::fopen("/proc/self/oom_score_adj", "we")) {
        std::fputs("1000", score);
        std::fclose(score);
    }
    install_filter();
    sandbox_active = true;
}

bool strategy_sandbox_active() {
    std::lock_guard lock(sandbox_mutex);
    return sandbox_active;
}

}  // namespace orrery::backtest
