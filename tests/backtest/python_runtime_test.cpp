#pragma push_macro("slots")
#undef slots
#include <pybind11/embed.h>
#pragma pop_macro("slots")

#include "orrery/backtest/python_runtime.h"

#include <gtest/gtest.h>

#include <thread>

namespace py = pybind11;

namespace orrery::backtest {
namespace {

TEST(PythonRuntime, StartsOnceAndServesAnyThreadInUtf8Mode) {
    ensure_python();
    ensure_python();
    std::string encoding;
    std::string error;
    std::thread worker([&] {
        PythonLock lock;
        encoding = py::module_::import("sys").attr("getfilesystemencoding")().cast<std::string>();
        try {
            py::module_::import("ast").attr("parse")("def (");
        } catch (py::error_already_set& e) {
            error = python_error_text(&e);
        }
    });
    worker.join();
    EXPECT_EQ(encoding, "utf-8");
    EXPECT_EQ(error.rfind("SyntaxError: ", 0), 0u) << error;
}

}  // namespace
}  // namespace orrery::backtest
