#include "orrery/ui/ai_chat/markdown_lite.h"

#include <algorithm>
#include <vector>

#include <QChar>

#include "orrery/backtest/report/html_kit.h"
#include "orrery/support/utf8.h"

namespace orrery::ui::ai_chat {
namespace {

using backtest::report::html_escape;

constexpr std::string_view FENCE = "```";
constexpr std::string_view PRE_OPEN =
    "<pre style='background:#060a0d;border:1px solid #2e3f4a;color:#9fe8ff;padding:6px;"
    "font-family:Consolas,monospace;font-size:12px;'>";
constexpr std::string_view CODE_OPEN = "<code style='color:#ffd479;'>";
constexpr std::string_view TABLE_OPEN =
    "<table border='1' cellspacing='0' cellpadding='4' style='border-collapse:collapse;border-color:#2e3f4a;"
    "margin:4px 0;'>";
constexpr std::string_view CELL_STYLE = "border:1px solid #2e3f4a;";
constexpr std::string_view HEAD_STYLE = "border:1px solid #2e3f4a;background:#16232c;color:#7fd7ff;";

std::vector<std::string_view> split_all(std::string_view text, std::string_view sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) break;
        parts.push_back(text.substr(start, at - start));
        start = at + sep.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Letters only (Unicode categories Lu, Ll, Lt, Lm, Lo), as a language tag after a fence.
bool letters_only(std::string_view text) {
    const std::u32string points = support::utf8_decode(text);
    if (points.empty()) return false;
    return std::all_of(points.begin(), points.end(), [](char32_t cp) {
        switch (QChar::category(cp)) {
            case QChar::Letter_Uppercase:
            case QChar::Letter_Lowercase:
            case QChar::Letter_Titlecase:
            case QChar::Letter_Modifier:
            case QChar::Letter_Other: return true;
            default: return false;
        }
    });
}

std::string code_block(std::string_view part) {
    std::string_view kept = part;
    const std::size_t nl = part.find('\n');
    if (nl != std::string_view::npos && letters_only(support::strip(part.substr(0, nl)))) kept = part.substr(nl + 1);
    std::string out(PRE_OPEN);
    out += html_escape(kept);
    out += "</pre>";
    return out;
}

// Bold pairs from the left; a last unpaired "**" disappears.
void apply_bold(std::string& plain) {
    while (plain.find("**") != std::string::npos) {
        std::size_t count = 0;
        for (std::size_t at = plain.find("**"); at != std::string::npos; at = plain.find("**", at + 2)) ++count;
        if (count >= 2) {
            plain.replace(plain.find("**"), 2, "<b>");
            plain.replace(plain.find("**"), 2, "</b>");
        } else {
            plain.erase(plain.find("**"), 2);
        }
    }
}

// Inline markup of prose: escaped, then inline code between single backticks, bold in the plain
// segments, and "<br>" for every line break.
std::string inline_html(std::string_view prose) {
    const std::string escaped = html_escape(prose);
    std::string out;
    out.reserve(escaped.size() + 16);
    const std::vector<std::string_view> segments = split_all(escaped, "`");
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i % 2 == 1) {
            out += CODE_OPEN;
            out += segments[i];
            out += "</code>";
        } else {
            std::string plain(segments[i]);
            apply_bold(plain);
            out += plain;
        }
    }
    replace_all(out, "\n", "<br>");
    return out;
}

// ---- pipe tables ---------------------------------------------------------------------------------

// The cells of one table row: an outer pipe on each side is optional, "\|" is a pipe inside a cell.
std::vector<std::string> row_cells(std::string_view line) {
    std::string row = support::strip(line);
    if (!row.empty() && row.front() == '|') row.erase(0, 1);
    if (!row.empty() && row.back() == '|' && (row.size() < 2 || row[row.size() - 2] != '\\')) row.pop_back();
    std::vector<std::string> cells;
    std::string cell;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (row[i] == '|') {
            cells.push_back(support::strip(cell));
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    cells.push_back(support::strip(cell));
    return cells;
}

enum class Align { none, left, center, right };

// The alignments of a delimiter row ("| --- | :-: | --: |"), empty when the line is not one.
std::vector<Align> delimiter_row(std::string_view line) {
    if (line.find('|') == std::string_view::npos || line.find('-') == std::string_view::npos) return {};
    std::vector<Align> aligns;
    for (const std::string& cell : row_cells(line)) {
        std::string_view body = cell;
        const bool left = !body.empty() && body.front() == ':';
        if (left) body.remove_prefix(1);
        const bool right = !body.empty() && body.back() == ':';
        if (right) body.remove_suffix(1);
        if (body.empty() || body.find_first_not_of('-') != std::string_view::npos) return {};
        aligns.push_back(left && right ? Align::center : right ? Align::right : left ? Align::left : Align::none);
    }
    return aligns;
}

std::string_view align_attribute(Align align) {
    switch (align) {
        case Align::left: return " align='left'";
        case Align::center: return " align='center'";
        case Align::right: return " align='right'";
        case Align::none: break;
    }
    return "";
}

std::string table_html(const std::vector<std::string_view>& lines, const std::vector<Align>& aligns) {
    std::string out(TABLE_OPEN);
    for (std::size_t r = 0; r < lines.size(); ++r) {
        if (r == 1) continue;  // the delimiter row
        const bool head = r == 0;
        std::vector<std::string> cells = row_cells(lines[r]);
        cells.resize(aligns.size());
        out += "<tr>";
        for (std::size_t c = 0; c < cells.size(); ++c) {
            out += head ? "<th style='" : "<td style='";
            out += head ? HEAD_STYLE : CELL_STYLE;
            out += "'";
            out += align_attribute(aligns[c]);
            out += ">";
            out += inline_html(cells[c]);
            out += head ? "</th>" : "</td>";
        }
        out += "</tr>";
    }
    out += "</table>";
    return out;
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t begin, std::size_t end) {
    std::string out;
    for (std::size_t i = begin; i < end; ++i) {
        if (i > begin) out += '\n';
        out += lines[i];
    }
    return out;
}

// Prose: runs of text around pipe tables. A table is a header row holding a pipe, a delimiter row
// with as many cells, and the rows after it that hold a pipe; the line breaks on both sides of a
// table belong to the table.
std::string prose_html(std::string_view prose) {
    if (prose.find('|') == std::string_view::npos) return inline_html(prose);
    const std::vector<std::string_view> lines = split_all(prose, "\n");
    std::string out;
    std::size_t text_start = 0;
    std::size_t i = 0;
    while (i + 1 < lines.size()) {
        const std::vector<Align> aligns =
            lines[i].find('|') == std::string_view::npos ? std::vector<Align>() : delimiter_row(lines[i + 1]);
        if (aligns.empty() || row_cells(lines[i]).size() != aligns.size()) {
            ++i;
            continue;
        }
        std::size_t end = i + 2;
        while (end < lines.size() && lines[end].find('|') != std::string_view::npos &&
               !support::strip(lines[end]).empty()) {
            ++end;
        }
        if (i > text_start) out += inline_html(join_lines(lines, text_start, i));
        out += table_html(std::vector<std::string_view>(lines.begin() + i, lines.begin() + end), aligns);
        text_start = end;
        i = end;
    }
    if (text_start < lines.size()) out += inline_html(join_lines(lines, text_start, lines.size()));
    return out;
}

}  // namespace

std::string render_markdown_lite(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4 + 32);
    const std::vector<std::string_view> parts = split_all(text, FENCE);
    for (std::size_t i = 0; i < parts.size(); ++i) out += i % 2 == 1 ? code_block(parts[i]) : prose_html(parts[i]);
    return out;
}

}  // namespace orrery::ui::ai_chat
