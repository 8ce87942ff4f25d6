#pragma once
// The two ways a user strategy runs: in this process (child roles) or through the strategy-host
// child (every other process). Internal to the user-strategy files of this folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/backtest/custom_strategy_lines.h"
#include "orrery/backtest/engine.h"
#include "orrery/backtest/strategy_progress.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/json_fwd.h"

namespace orrery::backtest::strategy_internal {

std::vector<Trade> run_custom_strategy_here(std::string_view instance_id, const frame::BarFrame& df,
                                            const ProgressCallback& progress_callback, const Json& runtime_parameters);
std::vector<ChartLine> run_custom_chart_lines_here(std::string_view instance_id, const frame::BarFrame& df);

std::vector<Trade> run_custom_strategy_in_host(std::string_view instance_id, const frame::BarFrame& df,
                                               const ProgressCallback& progress_callback,
                                               const Json& runtime_parameters);
std::vector<ChartLine> run_custom_chart_lines_in_host(std::string_view instance_id, const frame::BarFrame& df);

// Imports what strategy code may use and builds the sandbox's own types, so that nothing needs
// more than reading once the sandbox is entered.
void prepare_strategy_runtime();
// What enter_strategy_sandbox() settles before it shuts the door: the thread limits of the numeric
// libraries, the installation's folders and prepare_strategy_runtime(). Runs no strategy code.
void prepare_strategy_sandbox();

// The interpreter's module folders that exist (its search path), for the sandbox's read rules.
std::vector<std::filesystem::path> interpreter_folders();

// Hands what the strategy printed so far (buffered by the interpreter) to the standard streams.
void flush_strategy_output();

// The Landlock interface version of the running kernel; 0 where it has none.
int landlock_abi();

// Threads a child that runs strategy code may have. The sandbox gives a strategy no way to start
// threads; one that reaches the interpreter's internals and starts them is stopped at this count.
inline constexpr int kMaxChildThreads = 32;

// "<who>的线程数超过 32 个，已强制停止（策略代码不能自行启动线程）".
std::string too_many_threads_text(std::string_view who);

// How a child that ended by a signal ended: "信号 6：程序中止"; for the out-of-memory kill
// "信号 9：内存不足，被系统结束".
std::string signal_end_text(int signal, bool out_of_memory);

// The text of the instance's file after the checks every run starts with: the file exists
// (CustomStrategyNotFoundError) and passes the gate (CustomStrategyError). Read errors propagate.
std::string read_checked_source(std::string_view instance_id);

// The gate's problems joined by "；".
std::string join_problems(const std::vector<std::string>& problems);

}  // namespace orrery::backtest::strategy_internal
