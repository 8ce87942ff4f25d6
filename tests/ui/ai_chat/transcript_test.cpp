// The transcript without widgets: the status-line rule counted in code points, the blocks, and the
// renderer that keeps finished messages' HTML.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orrery/ui/ai_chat/markdown_lite.h"
#include "orrery/ui/ai_chat/transcript.h"

namespace orrery::ui::ai_chat {
namespace {

std::string repeat(const std::string& unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(StatusLine, TwoHundredTwentyCodePointsEmojiCountingOnce) {
    const std::vector<std::string> prefixes = {"✅", "🔬", "⚠"};
    // "🔬" is 4 bytes in UTF-8 and 2 units in UTF-16, one code point.
    const std::string emoji_219 = "🔬" + repeat("研", 219);
    const std::string emoji_220 = "🔬" + repeat("研", 220);
    ASSERT_EQ(emoji_219.size(), 4u + 219u * 3u);
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> prefixes;
        bool status;
    };
    for (const Case& c : std::vector<Case>{
             {"220 code points with an astral emoji", emoji_219, prefixes, true},
             {"221 code points", emoji_220, prefixes, false},
             {"220 with a BMP symbol and ASCII", "✅" + repeat("a", 219), prefixes, true},
             {"221 with a BMP symbol and ASCII", "✅" + repeat("a", 220), prefixes, false},
             {"emoji sequences count every code point", "🔬" + repeat("👍🏽", 110), prefixes, false},
             {"fenced code is never a status line", "✅ ```x```", prefixes, false},
             {"no prefix matches", "完成", prefixes, false},
             {"prefix only inside", "完成 ✅", prefixes, false},
             {"no prefixes at all", "✅ 完成", {}, false},
             {"the prefix alone", "⚠", prefixes, true},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_status_line(c.content, c.prefixes), c.status);
    }
}

TEST(TranscriptBlocks, RolesPrefixesAndRunningRequest) {
    const std::vector<std::string> prefixes = {"⚠"};
    const std::string user = message_block({"user", "⚠ **问**"}, prefixes);
    EXPECT_EQ(user,
              "<div style='margin:6px 0;padding:6px 8px;background:#12283a;border-left:3px solid #1f8fce;'>"
              "<b style='color:#7fd7ff;'>我：</b><br>⚠ <b>问</b></div>");
    const std::string ai_open =
        "<div style='margin:6px 0;padding:6px 8px;background:#101820;border-left:3px solid #ffd479;'>"
        "<b style='color:#ffd479;'>AI：</b><br>";
    EXPECT_EQ(message_block({"assistant", "答"}, prefixes), ai_open + "答</div>");
    EXPECT_EQ(message_block({"tool", "⚠ 失败"}, prefixes),
              "<div align='center' style='margin:4px 18px;'><span style='background:#0d151c;border:1px solid "
              "#223039;border-radius:9px;padding:2px 12px;color:#8fa8b8;font-size:12px;'>⚠ 失败</span></div>");
    EXPECT_EQ(message_block({"system", "⚠ 失败"}, {}), ai_open + "⚠ 失败</div>");

    EXPECT_EQ(TranscriptRenderer::running_html("半句 `x", 3), ai_open + "半句 " +
                                                                   "<code style='color:#ffd479;'>x</code>▌</div>");
    EXPECT_EQ(TranscriptRenderer::running_html("", 0),
              ai_open + "<i style='color:#6f8694;'>正在思考…（已等待 0 秒）</i></div>");
    EXPECT_EQ(TranscriptRenderer::running_html("", std::nullopt), "");
}

TEST(TranscriptRenderer, KeepsFinishedMessagesAndNoticesEveryChange) {
    TranscriptRenderer renderer;
    std::vector<ChatMessage> history = {{"user", "问一"}, {"assistant", "答一"}, {"user", "问二"}};
    const std::vector<std::string> none;
    const std::string first = renderer.history_html(history, none);
    EXPECT_EQ(renderer.last_rendered(), 3u);
    EXPECT_EQ(first, message_block(history[0], none) + message_block(history[1], none) + message_block(history[2], none));

    EXPECT_EQ(renderer.render(history, none, "流", std::nullopt), first + TranscriptRenderer::running_html("流", {}));
    EXPECT_EQ(renderer.last_rendered(), 0u);

    history.push_back({"assistant", "⚠ 短"});
    renderer.history_html(history, none);
    EXPECT_EQ(renderer.last_rendered(), 1u);

    // A host that rewrites one message in place, or replaces the history whole, sees exactly it.
    history[1].content = "改过的答一";
    EXPECT_EQ(renderer.history_html(history, none).find("改过的答一") != std::string::npos, true);
    EXPECT_EQ(renderer.last_rendered(), 1u);
    const std::vector<ChatMessage> other = {{"assistant", "另一段对话"}};
    EXPECT_EQ(renderer.history_html(other, none), message_block(other[0], none));
    EXPECT_EQ(renderer.history_html({}, none), "");

    // New prefixes render every message again.
    renderer.history_html(history, none);
    const std::vector<std::string> warn = {"⚠"};
    EXPECT_NE(renderer.history_html(history, warn).find("border-radius:9px"), std::string::npos);
    EXPECT_EQ(renderer.last_rendered(), history.size());
}

}  // namespace
}  // namespace orrery::ui::ai_chat
