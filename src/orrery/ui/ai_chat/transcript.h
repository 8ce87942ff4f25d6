#pragma once
// The chat transcript as HTML, without widgets: the message record, the status-line rule and the
// blocks of the panel (user, AI, status, streaming, waiting), and a renderer that keeps the HTML of
// finished messages so that a redraw while a reply streams only renders the running reply.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrery::ui::ai_chat {

// One message of a conversation in the chat-completions form: role "system", "user" or "assistant"
// and its content text (UTF-8).
struct ChatMessage {
    std::string role;
    std::string content;
    bool operator==(const ChatMessage&) const = default;
};

// Longest status line, in code points.
inline constexpr std::size_t STATUS_LINE_MAX_CODE_POINTS = 220;

// A short note drawn as a centred status line: `prefixes` is not empty, the content begins with one
// of them, it is at most 220 code points long (an emoji counts once) and holds no fenced code.
bool is_status_line(std::string_view content, const std::vector<std::string>& prefixes);

// The blocks; `rendered` is the content already passed through render_markdown_lite.
std::string user_block(std::string_view rendered);
std::string ai_block(std::string_view rendered);
std::string status_block(std::string_view rendered);
std::string streaming_block(std::string_view rendered);  // AI block with a block cursor after the text
std::string waiting_block(int64_t seconds);               // "正在思考…（已等待 N 秒）"

// HTML of one message of the history.
std::string message_block(const ChatMessage& message, const std::vector<std::string>& prefixes);

class TranscriptRenderer {
public:
    // The history's blocks joined without separators. A message whose role and content are the
    // same as at the last call in the same place (and with the same prefixes) keeps its HTML;
    // the returned text stays valid until the next call.
    const std::string& history_html(const std::vector<ChatMessage>& history, const std::vector<std::string>& prefixes);

    // The block of the running request: streaming when `pending` is not empty, else waiting when
    // `waiting_seconds` is set, else nothing.
    static std::string running_html(std::string_view pending, std::optional<int64_t> waiting_seconds);

    // The whole document: history_html followed by running_html.
    std::string render(const std::vector<ChatMessage>& history, const std::vector<std::string>& prefixes,
                       std::string_view pending, std::optional<int64_t> waiting_seconds);

    // How many message blocks were rendered afresh by the last history_html call.
    std::size_t last_rendered() const { return last_rendered_; }
    // Goes up whenever history_html's text changes: a view showing the history of one version
    // only needs to redraw the running block until it changes.
    std::size_t history_version() const { return version_; }

private:
    struct Entry {
        ChatMessage message;
        std::string html;
    };
    std::vector<Entry> entries_;
    std::vector<std::string> prefixes_;
    std::string joined_;
    std::size_t last_rendered_ = 0;
    std::size_t version_ = 0;
};

}  // namespace orrery::ui::ai_chat
