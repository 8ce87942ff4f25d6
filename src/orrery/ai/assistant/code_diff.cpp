#include "orrery/ai/assistant/code_diff.h"

#include <algorithm>

#include "orrery/ai/assistant/version_score.h"
#include "orrery/support/difflib.h"
#include "orrery/support/utf8.h"

namespace orrery::ai::assistant {

std::vector<std::string> code_diff_lines(std::string_view old_text, std::string_view new_text) {
    support::UnifiedDiffOptions options;
    options.fromfile = "旧版";
    options.tofile = "新版";
    options.n = 3;
    options.lineterm = "";
    return support::unified_diff(support::splitlines(old_text), support::splitlines(new_text), options);
}

DiffLineKind diff_line_kind(std::string_view line) {
    if (line.starts_with('+') && !line.starts_with("+++")) return DiffLineKind::added;
    if (line.starts_with('-') && !line.starts_with("---")) return DiffLineKind::removed;
    if (line.starts_with("@@")) return DiffLineKind::hunk;
    return DiffLineKind::context;
}

std::string code_diff_html(const std::vector<std::string>& lines, std::size_t max_lines) {
    std::string body;
    if (lines.empty()) {
        body = "<span style='color:#5c6b74;'>两版代码完全一致。</span>";
    } else {
        const std::size_t shown = std::min(lines.size(), max_lines);
        for (std::size_t i = 0; i < shown; ++i) {
            if (i > 0) body += '\n';
            switch (diff_line_kind(lines[i])) {
                case DiffLineKind::added: body += "<span style='color:#7ce38b;'>"; break;
                case DiffLineKind::removed: body += "<span style='color:#ff8a80;'>"; break;
                case DiffLineKind::hunk: body += "<span style='color:#7fd7ff;'>"; break;
                case DiffLineKind::context: body += "<span style='color:#93a7b3;'>"; break;
            }
            body += html_escape(lines[i]);
            body += "</span>";
        }
    }
    return "<pre style='font-family:Consolas,monospace; font-size:12px;'>" + body + "</pre>";
}

}  // namespace orrery::ai::assistant
