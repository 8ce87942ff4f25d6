#pragma once
// The record a draft backtest carries from its start to its landing: which strategy, which draft
// version and which code (a digest) it was run for, and in which scope. A score lands on that
// version of that strategy's ledger only while the version still holds that code; otherwise it is
// dropped with a status text. Also the lock guard of the locked data segment.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/ai/workshop/versions.h"
#include "orrery/support/json_fwd.h"

namespace orrery::ai::workshop {

inline constexpr std::string_view 默认品种 = "RB9999";
inline constexpr std::string_view 默认周期 = "1交易日";
inline constexpr double 数据年数 = 10.0;

// SHA-1 of the code text, 40 hexadecimal digits.
std::string 代码摘要(std::string_view code);

struct 回测单 {
    std::string strategy_id;
    std::string draft_id;
    std::string 代码摘要;
    std::string code;
    回测口径 口径;
};
// The record of a run of `version`; an empty symbol or period takes the defaults.
回测单 开回测单(std::string_view strategy_id, const assistant::草稿版本& version, std::string_view symbol,
               std::string_view period, std::string_view 段);

struct 落地结果 {
    bool 已记 = false;
    long long 版本号 = 0;  // in the run's own strategy ledger, 0 when the version is gone
    std::string 状态;      // the status line text
};
// Records `score` (with the run's scope under "口径") on the run's version when that version still
// holds the run's code; the status line says what happened. Errors of the ledger reach the caller.
落地结果 落地成绩(const 回测单& run, Json score);

// "V<n> 回测完成：收益 +x.x% 回撤 y.y% N笔".
std::string 回测完成文本(long long n, const Json& score);

// Whether a run in `段` may start or stay chosen for the strategy: any segment but "锁定", no
// strategy loaded, or a valid unlock of the strategy's present code.
using 解锁检查 = std::function<bool(const std::string& strategy_id)>;
bool 锁定段可用(std::string_view strategy_id, std::string_view 段, const 解锁检查& unlocked = {});
// The research ledger's check: an unlock record matching the strategy's present code.
bool 研究解锁(const std::string& strategy_id);

}  // namespace orrery::ai::workshop
