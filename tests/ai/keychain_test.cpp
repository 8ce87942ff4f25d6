// The real credential store: qtkeychain against a private Secret Service. The test starts its own
// session bus with dbus-run-session, unlocks a throw-away gnome-keyring in a temporary home, and
// runs the checks in a child of this test program there, so the user's own keyring is never
// touched. Without those programs, or when the keyring cannot start, it skips and says why.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/ai/core/config.h"
#include "orrery/ai/core/key_store.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/install_root.h"
#include "orrery/support/pyjson.h"

namespace orrery::ai::core {
namespace {

constexpr const char* kChildFlag = "ORRERY_KEYRING_SESSION";

TEST(RealKeychain, KeyRoundTripsThroughTheSecretService) {
    if (std::getenv(kChildFlag) == nullptr) {
        const QString session = QStandardPaths::findExecutable("dbus-run-session");
        const QString keyring = QStandardPaths::findExecutable("gnome-keyring-daemon");
        if (session.isEmpty() || keyring.isEmpty()) {
            GTEST_SKIP() << "dbus-run-session 或 gnome-keyring-daemon 没有安装（scripts/install-deps.sh 会装上），跳过真实密钥环测试";
        }
        testkit::TempDir home("orrery-keyring");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home_path = QString::fromStdString(home.path().string());
        env.insert("HOME", home_path);
        env.insert("XDG_DATA_HOME", home_path + "/data");
        env.insert("XDG_CONFIG_HOME", home_path + "/config");
        env.insert("XDG_CACHE_HOME", home_path + "/cache");
        env.insert("XDG_RUNTIME_DIR", home_path + "/run");
        env.insert(kChildFlag, "1");
        std::filesystem::create_directories(home.path() / "run");
        std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const QString self = QString::fromStdString(support::executable_path().string());
        const QString script =
            "printf 'orrery-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 77\n"
            "exec \"$0\" --gtest_filter=RealKeychain.KeyRoundTripsThroughTheSecretService";
        child.start(session, {"--", "/bin/sh", "-c", script, self});
        ASSERT_TRUE(child.waitForFinished(120000)) << "the keyring session did not end";
        const std::string output = child.readAll().toStdString();
        if (child.exitCode() == 77) GTEST_SKIP() << "私有的 gnome-keyring 没能启动，跳过真实密钥环测试：" << output;
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }

    // Inside the private session.
    auto store = std::make_shared<QtKeychainStore>("orrery-test", "ai.local.json/api_key");
    store->delete_key();
    EXPECT_EQ(store->read_key(), std::nullopt);
    save_ai_key("sk-real-keyring", store);
    EXPECT_EQ(store->read_key(), "sk-real-keyring");

    // A key left in the file moves into the store and the file keeps only a blank.
    testkit::InstallTree tree;
    store->delete_key();
    const auto path = tree.write("config/ai.local.json", R"({"api_key": "sk-from-file", "model": "deepseek-chat"})");
    EXPECT_EQ(load_ai_config(store).api_key, "sk-from-file");
    EXPECT_EQ(store->read_key(), "sk-from-file");
    EXPECT_EQ(support::load_json_file(path), (Json{{"api_key", ""}, {"model", "deepseek-chat"}}));
    EXPECT_EQ(load_ai_config(store).api_key, "sk-from-file");
    store->delete_key();
}

}  // namespace
}  // namespace orrery::ai::core
