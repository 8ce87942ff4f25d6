#pragma once
// The draft backtest of the AI workshop and the figures it keeps: draft code passes the code gate
// and runs through the one strategy entry (run_strategy), so fills, costs and figures follow the
// rules of every other backtest; in a window process the code runs in the strategy-host child with
// the caller's time limit and cancel check, never in the window. The score record packs the
// result's own figures for the draft ledger; the buy-and-hold baseline and the yearly returns are
// what the verify bar sets beside it.
//
// Every run saves the code under an instance of its own ("custom_code@_workshop_ai_draft_<id>")
// and runs that, so two draft runs that overlap never run each other's code; the per-run file is
// removed afterwards. The shared draft file of DRAFT_INSTANCE_ID is written as well and stays, so
// it holds the code of the last draft run.
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orrery/backtest/engine.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::ai::assistant {

inline constexpr std::string_view DRAFT_INSTANCE_ID = "custom_code@_workshop_ai_draft";
inline constexpr std::string_view 草稿策略名 = "工坊草稿";
inline constexpr double 初始资金 = 500000.0;

// Draft code the gate refuses, or a segment without bars.
class 草稿错误 : public orrery::Error {
public:
    using orrery::Error::Error;
};

// Gate ("草稿未通过安全检查：" + problems joined by "；"), then the segment cut ("全量" or empty: the
// whole frame; an unknown name fails with the cut's error), then "<段>段里没有数据，跑不了" for no bars,
// then the run. Errors of saving and of the run reach the caller unchanged.
backtest::BacktestResult 跑草稿代码(std::string_view code, const frame::BarFrame& df, std::string_view 段 = "全量");

// {"收益率", "最大回撤" (fraction of the capital), "笔数", "胜率", "稳定度", "总盈亏", "equity"}; the
// equity thinned to about 400 points, first and last kept, each [time text (19 characters), value].
Json 成绩打包(const backtest::BacktestResult& result);
// The equity points of a series thinned by the divisor 400; `append_last` adds the last value when
// the sampling missed it.
Json 抽样权益点(const backtest::EquitySeries& equity, bool append_last);

// {"收益率", "equity"} of holding the instrument from the first close with 初始资金; the empty record
// {"收益率": 0.0, "equity": []} for no frame, no rows, no close column, or a first close that is
// zero or missing.
Json 买入持有成绩(const frame::BarFrame& df);

// Year text (first 4 characters of a point's time) to last ÷ first − 1 within that year (0.0 when
// the year's first value is zero), years ascending. Points must be [text, number] pairs.
std::map<std::string, double> 逐年收益(const Json& equity_points);

}  // namespace orrery::ai::assistant
