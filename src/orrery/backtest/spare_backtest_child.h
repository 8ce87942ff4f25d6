#pragma once
// The spare backtest child: a child of the executable started ahead of a user-strategy backtest.
// It starts the interpreter and imports what strategy code may use (pandas, NumPy, the sandbox's
// types), then waits on its standard input for the word to run. Its request and result files are
// named when it starts; the parent writes the request only when it hands a run over.
//
// Each spare serves exactly one run and then ends, so every run still gets a process in which no
// strategy code has ever run: the sandbox is entered after the word, as in a child started for the
// call, and the strategy file, the market data and the parameters are all read after it. A spare
// whose parent ends reads the end of its input and exits without running anything.
//
// At most one spare waits at a time, for one program, installation and request folder; asked for
// another, the waiting one is ended. Only user-strategy runs take it (built-in strategies run in a
// child started for the call, without the interpreter).
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace orrery::platform {
class ChildProcess;
}

namespace orrery::backtest {

// The argument after the module name that starts the child as a spare:
// "-X utf8 -m orrery.backtest.subprocess_runner --spare <request> <result>".
inline constexpr std::string_view SPARE_CHILD_FLAG = "--spare";
// What the parent writes on the spare's standard input to hand the run over.
inline constexpr std::string_view SPARE_RUN_WORD = "run\n";

// Starts a spare now unless one is waiting for the current program, installation and request
// folder, or the program has not yet run a backtest as this process's child (only a program known
// to take the child's role is started ahead). Never throws: a spare that cannot be started leaves
// the next run to start its own child.
void prepare_spare_backtest_child();
// Ends the waiting spare, if any.
void discard_spare_backtest_child();
// Whether a spare is waiting (started, not yet taken, still running).
bool spare_backtest_child_waiting();

namespace spare_internal {

struct SpareChild {
    SpareChild();
    ~SpareChild();
    SpareChild(const SpareChild&) = delete;
    SpareChild& operator=(const SpareChild&) = delete;

    std::string key;
    std::filesystem::path request_path;
    std::filesystem::path result_path;
    std::unique_ptr<platform::ChildProcess> child;
};

// Marks `program` as one that ran a backtest as this process's child.
void note_program_served(const std::filesystem::path& program);

// The waiting spare for the current program, installation and request folder, taken over by the
// caller; null when there is none (a spare of another key or one that has ended is dropped).
std::unique_ptr<SpareChild> take_spare();

// Child side: prepares the runtime, waits for the run word and runs the request like a child
// started for the call. Without the word (the input ended), returns 0 having run nothing.
int run_as_spare(const std::filesystem::path& request_path, const std::filesystem::path& result_path);

}  // namespace spare_internal

}  // namespace orrery::backtest
