#pragma once
// The light Markdown of chat messages as an HTML fragment for the transcript: fenced code blocks
// (a letters-only first line is the language tag and is dropped), inline code, bold, pipe tables
// and line breaks. Everything else is HTML-escaped and shown as written; the tags the renderer
// inserts are the only markup in its result. Pure: the same text gives the same fragment.
#include <string>
#include <string_view>

namespace orrery::ui::ai_chat {

std::string render_markdown_lite(std::string_view text);

}  // namespace orrery::ui::ai_chat
