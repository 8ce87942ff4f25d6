#pragma once
// The code diff of the workshop: two texts of strategy code as one unified listing (3 lines of
// context, "--- 旧版" / "+++ 新版"), each line classed by its kind, and the listing's rich text, cut to
// the first 1200 lines so the view never has to lay out an unbounded document.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orrery::ai::assistant {

inline constexpr std::size_t 差异显示行数上限 = 1200;

enum class DiffLineKind { added, removed, hunk, context };

// The unified diff of the two texts split into lines at every line break (a break at the end adds
// no line); no lines at all when the line lists are equal.
std::vector<std::string> code_diff_lines(std::string_view old_text, std::string_view new_text);

// "+..." (not "+++") added, "-..." (not "---") removed, "@@..." hunk, anything else context.
DiffLineKind diff_line_kind(std::string_view line);

// The listing as "<pre ...>" rich text: at most `max_lines` lines, each escaped and coloured by
// its kind; the note "两版代码完全一致。" for an empty diff.
std::string code_diff_html(const std::vector<std::string>& lines, std::size_t max_lines = 差异显示行数上限);

}  // namespace orrery::ai::assistant
