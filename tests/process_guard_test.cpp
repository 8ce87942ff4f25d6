#include "orrery/process_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/free_port.h"
#include "fixtures/install_tree.h"
#include "orrery/platform/named_mutex.h"
#include "orrery/support/atomic_file.h"

extern char** environ;

namespace orrery::process_guard {
namespace {

// Binds the loopback port the way an unrelated program would; -1 when the port is taken already.
int occupy_port(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool port_free(int port) {
    const int fd = occupy_port(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

class ProcessGuardTest : public testing::Test {
protected:
    // A key of this test process only, so parallel test runs never share a port or lock name, and
    // one whose port nothing else holds at the moment.
    static std::string raw_key(std::string_view stem, int attempt) {
        return "orrery_test_" + std::string(stem) + "_" + std::to_string(::getpid()) + "_" + std::to_string(attempt);
    }
    static std::string key(std::string_view stem) {
        return testkit::first_key([&](int n) { return raw_key(stem, n); },
                                  [](const std::string& k) { return port_free(ProcessGuard::socket_port(k)); });
    }
    testkit::TempDir dir_;
};

TEST(ProcessGuardNames, PortComesFromTheDigestOfTheKey) {
    struct Case {
        const char* key;
        int port;
    };
    const Case cases[] = {
        {"abc", 43872},  // digest 90015098...: 2416005272 mod 20000 = 5272
        {"orrery_main_window_v1", 41635},
        {"orrery_replay_sandbox_0901_v1", 43636},
        {"栖梧", 44458},
        {"a b", 50485},
        {"a+b", 38655},
    };
    for (const Case& c : cases) EXPECT_EQ(ProcessGuard::socket_port(c.key), c.port) << c.key;
}

TEST(ProcessGuardNames, MutexNameReplacesEachRunOfOtherCharactersByOneUnderscore) {
    struct Case {
        const char* key;
        const char* sanitized;
    };
    const Case cases[] = {
        {"orrery_main_window_v1", "orrery_main_window_v1"},
        {"a.b-c_D9", "a.b-c_D9"},
        {"a b", "a_b"},
        {"a+b", "a_b"},
        {"a +\t/b", "a_b"},
        {"栖梧量化", "_"},
        {"x栖梧y", "x_y"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProcessGuard::sanitize_key(c.key), c.sanitized) << c.key;
        EXPECT_EQ(ProcessGuard::mutex_name(c.key), std::string("Local\\") + c.sanitized);
    }
}

TEST_F(ProcessGuardTest, OwnerWritesItsProcessIdAndASecondGuardIsRefused) {
    const std::string k = key("second");
    ProcessGuard first(k, dir_.path());
    ASSERT_TRUE(first.is_owner());
    EXPECT_EQ(first.refusal(), Refusal::None);
    EXPECT_EQ(first.path(), dir_.path() / (k + ".lock"));
    EXPECT_EQ(support::read_file(first.path()), std::to_string(::getpid()) + "\n");

    {
        ProcessGuard second(k, dir_.path());
        EXPECT_FALSE(second.is_owner());
        EXPECT_EQ(second.refusal(), Refusal::Port);
        EXPECT_TRUE(ProcessGuard::mutex_in_use(k));
    }
    // The refused guard left the owner untouched.
    EXPECT_TRUE(first.is_owner());
    EXPECT_FALSE(port_free(ProcessGuard::socket_port(k)));
    EXPECT_TRUE(ProcessGuard::mutex_in_use(k));
}

TEST_F(ProcessGuardTest, AfterCloseANewGuardOwnsTheKeyAndRewritesTheStaleFile) {
    const std::string k = key("reopen");
    dir_.write(k + ".lock", "999999\nleft over by a crashed owner\n");
    ProcessGuard first(k, dir_.path());
    ASSERT_TRUE(first.is_owner());
    EXPECT_EQ(support::read_file(first.path()), std::to_string(::getpid()) + "\n");
    first.close();
    EXPECT_FALSE(first.is_owner());
    EXPECT_TRUE(port_free(ProcessGuard::socket_port(k)));
    EXPECT_FALSE(ProcessGuard::mutex_in_use(k));
    // The owner file stays.
    EXPECT_TRUE(std::filesystem::exists(first.path()));

    ProcessGuard second(k, dir_.path());
    EXPECT_TRUE(second.is_owner());
}

TEST_F(ProcessGuardTest, CloseIsIdempotentAndHarmlessOnANonOwner) {
    const std::string k = key("close");
    ProcessGuard owner(k, dir_.path());
    ProcessGuard refused(k, dir_.path());
    refused.close();
    refused.close();
    EXPECT_TRUE(owner.is_owner());
    EXPECT_FALSE(port_free(ProcessGuard::socket_port(k)));
    owner.close();
    owner.close();
    EXPECT_FALSE(owner.is_owner());
}

TEST_F(ProcessGuardTest, PortHeldByAnUnrelatedProgramWithoutAnyInstanceDoesNotKeepTheOwnerOut) {
    const std::string k = key("foreign");
    const int holder = occupy_port(ProcessGuard::socket_port(k));  // a plain listening socket
    ASSERT_GE(holder, 0);
    {
        ProcessGuard guard(k, dir_.path());
        EXPECT_TRUE(guard.is_owner());
        EXPECT_EQ(guard.refusal(), Refusal::None);
        EXPECT_TRUE(guard.port_held_elsewhere());
        EXPECT_TRUE(ProcessGuard::mutex_in_use(k));
        EXPECT_EQ(support::read_file(guard.path()), std::to_string(::getpid()) + "\n");

        // A second start is still refused, by the named lock.
        ProcessGuard second(k, dir_.path());
        EXPECT_FALSE(second.is_owner());
        EXPECT_EQ(second.refusal(), Refusal::Port);
        EXPECT_FALSE(second.port_held_elsewhere());
        EXPECT_TRUE(guard.is_owner());

        guard.close();
        EXPECT_FALSE(guard.port_held_elsewhere());
        EXPECT_FALSE(ProcessGuard::mutex_in_use(k));
    }
    // The other program's port was never touched.
    EXPECT_FALSE(port_free(ProcessGuard::socket_port(k)));
    ::close(holder);
    ProcessGuard later(k, dir_.path());
    EXPECT_TRUE(later.is_owner());
    EXPECT_FALSE(later.port_held_elsewhere());
}

TEST_F(ProcessGuardTest, HeldNamedLockRefusesAndGivesThePortBack) {
    const std::string k = key("mutex");
    platform::NamedMutex other;
    ASSERT_EQ(other.create(ProcessGuard::mutex_name(k)), platform::NamedMutex::CreateResult::Created);
    ProcessGuard guard(k, dir_.path());
    EXPECT_FALSE(guard.is_owner());
    EXPECT_EQ(guard.refusal(), Refusal::Mutex);
    EXPECT_TRUE(port_free(ProcessGuard::socket_port(k)));
    EXPECT_FALSE(std::filesystem::exists(guard.path()));
}

TEST_F(ProcessGuardTest, KeysWithTheSameMutexNameExcludeEachOtherThroughTheLock) {
    // "a b" and "a+b" differ in port but share the lock name "Local\a_b".
    int attempt = 0;
    const auto both_free = [&](const std::string&) {
        return port_free(ProcessGuard::socket_port(raw_key("a b", attempt))) &&
               port_free(ProcessGuard::socket_port(raw_key("a+b", attempt)));
    };
    testkit::first_key([&](int n) { return raw_key("a b", attempt = n); }, both_free);
    const std::string blank = raw_key("a b", attempt);
    const std::string plus = raw_key("a+b", attempt);
    ASSERT_NE(ProcessGuard::socket_port(blank), ProcessGuard::socket_port(plus));
    ProcessGuard first(blank, dir_.path());
    ASSERT_TRUE(first.is_owner());
    ProcessGuard second(plus, dir_.path());
    EXPECT_FALSE(second.is_owner());
    EXPECT_EQ(second.refusal(), Refusal::Mutex);
    EXPECT_TRUE(port_free(ProcessGuard::socket_port(plus)));
}

TEST_F(ProcessGuardTest, OwnerFileThatCannotBeOpenedGivesEverythingBack) {
    const std::string k = key("file");
    std::filesystem::create_directories(dir_.path() / (k + ".lock"));  // a folder in its place
    ProcessGuard guard(k, dir_.path());
    EXPECT_FALSE(guard.is_owner());
    EXPECT_EQ(guard.refusal(), Refusal::OwnerFile);
    EXPECT_TRUE(port_free(ProcessGuard::socket_port(k)));
    EXPECT_FALSE(ProcessGuard::mutex_in_use(k));
}

TEST_F(ProcessGuardTest, MissingRuntimeFolderIsCreatedWithItsParents) {
    const std::filesystem::path folder = dir_.path() / "a" / "b" / "runtime";
    ProcessGuard guard(key("folder"), folder);
    EXPECT_TRUE(guard.is_owner());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(ProcessGuardTest, UncreatableRuntimeFolderIsPassedOnHoldingNothing) {
    const std::string k = key("badfolder");
    dir_.write("plain-file", "x");
    EXPECT_THROW(ProcessGuard(k, dir_.path() / "plain-file" / "runtime"), std::filesystem::filesystem_error);
    EXPECT_TRUE(port_free(ProcessGuard::socket_port(k)));
    EXPECT_FALSE(ProcessGuard::mutex_in_use(k));
}

TEST_F(ProcessGuardTest, DefaultFolderIsTheRuntimeFolder) {
    testkit::InstallTree tree;
    ProcessGuard guard(key("default"));
    EXPECT_TRUE(guard.is_owner());
    EXPECT_EQ(guard.path().parent_path(), tree.runtime_dir());
    EXPECT_TRUE(std::filesystem::exists(tree.runtime_dir() / (guard.key() + ".lock")));
}

// The sockets a process has open, from /proc/<pid>/fd.
int open_sockets(pid_t pid) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code link_error;
        if (std::filesystem::read_symlink(entry.path(), link_error).string().starts_with("socket:")) ++count;
    }
    return count;
}

TEST_F(ProcessGuardTest, ChildProcessesDoNotInheritTheLocks) {
    const std::string k = key("inherit");
    auto guard = std::make_unique<ProcessGuard>(k, dir_.path());
    ASSERT_TRUE(guard->is_owner());
    pid_t child = 0;
    char arg0[] = "sleep";
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    // The kernel closes a new program's inherited close-on-exec descriptors a moment after the
    // parent resumes; give it that moment.
    for (int i = 0; i < 200 && open_sockets(child) > 0; ++i) ::usleep(5000);
    EXPECT_EQ(open_sockets(child), 0);
    guard.reset();
    // The child still runs, yet the key is free again.
    ProcessGuard next(k, dir_.path());
    EXPECT_TRUE(next.is_owner()) << static_cast<int>(next.refusal());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace orrery::process_guard
