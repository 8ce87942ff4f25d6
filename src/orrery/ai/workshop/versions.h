#pragma once
// The window's view of a strategy's draft versions: version numbers, the strip of the newest
// versions, the three versions of a comparison (this version, its base, the starting version),
// base cycling, the rollback target, the journey line and the buy-and-hold baseline kept with the
// scope it was computed for. Everything works on a ledger read by the caller.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/support/json_fwd.h"

namespace orrery::ai::workshop {

using 版本账 = std::vector<assistant::草稿版本>;

inline constexpr std::size_t 版本条按钮数 = 8;
inline constexpr std::string_view 旅程初始 = "🧭 本轮旅程：还没有版本改动";

// The 1-based position of the draft id in the ledger, 0 when absent.
long long 版本号(const 版本账& ledger, std::string_view draft_id);
const assistant::草稿版本* 找版本(const 版本账& ledger, std::string_view draft_id);

struct 版本按钮 {
    std::string draft_id;
    long long n = 0;
    std::string tooltip;
    bool newest = false;
};
// The buttons of the newest 8 versions, oldest first.
std::vector<版本按钮> 版本条(const 版本账& ledger);

struct 对比三版 {
    const assistant::草稿版本* 本 = nullptr;
    const assistant::草稿版本* 基 = nullptr;
    const assistant::草稿版本* 原 = nullptr;
};
// This version = the newest scored one; base = the scored version `base_draft_id` (or, when it is
// empty, the second-newest scored one); start = the oldest scored one when there are at least three
// and it is not the base.
对比三版 选对比(const 版本账& ledger, std::string_view base_draft_id);

// Signed percentage with one decimal: 0.025 → "+2.5%", -0.0004 → "-0.0%", 0 → "+0.0%".
std::string 带号百分比(double fraction);
// The journey line for a ledger and its comparison.
std::string 旅程文本(const 版本账& ledger, const 对比三版& cmp);

// The next base of the cycling, or none when fewer than two versions are scored.
std::optional<std::string> 下一个基准(const 版本账& ledger, std::string_view base_draft_id);

// The rollback target: the version `base_draft_id` when it is in the ledger, else the second-newest
// version; none with fewer than two versions.
const assistant::草稿版本* 回滚目标(const 版本账& ledger, std::string_view base_draft_id);

// The scope a draft backtest ran in.
struct 回测口径 {
    std::string strategy_id;
    std::string symbol;
    std::string period;
    std::string 段;
    bool operator==(const 回测口径&) const = default;
};
// The scope recorded with a score ("口径" of the score mapping), when present.
std::optional<回测口径> 成绩口径(std::string_view strategy_id, const Json& 成绩);

// The buy-and-hold baseline of the last completed draft backtest, with its scope.
struct 持有基线 {
    回测口径 口径;
    Json 成绩;
};
// The baseline for a comparison whose this-version was scored in `scope`: only the baseline of
// exactly that scope; none otherwise.
const Json* 同口径基线(const std::optional<持有基线>& baseline, const std::optional<回测口径>& scope);

}  // namespace orrery::ai::workshop
