#pragma once
// One cell of the research ledger and the rules every reader and writer of the ledger shares: the
// statuses, the normal form of a data window, the cell key, the stored record and the order of
// version labels.
//
// A book of the ledger is one period, slippage (whole ticks), data segment and data window; within a
// book a cell is one strategy, symbol and version. A key without a record means "never tried", never
// a result of zero; the statuses 跑过, 不用试 and 跑失败 all count as tried.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::research {

// Statuses; each constant holds the text of its own name.
inline constexpr std::string_view 跑过 = "跑过";
inline constexpr std::string_view 不用试 = "不用试";
inline constexpr std::string_view 跑失败 = "跑失败";
// "Never tried": the ledger never stores a cell with it; an absent cell is what it means.
inline constexpr std::string_view 没试过 = "没试过";
// The callers' word for "no segment, the uncut data".
inline constexpr std::string_view 全量 = "全量";

// A stored record that cannot be turned into a cell: not an object, a member that is no field of
// the cell, a missing 策略id, 品种 or 周期, or a value of the wrong kind.
class 格子记录错误 : public Error {
public:
    using Error::Error;
};

// The normal form of a data window in years: absent for all history (absent, empty text, text that
// is no number, zero or less, a value of another kind); a whole number of years as that whole
// number (10.0 and "10" give 10); any other positive number unchanged (0.5). Texts are read as
// Python's float() reads them (" 3 ", "1e1"). A value that reads as infinity or not-a-number raises
// 格子记录错误: it has no whole part.
std::optional<double> 归一年限(std::optional<double> years);
std::optional<double> 归一年限(const Json& years);
// The window text of the ledger database's 窗 column and of every query compared with it: the empty
// text for all history, otherwise the normal form in the general number format with six significant
// digits ("10", "0.5", "0.333333").
std::string 窗文本(std::optional<double> years);

// Whether version label `a` comes before `b`: runs of digits compare by their number, other text by
// character, so "v9" < "v10" < "v11" and "v2" < "v2b"; labels equal in that reading are ordered by
// plain text. The newest version of a cell is the greatest label in this order.
bool 版本在前(std::string_view a, std::string_view b);

struct 格子 {
    std::string 策略id;
    std::string 品种;
    std::string 周期;
    std::string 状态 = std::string(跑过);
    int64_t 滑点 = 0;
    std::string 段 = std::string(全量);
    double 收益率 = 0.0;   // fractions: 0.123 is 12.3 %
    double 最大回撤 = 0.0;
    int64_t 笔数 = 0;
    double 胜率 = 0.0;
    double 稳定度 = 0.0;   // 0 to 1
    std::string 版本 = "v1";
    std::optional<double> 年限;  // years of the data window; absent = all history
    std::string 跑的时间;         // "%Y-%m-%d %H:%M", filled when the cell is written
    std::string 备注;
    Json 验收;                    // verification stamp (an object), null when absent
    std::string 数据起点;
    std::string 数据终点;
    // Cells of the other slippage books made by the same run; never stored, no part of equality.
    std::vector<格子> 兄弟格;

    // 策略id|品种|周期|滑<ticks>|版本[|段<segment>][|窗<window>].
    std::string key() const;
    // A stamp with at least one answered question ("做过" present and not zero).
    bool 验过了() const;
    // One line: "不用试（reason）", "跑失败：reason", or the figures
    // "+12.3%　回撤 8.5%　直不直 0.90　46 笔" followed by "　验收：verdict" once verified.
    std::string 摘要() const;

    // The stored record: every field but 兄弟格, by name, in field order.
    Json to_stored() const;
    // A cell from a stored record; absent fields take their defaults. 格子记录错误 when the record
    // cannot be a cell (see the class).
    static 格子 from_stored(const Json& record);

    friend bool operator==(const 格子& a, const 格子& b);
};

// The key of the cell with these identifying values, exactly as 格子::key builds it.
std::string cell_key(std::string_view 策略id, std::string_view 品种, std::string_view 周期,
                     std::string_view 版本 = "v1", int64_t 滑点 = 0, std::string_view 段 = 全量,
                     std::optional<double> 年限 = std::nullopt);

// The local wall-clock time to the minute, "%Y-%m-%d %H:%M".
std::string 现在到分钟();

}  // namespace orrery::research
