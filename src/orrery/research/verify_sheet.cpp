#include "orrery/research/verify_sheet.h"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

namespace orrery::research {

std::string 拆台题::图标() const {
    if (结果 == 过) return "✅";
    if (结果 == 悬) return "⚠";
    return "—";
}

int 验收单::过了() const {
    return static_cast<int>(std::count_if(题们.begin(), 题们.end(), [](const 拆台题& q) { return q.结果 == 过; }));
}

int 验收单::悬着() const {
    return static_cast<int>(std::count_if(题们.begin(), 题们.end(), [](const 拆台题& q) { return q.结果 == 悬; }));
}

int 验收单::做过的() const {
    return static_cast<int>(std::count_if(题们.begin(), 题们.end(), [](const 拆台题& q) { return q.结果 != 没做; }));
}

std::string 验收单::判定() const {
    if (做过的() == 0) return "还没验收";
    const int doubts = 悬着();
    if (doubts == 0) return "经得起拆";
    if (doubts <= 2) return fmt::format("{} 个疑点", doubts);
    return fmt::format("{} 个疑点——问题不小", doubts);
}

std::string 验收单::摘要() const { return fmt::format("{}（{}/{} 过）", 判定(), 过了(), 做过的()); }

std::vector<Trade> 只要平掉的(const std::vector<Trade>& trades) {
    std::vector<Trade> closed;
    for (const Trade& trade : trades) {
        if (trade.exit_time.valid()) closed.push_back(trade);
    }
    return closed;
}

std::vector<NaiveTime> 时间们(const std::vector<Trade>& trades) {
    std::vector<NaiveTime> times;
    times.reserve(trades.size());
    for (const Trade& trade : trades) times.push_back(trade.exit_time);
    return times;
}

std::vector<double> 盈亏(const std::vector<Trade>& trades) {
    std::vector<double> profits;
    profits.reserve(trades.size());
    for (const Trade& trade : trades) profits.push_back(trade.pnl);
    return profits;
}

std::pair<std::vector<NaiveTime>, std::vector<double>> 按时间排(const std::vector<Trade>& trades) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < trades.size(); ++i) {
        if (trades[i].exit_time.valid()) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return trades[a].exit_time < trades[b].exit_time; });
    std::pair<std::vector<NaiveTime>, std::vector<double>> sorted;
    for (std::size_t i : order) {
        sorted.first.push_back(trades[i].exit_time);
        sorted.second.push_back(trades[i].pnl);
    }
    return sorted;
}

}  // namespace orrery::research
