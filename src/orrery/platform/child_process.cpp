#include "orrery/platform/child_process.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "orrery/support/utf8.h"

extern char** environ;

namespace orrery::platform {
namespace {

[[noreturn]] void throw_errno(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads what is available, counting it in `total`; false at the end of the stream.
bool read_some(int fd, KeptStream& into, std::uint64_t& total) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
            total += static_cast<std::uint64_t>(n);
            return true;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// A write to a pipe whose reader has gone raises SIGPIPE, which would end this process: the signal
// is blocked for this thread during the write and a pending one is taken before it is unblocked.
ssize_t write_without_sigpipe(int fd, std::string_view bytes) {
    sigset_t pipe_signal;
    sigset_t previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    const int error = errno;
    if (n < 0 && error == EPIPE && !was_pending) {
        const timespec no_wait{0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
}

bool continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The bytes of an incomplete UTF-8 sequence at the end of `text` (0 when it ends whole).
std::size_t partial_sequence_at_end(std::string_view text) {
    std::size_t back = 0;
    while (back < text.size() && back < 4 && continuation_byte(text[text.size() - 1 - back])) ++back;
    if (back == text.size()) return 0;
    const auto lead = static_cast<unsigned char>(text[text.size() - 1 - back]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length > back + 1 ? back + 1 : 0;
}

// The kernel's count of processes its out-of-memory killer ended, when it keeps one.
std::optional<std::uint64_t> out_of_memory_kills() {
    std::ifstream vmstat("/proc/vmstat");
    std::string name;
    std::uint64_t value = 0;
    while (vmstat >> name >> value)
        if (name == "oom_kill") return value;
    return std::nullopt;
}

}  // namespace

void KeptStream::append(const char* data, std::size_t size) {
    if (limit_ == 0 || head_.size() + size <= limit_) {
        head_.append(data, size);
        return;
    }
    const std::size_t to_head = limit_ > head_.size() ? limit_ - head_.size() : 0;
    head_.append(data, to_head);
    data += to_head;
    size -= to_head;
    if (size >= limit_) {
        dropped_ += tail_.size() + (size - limit_);
        tail_.assign(data + (size - limit_), limit_);
        return;
    }
    tail_.append(data, size);
    // Trimmed only now and then, so that many small pieces cost no more than a few large ones.
    if (tail_.size() >= 2 * limit_) {
        dropped_ += tail_.size() - limit_;
        tail_.erase(0, tail_.size() - limit_);
    }
}

std::string KeptStream::text() const {
    std::string_view head = head_;
    std::string_view tail = tail_;
    std::uint64_t dropped = dropped_;
    if (tail.size() > limit_) {
        dropped += tail.size() - limit_;
        tail.remove_prefix(tail.size() - limit_);
    }
    if (dropped == 0) return std::string(head) + std::string(tail);
    // Cut between characters, so that the kept text reads cleanly on both sides of the gap.
    const std::size_t head_cut = partial_sequence_at_end(head);
    head.remove_suffix(head_cut);
    std::size_t tail_cut = 0;
    while (tail_cut < tail.size() && tail_cut < 3 && continuation_byte(tail[tail_cut])) ++tail_cut;
    tail.remove_prefix(tail_cut);
    dropped += head_cut + tail_cut;
    std::string text(head);
    text += "\n……（中间省略了 " + std::to_string(dropped) + " 字节的输出）……\n";
    text += tail;
    return text;
}

std::string KeptStream::take() {
    std::string taken = dropped_ == 0 && tail_.empty() ? std::exchange(head_, {}) : text();
    head_.clear();
    tail_.clear();
    dropped_ = 0;
    return taken;
}

ChildProcess::ChildProcess(const ChildProcessOptions& options)
    : out_(options.kept_output_bytes), err_(options.kept_error_bytes) {
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    const auto close_all = [&] {
        for (int* ends : {in_pipe, out_pipe, err_pipe}) {
            close_fd(ends[0]);
            close_fd(ends[1]);
        }
    };
    for (int* ends : {in_pipe, out_pipe, err_pipe}) {
        if (ends == in_pipe && !options.pipe_input) continue;
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            const int error = errno;
            close_all();
            throw_errno(error, "pipe");
        }
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.pipe_input) {
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    } else if (options.detached) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    // A session of its own has no controlling terminal, and a group of its own.
    if (options.detached) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    // Nothing else reaches the child: a descriptor some other thread opened without close-on-exec
    // (a file being written, a socket) would otherwise be inherited.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());

    std::vector<std::string> argv_text;
    argv_text.push_back(options.program.string());
    argv_text.insert(argv_text.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    oom_kills_at_start_ = out_of_memory_kills();
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, options.program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (rc != 0) {
        close_all();
        throw_errno(rc, "posix_spawn");
    }
    pid_ = pid;
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    if (in_fd_ >= 0) ::fcntl(in_fd_, F_SETFL, ::fcntl(in_fd_, F_GETFL) | O_NONBLOCK);
    ::fcntl(out_fd_, F_SETFL, ::fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
    ::fcntl(err_fd_, F_SETFL, ::fcntl(err_fd_, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close_pipes();
}

void ChildProcess::close_pipes() {
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
}

void ChildProcess::drain(int timeout_ms) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
    if (count == 0) {
        if (timeout_ms > 0) ::poll(nullptr, 0, timeout_ms);
        return;
    }
    if (::poll(fds, count, timeout_ms) <= 0) return;
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
        KeptStream& into = fds[i].fd == out_fd_ ? out_ : err_;
        if (!read_some(fd, into, bytes_read_)) close_fd(fd);
    }
}

bool ChildProcess::reap() {
    if (status_) return true;
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid_, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    if (*status_ == -SIGKILL && !killed_here_ && oom_kills_at_start_) {
        const std::optional<std::uint64_t> now = out_of_memory_kills();
        out_of_memory_ = now && *now > *oom_kills_at_start_;
    }
    return true;
}

int ChildProcess::thread_count() const {
    if (status_ || pid_ <= 0) return 0;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("Threads:")) continue;
        const std::size_t at = line.find_first_not_of(" \t", 8);
        if (at == std::string::npos) return 0;
        const std::string_view digits = std::string_view(line).substr(at);
        int count = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), count);
        return count;
    }
    return 0;
}

bool ChildProcess::wait_for(double seconds) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        if (reap()) {
            // The child is gone: whatever it wrote is in the pipes (or in a grandchild that kept
            // them open, which we do not wait for beyond what is there now).
            while (out_fd_ >= 0 || err_fd_ >= 0) {
                const std::uint64_t before = bytes_read_;
                drain(0);
                if (bytes_read_ == before) break;
            }
            close_pipes();
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) {
            drain(0);
            return reap() ? wait_for(0) : false;
        }
        // Wake at least every 10 ms to notice the end of a child whose pipes stay quiet.
        drain(static_cast<int>(std::min<long long>(left, 10)));
    }
}

bool ChildProcess::write_input(std::string_view bytes, const std::function<bool()>& stop_waiting) {
    while (!bytes.empty()) {
        if (in_fd_ < 0 || reap()) return false;
        const ssize_t n = write_without_sigpipe(in_fd_, bytes);
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            close_fd(in_fd_);  // EPIPE: the child closed its end
            return false;
        }
        // The pipe is full: wait until the child reads, and keep its output flowing meanwhile.
        pollfd fd{in_fd_, POLLOUT, 0};
        ::poll(&fd, 1, 0);
        if (fd.revents & (POLLERR | POLLHUP)) {
            close_fd(in_fd_);
            return false;
        }
        if (fd.revents & POLLOUT) continue;
        drain(10);
        if (stop_waiting && stop_waiting()) return false;
    }
    return true;
}

void ChildProcess::close_input() { close_fd(in_fd_); }

void ChildProcess::terminate() {
    if (!status_ && pid_ > 0) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
    if (!status_ && pid_ > 0) {
        killed_here_ = true;
        ::kill(pid_, SIGKILL);
    }
}

std::string signal_meaning(int signal) {
    switch (signal) {
    case SIGHUP: return "终端断开";
    case SIGINT: return "被中断";
    case SIGQUIT: return "被要求退出";
    case SIGILL: return "非法指令";
    case SIGTRAP: return "断点陷阱";
    case SIGABRT: return "程序中止";
    case SIGBUS: return "总线错误（内存访问越界）";
    case SIGFPE: return "算术错误";
    case SIGKILL: return "被强制结束";
    case SIGSEGV: return "段错误（非法内存访问）";
    case SIGPIPE: return "管道断开";
    case SIGALRM: return "定时器到期";
    case SIGTERM: return "被要求结束";
    case SIGXCPU: return "超出处理器时间限制";
    case SIGXFSZ: return "超出文件大小限制";
    case SIGSYS: return "非法的系统调用（被安全沙箱拦截）";
    default: return "未知信号";
    }
}

std::string decode_child_output(const std::string& bytes) {
    const std::u32string code_points = support::utf8_decode(bytes);
    std::u32string normalised;
    normalised.reserve(code_points.size());
    for (size_t i = 0; i < code_points.size(); ++i) {
        if (code_points[i] == U'\r') {
            normalised.push_back(U'\n');
            if (i + 1 < code_points.size() && code_points[i + 1] == U'\n') ++i;
        } else {
            normalised.push_back(code_points[i]);
        }
    }
    return support::utf8_encode(normalised);
}

}  // namespace orrery::platform
