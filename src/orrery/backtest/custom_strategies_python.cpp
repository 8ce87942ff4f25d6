// Python bridge: loads a user strategy file into its restricted namespace and runs it in this
// process. Only child roles get here (see custom_strategies.cpp); the window process hands every
// run to the strategy-host child.
#pragma push_macro("slots")
#undef slots
#include <pybind11/embed.h>
#include <pybind11/numpy.h>
#pragma pop_macro("slots")

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <optional>

#include "orrery/backtest/code_guard.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/custom_strategies_bridge.h"
#include "orrery/backtest/custom_strategies_internal.h"
#include "orrery/backtest/python_runtime.h"
#include "orrery/support/atomic_file.h"
#include <nlohmann/json.hpp>

namespace py = pybind11;
using namespace pybind11::literals;

namespace orrery::backtest {
namespace {

// The fields of the strategy's Trade, in constructor order.
constexpr std::array<const char*, 13> kTradeFields = {
    "entry_time", "exit_time",   "direction",        "entry_price",      "exit_price",
    "pnl",        "bars",        "reason",           "entry_reason",     "signal_time",
    "signal_price", "exit_signal_time", "exit_signal_price",
};

// The Trade a strategy file constructs: thirteen fields of any value, converted to the C++ record
// after the run. A type implemented in C++, so its methods carry no module globals to climb out of.
struct SandboxTrade {
    std::array<py::object, kTradeFields.size()> fields;
};

// Our own helpers, run with the full builtins in a private namespace (never the strategy's).
constexpr const char* kHelperSource = R"PY(
import math
import numpy as np
import pandas as pd


def to_ns(value):
    if value is None:
        return None
    stamp = pd.Timestamp(value)
    if stamp is not pd.NaT and stamp.tzinfo is not None:
        stamp = stamp.tz_localize(None)
    return int(stamp.value)


def to_real(value):
    return math.nan if value is None else float(value)


def to_text(value):
    return "" if value is None else str(value)


def error_line(trace, filename):
    line = None
    while trace is not None:
        if trace.tb_frame.f_code.co_filename == filename:
            line = trace.tb_lineno
        trace = trace.tb_next
    return line


def syntax_error_line(error, filename):
    if isinstance(error, SyntaxError) and error.filename == filename:
        return error.lineno
    return None


def normalise_lines(result, n):
    if not isinstance(result, list):
        return []
    lines = []
    for item in result:
        if not isinstance(item, dict):
            continue
        try:
            values = np.asarray(item.get("values"), dtype=np.float64)
        except (TypeError, ValueError):
            continue
        if values.ndim == 0:
            values = values.reshape(1)
        if values.ndim != 1 or len(values) != n:
            continue
        width = item.get("width", 1)
        if not width:
            width = 1
        lines.append((str(item.get("label", "")), np.ascontiguousarray(values),
                      str(item.get("color", "#ff9f43")), int(width),
                      "dot" if str(item.get("style", "solid")) == "dot" else "solid"))
    return lines
)PY";

struct Runtime {
    py::module_ pandas;
    py::module_ numpy;
    py::module_ math;
    py::object trade_type;
    py::dict helpers;
    py::object compile;
    py::object exec;
};

void register_trade_type(py::module_& scope) {
    py::class_<SandboxTrade> type(scope, "Trade");
    type.def(py::init([](py::object entry_time, py::object exit_time, py::object direction, py::object entry_price,
                         py::object exit_price, py::object pnl, py::object bars, py::object reason,
                         py::object entry_reason, py::object signal_time, py::object signal_price,
                         py::object exit_signal_time, py::object exit_signal_price) {
                 return SandboxTrade{{entry_time, exit_time, direction, entry_price, exit_price, pnl, bars, reason,
                                      entry_reason, signal_time, signal_price, exit_signal_time,
                                      exit_signal_price}};
             }),
             py::arg("entry_time"), py::arg("exit_time"), py::arg("direction"), py::arg("entry_price"),
             py::arg("exit_price"), py::arg("pnl"), py::arg("bars"), py::arg("reason"),
             py::arg("entry_reason") = "", py::arg("signal_time") = py::none(), py::arg("signal_price") = py::none(),
             py::arg("exit_signal_time") = py::none(), py::arg("exit_signal_price") = py::none());
    for (std::size_t i = 0; i < kTradeFields.size(); ++i) {
        type.def_property(
            kTradeFields[i], [i](const SandboxTrade& trade) { return trade.fields[i]; },
            [i](SandboxTrade& trade, py::object value) { trade.fields[i] = std::move(value); });
    }
    type.def("__repr__", [](const SandboxTrade& trade) {
        std::string text = "Trade(";
        for (std::size_t i = 0; i < kTradeFields.size(); ++i) {
            if (i > 0) text += ", ";
            text += std::string(kTradeFields[i]) + "=" + py::repr(trade.fields[i]).cast<std::string>();
        }
        return text + ")";
    });
}

// Built once per process, under the interpreter's lock; never freed (the interpreter is never
// finalised either).
Runtime& runtime() {
    static Runtime* instance = [] {
        auto* made = new Runtime();
        made->pandas = py::module_::import("pandas");
        made->numpy = py::module_::import("numpy");
        made->math = py::module_::import("math");
        py::module_ scope = py::reinterpret_steal<py::module_>(PyModule_New("orrery_strategy_sandbox"));
        if (!scope) throw py::error_already_set();
        register_trade_type(scope);
        made->trade_type = scope.attr("Trade");
        py::module_ builtins = py::module_::import("builtins");
        made->compile = builtins.attr("compile");
        made->exec = builtins.attr("exec");
        made->helpers["__builtins__"] = builtins;
        made->exec(py::str(kHelperSource), made->helpers);
        return made;
    }();
    return *instance;
}

// Packages whose compiled parts import their own helper modules while a strategy calls them.
bool library_module(std::string_view name) {
    const std::string_view root = name.substr(0, name.find('.'));
    return root == "numpy" || root == "pandas";
}

// The import hook of the sandbox. The compiled parts of NumPy and pandas import helper modules
// through the interpreter's C import function, which looks the hook up in the builtins of the
// calling code: the strategy's. Those calls (always with a list as fromlist, level 0) get modules
// of the two libraries; everything else, every import statement of the strategy included, fails
// as if the hook were missing.
py::object sandbox_import(const py::str& name, const py::object& /*globals*/, const py::object& /*locals*/,
                          const py::object& fromlist, int level) {
    const std::string text = name.cast<std::string>();
    if (level == 0 && PyList_CheckExact(fromlist.ptr()) && library_module(text)) {
        // The import machinery itself, not the hook: asking the hook again would come back here.
        PyObject* module = PyImport_ImportModuleLevelObject(name.ptr(), nullptr, nullptr, fromlist.ptr(), 0);
        if (!module) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(module);
    }
    throw py::import_error("__import__ not found");
}

// A fresh copy of the restricted builtins for each namespace, so that a file changing it changes
// nothing beyond its own run.
py::dict safe_builtins() {
    py::module_ builtins = py::module_::import("builtins");
    py::dict table;
    for (std::string_view name : SAFE_BUILTIN_NAMES) {
        const std::string key(name);
        table[key.c_str()] = builtins.attr(key.c_str());
    }
    table["__import__"] = py::cpp_function(sandbox_import, py::arg("name"), py::arg("globals") = py::none(),
                                           py::arg("locals") = py::none(), py::arg("fromlist") = py::tuple(),
                                           py::arg("level") = 0);
    return table;
}

py::str utf8_text(std::string_view text) {
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (!decoded) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

py::str strict_utf8_text(std::string_view text) {
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (!decoded) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

// Runtime values that may reach PARAMS: numbers that are not truth values, as reals, in order.
py::dict numeric_parameters(const Json& runtime_parameters) {
    py::dict kept;
    if (!runtime_parameters.is_object()) return kept;
    for (const auto& [key, value] : runtime_parameters.items()) {
        if (value.is_number() && !value.is_boolean()) kept[utf8_text(key)] = py::float_(value.get<double>());
    }
    return kept;
}

void apply_runtime_parameters(py::dict& namespace_, const Json& runtime_parameters) {
    py::dict values = numeric_parameters(runtime_parameters);
    if (values.empty() || !namespace_.contains("PARAMS")) return;
    py::object params = namespace_["PARAMS"];
    if (!PyDict_Check(params.ptr())) return;
    py::dict kept;
    for (auto [key, value] : values) {
        if (PyDict_Contains(params.ptr(), key.ptr()) == 1) kept[key] = value;
    }
    params.attr("update")(kept);
}

std::optional<NaiveTime> optional_time(const py::object& value) {
    if (value.is_none()) return std::nullopt;
    py::object ns = runtime().helpers["to_ns"](value);
    return ns.is_none() ? NaiveTime() : NaiveTime::from_nanos(ns.cast<std::int64_t>());
}

std::optional<double> optional_real(const py::object& value) {
    if (value.is_none()) return std::nullopt;
    return py::float_(value).cast<double>();
}

Trade to_trade(const SandboxTrade& source, std::size_t position) {
    const py::dict& helpers = runtime().helpers;
    const auto& f = source.fields;
    try {
        Trade trade;
        trade.entry_time = optional_time(f[0]).value_or(NaiveTime());
        trade.exit_time = optional_time(f[1]).value_or(NaiveTime());
        trade.direction = helpers["to_text"](f[2]).cast<std::string>();
        trade.entry_price = helpers["to_real"](f[3]).cast<double>();
        trade.exit_price = helpers["to_real"](f[4]).cast<double>();
        trade.pnl = helpers["to_real"](f[5]).cast<double>();
        trade.bars = py::int_(f[6]).cast<std::int64_t>();
        trade.reason = helpers["to_text"](f[7]).cast<std::string>();
        trade.entry_reason = helpers["to_text"](f[8]).cast<std::string>();
        trade.signal_time = optional_time(f[9]);
        trade.signal_price = optional_real(f[10]);
        trade.exit_signal_time = optional_time(f[11]);
        trade.exit_signal_price = optional_real(f[12]);
        return trade;
    } catch (py::error_already_set& error) {
        throw CustomStrategyError("第 " + std::to_string(position + 1) +
                                  " 笔交易的字段无法读取：" + python_error_text(&error));
    } catch (const py::cast_error& error) {
        throw CustomStrategyError("第 " + std::to_string(position + 1) + " 笔交易的字段无法读取：" + error.what());
    }
}

std::vector<Trade> checked_trades(const py::object& result) {
    if (!PyList_Check(result.ptr())) throw CustomStrategyError("strategy 必须返回 list[Trade]");
    py::list items = py::reinterpret_borrow<py::list>(result);
    // The element check walks the whole list before any conversion, so a bad element is reported
    // as such even when an earlier trade holds an odd field.
    for (py::handle item : items) {
        if (!py::isinstance<SandboxTrade>(item)) throw CustomStrategyError("返回列表里存在非 Trade 对象");
    }
    std::vector<Trade> trades;
    trades.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) trades.push_back(to_trade(items[i].cast<const SandboxTrade&>(), i));
    return trades;
}

// A refusal of the sandbox: EPERM from the system-call filter or the dropped capabilities,
// EACCES from the read confinement or from a process whose memory is closed.
bool refused_by_sandbox(py::error_already_set& error) {
    if (!strategy_sandbox_active() || !error.matches(PyExc_OSError)) return false;
    try {
        py::object code = error.value().attr("errno");
        if (code.is_none()) return false;
        const int number = code.cast<int>();
        return number == EPERM || number == EACCES;
    } catch (...) {
        return false;
    }
}

}  // namespace

namespace strategy_bridge {

py::object to_dataframe(const frame::BarFrame& df) {
    Runtime& rt = runtime();
    const std::size_t rows = df.rows();
    py::dict columns;
    py::list order;
    for (const std::string& name : df.column_names()) {
        py::str key = utf8_text(name);
        order.append(key);
        switch (*df.column_kind(name)) {
        case frame::ColumnKind::Time: {
            py::array_t<std::int64_t> nanos(static_cast<py::ssize_t>(rows));
            auto out = nanos.mutable_unchecked<1>();
            const std::vector<NaiveTime>& times = df.time_column(name);
            // Not-a-time is the same bit pattern as numpy's NaT.
            for (std::size_t i = 0; i < rows; ++i) out(static_cast<py::ssize_t>(i)) = times[i].nanos();
            columns[key] = nanos.attr("view")("datetime64[ns]");
            break;
        }
        case frame::ColumnKind::Number: {
            const std::vector<double>& values = df.numbers(name);
            columns[key] = py::array_t<double>(static_cast<py::ssize_t>(rows), values.data());
            break;
        }
        case frame::ColumnKind::Text: {
            py::list texts;
            for (const std::string& text : df.texts(name)) texts.append(utf8_text(text));
            columns[key] = rt.numpy.attr("array")(texts, "dtype"_a = "object");
            break;
        }
        }
    }
    py::object frame = rt.pandas.attr("DataFrame")(columns, "columns"_a = order);
    py::dict attrs = frame.attr("attrs");
    for (const auto& [name, value] : df.attributes()) {
        if (const double* number = std::get_if<double>(&value)) {
            attrs[utf8_text(name)] = py::float_(*number);
        } else {
            attrs[utf8_text(name)] = utf8_text(std::get<std::string>(value));
        }
    }
    try {
        attrs["真实乘数"] = py::float_(真实乘数(df));
    } catch (const orrery::Error&) {
        // No registered multiplier: the strategy finds none and says so itself.
    }
    return frame;
}

py::dict load_custom_namespace(std::string_view instance_id) {
    Runtime& rt = runtime();
    const std::filesystem::path path = custom_strategy_path(instance_id);
    const std::string bytes = strategy_internal::read_checked_source(instance_id);
    py::str text = strict_utf8_text(bytes);

    py::dict namespace_;
    namespace_["pd"] = rt.pandas;
    namespace_["np"] = rt.numpy;
    namespace_["math"] = rt.math;
    namespace_["Trade"] = rt.trade_type;
    namespace_["__builtins__"] = safe_builtins();
    py::object code = rt.compile(text, path.string(), "exec");
    rt.exec(code, namespace_);
    if (!namespace_.contains("strategy") || !PyCallable_Check(py::object(namespace_["strategy"]).ptr()))
        throw CustomStrategyError("草稿里没有可调用的 strategy 函数");
    return namespace_;
}

py::object helper(const char* name) { return runtime().helpers[name]; }

void rethrow_python_error(py::error_already_set& error, const std::filesystem::path& path) {
    std::string message = python_error_text(&error);
    try {
        const py::dict& helpers = runtime().helpers;
        py::object line = helpers["error_line"](error.trace(), path.string());
        if (line.is_none()) line = helpers["syntax_error_line"](error.value(), path.string());
        if (!line.is_none())
            message += "（" + path.filename().string() + " 第 " + std::to_string(line.cast<long long>()) + " 行）";
    } catch (...) {
        // The place is a courtesy; the error itself is what matters.
    }
    if (refused_by_sandbox(error))
        throw StrategyCodeError("策略代码试图做安全沙箱不允许的事（写文件、读取与运行无关的文件、启动进程、联网或影响其他进程），"
                                "已被拦截：" + message);
    throw StrategyCodeError(message);
}

}  // namespace strategy_bridge

namespace strategy_internal {

void prepare_strategy_runtime() {
    ensure_python();
    PythonLock lock;
    runtime();
}

std::vector<std::filesystem::path> interpreter_folders() {
    ensure_python();
    PythonLock lock;
    std::vector<std::filesystem::path> folders;
    for (py::handle entry : py::module_::import("sys").attr("path")) {
        const std::filesystem::path folder = entry.cast<std::string>();
        std::error_code ignored;
        if (folder.is_absolute() && std::filesystem::is_directory(folder, ignored)) folders.push_back(folder);
    }
    return folders;
}

void flush_strategy_output() {
    if (!Py_IsInitialized()) return;
    PythonLock lock;
    py::module_ sys = py::module_::import("sys");
    for (const char* stream : {"stdout", "stderr"}) {
        try {
            py::object file = sys.attr(stream);
            if (!file.is_none()) file.attr("flush")();
        } catch (py::error_already_set&) {
            // A strategy that replaced or closed the stream loses its own output, nothing more.
        }
    }
}

std::vector<Trade> run_custom_strategy_here(std::string_view instance_id, const frame::BarFrame& df,
                                            const ProgressCallback& progress_callback, const Json& runtime_parameters) {
    const std::filesystem::path path = custom_strategy_path(instance_id);
    ensure_python();
    PythonLock lock;
    try {
        py::dict namespace_ = strategy_bridge::load_custom_namespace(instance_id);
        apply_runtime_parameters(namespace_, runtime_parameters);
        py::object strategy = namespace_["strategy"];
        py::object frame = strategy_bridge::to_dataframe(df);
        py::object progress = py::none();
        if (progress_callback) {
            progress = py::cpp_function([progress_callback](py::object percent) {
                const double value = py::float_(percent).cast<double>();
                if (std::isfinite(value)) progress_callback(static_cast<int>(std::trunc(std::clamp(value, -1e9, 1e9))));
            });
        }
        py::object result;
        try {
            result = strategy(frame, progress);
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_TypeError)) throw;
            result = strategy(frame);
        }
        return checked_trades(result);
    } catch (py::error_already_set& error) {
        strategy_bridge::rethrow_python_error(error, path);
    }
}

}  // namespace strategy_internal

}  // namespace orrery::backtest
