#include "orrery/ui/ai_chat/transcript.h"

#include <algorithm>

#include <fmt/format.h>

#include "orrery/support/utf8.h"
#include "orrery/ui/ai_chat/markdown_lite.h"

namespace orrery::ui::ai_chat {
namespace {

constexpr std::string_view USER_OPEN =
    "<div style='margin:6px 0;padding:6px 8px;background:#12283a;border-left:3px solid #1f8fce;'>"
    "<b style='color:#7fd7ff;'>我：</b><br>";
constexpr std::string_view AI_OPEN =
    "<div style='margin:6px 0;padding:6px 8px;background:#101820;border-left:3px solid #ffd479;'>"
    "<b style='color:#ffd479;'>AI：</b><br>";
constexpr std::string_view STATUS_OPEN =
    "<div align='center' style='margin:4px 18px;'><span style='background:#0d151c;border:1px solid #223039;"
    "border-radius:9px;padding:2px 12px;color:#8fa8b8;font-size:12px;'>";

std::string wrap(std::string_view open, std::string_view body, std::string_view close) {
    std::string out;
    out.reserve(open.size() + body.size() + close.size());
    out += open;
    out += body;
    out += close;
    return out;
}

}  // namespace

bool is_status_line(std::string_view content, const std::vector<std::string>& prefixes) {
    if (prefixes.empty()) return false;
    const bool prefixed = std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
        return content.substr(0, prefix.size()) == prefix;
    });
    if (!prefixed) return false;
    if (support::utf8_length(content) > STATUS_LINE_MAX_CODE_POINTS) return false;
    return content.find("```") == std::string_view::npos;
}

std::string user_block(std::string_view rendered) { return wrap(USER_OPEN, rendered, "</div>"); }
std::string ai_block(std::string_view rendered) { return wrap(AI_OPEN, rendered, "</div>"); }
std::string status_block(std::string_view rendered) { return wrap(STATUS_OPEN, rendered, "</span></div>"); }
std::string streaming_block(std::string_view rendered) { return wrap(AI_OPEN, rendered, "▌</div>"); }

std::string waiting_block(int64_t seconds) {
    return fmt::format("{}<i style='color:#6f8694;'>正在思考…（已等待 {} 秒）</i></div>", AI_OPEN, seconds);
}

std::string message_block(const ChatMessage& message, const std::vector<std::string>& prefixes) {
    const std::string rendered = render_markdown_lite(message.content);
    if (message.role == "user") return user_block(rendered);
    if (is_status_line(message.content, prefixes)) return status_block(rendered);
    return ai_block(rendered);
}

const std::string& TranscriptRenderer::history_html(const std::vector<ChatMessage>& history,
                                                    const std::vector<std::string>& prefixes) {
    last_rendered_ = 0;
    if (prefixes != prefixes_) {
        entries_.clear();
        prefixes_ = prefixes;
    }
    bool changed = entries_.size() != history.size();
    entries_.resize(std::min(entries_.size(), history.size()));
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (i < entries_.size() && entries_[i].message == history[i]) continue;
        Entry entry{history[i], message_block(history[i], prefixes)};
        if (i < entries_.size()) {
            entries_[i] = std::move(entry);
        } else {
            entries_.push_back(std::move(entry));
        }
        ++last_rendered_;
        changed = true;
    }
    if (changed) {
        ++version_;
        std::size_t size = 0;
        for (const Entry& entry : entries_) size += entry.html.size();
        joined_.clear();
        joined_.reserve(size);
        for (const Entry& entry : entries_) joined_ += entry.html;
    }
    return joined_;
}

std::string TranscriptRenderer::running_html(std::string_view pending, std::optional<int64_t> waiting_seconds) {
    if (!pending.empty()) return streaming_block(render_markdown_lite(pending));
    if (waiting_seconds) return waiting_block(*waiting_seconds);
    return {};
}

std::string TranscriptRenderer::render(const std::vector<ChatMessage>& history, const std::vector<std::string>& prefixes,
                                       std::string_view pending, std::optional<int64_t> waiting_seconds) {
    std::string out = history_html(history, prefixes);
    out += running_html(pending, waiting_seconds);
    return out;
}

}  // namespace orrery::ui::ai_chat
