// The role-script role of the real executable: a Python file run as the main program.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "fixtures/install_tree.h"
#include "run_executable.h"

namespace orrery::app {
namespace {

using testing::HasSubstr;
using testing_support::run_orrery;

class RoleScriptTest : public testing::Test {
protected:
    RoleScriptTest() {
        dir_.write("show.py",
                   "import json, os, sys\n"
                   "here = os.path.dirname(os.path.abspath(__file__))\n"
                   "if __name__ == '__main__':\n"
                   "    print(json.dumps({'argv': sys.argv, 'own_folder_on_path': here in sys.path,\n"
                   "                      'frozen': os.environ.get('OR_FROZEN_BUILD')}, ensure_ascii=False))\n");
    }
    testkit::TempDir dir_;
    testkit::ScopedEnv frozen_{"OR_FROZEN_BUILD", std::nullopt};
};

TEST_F(RoleScriptTest, ScriptRunsAsMainWithTheCleanedArguments) {
    const auto run = run_orrery({"-X", "utf8", "show.py", "a", "-u", "中 文"}, dir_.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "{\"argv\": [\"show.py\", \"a\", \"中 文\"], \"own_folder_on_path\": false, \"frozen\": \"1\"}\n");
}

TEST_F(RoleScriptTest, FrozenBuildFlagAlreadySetIsKept) {
    testkit::ScopedEnv frozen("OR_FROZEN_BUILD", "0");
    const auto run = run_orrery({"show.py"}, dir_.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("\"frozen\": \"0\""));
}

TEST_F(RoleScriptTest, SuffixInCapitalsAndAbsolutePathsWork) {
    dir_.write("sub/SHOW.PY", "import sys\nprint(sys.argv[1:])\n");
    const auto run = run_orrery({"-X", "utf8", "-X", "dev", (dir_.path() / "sub" / "SHOW.PY").string(), "x"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "['x']\n");
}

TEST_F(RoleScriptTest, ExitStatusFollowsTheScript) {
    struct Case {
        const char* source;
        int status;
        const char* stderr_part;
    };
    const Case cases[] = {
        {"x = 1\n", 0, ""},
        {"raise SystemExit(7)\n", 7, ""},
        {"import sys\nsys.exit()\n", 0, ""},
        {"import sys\nsys.exit(0)\n", 0, ""},
        {"import sys\nsys.exit('再见')\n", 1, "再见"},
        {"def f():\n    raise ValueError('坏了')\nf()\n", 1, "ValueError: 坏了"},
        {"import no_such_module_here\n", 1, "ModuleNotFoundError"},
        {"def broken(:\n", 1, "SyntaxError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        dir_.write("case.py", c.source);
        const auto run = run_orrery({"-X", "utf8", "case.py"}, dir_.path());
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.stderr_part));
    }
}

TEST_F(RoleScriptTest, ErrorReportIsTheInterpretersTraceback) {
    dir_.write("fail.py", "def f():\n    raise RuntimeError('boom')\nf()\n");
    const auto run = run_orrery({"fail.py"}, dir_.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("Traceback (most recent call last):"));
    EXPECT_THAT(run.err, HasSubstr("File \"fail.py\", line 3"));
    EXPECT_THAT(run.err, HasSubstr("RuntimeError: boom"));
}

TEST_F(RoleScriptTest, EveryRoleStartsWithItsMemoryClosedToOtherProcesses) {
    // The protection comes first in the entry, before the role is chosen; a role script shows it
    // from inside (PR_GET_DUMPABLE is 3).
    dir_.write("dumpable.py", "import ctypes\nprint(ctypes.CDLL(None).prctl(3, 0, 0, 0, 0))\n");
    const auto run = run_orrery({"dumpable.py"}, dir_.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "0\n");
}

TEST_F(RoleScriptTest, MissingScriptIsAnErrorWithStatusOne) {
    const auto run = run_orrery({"-X", "utf8", "missing.py"}, dir_.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("missing.py"));
}

}  // namespace
}  // namespace orrery::app
