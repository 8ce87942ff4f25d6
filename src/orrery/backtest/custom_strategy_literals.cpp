// Python bridge: literal declarations of strategy files, read with the interpreter's parser and
// literal evaluator. The file is parsed, never compiled to code nor executed.
#pragma push_macro("slots")
#undef slots
#include <pybind11/embed.h>
#pragma pop_macro("slots")

#include "orrery/backtest/custom_strategy_literals.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/backtest/code_guard.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/money_guard.h"
#include "orrery/backtest/python_helper_code.h"
#include "orrery/backtest/python_runtime.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pytext.h"

namespace py = pybind11;

namespace orrery::backtest {

// ---- literal values --------------------------------------------------------------------------------

namespace {

// Python's repr of a byte string: b'...' with printable ASCII as it is and other bytes escaped. The
// text literal already escapes everything below 0x20 and 0x7f and never writes a byte above 0x7f of
// its own, so only those bytes are left to escape.
std::string bytes_repr(std::string_view bytes) {
    std::string out = "b";
    for (const char ch : quoted_literal(bytes)) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x80) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += ch;
        }
    }
    return out;
}

// A part of a complex number's repr: the float's repr without a trailing ".0".
std::string complex_part(double x) {
    std::string text = support::py_repr(x);
    if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
    return text;
}

std::string join_repr(const std::vector<PyLiteral>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i].repr();
    return out;
}

}  // namespace

double PyLiteral::number() const {
    if (kind == Kind::real) return real;
    if (kind != Kind::integer) return 0.0;
    return text.empty() ? static_cast<double>(integer) : std::strtod(text.c_str(), nullptr);
}

std::string PyLiteral::repr() const {
    switch (kind) {
        case Kind::none: return "None";
        case Kind::boolean: return boolean ? "True" : "False";
        case Kind::integer: return text.empty() ? std::to_string(integer) : text;
        case Kind::real: return support::py_repr(real);
        case Kind::complex: {
            if (real == 0.0 && !std::signbit(real)) return complex_part(imag) + "j";
            const std::string im = complex_part(imag);
            return "(" + complex_part(real) + (im.starts_with('-') ? "" : "+") + im + "j)";
        }
        case Kind::text: return quoted_literal(text);
        case Kind::bytes: return bytes_repr(text);
        case Kind::ellipsis: return "Ellipsis";
        case Kind::list: return "[" + join_repr(items) + "]";
        case Kind::tuple: return "(" + join_repr(items) + (items.size() == 1 ? ",)" : ")");
        case Kind::set: return items.empty() ? "set()" : "{" + join_repr(items) + "}";
        case Kind::dict: {
            std::string out = "{";
            for (std::size_t i = 0; i < items.size(); ++i) {
                out += (i ? ", " : "") + items[i].repr() + ": " + values[i].repr();
            }
            return out + "}";
        }
    }
    return "None";
}

std::string PyLiteral::str() const { return kind == Kind::text ? text : repr(); }

bool PyLiteral::truthy() const {
    switch (kind) {
        case Kind::none: return false;
        case Kind::boolean: return boolean;
        case Kind::integer: return integer != 0 || !text.empty();
        case Kind::real: return real != 0.0;
        case Kind::complex: return real != 0.0 || imag != 0.0;
        case Kind::text:
        case Kind::bytes: return !text.empty();
        case Kind::ellipsis: return true;
        case Kind::list:
        case Kind::tuple:
        case Kind::set:
        case Kind::dict: return !items.empty();
    }
    return false;
}

const PyLiteral* PyLiteral::find(std::string_view key) const {
    if (kind != Kind::dict) return nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].kind == Kind::text && items[i].text == key) return &values[i];
    }
    return nullptr;
}

Json PyLiteral::to_json() const {
    switch (kind) {
        case Kind::none: return nullptr;
        case Kind::boolean: return boolean;
        case Kind::integer: return text.empty() ? Json(integer) : Json(text);
        case Kind::real: return real;
        case Kind::text: return text;
        case Kind::list:
        case Kind::tuple:
        case Kind::set: {
            Json out = Json::array();
            for (const PyLiteral& item : items) out.push_back(item.to_json());
            return out;
        }
        case Kind::dict: {
            Json out = Json::object();
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (items[i].kind == Kind::text) out[items[i].text] = values[i].to_json();
            }
            return out;
        }
        default: return repr();
    }
}

// ---- the reader ------------------------------------------------------------------------------------

namespace {

// Parses the source and evaluates the value of the first counted top-level assignment to the name
// with ast.literal_eval. Returns (found, value); anything that goes wrong gives (False, None).
constexpr const char* kDeclarationSource = R"PY(
import ast as _ast

def read(code, name):
    try:
        tree = _ast.parse(code, mode="exec")
    except Exception:
        return False, None
    for node in tree.body:
        if isinstance(node, _ast.Assign) and any(
                isinstance(target, _ast.Name) and target.id == name for target in node.targets):
            try:
                return True, _ast.literal_eval(node.value)
            except Exception:
                return False, None
    return False, None

def parses(code):
    try:
        _ast.parse(code, mode="exec")
    except Exception:
        return False
    return True
)PY";

std::string utf8_of(PyObject* text) {
    py::object bytes = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
    if (!bytes) throw py::error_already_set();
    return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

// The evaluated value as a PyLiteral; only the types the literal rule can produce occur.
PyLiteral from_python(py::handle value) {
    PyObject* object = value.ptr();
    PyLiteral out;
    using Kind = PyLiteral::Kind;
    if (object == Py_None) {
        out.kind = Kind::none;
    } else if (PyBool_Check(object)) {
        out.kind = Kind::boolean;
        out.boolean = object == Py_True;
    } else if (PyLong_Check(object)) {
        out.kind = Kind::integer;
        int overflow = 0;
        const long long small = PyLong_AsLongLongAndOverflow(object, &overflow);
        if (overflow == 0) {
            out.integer = small;
        } else {
            out.text = py::str(value).cast<std::string>();
        }
    } else if (PyFloat_Check(object)) {
        out.kind = Kind::real;
        out.real = PyFloat_AS_DOUBLE(object);
    } else if (PyComplex_Check(object)) {
        out.kind = Kind::complex;
        out.real = PyComplex_RealAsDouble(object);
        out.imag = PyComplex_ImagAsDouble(object);
    } else if (PyUnicode_Check(object)) {
        out.kind = Kind::text;
        out.text = utf8_of(object);
    } else if (PyBytes_Check(object)) {
        out.kind = Kind::bytes;
        out.text.assign(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
    } else if (object == Py_Ellipsis) {
        out.kind = Kind::ellipsis;
    } else if (PyDict_Check(object)) {
        out.kind = Kind::dict;
        for (auto [key, item] : py::reinterpret_borrow<py::dict>(value)) {
            out.items.push_back(from_python(key));
            out.values.push_back(from_python(item));
        }
    } else if (PyList_Check(object) || PyTuple_Check(object) || PyAnySet_Check(object)) {
        out.kind = PyList_Check(object) ? Kind::list : PyTuple_Check(object) ? Kind::tuple : Kind::set;
        for (py::handle item : value) out.items.push_back(from_python(item));
    }
    return out;
}

// The declaration's value from source text already decoded, or absent.
std::optional<PyLiteral> read_declaration(const py::object& text, std::string_view name) {
    static py::object* read_slot = nullptr;
    const py::object read = helper_function(read_slot, kDeclarationSource, "read");
    py::tuple result = read(text, py::str(name.data(), name.size()));
    if (!result[0].cast<bool>()) return std::nullopt;
    return from_python(result[1]);
}

// The source of an instance's strategy file: nothing for an id that names no file or a missing
// file, an empty optional inside for a file that is there but cannot be read.
std::optional<std::optional<std::string>> strategy_source(std::string_view instance_id) {
    std::filesystem::path path;
    try {
        path = custom_strategy_path(instance_id);
    } catch (const orrery::Error&) {
        return std::nullopt;
    }
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
    try {
        return std::optional<std::string>(support::read_file(path));
    } catch (const orrery::Error&) {
        return std::optional<std::string>();
    }
}

// The named declaration of an instance's strategy file when its value is of the kind wanted, else
// the empty value of that kind.
PyLiteral file_declaration(std::string_view instance_id, std::string_view name, PyLiteral::Kind kind) {
    PyLiteral empty{.kind = kind};
    const std::optional<std::optional<std::string>> source = strategy_source(instance_id);
    if (!source || !*source) return empty;  // no file, or one that cannot be read
    std::optional<PyLiteral> value = parse_literal_declaration(**source, name);
    if (!value || value->kind != kind) return empty;
    return std::move(*value);
}

}  // namespace

std::optional<PyLiteral> parse_literal_declaration(std::string_view source, std::string_view name) {
    // A source too large for the gate is not parsed either: parsing it would cost the window dearly.
    if (source.size() > MAX_STRATEGY_SOURCE_BYTES) return std::nullopt;
    ensure_python();
    PythonLock lock;
    try {
        py::object text = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(source.data(), static_cast<Py_ssize_t>(source.size()), nullptr));
        if (!text) {
            PyErr_Clear();  // not UTF-8
            return std::nullopt;
        }
        return read_declaration(text, name);
    } catch (py::error_already_set&) {
        return std::nullopt;
    }
}

bool custom_strategy_declarations_unreadable(std::string_view instance_id) {
    const std::optional<std::optional<std::string>> source = strategy_source(instance_id);
    if (!source) return false;
    if (!*source) return true;
    ensure_python();
    PythonLock lock;
    try {
        py::object text = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8((*source)->data(), static_cast<Py_ssize_t>((*source)->size()), nullptr));
        if (!text) {
            PyErr_Clear();  // not UTF-8
            return true;
        }
        static py::object* parses_slot = nullptr;
        const py::object parses = helper_function(parses_slot, kDeclarationSource, "parses");
        return !parses(text).cast<bool>();
    } catch (py::error_already_set&) {
        return true;
    }
}

PyLiteral custom_chart_indicators(std::string_view instance_id) {
    return file_declaration(instance_id, "CHART_INDICATORS", PyLiteral::Kind::list);
}

PyLiteral custom_strategy_params(std::string_view instance_id) {
    return file_declaration(instance_id, "PARAMS", PyLiteral::Kind::dict);
}

PyLiteral custom_param_hints(std::string_view instance_id) {
    return file_declaration(instance_id, "PARAM_HINTS", PyLiteral::Kind::dict);
}

}  // namespace orrery::backtest
