// Python bridge: the lines a user strategy draws on the chart through CHART_LINES(df).
#pragma push_macro("slots")
#undef slots
#include <pybind11/embed.h>
#include <pybind11/numpy.h>
#pragma pop_macro("slots")

#include "orrery/backtest/custom_strategy_lines.h"

#include "orrery/backtest/code_guard.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/custom_strategies_bridge.h"
#include "orrery/backtest/custom_strategies_internal.h"
#include "orrery/backtest/python_runtime.h"
#include "orrery/support/atomic_file.h"

namespace py = pybind11;

namespace orrery::backtest {

bool custom_declares_chart_lines(std::string_view instance_id) {
    const std::filesystem::path path = custom_strategy_path(instance_id);
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) return false;
    // A file too large for the gate is never run, and parsing it would cost the window dearly.
    if (std::filesystem::file_size(path, ignored) > MAX_STRATEGY_SOURCE_BYTES || ignored) return false;
    std::string bytes;
    try {
        bytes = support::read_file(path);
    } catch (const support::FileError&) {
        return false;
    }
    ensure_python();
    PythonLock lock;
    try {
        PyObject* decoded = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
        if (!decoded) throw py::error_already_set();
        py::str text = py::reinterpret_steal<py::str>(decoded);
        // Parsing only, with the parser alone: the window process needs neither pandas nor NumPy here.
        py::module_ ast = py::module_::import("ast");
        py::object tree;
        try {
            tree = ast.attr("parse")(text);
        } catch (py::error_already_set& error) {
            if (error.matches(PyExc_SyntaxError)) return false;
            throw;
        }
        const py::object function_def = ast.attr("FunctionDef");
        for (py::handle node : tree.attr("body")) {
            if (py::isinstance(node, function_def) && node.attr("name").cast<std::string>() == "CHART_LINES")
                return true;
        }
        return false;
    } catch (py::error_already_set& error) {
        strategy_bridge::rethrow_python_error(error, path);
    }
}

std::vector<ChartLine> run_custom_chart_lines(std::string_view instance_id, const frame::BarFrame& df) {
    if (!custom_declares_chart_lines(instance_id)) return {};
    if (strategy_code_runs_here()) return strategy_internal::run_custom_chart_lines_here(instance_id, df);
    return strategy_internal::run_custom_chart_lines_in_host(instance_id, df);
}

namespace strategy_internal {

std::vector<ChartLine> run_custom_chart_lines_here(std::string_view instance_id, const frame::BarFrame& df) {
    const std::filesystem::path path = custom_strategy_path(instance_id);
    ensure_python();
    PythonLock lock;
    try {
        py::dict namespace_ = strategy_bridge::load_custom_namespace(instance_id);
        if (!namespace_.contains("CHART_LINES")) return {};
        py::object chart_lines = namespace_["CHART_LINES"];
        if (!PyCallable_Check(chart_lines.ptr())) return {};
        py::object result = chart_lines(strategy_bridge::to_dataframe(df));
        py::list normalised = strategy_bridge::helper("normalise_lines")(result, df.rows());
        std::vector<ChartLine> lines;
        lines.reserve(normalised.size());
        for (py::handle item : normalised) {
            py::tuple line = py::reinterpret_borrow<py::tuple>(item);
            py::array_t<double> values = line[1].cast<py::array_t<double>>();
            ChartLine out;
            out.label = line[0].cast<std::string>();
            out.values.assign(values.data(), values.data() + values.size());
            out.color = line[2].cast<std::string>();
            try {
                out.width = line[3].cast<std::int64_t>();
            } catch (const py::cast_error&) {
                throw CustomStrategyError("线宽超出范围：" + py::repr(line[3]).cast<std::string>());
            }
            out.style = line[4].cast<std::string>();
            lines.push_back(std::move(out));
        }
        return lines;
    } catch (py::error_already_set& error) {
        strategy_bridge::rethrow_python_error(error, path);
    }
}

}  // namespace strategy_internal

}  // namespace orrery::backtest
