#pragma once
// A child process with its standard output and standard error captured separately.
//
// Windows: CreateProcess with redirected pipes and creation flags. Here: posix_spawn with two pipes.
// Standard input is inherited, or (pipe_input) a third pipe the parent writes with write_input.
// A detached child starts in a session of its own, without the controlling terminal of this
// process, and reads /dev/null when its input is not piped: it can neither type into the user's
// terminal nor be reached by signals aimed at this process's group.
// While the caller waits (poll, wait_for, write_input) both output pipes are drained, so a child
// never blocks on a full pipe however much it writes; once it has ended the output of each stream
// is at hand: all of it, or, where a stream is bounded, its first and last bytes with a line saying
// how much was left out between them (the rest is read and dropped). A long-lived child's output
// can be taken piece by piece (take_standard_output) instead of piling up. No descriptor of the
// parent leaks into the child beyond the pipes.
// The object is used from one thread; different objects may run in different threads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrery::platform {

struct ChildProcessOptions {
    std::filesystem::path program;                    // the program file, not looked up on PATH
    std::vector<std::string> arguments;               // after the program name
    std::optional<std::filesystem::path> working_dir;  // the parent's when absent
    unsigned creation_flags = 0;                      // see no_console_creation_flags()
    bool pipe_input = false;                          // standard input from write_input, else inherited
    bool detached = false;                            // own session, no terminal; /dev/null as input
    std::size_t kept_output_bytes = 0;                // standard output kept at each end; 0: all of it
    std::size_t kept_error_bytes = 0;                 // the same for standard error
};

// One output stream of a child as the parent keeps it: everything, or only the first and the last
// `limit` bytes and the count of the bytes dropped between them.
class KeptStream {
public:
    explicit KeptStream(std::size_t limit = 0) : limit_(limit) {}
    void append(const char* data, std::size_t size);
    // What is kept; a bounded stream that dropped bytes shows the omission as a line of its own.
    std::string text() const;
    // text(), handing the bytes over: the stream starts empty again.
    std::string take();
    bool empty() const { return head_.empty() && tail_.empty(); }

private:
    std::size_t limit_;
    std::string head_;
    std::string tail_;
    std::uint64_t dropped_ = 0;
};

class ChildProcess {
public:
    // Starts the child; std::system_error when it cannot be started (missing program included).
    explicit ChildProcess(const ChildProcessOptions& options);
    // A child still running is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    // Drains the pipes for up to `seconds` (0: only what is there now) and returns whether the
    // child has ended. An ended child's pipes are read to their end before this returns true.
    bool wait_for(double seconds);
    bool running() { return !wait_for(0); }
    // The number of threads of the running child; 0 once it has ended or when it cannot be read.
    int thread_count() const;
    // Asks the child to end (SIGTERM) / ends it at once (SIGKILL); harmless once it has ended.
    void terminate();
    void kill();

    // Writes all of `bytes` to the child's standard input (pipe_input only), draining its output
    // meanwhile. False when the child no longer reads it (it has ended or closed its input), or
    // when `stop_waiting`, asked while the pipe stays full, says so (part of the bytes may be out).
    bool write_input(std::string_view bytes, const std::function<bool()>& stop_waiting = {});
    // Closes the child's standard input: it reads the end of the stream.
    void close_input();

    // After the end: the exit code, or minus the signal number that ended the child.
    std::optional<int> exit_status() const { return status_; }
    // Whether the child was ended by SIGKILL that this object did not send while the system's
    // out-of-memory killer ended a process (the kernel's count of such kills, /proc/vmstat
    // "oom_kill", grew between the start and the end of the child). The sandboxed children ask to
    // be the first the killer chooses, so such a death is reported as running out of memory.
    bool ended_out_of_memory() const { return out_of_memory_; }
    // What the child wrote so far to each stream (as kept, see KeptStream), as raw bytes.
    std::string standard_output() const { return out_.text(); }
    std::string standard_error() const { return err_.text(); }
    // What each stream brought since the last take; the bytes are handed over, not kept.
    std::string take_standard_output() { return out_.take(); }
    std::string take_standard_error() { return err_.take(); }

private:
    void drain(int timeout_ms);
    bool reap();
    void close_pipes();

    int pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    KeptStream out_;
    KeptStream err_;
    std::uint64_t bytes_read_ = 0;
    std::optional<int> status_;
    std::optional<std::uint64_t> oom_kills_at_start_;
    bool killed_here_ = false;
    bool out_of_memory_ = false;
};

// The meaning of a signal that ends a process, in Chinese ("段错误（非法内存访问）", ...);
// "未知信号" for one without a known meaning.
std::string signal_meaning(int signal);

// Child output as text: UTF-8 with every undecodable sequence replaced by U+FFFD, and CR LF and
// lone CR turned into "\n".
std::string decode_child_output(const std::string& bytes);

}  // namespace orrery::platform
