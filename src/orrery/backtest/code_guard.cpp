// Python bridge: the code gate parses strategy sources with the interpreter's own parser (the ast
// module). The source is only parsed, never compiled to code objects nor executed.
#pragma push_macro("slots")
#undef slots
#include <pybind11/embed.h>
#pragma pop_macro("slots")

#include "orrery/backtest/code_guard.h"

#include <algorithm>

#include "orrery/backtest/python_helper_code.h"
#include "orrery/backtest/python_runtime.h"
#include "orrery/support/error.h"

namespace py = pybind11;

namespace orrery::backtest {
namespace {

// The syntax-tree checks, in the interpreter. Returns (syntax error text or None, problems found
// while walking the tree, unsorted). Parse failures other than SyntaxError (a NUL character,
// nesting too deep for the parser) are reported as syntax errors too: the gate never raises for
// bad code.
constexpr const char* kTreeCheckSource = R"PY(
import ast as _ast

_ASYNC = (_ast.AsyncFunctionDef, _ast.Await, _ast.AsyncFor, _ast.AsyncWith)

def check(code, allowed_roots, forbidden_calls):
    try:
        tree = _ast.parse(code, mode="exec")
    except SyntaxError as error:
        line = error.lineno if isinstance(error.lineno, int) else 1
        return "语法错误：第%d行 %s" % (line, error.msg), []
    except ValueError as error:
        nul = code.find("\0")
        line = code.count("\n", 0, nul) + 1 if nul >= 0 else 1
        return "语法错误：第%d行 %s" % (line, error), []
    except (RecursionError, MemoryError) as error:
        return "语法错误：第1行 %s" % (str(error) or type(error).__name__), []
    problems = []
    has_entry = False
    for node in _ast.walk(tree):
        if isinstance(node, _ast.FunctionDef) and node.name == "strategy":
            has_entry = True
        if isinstance(node, _ast.Import):
            roots = [alias.name.split(".")[0] for alias in node.names]
        elif isinstance(node, _ast.ImportFrom):
            roots = [(node.module or "").split(".")[0]]
        else:
            roots = []
        for root in roots:
            if root not in allowed_roots:
                problems.append("不允许 import " + root + "（只允许 pandas/numpy/math）")
        if isinstance(node, _ast.Call):
            callee = node.func
            name = None
            if isinstance(callee, _ast.Name):
                name = callee.id
            elif isinstance(callee, _ast.Attribute):
                name = callee.attr
            if name is not None and name in forbidden_calls:
                problems.append("不允许调用 " + name + "()")
        if isinstance(node, _ASYNC):
            problems.append("不允许异步代码")
    if not has_entry:
        problems.append("缺少入口函数：def strategy(df, progress_callback=None)")
    return None, problems
)PY";

// The compiler check of an editor's save: compile() catches what the parser alone lets through
// ("return" outside a function, "nonlocal" at module level), and its code object is dropped unused.
constexpr const char* kCompileCheckSource = R"PY(
import warnings as _warnings

def compile_check(code, filename):
    try:
        with _warnings.catch_warnings():
            _warnings.simplefilter("ignore")
            compile(code, filename, "exec", dont_inherit=True)
    except SyntaxError as error:
        line = error.lineno if isinstance(error.lineno, int) else 0
        return ("syntax", line, str(error.msg))
    except ValueError as error:
        return ("value", 0, str(error))
    except (RecursionError, MemoryError) as error:
        return ("syntax", 1, str(error) or type(error).__name__)
    return None
)PY";

template <size_t N>
py::frozenset name_set(const std::array<std::string_view, N>& names) {
    py::set set;
    for (std::string_view name : names) set.add(py::str(name.data(), name.size()));
    return py::frozenset(set);
}

// Appends the lower-cased form of the code point starting at text[i] and returns its byte length.
// Lower-cases as the interpreter's str.lower() does wherever the result can take part in an ASCII
// fragment: ASCII letters, KELVIN SIGN (to "k") and LATIN CAPITAL I WITH DOT (to "i" plus a
// combining dot). Every other character lowers to non-ASCII text, so its bytes stay as they are.
size_t append_lowered(std::string_view text, size_t i, std::string& out) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 'A' && byte <= 'Z') {
        out.push_back(static_cast<char>(byte - 'A' + 'a'));
        return 1;
    }
    if (text.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A
        out.push_back('k');
        return 3;
    }
    if (text.substr(i, 2) == "\xC4\xB0") {  // U+0130
        out.append("i\xCC\x87");
        return 2;
    }
    out.push_back(static_cast<char>(byte));
    return 1;
}

}  // namespace

std::string oversized_source_problem(std::uintmax_t bytes) {
    return "策略文件过大（" + std::to_string((bytes + 1023) / 1024) + " KiB），超过 " +
           std::to_string(MAX_STRATEGY_SOURCE_BYTES / 1024) + " KiB 的上限";
}

std::vector<std::string> find_forbidden_code(std::string_view code) {
    std::string lowered;
    lowered.reserve(code.size());
    for (size_t i = 0; i < code.size();) i += append_lowered(code, i, lowered);
    std::vector<std::string> found;
    for (std::string_view fragment : FORBIDDEN_CODE_PATTERNS) {
        if (lowered.find(fragment) != std::string::npos) found.emplace_back(fragment);
    }
    return found;
}

std::vector<std::string> validate_custom_code(std::string_view code) {
    if (code.size() > MAX_STRATEGY_SOURCE_BYTES) return {oversized_source_problem(code.size())};
    std::vector<std::string> problems = find_forbidden_code(code);
    ensure_python();
    PythonLock lock;
    std::string syntax_error;
    std::vector<std::string> tree_problems;
    try {
        static py::object* check_slot = nullptr;
        const py::object check = helper_function(check_slot, kTreeCheckSource, "check");
        // Undecodable bytes become U+FFFD: in code the parser then reports them, in comments and
        // strings they stay harmless.
        py::object text = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(code.data(), static_cast<Py_ssize_t>(code.size()), "replace"));
        if (!text) throw py::error_already_set();
        py::tuple verdict = check(text, name_set(ALLOWED_IMPORT_ROOTS), name_set(FORBIDDEN_CALL_NAMES));
        if (!verdict[0].is_none()) {
            syntax_error = verdict[0].cast<std::string>();
        } else {
            for (py::handle problem : verdict[1]) tree_problems.push_back(problem.cast<std::string>());
        }
    } catch (py::error_already_set& error) {
        throw Error("代码检查失败：" + python_error_text(&error));
    }
    if (!syntax_error.empty()) {
        problems.push_back(std::move(syntax_error));
        return problems;
    }
    problems.insert(problems.end(), tree_problems.begin(), tree_problems.end());
    // Byte order of UTF-8 texts is code-point order.
    std::sort(problems.begin(), problems.end());
    problems.erase(std::unique(problems.begin(), problems.end()), problems.end());
    return problems;
}

std::optional<SourceCompileError> compile_source_check(std::string_view code, std::string_view filename) {
    if (code.size() > MAX_STRATEGY_SOURCE_BYTES) return std::nullopt;
    ensure_python();
    PythonLock lock;
    try {
        static py::object* check_slot = nullptr;
        const py::object check = helper_function(check_slot, kCompileCheckSource, "compile_check");
        py::object text = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(code.data(), static_cast<Py_ssize_t>(code.size()), "replace"));
        if (!text) throw py::error_already_set();
        py::object verdict = check(text, py::str(filename.data(), filename.size()));
        if (verdict.is_none()) return std::nullopt;
        auto tuple = verdict.cast<py::tuple>();
        SourceCompileError error;
        error.kind = tuple[0].cast<std::string>() == "value" ? SourceCompileError::Kind::value
                                                               : SourceCompileError::Kind::syntax;
        error.line = tuple[1].cast<int>();
        error.message = tuple[2].cast<std::string>();
        return error;
    } catch (py::error_already_set& error) {
        throw Error("代码编译检查失败：" + python_error_text(&error));
    }
}

}  // namespace orrery::backtest
