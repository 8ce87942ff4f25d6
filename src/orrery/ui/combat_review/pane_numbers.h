#pragma once
// Texts of the overview rows that come from outside the review: the workbench window number of a
// segment's task and how long the segment ran.
#include <filesystem>
#include <map>
#include <string>

#include <QString>

#include "orrery/combat/records.h"

namespace orrery::ui::combat_review {

// The installation's own workbench state file, PROJECT_DIR/runtime (a replay sandbox does not move it).
std::filesystem::path pane_numbers_path();

// Lower-cased "strategy_id|symbol|period" -> the task's 1-based position in the state file's task
// list (paused tasks and tasks with empty fields numbered too; a later duplicate wins). A leading
// byte-order mark is skipped. Any failure (missing file, not JSON, another shape) gives an empty map.
std::map<std::string, std::string> pane_no_map(const std::filesystem::path& state_file = pane_numbers_path());

// Whole 24-hour days from the first to the last fill, plus one (at least 1; 1 when a time cannot be
// read): "3天" for a running segment, "3天 · 03-04停" for another.
QString span_text(const combat::CombatSegment& segment);

}  // namespace orrery::ui::combat_review
