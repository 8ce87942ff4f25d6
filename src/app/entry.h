#pragma once
// Entry and role dispatch of the one executable.
//
// Its command line has the form of a script interpreter's, which is how the program launches its
// own children: "<program> -X utf8 <script.py> args..." for a role script of the background
// service, "<program> -X utf8 -m orrery.backtest.subprocess_runner <request> <result>" for the
// backtest child, "<program> -X utf8 -m orrery.backtest.strategy_host <parent pid>" (requests
// on standard input) for the strategy host, and anything else (no arguments at all in normal use) for the application.
#include <span>
#include <string>
#include <vector>

namespace orrery::app {

enum class Role { Application, RoleScript, BacktestChild, StrategyHost };

// Drops the interpreter-style flags wherever they stand: "-X" with the argument after it (a "-X" in
// the last position stays), "-u", "-B", "-E" and "-s". Exact, case-sensitive comparison.
std::vector<std::string> clean_arguments(std::span<const std::string> arguments);

// A first argument ending in ".py" (any letter case): role script. "-m" followed by the backtest
// runner's module name: the backtest child; by the strategy host's: the strategy host. Anything else, empty included: the application.
Role choose_role(std::span<const std::string> cleaned);

// The whole entry: taskbar identity, OR_FROZEN_BUILD, argument cleaning, then the role. Returns
// the process exit status.
int frozen_main(int argc, char** argv);

}  // namespace orrery::app
