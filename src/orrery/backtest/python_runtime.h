#pragma once
// The embedded interpreter of this process. Code that runs Python (syntax checks, literal reads,
// strategy runs in child processes) calls ensure_python() first and then takes the interpreter's
// lock with PythonLock in its own Python-bridge file; no header exposes Python types.
#include <string>

namespace orrery::backtest {

// Starts the interpreter once per process when it is not running yet: UTF-8 mode, Debian's
// interpreter as the program (so the standard library, numpy and pandas are found whatever comes
// first on PATH), no signal handlers of its own. The interpreter's lock is released afterwards, so
// any thread may take it. A process that already runs an interpreter (a role script) keeps it.
// The interpreter is never finalised: it lives until the process ends. Throws orrery::Error when
// the interpreter cannot start.
void ensure_python();

// Holds the interpreter's lock on this thread for its lifetime; nests. Use it instead of pybind11's
// gil_scoped_acquire, whose thread states the interpreter's own lock check does not recognise on
// threads the interpreter did not start.
class PythonLock {
public:
    PythonLock();
    ~PythonLock();
    PythonLock(const PythonLock&) = delete;
    PythonLock& operator=(const PythonLock&) = delete;

private:
    int state_;
};

// The text of the Python error being handled as "<type>: <message>", for error messages; used by
// bridge files inside a catch of pybind11::error_already_set.
std::string python_error_text(const void* error_already_set);

}  // namespace orrery::backtest
