#pragma once
// A child process with its standard output and standard error captured separately.
//
// Windows: CreateProcess with redirected pipes and creation flags. Here: posix_spawn with two pipes.
// Standard input is inherited, or (pipe_input) a third pipe the parent writes with write_input.
// While the caller waits (poll, wait_for, write_input) both output pipes are drained, so a child
// never blocks on a full pipe however much it writes; once it has ended the complete output of each
// stream is at hand. A long-lived child's output can be taken piece by piece (take_standard_output)
// instead of piling up. No descriptor of the parent leaks into the child beyond the pipes.
// The object is used from one thread; different objects may run in different threads.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orrery::platform {

struct ChildProcessOptions {
    std::filesystem::path program;                    // the program file, not looked up on PATH
    std::vector<std::string> arguments;               // after the program name
    std::optional<std::filesystem::path> working_dir;  // the parent's when absent
    unsigned creation_flags = 0;                      // see no_console_creation_flags()
    bool pipe_input = false;                          // standard input from write_input, else inherited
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
    // Everything the child wrote so far to each stream, as raw bytes.
    const std::string& standard_output() const { return out_; }
    const std::string& standard_error() const { return err_; }
    // What each stream brought since the last take; the bytes are handed over, not kept.
    std::string take_standard_output() { return std::exchange(out_, {}); }
    std::string take_standard_error() { return std::exchange(err_, {}); }

private:
    void drain(int timeout_ms);
    bool reap();
    void close_pipes();

    int pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    std::optional<int> status_;
};

// Child output as text: UTF-8 with every undecodable sequence replaced by U+FFFD, and CR LF and
// lone CR turned into "\n".
std::string decode_child_output(const std::string& bytes);

}  // namespace orrery::platform
