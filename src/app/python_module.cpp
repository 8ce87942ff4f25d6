// Python bridge: the program's own module for role scripts, `orrery`, with the research tools under
// `orrery.ai.tools` (list_tools and call), so that a script beside the program uses the same tool
// table as the in-app AI:
//
//     from orrery.ai.tools import list_tools, call
//     for t in list_tools():
//         print(t.signature(), t.描述)
//     print(call("attempt_count"))
//
// Arguments go in as Python values (numbers, texts, lists, dicts, None; a pandas DataFrame for a
// bar frame); results come back as plain Python data (a record as a dict of its fields).
#pragma push_macro("slots")
#undef slots
#include <pybind11/embed.h>
#include <pybind11/stl.h>
#pragma pop_macro("slots")

#include "app/python_module.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "orrery/ai/tools/registry.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/pyjson.h"

namespace py = pybind11;

namespace orrery::app {
namespace {

using ai::tools::ToolArgs;
using ai::tools::ToolValue;

Json to_json(const py::handle& value) {
    if (value.is_none()) return nullptr;
    if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
    if (py::isinstance<py::int_>(value)) return value.cast<long long>();
    if (py::isinstance<py::float_>(value)) return value.cast<double>();
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
    if (py::isinstance<py::dict>(value)) {
        Json out = Json::object();
        for (const auto& [k, v] : value.cast<py::dict>()) out[py::str(k).cast<std::string>()] = to_json(v);
        return out;
    }
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(to_json(item));
        return out;
    }
    // numpy scalars and the like: their Python number, else their text.
    if (py::hasattr(value, "item")) return to_json(value.attr("item")());
    return py::str(value).cast<std::string>();
}

py::object to_python(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return py::none();
        case Json::value_t::boolean: return py::bool_(value.get<bool>());
        case Json::value_t::number_integer: return py::int_(value.get<long long>());
        case Json::value_t::number_unsigned: return py::int_(value.get<unsigned long long>());
        case Json::value_t::number_float: return py::float_(value.get<double>());
        case Json::value_t::string: return py::str(value.get<std::string>());
        case Json::value_t::array: {
            py::list out;
            for (const Json& item : value) out.append(to_python(item));
            return out;
        }
        case Json::value_t::object: {
            py::dict out;
            for (const auto& [k, v] : value.items()) out[py::str(k)] = to_python(v);
            return out;
        }
        default: return py::none();
    }
}

// A pandas DataFrame as a bar frame: `datetime` as times, the price columns and any other numeric
// columns as numbers, `symbol` and `exchange` as texts.
frame::BarFrame frame_from_pandas(const py::handle& df) {
    frame::BarFrame frame;
    const py::module_ pd = py::module_::import("pandas");
    for (const auto& name_obj : df.attr("columns")) {
        const std::string name = py::str(name_obj).cast<std::string>();
        const py::object column = df.attr("__getitem__")(name_obj);
        if (name == "datetime") {
            const py::object stamps = pd.attr("to_datetime")(column, py::arg("errors") = "coerce");
            std::vector<support::NaiveTime> times;
            for (const auto& t : stamps) {
                const bool missing = pd.attr("isna")(t).cast<bool>();
                times.push_back(missing ? support::NaiveTime() : support::NaiveTime::from_nanos(t.attr("value").cast<long long>()));
            }
            frame.set_times(std::move(times));
        } else if (name == "symbol" || name == "exchange") {
            std::vector<std::string> texts;
            for (const auto& v : column) texts.push_back(v.is_none() ? std::string() : py::str(v).cast<std::string>());
            frame.set_texts(name, std::move(texts));
        } else {
            const py::object numeric = pd.attr("to_numeric")(column, py::arg("errors") = "coerce");
            frame.set_numbers(name, numeric.attr("astype")("float64").attr("tolist")().cast<std::vector<double>>());
        }
    }
    return frame;
}

ToolValue to_tool_value(const py::handle& value) {
    if (py::hasattr(value, "columns") && py::hasattr(value, "iloc")) return ToolValue::argument(frame_from_pandas(value));
    return ToolValue(to_json(value));
}

py::object list_tools_py() {
    const py::module_ types = py::module_::import("types");
    py::list out;
    for (const ai::tools::Tool& t : ai::tools::list_tools()) {
        const std::string signature = t.signature();
        py::dict fields;
        fields["name"] = t.name;
        fields["描述"] = t.描述;
        fields["signature"] = py::cpp_function([signature] { return signature; });
        out.append(types.attr("SimpleNamespace")(**fields));
    }
    return out;
}

py::object call_py(const std::string& name, const py::kwargs& kwargs) {
    ToolArgs args;
    for (const auto& [k, v] : kwargs) args.emplace(py::str(k).cast<std::string>(), to_tool_value(v));
    const ToolValue result = ai::tools::call(name, std::move(args));
    return to_python(result.json());
}

}  // namespace

void link_program_module() {}

}  // namespace orrery::app

PYBIND11_EMBEDDED_MODULE(orrery, m) {
    m.doc() = "栖梧量化策略研究中心：程序自己的操作（研究工具见 orrery.ai.tools）";
    py::module_ ai = m.def_submodule("ai", "AI 服务与研究工具");
    py::module_ tools = ai.def_submodule("tools", "研究工具：list_tools() 列出，call(name, **参数) 调用");
    tools.def("list_tools", &orrery::app::list_tools_py, "所有研究工具（按名字排序），每个有 name、描述 和 signature()");
    tools.def("call", &orrery::app::call_py, py::arg("name"), "按名字调用一个研究工具，参数按名字给");
    // Translators are tried newest first: the general error goes in before the particular ones.
    py::register_exception<orrery::Error>(m, "Error", PyExc_RuntimeError);
    py::register_exception<orrery::ai::tools::ToolNotFound>(tools, "ToolNotFound", PyExc_KeyError);
    py::register_exception<orrery::ai::tools::ToolArgumentError>(tools, "ToolArgumentError", PyExc_TypeError);
    py::register_exception<orrery::ai::tools::ToolNameTaken>(tools, "ToolNameTaken", PyExc_ValueError);
    // `import orrery.ai.tools` finds the submodules without a package folder.
    py::module_ sys = py::module_::import("sys");
    sys.attr("modules")["orrery.ai"] = ai;
    sys.attr("modules")["orrery.ai.tools"] = tools;
}
