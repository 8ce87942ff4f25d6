#include "orrery/env_guard.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QtGlobal>

#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/install_tree.h"
#include "orrery/platform/message_box.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/install_root.h"

namespace orrery::env_guard {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every variable the guard reads or writes, restored after each test.
class EnvGuardTest : public testing::Test {
protected:
    EnvGuardTest() {
        for (const char* name : PROXY_VARS) saved_.push_back(std::make_unique<testkit::ScopedEnv>(name, std::nullopt));
        for (const char* name : {"NO_PROXY", "no_proxy", "OR_FROZEN_BUILD", "OR_REPLAY_SANDBOX_DIR"})
            saved_.push_back(std::make_unique<testkit::ScopedEnv>(name, std::nullopt));
    }
    ~EnvGuardTest() override {
        platform::set_message_box_presenter({});
        set_packaged_build(false);
    }

    // Counts message boxes instead of showing them.
    void count_boxes() {
        platform::set_message_box_presenter([this](const std::string& title, const std::string& text, unsigned style) {
            boxes_.push_back({title, text, style});
            return true;
        });
    }

    struct Box {
        std::string title, text;
        unsigned style;
    };
    std::vector<Box> boxes_;
    testkit::InstallTree tree_;
    std::vector<std::unique_ptr<testkit::ScopedEnv>> saved_;
};

TEST_F(EnvGuardTest, ProxyVariablesAreRemovedAndReportedInTableOrder) {
    ::setenv("https_proxy", "http://lower:1", 1);
    ::setenv("WS_PROXY", "", 1);  // present, though empty
    ::setenv("HTTP_PROXY", "http://upper:1", 1);
    const std::vector<std::string> removed = sanitize_network_env();
    EXPECT_EQ(removed, (std::vector<std::string>{"HTTP_PROXY", "WS_PROXY", "https_proxy"}));
    for (const char* name : PROXY_VARS) EXPECT_EQ(std::getenv(name), nullptr) << name;
    EXPECT_STREQ(std::getenv("NO_PROXY"), "*");
    EXPECT_STREQ(std::getenv("no_proxy"), "*");
}

TEST_F(EnvGuardTest, ChildStartedLaterSeesNoProxyAndNoProxyStar) {
    ::setenv("ALL_PROXY", "socks5://x:1", 1);
    ::setenv("NO_PROXY", "localhost", 1);
    EXPECT_EQ(sanitize_network_env(), (std::vector<std::string>{"ALL_PROXY"}));
    FILE* child = ::popen("/usr/bin/env", "r");
    ASSERT_NE(child, nullptr);
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, child)) out.append(buffer, n);
    ::pclose(child);
    std::vector<std::string> proxy_lines;
    for (const std::string& line : lines_of(out)) {
        const std::string name = line.substr(0, line.find('='));
        if (name.size() >= 6 && (name.ends_with("_PROXY") || name.ends_with("_proxy"))) proxy_lines.push_back(line);
    }
    std::sort(proxy_lines.begin(), proxy_lines.end());
    EXPECT_EQ(proxy_lines, (std::vector<std::string>{"NO_PROXY=*", "no_proxy=*"}));
}

TEST_F(EnvGuardTest, NothingToRemoveStillSetsNoProxy) {
    EXPECT_TRUE(sanitize_network_env().empty());
    EXPECT_STREQ(std::getenv("NO_PROXY"), "*");
}

TEST_F(EnvGuardTest, FingerprintNamesRoleProgramVersionsAndRemovedProxies) {
    const std::string exe = support::executable_path().string();
    const std::string versions = " tqsdk=? websockets=? PySide6=" + std::string(qVersion());
    EXPECT_EQ(fingerprint("workbench-ui"), "role=workbench-ui exe=" + exe + versions);
    const std::vector<std::string> removed = {"HTTP_PROXY", "HTTPS_PROXY"};
    EXPECT_EQ(fingerprint("svc", removed), "role=svc exe=" + exe + versions + " stripped_proxy=HTTP_PROXY,HTTPS_PROXY");
    EXPECT_EQ(fingerprint("svc", std::vector<std::string>{}), "role=svc exe=" + exe + versions);
    EXPECT_EQ(package_version("tqsdk"), "?");
    EXPECT_EQ(package_version("no-such-library"), "?");
}

TEST_F(EnvGuardTest, OnlyFrozenBuildExactlyOneOrThePackagedFlagPassAForeignProgram) {
    // The test program lies outside the installation's .venv.
    struct Case {
        std::optional<std::string> frozen;
        bool packaged;
        bool ok;
    };
    const Case cases[] = {
        {"1", false, true},        {std::nullopt, false, false}, {"0", false, false}, {"", false, false},
        {"true", false, false},    {"yes", false, false},        {"1 ", false, false}, {" 1", false, false},
        {std::nullopt, true, true}, {"0", true, true},
    };
    for (const Case& c : cases) {
        testkit::ScopedEnv frozen("OR_FROZEN_BUILD", c.frozen);
        set_packaged_build(c.packaged);
        EXPECT_EQ(interpreter_ok(), c.ok) << (c.frozen ? "'" + *c.frozen + "'" : "(unset)") << " packaged=" << c.packaged;
    }
}

TEST_F(EnvGuardTest, ProgramBelowTheExpectedEnvironmentPasses) {
    const std::filesystem::path root = tree_.root();
    const std::filesystem::path venv = root / ".venv";
    tree_.write(".venv/Scripts/pythonw.exe", "");
    tree_.write(".venv-old/Scripts/pythonw.exe", "");
    tree_.write("elsewhere/python", "");
    std::filesystem::create_symlink(venv / "Scripts" / "pythonw.exe", root / "link-into-venv");
    std::filesystem::create_symlink(root / "elsewhere" / "python", venv / "link-out");
    struct Case {
        std::filesystem::path program;
        bool inside;
    };
    const Case cases[] = {
        {venv / "Scripts" / "pythonw.exe", true},
        {venv / "python", true},                       // directly below, file need not exist
        {venv / "a" / ".." / "Scripts" / "pythonw.exe", true},
        {venv, false},                                 // not its own ancestor
        {root / ".venv-old" / "Scripts" / "pythonw.exe", false},
        {root / "elsewhere" / "python", false},
        {root / "link-into-venv", true},               // links are followed
        {venv / "link-out", false},
    };
    for (const Case& c : cases) EXPECT_EQ(program_in_environment(c.program, venv), c.inside) << c.program;
}

TEST_F(EnvGuardTest, AcceptedStartLogsOkWithTheFingerprint) {
    std::filesystem::remove_all(tree_.runtime_dir());  // the first line creates the folder
    ::setenv("OR_FROZEN_BUILD", "1", 1);
    ::setenv("HTTP_PROXY", "http://p:1", 1);
    ::setenv("HTTPS_PROXY", "http://p:1", 1);
    count_boxes();
    bootstrap_process("workbench-ui", true);
    EXPECT_TRUE(boxes_.empty());
    const std::vector<std::string> lines = lines_of(support::read_file(tree_.runtime_dir() / "env-guard.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} OK role=workbench-ui .*)")))
        << lines[0];
    EXPECT_THAT(lines[0], testing::EndsWith(" stripped_proxy=HTTP_PROXY,HTTPS_PROXY"));
}

TEST_F(EnvGuardTest, ForeignProgramWithTheBypassFlagIsLetThroughWithoutABox) {
    tree_.write("runtime/env-guard-override.flag", "content is never read");
    count_boxes();
    EXPECT_NO_THROW(bootstrap_process("workbench-ui", true));
    EXPECT_TRUE(boxes_.empty());
    const std::string log = support::read_file(tree_.runtime_dir() / "env-guard.log");
    EXPECT_THAT(log, HasSubstr(" ALARM-OVERRIDE 外来解释器放行（旁路旗标存在） role=workbench-ui exe="));
}

TEST_F(EnvGuardTest, ForeignProgramIsRefusedWithStatusThreeAndTheBoxOnlyWhenAsked) {
    for (bool popup : {false, true}) {
        SCOPED_TRACE(popup ? "popup" : "no popup");
        boxes_.clear();
        count_boxes();
        std::filesystem::remove(tree_.runtime_dir() / "env-guard.log");
        try {
            bootstrap_process("svc", popup);
            ADD_FAILURE() << "the start was not refused";
        } catch (const ExitRequest& request) {
            EXPECT_EQ(request.status(), 3);
        }
        const std::vector<std::string> lines = lines_of(support::read_file(tree_.runtime_dir() / "env-guard.log"));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0].substr(20), StartsWith("ALARM-REFUSED role=svc exe="));
        ASSERT_EQ(boxes_.size(), popup ? 1u : 0u);
        if (popup) {
            const GuardPaths paths = guard_paths();
            EXPECT_EQ(boxes_[0].title, "交易软件环境保护");
            EXPECT_EQ(boxes_[0].style, 4112u);
            EXPECT_EQ(boxes_[0].text, "环境指纹不符，拒绝启动：svc\n当前解释器：" + support::executable_path().string() +
                                          "\n要求的专属环境：" + (tree_.root() / ".venv").string() +
                                          "/Scripts/pythonw.exe\n（排障旁路：创建 " +
                                          (tree_.runtime_dir() / "env-guard-override.flag").string() + " 后可临时放行）");
        }
    }
}

TEST_F(EnvGuardTest, LogStaysInTheInstallationsRuntimeFolderInASandbox) {
    testkit::TempDir sandbox("orrery-sandbox");
    testkit::ScopedEnv box("OR_REPLAY_SANDBOX_DIR", sandbox.path().string());
    ::setenv("OR_FROZEN_BUILD", "1", 1);
    bootstrap_process("workbench-ui");
    EXPECT_TRUE(std::filesystem::exists(tree_.runtime_dir() / "env-guard.log"));
    EXPECT_FALSE(std::filesystem::exists(sandbox.path() / "runtime" / "env-guard.log"));
}

TEST_F(EnvGuardTest, UnwritableLogNeverStopsTheStart) {
    std::filesystem::remove_all(tree_.runtime_dir());
    tree_.write("runtime", "a file where the folder should be");
    ::setenv("OR_FROZEN_BUILD", "1", 1);
    EXPECT_NO_THROW(bootstrap_process("workbench-ui"));
    EXPECT_NO_THROW(log("still nothing"));
}

TEST_F(EnvGuardTest, LinesAreAppendedNeverTruncated) {
    log("first");
    log("second");
    const std::vector<std::string> lines = lines_of(support::read_file(tree_.runtime_dir() / "env-guard.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(19), " first");
    EXPECT_EQ(lines[1].substr(19), " second");
}

}  // namespace
}  // namespace orrery::env_guard
