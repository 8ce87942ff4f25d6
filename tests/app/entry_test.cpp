#include "app/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orrery::app {
namespace {

using Args = std::vector<std::string>;

TEST(CleanArguments, DropsInterpreterFlagsWhereverTheyStand) {
    struct Case {
        Args arguments;
        Args cleaned;
    };
    const Case cases[] = {
        {{}, {}},
        {{"-X", "utf8", "run.py", "a", "b"}, {"run.py", "a", "b"}},
        {{"-X", "utf8", "-X", "dev", "RUN.PY"}, {"RUN.PY"}},
        {{"run.py", "-u", "a"}, {"run.py", "a"}},
        {{"-B", "-E", "-s", "-u", "x"}, {"x"}},
        {{"-X", "run.py"}, {}},                 // the path is taken as the value of -X
        {{"-X"}, {"-X"}},                       // a last -X stays
        {{"a", "-X"}, {"a", "-X"}},
        {{"-Xutf8", "run.py"}, {"-Xutf8", "run.py"}},  // one argument: no flag
        {{"-x", "utf8", "run.py"}, {"-x", "utf8", "run.py"}},
        {{"-U", "-b", "--u"}, {"-U", "-b", "--u"}},
        {{"-X", "utf8", "-m", "orrery.backtest.subprocess_runner", "in", "out"},
         {"-m", "orrery.backtest.subprocess_runner", "in", "out"}},
    };
    for (const Case& c : cases) EXPECT_EQ(clean_arguments(c.arguments), c.cleaned) << testing::PrintToString(c.arguments);
}

TEST(ChooseRole, DecidesOnTheCleanedArguments) {
    struct Case {
        Args cleaned;
        Role role;
    };
    const Case cases[] = {
        {{}, Role::Application},
        {{"run.py"}, Role::RoleScript},
        {{"scripts/Run_Backend.Py", "x"}, Role::RoleScript},
        {{"C:/path with blanks/a.PY"}, Role::RoleScript},
        {{"run.pyc"}, Role::Application},
        {{"run.py.bak"}, Role::Application},
        {{"-X"}, Role::Application},
        {{"-Xutf8", "run.py"}, Role::Application},
        {{"x", "run.py"}, Role::Application},
        {{"-m", "orrery.backtest.subprocess_runner", "in", "out"}, Role::BacktestChild},
        {{"-m", "orrery.backtest.strategy_host", "in", "out"}, Role::StrategyHost},
        {{"-m", "orrery.backtest.subprocess_runner", "in", "out", "more"}, Role::BacktestChild},
        {{"-m", "orrery.backtest.subprocess_runner"}, Role::BacktestChild},
        {{"-m", "orrery.backtest.other", "in", "out"}, Role::Application},
        {{"-m"}, Role::Application},
        {{"-M", "orrery.backtest.subprocess_runner"}, Role::Application},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_role(c.cleaned), c.role) << testing::PrintToString(c.cleaned);
}

}  // namespace
}  // namespace orrery::app
