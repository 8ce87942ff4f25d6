#pragma once
// The code gate every strategy source passes before it is stored or run: a fragment scan over the
// lower-cased text, checks on the parsed syntax tree (imports, forbidden calls, asynchronous code,
// the entry function), and the names of the restricted builtins table a sandbox installs.
// Parsing only: nothing here executes the code it checks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrery::backtest {

// Lower-case fragments refused anywhere in a source text, in reporting order.
inline constexpr std::array<std::string_view, 27> FORBIDDEN_CODE_PATTERNS = {
    "import os",        "import sys",     "import subprocess", "import socket",    "import requests",
    "import urllib",    "import shutil",  "import pathlib",    "import ctypes",    "import importlib",
    "from os",          "from sys",       "from subprocess",   "from socket",      "from requests",
    "from urllib",      "from shutil",    "from pathlib",      "from ctypes",      "from importlib",
    "__import__",       "eval(",          "exec(",             "open(",            "compile(",
    "globals(",         "locals(",
};

// The top-level module names an import statement may name.
inline constexpr std::array<std::string_view, 3> ALLOWED_IMPORT_ROOTS = {"math", "pandas", "numpy"};

// Names no call may use as its callee name.
inline constexpr std::array<std::string_view, 15> FORBIDDEN_CALL_NAMES = {
    "__import__", "breakpoint", "compile", "delattr", "eval",    "exec", "exit",  "getattr",
    "globals",    "input",      "locals",  "open",    "quit",    "setattr", "vars",
};

// The only builtins of a strategy sandbox, in declared order: functions and types, exception
// types, constants.
inline constexpr std::array<std::string_view, 36> SAFE_BUILTIN_NAMES = {
    "abs",       "all",        "any",       "bool",      "dict",          "divmod",     "enumerate",
    "filter",    "float",      "int",       "isinstance", "len",          "list",       "map",
    "max",       "min",        "print",     "range",     "reversed",      "round",      "set",
    "sorted",    "str",        "sum",       "tuple",     "zip",
    "Exception", "ValueError", "TypeError", "ZeroDivisionError", "IndexError", "KeyError",
    "StopIteration",
    "True",      "False",      "None",
};

// The largest strategy source the gate takes. Parsing costs far more memory and time than the text
// itself (a file of a few megabytes takes gigabytes and many seconds), so a larger text is refused
// before it is scanned or parsed.
inline constexpr std::size_t MAX_STRATEGY_SOURCE_BYTES = 256 * 1024;

// "策略文件过大（<n> KiB），超过 256 KiB 的上限".
std::string oversized_source_problem(std::uintmax_t bytes);

// The fragments of FORBIDDEN_CODE_PATTERNS found in the lower-cased code (comments and string
// literals included), in table order, each once. Pure text search.
std::vector<std::string> find_forbidden_code(std::string_view code);

// The problems of a strategy source as Chinese texts; empty when it passes. A source larger than
// MAX_STRATEGY_SOURCE_BYTES has that one problem and nothing else is checked. Starts with the
// fragment scan; a syntax error ends the check with its text appended. Otherwise the syntax tree
// is walked and the problems are returned deduplicated and sorted. Never throws for bad code.
std::vector<std::string> validate_custom_code(std::string_view code);

// Why a source text does not compile: a syntax error with its line (0 when the compiler gives none)
// and the compiler's message, or a value error of the compiler (a NUL character) with its text.
struct SourceCompileError {
    enum class Kind { syntax, value };
    Kind kind = Kind::syntax;
    int line = 0;
    std::string message;
};

// Compiles the source with the interpreter's compiler under the source name `filename`, exactly as
// an editor's save check needs it: the code object is thrown away, nothing runs, and compiler
// warnings are silenced. Nothing when it compiles. A source larger than MAX_STRATEGY_SOURCE_BYTES
// is not compiled (the gate refuses it anyway). Throws orrery::Error only when the interpreter
// itself fails.
std::optional<SourceCompileError> compile_source_check(std::string_view code, std::string_view filename);

}  // namespace orrery::backtest
