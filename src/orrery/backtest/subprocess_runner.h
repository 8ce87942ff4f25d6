#pragma once
// Runs one backtest in a child process of the same executable and hands the result back.
//
// Parent side (run_backtest_subprocess, on a worker thread): writes a request file, starts the
// child with "-X utf8 -m orrery.backtest.subprocess_runner <request> <result>", polls it every
// 0.05 s while watching for a cancel request, and returns the child's BacktestResult or fails with
// the child's output. Child side (subprocess_main): reads the request, runs run_strategy and writes
// the result. The two sides meet only through two files in RUNTIME_DIR/backtest_process (in a
// replay sandbox, the sandbox's), the exit status and the output streams. Both files are private
// versioned binary files (never a format that can carry code) and are deleted on every outcome.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/backtest/engine.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::backtest {

// The module name that selects the child role on the executable's command line.
inline constexpr std::string_view SUBPROCESS_RUNNER_MODULE = "orrery.backtest.subprocess_runner";
inline constexpr std::string_view SUBPROCESS_USAGE = "usage: subprocess_runner <input.pkl> <output.pkl>";
inline constexpr double POLL_INTERVAL_SECONDS = 0.05;
inline constexpr double TERMINATE_WAIT_SECONDS = 1.5;
inline constexpr double KILL_WAIT_SECONDS = 2.0;
// Of each output stream of the child, the window keeps this much at the start and at the end.
inline constexpr std::size_t KEPT_OUTPUT_BYTES = 64 * 1024;

// The call was cancelled while the child ran ("backtest cancelled").
class BacktestCancelled : public Error {
public:
    BacktestCancelled() : Error("backtest cancelled") {}
};

// The child did not end even after it was killed.
class BacktestTimeout : public Error {
public:
    using Error::Error;
};

// What the request file holds.
struct BacktestRequest {
    std::string strategy_id;
    std::string strategy_name;
    frame::BarFrame df;
    Json runtime_parameters = Json::object();  // always an object; empty for none
};

// RUNTIME_DIR/backtest_process.
std::filesystem::path request_dir();
// 32 lower-case hexadecimal digits of a fresh random UUID.
std::string new_request_id();

void write_request_file(const std::filesystem::path& path, const BacktestRequest& request);
BacktestRequest read_request_file(const std::filesystem::path& path);
void write_result_file(const std::filesystem::path& path, const BacktestResult& result);
BacktestResult read_result_file(const std::filesystem::path& path);

// The failure text for a child that ended with a non-zero status: the trimmed standard output and
// standard error that are not empty, joined by "\n"; "backtest subprocess failed: <status>" when
// both are empty. A child ended by a signal (a negative status) is described first, with the
// signal's meaning: "回测进程意外结束（信号 11：段错误（非法内存访问））", or for the out-of-memory
// kill "回测进程意外结束（信号 9：内存不足，被系统结束）".
std::string compose_failure_text(std::string_view standard_output, std::string_view standard_error, int status,
                                 bool out_of_memory = false);

// The program started as the child: the running executable unless another was set (tests).
std::filesystem::path child_executable();
void set_child_executable(std::filesystem::path program);

// Blocks until the child has ended. The child runs detached from the terminal; of its output the
// first and last KEPT_OUTPUT_BYTES of each stream are kept. Raises BacktestCancelled when
// `should_cancel` said so while the child ran, orrery::Error with the child's output for a non-zero
// exit and for a child stopped for starting too many threads, BacktestTimeout when a killed child
// does not end, and the underlying error otherwise (support::FileError for a missing result file,
// std::system_error when the child cannot be started).
BacktestResult run_backtest_subprocess(std::string_view strategy_id, std::string_view strategy_name,
                                       const frame::BarFrame& df,
                                       const Json& runtime_parameters = Json::object(),
                                       const std::function<bool()>& should_cancel = {});

// Child side: `argv` holds the arguments after the module name. Anything but two paths writes the
// usage line to standard error and returns 1; otherwise runs the request and returns 0. Errors are
// not caught: the entry reports them on standard error and exits with 1.
int subprocess_main(const std::vector<std::string>& argv);
int run_from_files(const std::filesystem::path& input_path, const std::filesystem::path& output_path);

}  // namespace orrery::backtest
