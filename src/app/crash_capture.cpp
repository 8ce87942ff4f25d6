#include "app/crash_capture.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <typeinfo>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include "orrery/support/paths.h"
#include "orrery/support/clock.h"

namespace orrery::app {
namespace {

std::atomic<int> crash_log_fd{-1};

constexpr int kFatalSignals[] = {SIGSEGV, SIGFPE, SIGABRT, SIGBUS, SIGILL};

// Room for the fatal handler when the crash is a stack overflow.
alignas(16) char alternate_stack[64 * 1024];

void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

const char* fatal_kind(int signal_number) {
    switch (signal_number) {
    case SIGSEGV: return "Segmentation fault";
    case SIGFPE: return "Floating point exception";
    case SIGABRT: return "Aborted";
    case SIGBUS: return "Bus error";
    case SIGILL: return "Illegal instruction";
    default: return "Fatal signal";
    }
}

// Async-signal-safe: write(2) and backtrace_symbols_fd only (backtrace was primed at installation).
void fatal_handler(int signal_number) {
    const int fd = crash_log_fd.load();
    if (fd >= 0) {
        write_text(fd, "Fatal error: ");
        write_text(fd, fatal_kind(signal_number));
        write_text(fd, "\n\nCurrent thread (most recent call first):\n");
        void* frames[128];
        const int count = ::backtrace(frames, 128);
        ::backtrace_symbols_fd(frames, count, fd);
        write_text(fd, "\n");
    }
    // The handler was reset to the default on entry: die of the same signal.
    ::raise(signal_number);
}

std::string local_time_text() { return support::SystemClock().now().to_string(); }

std::string demangled(const char* name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 && text != nullptr ? text : name;
    std::free(text);
    return result;
}

[[noreturn]] void terminate_handler() {
    if (std::exception_ptr error = std::current_exception()) excepthook(error);
    std::abort();
}

}  // namespace

std::filesystem::path crash_log_path() { return support::project_dir() / "runtime" / "crash-faulthandler.log"; }

bool crash_capture_installed() { return crash_log_fd.load() >= 0; }

void install_crash_capture() {
    try {
        const std::filesystem::path path = crash_log_path();
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) return;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return;
        const std::string banner = "\n===== process start " + local_time_text() + " =====\n";
        write_all(fd, banner.data(), banner.size());

        // backtrace() loads its unwinder on first use, which is not safe inside a signal handler.
        void* prime[1];
        ::backtrace(prime, 1);
        stack_t stack{};
        stack.ss_sp = alternate_stack;
        stack.ss_size = sizeof alternate_stack;
        ::sigaltstack(&stack, nullptr);
        struct sigaction action {};
        action.sa_handler = fatal_handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
        for (int signal_number : kFatalSignals) ::sigaction(signal_number, &action, nullptr);

        crash_log_fd.store(fd);
        std::set_terminate(terminate_handler);
    } catch (...) {
        // Crash capture is best effort; the start goes on without it.
    }
}

std::string describe_exception(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return demangled(typeid(e).name()) + ": " + e.what() + "\n";
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return (type != nullptr ? demangled(type->name()) : std::string("unknown exception")) + "\n";
    }
}

void report_error(const std::exception_ptr& error) {
    const std::string report = describe_exception(error);
    std::fputs(report.c_str(), stderr);
    std::fflush(stderr);
}

void excepthook(const std::exception_ptr& error) {
    std::string report;
    try {
        report = describe_exception(error);
    } catch (...) {
        report = "unknown exception\n";
    }
    try {
        if (const int fd = crash_log_fd.load(); fd >= 0) {
            const std::string record = "----- uncaught " + local_time_text() + " -----\n" + report;
            write_all(fd, record.data(), record.size());
        }
    } catch (...) {
        // A failed log write never keeps the report from the error stream.
    }
    std::fputs(report.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace orrery::app
