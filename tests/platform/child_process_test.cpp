#include "orrery/platform/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <system_error>
#include <vector>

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

TEST(ChildProcess, DetachedChildHasItsOwnSessionNoTerminalAndReadsNothing) {
    // Fields 1, 6 and 7 of the stat line: process id, session, controlling terminal.
    const std::string script =
        "set -- $(cat /proc/$$/stat); printf '%s %s %s ' \"$1\" \"$6\" \"$7\"; readlink /proc/$$/fd/0; cat";
    ChildProcessOptions options = shell(script);
    options.detached = true;
    ChildProcess child(options);
    ASSERT_TRUE(wait_until_ended(child));
    const std::string pid = std::to_string(child.pid());
    EXPECT_EQ(child.standard_output(), pid + " " + pid + " 0 /dev/null\n");
    EXPECT_EQ(child.exit_status(), 0);
}

TEST(ChildProcess, BoundedStreamsKeepTheirEndsAndSayWhatWasLeftOut) {
    ChildProcessOptions options =
        shell("printf 'START'; head -c 5000000 /dev/zero | tr '\\0' 'x'; printf 'END'; printf 'e%.0s' $(seq 10) >&2");
    options.kept_output_bytes = 1000;
    options.kept_error_bytes = 4;
    ChildProcess child(options);
    ASSERT_TRUE(wait_until_ended(child));
    EXPECT_EQ(child.standard_output(), "START" + std::string(995, 'x') + "\n……（中间省略了 4998008 字节的输出）……\n" +
                                           std::string(997, 'x') + "END");
    EXPECT_EQ(child.standard_error(), "eeee\n……（中间省略了 2 字节的输出）……\neeee");
}

TEST(KeptStream, KeepsBothEndsWhateverThePiecesAndCutsBetweenCharacters) {
    const struct {
        const char* what;
        std::size_t limit;
        std::vector<std::string> pieces;
        std::string kept;
    } cases[] = {
        {"no limit", 0, {"abc", std::string(100, 'd')}, "abc" + std::string(100, 'd')},
        {"within twice the limit", 4, {"abcd", "efgh"}, "abcdefgh"},
        {"one large piece", 4, {"abcdefghijkl"}, "abcd\n……（中间省略了 4 字节的输出）……\nijkl"},
        {"many small pieces", 2, {"a", "b", "c", "d", "e", "f", "g"}, "ab\n……（中间省略了 3 字节的输出）……\nfg"},
        // "中" and "文" take three bytes each: no half character on either side of the gap.
        {"characters", 4, {"ab中cd文gh"}, "ab\n……（中间省略了 8 字节的输出）……\ngh"},
    };
    for (const auto& c : cases) {
        KeptStream stream(c.limit);
        for (const std::string& piece : c.pieces) stream.append(piece.data(), piece.size());
        EXPECT_EQ(stream.text(), c.kept) << c.what;
        EXPECT_EQ(stream.take(), c.kept) << c.what;
        EXPECT_TRUE(stream.empty()) << c.what;
        stream.append("z", 1);
        EXPECT_EQ(stream.text(), "z") << c.what << ": a take starts afresh";
    }
}

TEST(ChildProcess, ThreadsOfARunningChildAndHowASignalEndedIt) {
    ChildProcess child(shell("exec sleep 30"));
    EXPECT_EQ(child.thread_count(), 1);
    child.kill();
    ASSERT_TRUE(wait_until_ended(child));
    EXPECT_EQ(child.thread_count(), 0);
    EXPECT_EQ(child.exit_status(), -SIGKILL);
    EXPECT_FALSE(child.ended_out_of_memory());  // killed here, not by the system

    ChildProcess itself(shell("kill -KILL $$"));
    ASSERT_TRUE(wait_until_ended(itself));
    EXPECT_EQ(itself.exit_status(), -SIGKILL);
    EXPECT_FALSE(itself.ended_out_of_memory());  // no out-of-memory kill meanwhile

    EXPECT_EQ(signal_meaning(SIGSEGV), "段错误（非法内存访问）");
    EXPECT_EQ(signal_meaning(SIGKILL), "被强制结束");
    EXPECT_EQ(signal_meaning(SIGSYS), "非法的系统调用（被安全沙箱拦截）");
    EXPECT_EQ(signal_meaning(64), "未知信号");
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
