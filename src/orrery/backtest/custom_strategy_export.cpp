// Python bridge: the exporter parses, rewrites and prints function texts with the interpreter's
// own syntax-tree module (python/orrery/backtest/strategy_export.py, compiled in beside the twins
// of the built-in strategies). The texts are never compiled to code objects nor executed here.
#pragma push_macro("slots")
#undef slots
#include <pybind11/embed.h>
#pragma pop_macro("slots")

#include "orrery/backtest/custom_strategy_export.h"

#include <QFile>
#include <QString>

#include <nlohmann/json.hpp>

#include "orrery/backtest/python_runtime.h"
#include "orrery/backtest/signal_fill.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/market/products.h"

// The exporter's texts are compiled in as a Qt resource (custom_strategy_export.qrc); a static
// library must register it explicitly, from the global namespace.
static void register_custom_strategy_export_resource() {
    Q_INIT_RESOURCE(custom_strategy_export);
}

namespace py = pybind11;

namespace orrery::backtest {
namespace {

std::string resource_text(const char* path) {
    register_custom_strategy_export_resource();
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly)) {
        throw StrategySourceMissingError(std::string("内置策略源码资源缺失：") + path);
    }
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

const std::string& exporter_source() {
    static const std::string text = resource_text(":/orrery/backtest/strategy_export.py");
    return text;
}

// The exporter module's namespace, executed once per process under the interpreter's lock and kept
// until the process ends (the interpreter is never finalised). The lock guards the pointer, as in
// the code gate.
py::dict& exporter_scope() {
    static py::dict* scope = nullptr;
    if (scope == nullptr) {
        auto* made = new py::dict();
        (*made)["__builtins__"] = py::module_::import("builtins");
        (*made)["__name__"] = "orrery_strategy_export";
        py::exec(py::str(exporter_source()), *made);
        if (scope == nullptr) scope = made; else delete made;
    }
    return *scope;
}

// Raises the error kind of a failure inside the exporter, with its own message.
[[noreturn]] void raise_export_failure(py::error_already_set& error) {
    const std::string message = py::str(error.value()).cast<std::string>();
    if (error.matches(PyExc_LookupError)) throw StrategySourceMissingError(message);
    if (error.matches(PyExc_ValueError)) throw StrategyExportError(message);
    throw Error("导出内置策略失败：" + python_error_text(&error));
}

// The shipped function texts by name, split out of the compiled-in module text once per process
// (the text never changes; the pieces built from it are built afresh for every export).
py::object shipped_sources(py::dict& scope) {
    if (!scope.contains("_shipped_sources")) {
        scope["_shipped_sources"] = scope["function_sources"](builtin_strategy_twin_source());
    }
    return scope["_shipped_sources"];
}

py::dict export_options(const FunctionExportOptions& options) {
    py::dict kwargs;
    if (!options.rename_to.empty()) kwargs["rename_to"] = options.rename_to;
    kwargs["rewrite_ctx"] = options.rewrite_ctx;
    kwargs["fixate_quality_defaults"] = options.fixate_quality_defaults;
    return kwargs;
}

// What the configuration holds at the moment of an export, as the exporter takes it.
struct ExportInputs {
    py::list multipliers;
    py::dict sec_constants;
    py::object quality_defaults;
};

ExportInputs export_inputs() {
    ExportInputs inputs;
    for (const auto& [root, multiplier] : market::CONTRACT_MULTIPLIERS) {
        inputs.multipliers.append(py::make_tuple(py::str(root.data(), root.size()), multiplier));
    }
    inputs.sec_constants["_SEC_0900"] = SEC_0900;
    inputs.sec_constants["_SEC_1015"] = SEC_1015;
    inputs.sec_constants["_SEC_1030"] = SEC_1030;
    inputs.sec_constants["_SEC_1130"] = SEC_1130;
    inputs.sec_constants["_SEC_1300"] = SEC_1300;
    inputs.sec_constants["_SEC_2100"] = SEC_2100;
    // JSON keeps the definition order and tells whole numbers, reals and truth values apart.
    const std::string defaults = default_runtime_parameters("pullback_quality_score").dump();
    inputs.quality_defaults = py::module_::import("json").attr("loads")(defaults);
    return inputs;
}

template <class Body>
auto with_exporter(Body&& body) {
    ensure_python();
    PythonLock lock;
    try {
        return body(exporter_scope());
    } catch (py::error_already_set& error) {
        raise_export_failure(error);
    }
}

}  // namespace

const std::string& builtin_strategy_twin_source() {
    static const std::string text = resource_text(":/orrery/backtest/builtin_strategies.py");
    return text;
}

std::string export_builtin_strategy_source(std::string_view strategy_id) {
    const std::string base_id = base_strategy_id(strategy_id);
    return with_exporter([&](py::dict& scope) {
        const ExportInputs inputs = export_inputs();
        return scope["export_builtin_strategy_source"](base_id, shipped_sources(scope), inputs.multipliers,
                                                       inputs.sec_constants, inputs.quality_defaults)
            .cast<std::string>();
    });
}

std::string export_function_source(std::string_view name, const FunctionExportOptions& options) {
    return with_exporter([&](py::dict& scope) {
        return scope["_export_function_source"](std::string(name), shipped_sources(scope), **export_options(options))
            .cast<std::string>();
    });
}

std::string export_function_text(std::string_view name, std::string_view source_text,
                                 const FunctionExportOptions& options) {
    return with_exporter([&](py::dict& scope) {
        py::dict sources;
        sources[py::str(std::string(name))] = std::string(source_text);
        return scope["_export_function_source"](std::string(name), sources, **export_options(options))
            .cast<std::string>();
    });
}

std::vector<std::pair<std::string, std::string>> builtin_export_registry() {
    return with_exporter([&](py::dict& scope) {
        const ExportInputs inputs = export_inputs();
        py::dict registry = scope["_builtin_export_registry"](shipped_sources(scope), inputs.multipliers,
                                                              inputs.sec_constants, inputs.quality_defaults);
        std::vector<std::pair<std::string, std::string>> pieces;
        for (const auto& [key, piece] : registry) pieces.emplace_back(key.cast<std::string>(), piece.cast<std::string>());
        return pieces;
    });
}

std::string 真实乘数导出源() {
    return with_exporter([&](py::dict& scope) {
        return scope["_真实乘数导出源"](export_inputs().multipliers).cast<std::string>();
    });
}

std::set<std::string> referenced_names(std::string_view source_text) {
    return with_exporter([&](py::dict& scope) {
        py::set names = scope["_referenced_names"](std::string(source_text));
        std::set<std::string> out;
        for (const auto& name : names) out.insert(name.cast<std::string>());
        return out;
    });
}

}  // namespace orrery::backtest
