#pragma once
// Python side of the user-strategy run, shared by the bridge files of this folder only (it exposes
// pybind11 types; include it after pybind11, never from a header). Every function here expects
// the interpreter running (ensure_python) and its lock held (PythonLock).
#include <filesystem>
#include <string>
#include <string_view>

#include "orrery/frame/bar_frame.h"

namespace orrery::backtest::strategy_bridge {

// The frame as a pandas DataFrame: the columns in frame order, times as datetime64[ns] (not-a-time
// as NaT), numbers as float64, texts as str; the frame's attributes in `df.attrs`, plus
// "真实乘数" when the product of its symbol has a registered multiplier.
pybind11::object to_dataframe(const frame::BarFrame& df);

// Reads the file, checks it with the gate, executes it in a fresh restricted namespace and checks
// for a callable `strategy`. Errors: CustomStrategyNotFoundError, CustomStrategyError and, for
// errors while executing, pybind11::error_already_set.
pybind11::dict load_custom_namespace(std::string_view instance_id);

// A function of the program's own helper namespace (normalise_lines, ...).
pybind11::object helper(const char* name);

// Converts the Python error being handled into the C++ error the callers see
// (StrategyCodeError; a refusal of the sandbox is said so in Chinese). `path` names the strategy
// file so that the message can give the file's line.
[[noreturn]] void rethrow_python_error(pybind11::error_already_set& error, const std::filesystem::path& path);

}  // namespace orrery::backtest::strategy_bridge
