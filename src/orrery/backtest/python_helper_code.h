#pragma once
// Python bridge, included only by bridge .cpp files after pybind11: functions of the program's own
// helper code (syntax-tree walks, literal reads) compiled once into the embedded interpreter.
#include <pybind11/pybind11.h>

namespace orrery::backtest {

// The function `name` that the helper source defines, compiled on the first call and kept until the
// process ends (the interpreter is never finalised). Call with the interpreter's lock held. The lock
// itself guards `slot`: a function-local static would deadlock when the interpreter hands the lock
// to another thread during the set-up, and a second set-up after such a switch is harmless.
inline pybind11::object helper_function(pybind11::object*& slot, const char* source, const char* name) {
    if (slot == nullptr) {
        pybind11::dict scope;
        scope["__builtins__"] = pybind11::module_::import("builtins");
        pybind11::exec(source, scope);
        auto* made = new pybind11::object(scope[name]);
        if (slot == nullptr) {
            slot = made;
        } else {
            delete made;
        }
    }
    return *slot;
}

}  // namespace orrery::backtest
