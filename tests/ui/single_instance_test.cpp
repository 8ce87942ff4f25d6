#include "orrery/ui/single_instance.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fixtures/free_port.h"
#include "fixtures/install_tree.h"
#include "orrery/platform/named_mutex.h"
#include "orrery/process_guard.h"

namespace orrery::ui {
namespace {

using process_guard::ProcessGuard;
using testing::HasSubstr;

TEST(SingleInstanceKey, FollowsTheSandboxFolderName) {
    struct Case {
        const char* sandbox;
        const char* key;
    };
    const Case cases[] = {
        {"", "orrery_main_window_v1"},
        {"/data/replay-sandbox-0901", "orrery_replay_sandbox_0901_v1"},
        {"/data/rs", "orrery_replay_sandbox_rs_v1"},
        {"/data/replay-sandbox-", "orrery_replay_sandbox__v1"},
        {"relative/replay-sandbox-a-replay-sandbox-b", "orrery_replay_sandbox_a-b_v1"},
        {"/data/rs/", "orrery_replay_sandbox_rs_v1"},
        {"./rs/.", "orrery_replay_sandbox_rs_v1"},
        {"沙盒", "orrery_replay_sandbox_沙盒_v1"},
    };
    for (const Case& c : cases) EXPECT_EQ(single_instance_key(c.sandbox), c.key) << c.sandbox;
}

class SingleInstanceTest : public testing::Test {
protected:
    // A key of this test process only whose port nothing else holds at the moment.
    static std::string key(std::string_view stem) {
        return testkit::first_key(
            [&](int n) { return "orrery_test_" + std::string(stem) + "_" + std::to_string(::getpid()) + "_" + std::to_string(n); },
            [](const std::string& k) { return testkit::loopback_port_free(ProcessGuard::socket_port(k)); });
    }
    testkit::InstallTree tree_;
};

TEST_F(SingleInstanceTest, SecondGuardGivesWayAndTheFirstKeepsOwning) {
    const std::string k = key("second");
    SingleInstanceGuard first(k);
    ASSERT_TRUE(first.is_owner());
    EXPECT_EQ(first.refusal_message(), "");
    EXPECT_TRUE(std::filesystem::exists(tree_.runtime_dir() / (k + ".lock")));
    {
        SingleInstanceGuard second(k);
        EXPECT_FALSE(second.is_owner());
        EXPECT_THAT(second.refusal_message(),
                    HasSubstr("已在运行（单实例端口 127.0.0.1:" + std::to_string(ProcessGuard::socket_port(k))));
    }
    EXPECT_TRUE(first.is_owner());
    EXPECT_TRUE(first.guard().is_owner());
}

TEST_F(SingleInstanceTest, OwnershipIsKeptAfterTheProcessGuardCloses) {
    SingleInstanceGuard guard(key("closed"));
    guard.guard().close();
    EXPECT_FALSE(guard.guard().is_owner());
    EXPECT_TRUE(guard.is_owner());
}

TEST_F(SingleInstanceTest, DestroyingTheGuardGivesTheKeyBack) {
    const std::string k = key("release");
    { SingleInstanceGuard first(k); }
    SingleInstanceGuard again(k);
    EXPECT_TRUE(again.is_owner());
}

TEST_F(SingleInstanceTest, SandboxAndNormalKeysRunSideBySide) {
    SingleInstanceGuard normal(key("world"));
    const std::string box = testkit::first_key(
        [](int n) { return "/x/replay-sandbox-box" + std::to_string(::getpid()) + "_" + std::to_string(n); },
        [](const std::string& dir) { return testkit::loopback_port_free(ProcessGuard::socket_port(single_instance_key(dir))); });
    SingleInstanceGuard sandbox(single_instance_key(box));
    EXPECT_TRUE(normal.is_owner());
    EXPECT_TRUE(sandbox.is_owner());
}

TEST_F(SingleInstanceTest, PortHeldByAnotherProgramWithoutAnInstanceStartsWithANotice) {
    const std::string k = key("foreign");
    const int port = ProcessGuard::socket_port(k);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    {
        SingleInstanceGuard guard(k);
        EXPECT_TRUE(guard.is_owner());
        EXPECT_EQ(guard.refusal_message(), "");
        EXPECT_EQ(guard.start_notice(), "单实例端口 127.0.0.1:" + std::to_string(port) + " 被另一个程序占用，没有实例持有单实例锁 " +
                                            ProcessGuard::mutex_name(k) + "：照常启动，由单实例锁和记录文件 " +
                                            (tree_.runtime_dir() / (k + ".lock")).string() + " 防止第二个实例。");
        SingleInstanceGuard second(k);
        EXPECT_FALSE(second.is_owner());
        EXPECT_EQ(second.start_notice(), "");
        EXPECT_THAT(second.refusal_message(), HasSubstr("已在运行"));
    }
    SingleInstanceGuard plain(key("plain"));
    EXPECT_EQ(plain.start_notice(), "");
    ::close(fd);
}

TEST_F(SingleInstanceTest, RefusalTellsWhenTheNamedLockIsHeld) {
    const std::string k = key("lock");
    platform::NamedMutex other;
    ASSERT_EQ(other.create(ProcessGuard::mutex_name(k)), platform::NamedMutex::CreateResult::Created);
    SingleInstanceGuard guard(k);
    EXPECT_FALSE(guard.is_owner());
    EXPECT_EQ(guard.refusal_message(),
              "栖梧量化策略研究中心已在运行（单实例锁 " + ProcessGuard::mutex_name(k) + " 已被持有），本次启动退出。");
}

TEST_F(SingleInstanceTest, RefusalTellsWhenTheOwnerFileCannotBeOpened) {
    const std::string k = key("file");
    std::filesystem::create_directories(tree_.runtime_dir() / (k + ".lock"));
    SingleInstanceGuard guard(k);
    EXPECT_FALSE(guard.is_owner());
    EXPECT_THAT(guard.refusal_message(), HasSubstr("无法打开单实例记录文件 "));
}

}  // namespace
}  // namespace orrery::ui
