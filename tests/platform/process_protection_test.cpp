#include "orrery/platform/process_protection.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "fixtures/process_probe.h"

namespace orrery::platform {
namespace {

// A forked process without capabilities (as an ordinary user's process) that protects its memory
// (or not) and then waits; what another process of the user can read of it.
int environment_read_error(bool protect) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t target = ::fork();
    if (target == 0) {
        if (protect) protect_process_memory();
        const char byte = testkit::drop_all_capabilities() && process_memory_protected() == protect ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool as_asked = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
    ::close(ready[0]);
    const int error = testkit::open_error_without_capabilities("/proc/" + std::to_string(target) + "/environ");
    ::kill(target, SIGKILL);
    ::waitpid(target, nullptr, 0);
    return as_asked ? error : -1;
}

TEST(ProcessProtection, OtherProcessesOfTheUserCannotReadAProtectedProcess) {
    EXPECT_EQ(environment_read_error(false), 0);
    EXPECT_EQ(environment_read_error(true), EACCES);
}

}  // namespace
}  // namespace orrery::platform
