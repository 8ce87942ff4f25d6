// Python bridge: starts the embedded interpreter of the process.
#pragma push_macro("slots")
#undef slots
#include <pybind11/embed.h>
#pragma pop_macro("slots")

#include "orrery/backtest/python_runtime.h"

#include <mutex>

#include "orrery/support/error.h"

namespace py = pybind11;

namespace orrery::backtest {
namespace {

void start_interpreter() {
    if (Py_IsInitialized()) return;
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
    preconfig.utf8_mode = 1;
    PyStatus status = Py_PreInitialize(&preconfig);
    if (PyStatus_Exception(status)) {
        throw Error(std::string("Python 解释器无法启动：") + (status.err_msg ? status.err_msg : "pre-initialisation"));
    }
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.install_signal_handlers = 0;  // Qt and the process own the signals
    config.parse_argv = 0;
    status = PyConfig_SetBytesString(&config, &config.program_name, ORRERY_PYTHON_EXECUTABLE);
    if (PyStatus_Exception(status)) {
        PyConfig_Clear(&config);
        throw Error(std::string("Python 解释器无法启动：") + (status.err_msg ? status.err_msg : "configuration"));
    }
    try {
        py::initialize_interpreter(&config, 0, nullptr, /*add_program_dir_to_path=*/false);
    } catch (const std::exception& error) {
        throw Error(std::string("Python 解释器无法启动：") + error.what());
    }
    // Hand the lock back: every user takes it with PythonLock on its own thread.
    PyEval_SaveThread();
}

}  // namespace

void ensure_python() {
    static std::once_flag once;
    std::call_once(once, start_interpreter);
}

PythonLock::PythonLock() : state_(static_cast<int>(PyGILState_Ensure())) {}

PythonLock::~PythonLock() { PyGILState_Release(static_cast<PyGILState_STATE>(state_)); }

std::string python_error_text(const void* error_already_set) {
    const auto* error = static_cast<const py::error_already_set*>(error_already_set);
    PythonLock lock;
    std::string type = "Error";
    try {
        type = py::str(error->type().attr("__name__")).cast<std::string>();
    } catch (...) {
    }
    std::string message;
    try {
        message = py::str(error->value()).cast<std::string>();
    } catch (...) {
    }
    return message.empty() ? type : type + ": " + message;
}

}  // namespace orrery::backtest
