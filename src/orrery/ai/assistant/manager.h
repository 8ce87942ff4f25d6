#pragma once
// The AI research manager: before the model says anything about an idea, the library is checked for
// duplicates (the strategy in view counts as the strategy in question), the strategy's own trades
// are diagnosed and the dead ends recorded before are collected; those facts and a fixed system
// prompt become the chat messages. An idea the library already holds is answered "深挖" by
// construction. Every fact comes from the research tools through the registry's `call`.
//
// No state, no locks: every operation runs on the caller's thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/ai/tools/diagnose.h"
#include "orrery/backtest/engine.h"
#include "orrery/support/json_fwd.h"

namespace orrery::ai::assistant {

inline constexpr std::string_view 入口_主图 = "主图";
inline constexpr std::string_view 入口_策略 = "策略级";
inline constexpr std::string_view 入口_全局 = "全局";

// Where the user is and what the user looks at.
struct 上下文 {
    std::string 入口 = std::string(入口_全局);
    std::string 策略id;
    std::string 策略名;
    std::string K线区间;
    std::vector<backtest::Trade> 最近交易;
    std::string 品种;
    std::string 周期;

    // The parts joined by an ideographic space: "入口：…", then 当前策略, 品种/周期, 正在看 and the
    // trade count where present.
    std::string 摘要() const;
};

// What the manager hands back for an idea.
struct 汇报 {
    std::string 动作;                     // "深挖" or "造新"
    Json 查重结果 = Json::array();         // hit records, the strategy in question first
    std::string 现状;
    std::vector<std::string> 痛点;
    std::vector<std::string> 方向;
    Json 走死过的路 = Json::array();       // failure records with 方向 and 结论

    std::string 白话() const;
};

// "【标题】\n内容\n".
std::string fact_block(std::string_view 标题, std::string_view 内容);

// Python's repr of a JSON value as the facts show a mapping: {'key': value, ...}.
std::string py_repr_json(const Json& value);

class 研究总管 {
public:
    // The first message of every list 组装消息 returns (21 lines).
    static const std::string_view SYSTEM_PROMPT;

    汇报 接收想法(std::string_view 想法, const 上下文* 上下文对象 = nullptr) const;
    // The case record of the context's trades; nothing without trades.
    std::optional<tools::病历> 诊断当前策略(const 上下文& context) const;
    // system prompt, the fact blocks, the history's user and assistant entries, the question.
    Json 组装消息(std::string_view 想法, const 上下文* context = nullptr, const 汇报* 汇报对象 = nullptr,
                const Json& 历史 = Json()) const;
    // The multiple-testing verdict record, unchanged.
    Json 泼冷水(int64_t 试验次数, double 观察到的提升) const;
};

}  // namespace orrery::ai::assistant
