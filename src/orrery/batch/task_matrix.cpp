#include "orrery/batch/task_matrix.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "orrery/support/pytext.h"

namespace orrery::batch {

std::vector<BatchTask> build_task_matrix(std::vector<std::string> symbols, const std::vector<std::string>& periods,
                                         const std::vector<StrategyPair>& strategies) {
    std::vector<BatchTask> tasks;
    if (symbols.empty() || periods.empty() || strategies.empty()) return tasks;
    std::sort(symbols.begin(), symbols.end());
    tasks.reserve(symbols.size() * periods.size() * strategies.size());
    for (const auto& symbol : symbols)
        for (const auto& period : periods)
            for (const auto& [id, name] : strategies) tasks.push_back(make_task(symbol, period, id, name));
    return tasks;
}

std::vector<StrategyPair> dedupe_group_strategies(const std::vector<StrategyPair>& strategies) {
    std::vector<StrategyPair> taken;
    std::set<std::string> seen;
    for (const auto& pair : strategies) {
        if (pair.first.empty() || !seen.insert(pair.first).second) continue;
        taken.push_back(pair);
    }
    return taken;
}

std::string group_label_text(const std::string& group_name, const std::vector<StrategyPair>& strategies) {
    if (strategies.empty()) return {};
    std::string names;
    for (std::size_t i = 0; i < strategies.size(); ++i) {
        if (i) names += "、";
        names += strategies[i].second;
    }
    return fmt::format("本组批量：{}（{}个策略）\n{}", group_name, strategies.size(), names);
}

std::string task_fill_label(std::size_t tasks) {
    return fmt::format("正在生成 {} 个任务…", support::py_format_grouped_int(static_cast<int64_t>(tasks)));
}

}  // namespace orrery::batch
