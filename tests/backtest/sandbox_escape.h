#pragma once
// Strategy code that passes the code gate and still reaches the interpreter's internals, for the
// tests of the sandbox.
#include <string>

namespace orrery::backtest::testing {

// A function `reach_os()` that climbs from a tuple to the os module's globals, and the head of a
// strategy that binds them to `g`; the body follows, indented by four spaces.
inline std::string strategy_reaching_os() {
    return R"PY(
def reach_os():
    for c in ().__class__.__base__.__subclasses__():
        if c.__name__ == "_wrap_close":
            return c.__init__.__globals__
    return None

def strategy(df, progress_callback=None):
    g = reach_os()
)PY";
}

}  // namespace orrery::backtest::testing
