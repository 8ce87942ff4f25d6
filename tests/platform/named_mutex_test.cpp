#include "orrery/platform/named_mutex.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace orrery::platform {
namespace {

using Result = NamedMutex::CreateResult;

// Names unique to this test process, so parallel test runs never meet.
std::string unique_name(std::string_view stem) {
    return "Local\\orrery_test_" + std::string(stem) + "_" + std::to_string(::getpid());
}

// Runs `body` in a forked child and returns its exit status.
template <typename Body>
int in_child_process(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NamedMutex, SecondHolderIsRefusedUntilTheFirstReleases) {
    const std::string name = unique_name("second");
    NamedMutex first;
    ASSERT_EQ(first.create(name), Result::Created);
    EXPECT_TRUE(first.held());
    EXPECT_TRUE(NamedMutex::exists(name));

    NamedMutex second;
    EXPECT_EQ(second.create(name), Result::AlreadyExists);
    EXPECT_FALSE(second.held());

    first.release();
    EXPECT_FALSE(first.held());
    EXPECT_FALSE(NamedMutex::exists(name));
    EXPECT_EQ(second.create(name), Result::Created);
}

TEST(NamedMutex, OtherProcessSeesTheNameHeldAndFreeAfterRelease) {
    const std::string name = unique_name("process");
    NamedMutex held;
    ASSERT_EQ(held.create(name), Result::Created);
    EXPECT_EQ(in_child_process([&] {
                  NamedMutex other;
                  return other.create(name) == Result::AlreadyExists && NamedMutex::exists(name) ? 0 : 1;
              }),
              0);
    held.release();
    EXPECT_EQ(in_child_process([&] {
                  NamedMutex other;
                  return other.create(name) == Result::Created ? 0 : 1;
              }),
              0);
}

TEST(NamedMutex, NameVanishesWhenItsHolderEndsWithoutRelease) {
    const std::string name = unique_name("crash");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        NamedMutex owner;
        const char ok = owner.create(name) == Result::Created ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    EXPECT_TRUE(NamedMutex::exists(name));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_FALSE(NamedMutex::exists(name));
    NamedMutex next;
    EXPECT_EQ(next.create(name), Result::Created);
}

TEST(NamedMutex, DistinctNamesDoNotExcludeEachOther) {
    NamedMutex a;
    NamedMutex b;
    EXPECT_EQ(a.create(unique_name("a")), Result::Created);
    EXPECT_EQ(b.create(unique_name("b")), Result::Created);
}

TEST(NamedMutex, LongNamesAreDigestedToFitAndStillExclude) {
    const std::string name = unique_name(std::string(300, 'x'));
    const std::string address = NamedMutex::address(name);
    EXPECT_LE(address.size(), 107u);
    EXPECT_NE(address.find("md5-"), std::string::npos);
    EXPECT_EQ(NamedMutex::address(unique_name("short")).find("md5-"), std::string::npos);

    NamedMutex first;
    NamedMutex second;
    ASSERT_EQ(first.create(name), Result::Created);
    EXPECT_EQ(second.create(name), Result::AlreadyExists);
}

TEST(NamedMutex, MovedHolderKeepsTheName) {
    const std::string name = unique_name("moved");
    NamedMutex first;
    ASSERT_EQ(first.create(name), Result::Created);
    NamedMutex moved(std::move(first));
    EXPECT_FALSE(first.held());
    EXPECT_TRUE(moved.held());
    EXPECT_TRUE(NamedMutex::exists(name));
    moved = NamedMutex();
    EXPECT_FALSE(NamedMutex::exists(name));
}

}  // namespace
}  // namespace orrery::platform
