#include "orrery/platform/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <system_error>

#include "fixtures/install_tree.h"

namespace orrery::platform {
namespace {

ChildProcessOptions shell(const std::string& script) { return {"/bin/sh", {"-c", script}, std::nullopt, 0}; }

bool wait_until_ended(ChildProcess& child) {
    for (int i = 0; i < 600; ++i)
        if (child.wait_for(0.05)) return true;
    return false;
}

TEST(ChildProcess, CapturesBothStreamsApartAndTheExitCode) {
    ChildProcess child(shell("printf 'out 1\\n'; printf 'err 1\\n' >&2; printf 'out 2'; exit 7"));
    ASSERT_TRUE(wait_until_ended(child));
    EXPECT_EQ(child.exit_status(), 7);
    EXPECT_EQ(child.standard_output(), "out 1\nout 2");
    EXPECT_EQ(child.standard_error(), "err 1\n");
}

TEST(ChildProcess, ChildWritingMuchMoreThanAPipeHoldsNeverBlocks) {
    // 4 MiB on each stream, far beyond the 64 KiB a pipe buffers.
    ChildProcess child(shell("head -c 4194304 /dev/zero; head -c 4194304 /dev/zero >&2"));
    ASSERT_TRUE(wait_until_ended(child));
    EXPECT_EQ(child.exit_status(), 0);
    EXPECT_EQ(child.standard_output().size(), 4194304u);
    EXPECT_EQ(child.standard_error().size(), 4194304u);
}

TEST(ChildProcess, ArgumentsArriveUnsplitAndTheWorkingFolderIsSet) {
    testkit::TempDir dir;
    ChildProcess child({"/bin/sh", {"-c", "printf '%s|' \"$@\"; pwd", "sh", "a b", "", "c\"d"}, dir.path(), 0});
    ASSERT_TRUE(wait_until_ended(child));
    EXPECT_EQ(child.standard_output(), "a b||c\"d|" + std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(ChildProcess, TerminateAndKillEndARunningChild) {
    ChildProcess polite(shell("exec sleep 30"));
    EXPECT_FALSE(polite.wait_for(0));
    polite.terminate();
    ASSERT_TRUE(wait_until_ended(polite));
    EXPECT_EQ(polite.exit_status(), -SIGTERM);

    ChildProcess stubborn(shell("trap '' TERM; printf ready; while :; do sleep 0.01; done"));
    while (stubborn.standard_output().empty()) stubborn.wait_for(0.01);
    stubborn.terminate();
    EXPECT_FALSE(stubborn.wait_for(0.3));
    stubborn.kill();
    ASSERT_TRUE(wait_until_ended(stubborn));
    EXPECT_EQ(stubborn.exit_status(), -SIGKILL);
    stubborn.kill();  // harmless after the end
}

ChildProcessOptions fed_shell(const std::string& script) {
    ChildProcessOptions options = shell(script);
    options.pipe_input = true;
    return options;
}

TEST(ChildProcessInput, WrittenInputArrivesAndOutputCanBeTakenPieceByPiece) {
    ChildProcess child(fed_shell("while read -r line; do printf '<%s>' \"$line\"; done; printf end"));
    ASSERT_TRUE(child.write_input("one\n"));
    std::string first;
    for (int i = 0; i < 600 && first.size() < 5; ++i) {
        child.wait_for(0.01);
        first += child.take_standard_output();
    }
    EXPECT_EQ(first, "<one>");
    EXPECT_TRUE(child.standard_output().empty());  // taken, not kept
    ASSERT_TRUE(child.write_input("two\n"));
    child.close_input();
    ASSERT_TRUE(wait_until_ended(child));
    EXPECT_EQ(child.exit_status(), 0);
    EXPECT_EQ(child.take_standard_output(), "<two>end");
}

TEST(ChildProcessInput, InputFarBeyondAPipeNeverBlocksAChildThatEchoesIt) {
    // The child writes back everything it reads: the writer must drain while it writes.
    ChildProcess child(fed_shell("cat; cat /dev/null >&2"));
    const std::string input(4 * 1024 * 1024, 'x');
    ASSERT_TRUE(child.write_input(input));
    child.close_input();
    ASSERT_TRUE(wait_until_ended(child));
    EXPECT_EQ(child.standard_output(), input);
}

TEST(ChildProcessInput, WritingToAChildThatNoLongerReadsFailsWithoutEndingThisProcess) {
    const struct {
        const char* what;
        const char* script;
    } cases[] = {
        {"closed its input", "exec 0<&-; printf ready; exec sleep 30"},
        {"ended", "printf ready"},
    };
    for (const auto& c : cases) {
        ChildProcess child(fed_shell(c.script));
        while (child.standard_output().empty() && child.wait_for(0.01) == false) {
        }
        child.wait_for(0.05);
        // More than a pipe holds, so a child that is gone cannot swallow it all.
        EXPECT_FALSE(child.write_input(std::string(1024 * 1024, 'x'))) << c.what;
        EXPECT_FALSE(child.write_input("x")) << c.what;
        child.kill();
        EXPECT_TRUE(wait_until_ended(child)) << c.what;
    }
    // Standard input inherited: nothing to write to.
    ChildProcess inherited(shell("exit 0"));
    EXPECT_FALSE(inherited.write_input("x"));
}

TEST(ChildProcess, MissingProgramCannotBeStarted) {
    EXPECT_THROW(ChildProcess({"/nonexistent/program", {}, std::nullopt, 0}), std::system_error);
}

TEST(DecodeChildOutput, ReplacesBadBytesAndNormalisesLineEnds) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"a\r\nb\rc\n", "a\nb\nc\n"},
        {"\r\r\n", "\n\n"},
        {"中文\r\n", "中文\n"},
        {"x\xff y", "x\xef\xbf\xbd y"},
        {"\xe4\xb8", "\xef\xbf\xbd"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_child_output(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace orrery::platform
