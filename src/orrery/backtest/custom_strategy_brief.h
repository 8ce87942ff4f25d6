#pragma once
// Brief cards of user strategies: a few plain-language lines (what opens, what closes, stop-loss,
// take-profit, series, conventions) taken from the comment lines at the top of the strategy file.
// The file is only read, never run.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orrery::backtest {

// (tag, text) pairs in card order.
using BriefCard = std::vector<std::pair<std::string, std::string>>;

// The slots of a six-slot card, in card order.
inline constexpr std::array<std::string_view, 6> SIX_SLOTS = {"开多", "开空", "过滤", "平仓", "止损", "止盈"};

// Words that make a clause an opening or a closing one (plain substring tests).
inline constexpr std::array<std::string_view, 13> 开仓词 = {"开多", "开空", "开仓", "进场", "入场", "做多", "做空",
                                                            "反手", "转多", "转空", "突破", "BPK", "SPK"};
inline constexpr std::array<std::string_view, 8> 平仓词 = {"出场", "平仓", "离场", "认错平", "平掉", "吊灯", "出局", "自动出"};

// Splits plain-language rule text into clauses at every "；" and "。" (with the whitespace after
// it), strips a leading bracket and an unbalanced trailing one from each clause, and tags each
// clause "开仓", "平仓", "止损止盈", "止损", "止盈" or "说明". No text and the empty text give none.
BriefCard 白话拆条(std::optional<std::string_view> text);

// The brief card of a user strategy instance from its file's header comments: a six-slot card
// when the header has 【开多】 … 【止盈】 lines, else the clauses of its rule text (【本版】, a 【V…】
// tag, 【核心思路】, "核心思路：" with its continuation lines, or "组合：") followed by 系列, 指标
// and 成交 when stated. nullptr when the file is missing or states no rules. Results are cached per
// (file, modification time); a repeat request for an unchanged file returns the same card object.
// Throws StrategySourceError when the header lines read are not UTF-8 (nothing is cached then).
std::shared_ptr<const BriefCard> custom_strategy_brief_card(std::string_view instance_id);

}  // namespace orrery::backtest
