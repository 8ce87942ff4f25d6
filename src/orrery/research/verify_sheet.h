#pragma once
// The verification sheet of one run cell and what every question shares: the three verdicts, the
// result of one question (拆台题), the sheet (验收单) with its counts, verdict and summary, and the
// preparation of a backtest's trades (closed trades only, exit times, profits, exit-time order).
//
// A doubt (悬) marks something for the user to look at, never a failure; a question that cannot be
// answered says so (没做). The sheet never decides whether a strategy goes live.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/backtest/engine.h"
#include "orrery/support/json_fwd.h"
#include "orrery/support/naive_time.h"

namespace orrery::research {

inline constexpr std::string_view 过 = "过";
inline constexpr std::string_view 悬 = "悬";
inline constexpr std::string_view 没做 = "没做";

// The result of one question.
struct 拆台题 {
    std::string 题;     // the title the user sees
    std::string 结果;   // 过, 悬 or 没做
    std::string 结论;   // one line; the key finding may be wrapped in "**"
    Json 证据 = Json::object();  // the figures behind the conclusion; empty on 没做

    // "✅" for 过, "⚠" for 悬, "—" for 没做 and any other value.
    std::string 图标() const;
};

// The sheet of one cell, named by strategy, symbol and period.
struct 验收单 {
    std::string 策略id;
    std::string 品种;
    std::string 周期;
    std::vector<拆台题> 题们;
    std::string 时间;  // "%Y-%m-%d %H:%M" once complete; empty otherwise

    int 过了() const;    // results 过
    int 悬着() const;    // results 悬
    int 做过的() const;  // results other than 没做
    // "还没验收" (nothing done), "经得起拆" (no doubt), "N 个疑点" (1 or 2), "N 个疑点——问题不小" (3+).
    std::string 判定() const;
    // 判定 followed by "（过了/做过的 过）".
    std::string 摘要() const;
};

using backtest::Trade;
using support::NaiveTime;

// The trades that were closed (a readable exit time), in input order: the open row a run ending in a
// position leaves behind is no trade.
std::vector<Trade> 只要平掉的(const std::vector<Trade>& trades);
// Exit times, one per trade (not-a-time where none can be read).
std::vector<NaiveTime> 时间们(const std::vector<Trade>& trades);
// Profits in money, one per trade.
std::vector<double> 盈亏(const std::vector<Trade>& trades);
// The trades with a readable exit time, ascending by exit time: (times, profits).
std::pair<std::vector<NaiveTime>, std::vector<double>> 按时间排(const std::vector<Trade>& trades);

}  // namespace orrery::research
