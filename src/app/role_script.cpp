// Role scripts: runs a script beside the program in the embedded interpreter (through pybind11).
#pragma push_macro("slots")
#undef slots
#include <pybind11/embed.h>
#pragma pop_macro("slots")

#include "app/role_script.h"

#include "app/python_module.h"

#include <cstdio>

namespace py = pybind11;

namespace orrery::app {
namespace {

// What the interpreter's own exit handling makes of SystemExit's code: None is 0, an integer is
// itself, anything else is printed to standard error and gives 1.
int exit_status_of(const py::object& code) {
    if (code.is_none()) return 0;
    if (PyLong_Check(code.ptr())) {
        const long value = PyLong_AsLong(code.ptr());
        if (!PyErr_Occurred()) return static_cast<int>(value);
        PyErr_Clear();
        return -1;
    }
    PySys_WriteStderr("%s\n", py::str(code).cast<std::string>().c_str());
    return 1;
}

int run_main_module(const std::string& path) {
    py::dict globals = py::module_::import("__main__").attr("__dict__");
    globals["__file__"] = path;
    globals["__cached__"] = py::none();
    py::module_ builtins = py::module_::import("builtins");
    // io.open_code reads the file as the interpreter reads a main script.
    py::object file = py::module_::import("io").attr("open_code")(path);
    py::object source;
    try {
        source = file.attr("read")();
    } catch (...) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
    py::object code = builtins.attr("compile")(source, path, "exec", 0, true);
    builtins.attr("exec")(code, globals);
    return 0;
}

int run_in_interpreter(const std::vector<std::string>& argv) {
    try {
        return run_main_module(argv[0]);
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_SystemExit)) return exit_status_of(error.value().attr("code"));
        error.restore();
        PyErr_Print();
        return 1;
    }
}

}  // namespace

int run_role_script(const std::vector<std::string>& argv) {
    link_program_module();  // `import orrery.ai.tools` in the script
    // "-X utf8" of the launch form: the interpreter runs in UTF-8 mode.
    PyPreConfig preconfig;
    PyPreConfig_InitPythonConfig(&preconfig);
    preconfig.utf8_mode = 1;
    PyStatus status = Py_PreInitialize(&preconfig);
    if (PyStatus_Exception(status)) {
        std::fprintf(stderr, "%s\n", status.err_msg ? status.err_msg : "Python pre-initialisation failed");
        return 1;
    }

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.parse_argv = 0;  // the arguments are the script's own, not interpreter options
    // Debian's interpreter path fixes where the standard library lies, whatever comes first on PATH.
    status = PyConfig_SetBytesString(&config, &config.program_name, ORRERY_PYTHON_EXECUTABLE);
    if (PyStatus_Exception(status)) {
        PyConfig_Clear(&config);
        std::fprintf(stderr, "%s\n", status.err_msg ? status.err_msg : "Python configuration failed");
        return 1;
    }
    std::vector<const char*> args;
    for (const std::string& arg : argv) args.push_back(arg.c_str());

    int exit_status = 1;
    try {
        py::scoped_interpreter interpreter(&config, static_cast<int>(args.size()), args.data(),
                                           /*add_program_dir_to_path=*/false);
        exit_status = run_in_interpreter(argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        exit_status = 1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return exit_status;
}

}  // namespace orrery::app
