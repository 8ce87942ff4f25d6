#pragma once
// The task list of a batch: one task for every symbol × period × strategy, and the strategies of a
// strategy group handed over by the main window, de-duplicated.
#include <string>
#include <utility>
#include <vector>

#include "orrery/batch/records.h"

namespace orrery::batch {

// (strategy instance id, display name).
using StrategyPair = std::pair<std::string, std::string>;

// Symbols ascending, periods in the given order, strategies in the given order, nested in that order
// (symbol outermost). Empty when any list is empty.
std::vector<BatchTask> build_task_matrix(std::vector<std::string> symbols, const std::vector<std::string>& periods,
                                         const std::vector<StrategyPair>& strategies);

// A group's strategies without empty ids and without repeats: the first pair of an id wins, in the
// order of first occurrence.
std::vector<StrategyPair> dedupe_group_strategies(const std::vector<StrategyPair>& strategies);

// "本组批量：<name>（N个策略）\n<names joined by 、>"; empty for no strategy.
std::string group_label_text(const std::string& group_name, const std::vector<StrategyPair>& strategies);

inline constexpr std::string_view BUILD_TASKS_TITLE = "批量回测";
inline constexpr std::string_view BUILD_TASKS_REFUSAL = "请先选择品种、周期和策略。";
// A task list longer than this is laid out behind a progress dialog.
inline constexpr std::size_t TASK_TABLE_PROGRESS_ABOVE = 300;
// "正在生成 12,345 个任务…".
std::string task_fill_label(std::size_t tasks);

}  // namespace orrery::batch
