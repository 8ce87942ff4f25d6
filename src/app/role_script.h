#pragma once
// Role scripts: a Python source file run as the main program by the embedded interpreter
// (Debian's CPython), as the background service's scripts are started.
#include <string>
#include <vector>

namespace orrery::app {

// Runs the file named by argv[0] as "__main__", with `argv` as the script's sys.argv. The path is
// used as given (a relative one against the current folder); the script's own folder is not put on
// the module search path. Returns 0 when the script completes, the status it asks for when it ends
// the process (SystemExit), and 1 when an error escapes it or the file cannot be read, after
// writing the interpreter's usual report to standard error.
int run_role_script(const std::vector<std::string>& argv);

}  // namespace orrery::app
