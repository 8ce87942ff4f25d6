#pragma once
// The research tool registry: one process-wide table of named tools that the in-app AI and the role
// scripts beside the program use alike. A tool is a plain operation taking its arguments by name
// and returning plain data; each tool module registers its tools once (register_*_tools), and
// load_all() brings in all seven modules exactly once per process; callers arriving while another
// thread loads them wait until the table is complete.
//
// Values cross the registry as ToolValue: JSON data (texts, numbers, lists, maps, None) or a typed
// C++ record (a bar frame, a trade list, a FactorCheck, a 病历, a 回测记录 ...) together with its
// JSON form, which scripts receive.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/backtest/engine.h"
#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::frame {
class BarFrame;
}  // namespace orrery::frame

namespace orrery::ai::tools {

// A second registration under a name already taken ("工具重名：<name>").
class ToolNameTaken : public orrery::Error {
public:
    using orrery::Error::Error;
};
// call() with a name that is not registered ("没有这个工具：'<name>'。可用：...").
class ToolNotFound : public orrery::Error {
public:
    using orrery::Error::Error;
};
// Arguments that do not fit the tool's declaration: a missing one, one it does not declare, or a
// value that cannot be read as the declared type.
class ToolArgumentError : public orrery::Error {
public:
    using orrery::Error::Error;
};

class ToolValue {
public:
    ToolValue() : json_(std::make_shared<const Json>(nullptr)) {}
    ToolValue(Json json) : json_(std::make_shared<const Json>(std::move(json))) {}  // NOLINT: implicit on purpose
    ToolValue(const char* text) : ToolValue(Json(text)) {}                         // NOLINT
    ToolValue(std::string text) : ToolValue(Json(std::move(text))) {}               // NOLINT
    template <class N, std::enable_if_t<std::is_arithmetic_v<N>, int> = 0>
    ToolValue(N number) : ToolValue(Json(number)) {}  // NOLINT

    // A typed record with its JSON form.
    template <class T>
    static ToolValue typed(T value, Json json) {
        ToolValue v{std::move(json)};
        v.payload_ = std::make_shared<std::any>(std::move(value));
        return v;
    }
    // A typed argument (a bar frame, a trade list) whose JSON form is not needed.
    template <class T>
    static ToolValue argument(T value) {
        ToolValue v;
        v.payload_ = std::make_shared<std::any>(std::move(value));
        return v;
    }

    const Json& json() const { return *json_; }
    bool has_payload() const { return payload_ != nullptr; }
    template <class T>
    const T* get() const {
        return payload_ ? std::any_cast<T>(payload_.get()) : nullptr;
    }

private:
    std::shared_ptr<const Json> json_;
    std::shared_ptr<std::any> payload_;
};

using ToolArgs = std::map<std::string, ToolValue, std::less<>>;

// One declared parameter: name, type name as shown ("str", "float", "dict | None", ...), and the
// default when it has one (JSON null shows as None).
struct ToolParam {
    std::string name;
    std::string type;
    std::optional<Json> default_value;
};

// The arguments of one call, bound to the declaration: every parameter is present, either as the
// caller gave it or as its default. Readers convert as Python's float(), int() and str() would and
// raise ToolArgumentError naming the tool and the parameter otherwise.
class BoundArgs {
public:
    BoundArgs(std::string tool, ToolArgs values) : tool_(std::move(tool)), values_(std::move(values)) {}
    const ToolValue& value(std::string_view name) const;
    bool is_none(std::string_view name) const;
    std::string text(std::string_view name) const;
    std::optional<std::string> optional_text(std::string_view name) const;
    double number(std::string_view name) const;
    int64_t integer(std::string_view name) const;
    std::optional<double> optional_number(std::string_view name) const;
    bool flag(std::string_view name) const;
    const Json& json(std::string_view name) const;
    // A bar frame given as a typed argument; nullptr for None.
    const frame::BarFrame* frame(std::string_view name) const;
    // Trades given as a typed list or as a list of maps with the Trade fields.
    std::vector<backtest::Trade> trades(std::string_view name) const;

private:
    [[noreturn]] void refuse(std::string_view name, std::string_view wanted) const;
    std::string tool_;
    ToolArgs values_;
};

struct Tool {
    std::string name;
    std::string 描述;
    std::vector<ToolParam> params;
    std::string result_type;
    std::function<ToolValue(const BoundArgs&)> fn;

    // name(p: 'type' = default, ...) -> 'result'
    std::string signature() const;
    bool operator==(const Tool& other) const {
        return name == other.name && 描述 == other.描述 && signature() == other.signature();
    }
};

// Registers a tool; ToolNameTaken when the name is taken.
void tool(Tool entry);

// Loads the seven tool modules once (compose, diagnose, factor, knowledge, ledger, library, run).
void load_all();
// The registered tools sorted by name, after load_all().
std::vector<Tool> list_tools();
// Calls a tool by name with its arguments by name, after load_all(); "run_backtest", "run_matrix"
// and "ablation" get segment "研究" when the caller names none. The tool's result or error reaches
// the caller unchanged.
ToolValue call(std::string_view name, ToolArgs args = {});

// The tool's declaration without loading anything (for the module tests).
std::optional<Tool> registered_tool(std::string_view name);

// The seven tool modules' registration functions; each registers its tools once per process.
void register_compose_tools();
void register_diagnose_tools();
void register_factor_tools();
void register_knowledge_tools();
void register_ledger_tools();
void register_library_tools();
void register_run_tools();

// Python's repr of a text (single quotes unless the text holds ' and no "), used in signatures.
std::string py_repr_text(std::string_view text);

// A Trade as a JSON map with the thirteen fields (times as "%Y-%m-%d %H:%M:%S" text, null when
// missing) and back.
Json trade_to_json(const backtest::Trade& trade);
backtest::Trade trade_from_json(const Json& json);

}  // namespace orrery::ai::tools
