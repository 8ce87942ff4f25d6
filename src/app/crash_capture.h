#pragma once
// Crash capture of the application process: the crash log "crash-faulthandler.log" in the
// installation's own runtime folder (PROJECT_DIR/runtime, never a replay sandbox's), opened once
// for appending and written through at every line.
//
// - At installation: an empty line and "===== process start <time> =====".
// - A fatal signal (SIGSEGV, SIGILL, SIGFPE, SIGABRT, SIGBUS): "Fatal error: <kind>" and the call
//   stack of the crashing thread, written with async-signal-safe calls only; then the process dies
//   of the signal as it would have.
// - An uncaught error (escaping the start-up steps, an event handler of the event loop, or any
//   thread through std::terminate): "----- uncaught <time> -----" and the error's report, then the
//   same report on standard error.
#include <exception>
#include <filesystem>
#include <string>

namespace orrery::app {

// PROJECT_DIR/runtime/crash-faulthandler.log.
std::filesystem::path crash_log_path();

// Opens the log, writes the start record, installs the fatal-signal and uncaught-error handlers.
// Never fails: a step that fails ends the installation silently, leaving the later handlers out.
void install_crash_capture();
// Whether the log is open (the capture got past opening it).
bool crash_capture_installed();

// "<kind>: <message>\n" for an exception, the kind being its demangled type name.
std::string describe_exception(const std::exception_ptr& error);

// The report of `error` on standard error only (where no crash log is involved).
void report_error(const std::exception_ptr& error);

// The uncaught-error handler: the "uncaught" record and the report to the log (when open), then
// the report to standard error. Never throws.
void excepthook(const std::exception_ptr& error);

}  // namespace orrery::app
