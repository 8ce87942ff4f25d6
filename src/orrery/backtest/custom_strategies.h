#pragma once
// User strategy files and their sandboxed run.
//
// A user strategy (base id custom_code) is one Python source file per strategy instance in
// CUSTOM_STRATEGY_DIR. Saving passes the code gate first; every run reads the file anew, passes
// the gate again, executes it in a restricted namespace (pd, np, math, Trade and the safe builtins
// only), calls its `strategy` on the bar frame with the runtime values applied to its PARAMS, and
// checks that the result is a list of Trade.
//
// Strategy code never runs in the window process: there every run goes to a strategy-host child
// process of this executable (time limit, cancel, crash reported as an error), which is kept for
// the next run after a clean one. Child roles that
// may run strategy code themselves say so with set_strategy_code_runs_here(true); before the first
// strategy code runs they lock the process down with enter_strategy_sandbox().
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/backtest/strategy_progress.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::backtest {

// A refused strategy file or result: gate problems, no callable strategy, a result of the wrong
// type, an instance id that cannot name a file.
class CustomStrategyError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// "自定义策略草稿不存在：<file name>".
class CustomStrategyNotFoundError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// An error raised by the strategy's own code (or by executing the file), as
// "<file>:<line>: <type>: <message>" where the interpreter names a place, else "<type>: <message>".
class StrategyCodeError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// The strategy-host child failed: it crashed, ran out of time, was cancelled or broke its
// protocol. The message says which, in Chinese.
class StrategyHostError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// config/custom_strategies under the installation folder.
std::filesystem::path CUSTOM_STRATEGY_DIR();

// The file of an instance: the id with "@" as "__" and "/", "\" as "_", plus ".py", directly in
// CUSTOM_STRATEGY_DIR. Touches no file. An id that is empty, holds ":" (a drive prefix), "..",
// a control character, or starts with a separator is refused with CustomStrategyError.
std::filesystem::path custom_strategy_path(std::string_view instance_id);

// The text of a new strategy file.
extern const std::string_view DEFAULT_TEMPLATE;

// Checks the code with the gate (CustomStrategyError with the problems joined by "；", nothing
// written), then writes it as the instance's file, atomically.
void save_custom_strategy(std::string_view instance_id, std::string_view code);

// The file's text, or DEFAULT_TEMPLATE when the instance has no file. Writes nothing.
std::string read_custom_strategy(std::string_view instance_id);

// Runs the instance's strategy on `df`; see the file comment. Errors: CustomStrategyNotFoundError,
// CustomStrategyError, StrategyCodeError and, when run through the host, StrategyHostError.
std::vector<Trade> run_custom_strategy(std::string_view instance_id, const frame::BarFrame& df,
                                       const ProgressCallback& progress_callback, const Json& runtime_parameters);

// ---- where strategy code runs ---------------------------------------------------------------------

// Whether this process runs strategy code itself (child roles) or hands it to the host (default).
void set_strategy_code_runs_here(bool here);
bool strategy_code_runs_here();

// Time limit of one host call, and the cancel check polled while the host runs (both per thread of
// the caller; an empty check never cancels). Defaults: 600 s, no cancel.
void set_strategy_host_time_limit(std::chrono::milliseconds limit);
std::chrono::milliseconds strategy_host_time_limit();
void set_strategy_host_cancel_check(std::function<bool()> should_cancel);

// Locks this process down before strategy code runs: imports pandas and NumPy, marks the process
// non-dumpable, confines its reads to the interpreter's and libraries' folders, the strategy folder
// and its own /proc entry (Landlock; where the kernel has none, a line in the runtime folder's
// "strategy-sandbox.log" and on standard error says so), gives up every capability and installs a
// seccomp allow list: everything not listed is refused with EPERM, among it new processes, program
// execution, sockets, interprocess communication, file locks, every open for writing and every
// change to the file system, descriptor owners and asynchronous mode, device controls other than
// terminal and byte-count queries, and signals, limits and priorities of other processes. Threads
// stay allowed. Irreversible; a second call does nothing. Throws orrery::Error when the lock
// cannot be put in place.
void enter_strategy_sandbox();
bool strategy_sandbox_active();

// A result file opened before enter_strategy_sandbox() shuts every open for writing, and written
// after the run through its descriptor (in place: the parent reads it only after a clean exit).
class SandboxOutputFile {
public:
    explicit SandboxOutputFile(const std::filesystem::path& path);  // orrery::Error when it cannot be created
    ~SandboxOutputFile();
    SandboxOutputFile(const SandboxOutputFile&) = delete;
    SandboxOutputFile& operator=(const SandboxOutputFile&) = delete;
    void write(std::span<const std::uint8_t> bytes);

private:
    int fd_;
};

// ---- the strategy-host child role ---------------------------------------------------------------

// The module name that selects the host role: "-X utf8 -m orrery.backtest.strategy_host <parent pid>".
inline constexpr std::string_view STRATEGY_HOST_MODULE = "orrery.backtest.strategy_host";

// Host side: answers the requests framed on standard input until it ends or the process named by
// `argv` (the one argument after the module name) is no longer its parent. Returns the exit status.
int strategy_host_main(const std::vector<std::string>& argv);

// The process id of the strategy-host child that last finished a run and waits for the next one,
// 0 when none waits. For tests of the reuse.
int strategy_host_pid();

}  // namespace orrery::backtest
