#pragma once
// The research matrix of one ledger book: strategies in rows, gathered into their groups in the
// strategy tree's family order, against symbols in columns, gathered by sector; each cell the newest
// version the book holds for its pair, or a blank (never tried). What a cell says (blank, slash,
// failure, blow-up, score, star, uncertainty, verification mark) and the run-button captions are
// business rules kept here, outside any window.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery/research/cell.h"
#include "orrery/research/store.h"
#include "orrery/support/json_fwd.h"

namespace orrery::research {

// ---- sectors ----------------------------------------------------------------------------------------------

// The sector table: sector name → product roots, in order. Symbols of other roots go to "其他", last.
extern const std::array<std::pair<std::string_view, std::vector<std::string_view>>, 5> 品种板块;
inline constexpr std::string_view 其他板块 = "其他";

// A column group: (sector, its symbols in the order given).
using 列组 = std::pair<std::string, std::vector<std::string>>;

// The sector of a symbol: its letters (upper case, every other character dropped) looked up as a
// whole root; "其他" when no sector lists it.
std::string 板块归属(std::string_view 品种);
// The column groups of the symbols: table sectors in table order (those that received a symbol),
// then "其他"; within a sector the symbols in the order given, repeats kept.
std::vector<列组> 按板块排列(const std::vector<std::string>& 品种们);

// ---- cells, rows, groups, matrix ----------------------------------------------------------------------------

inline constexpr double 回撤下限 = 0.001;
inline constexpr double 爆仓回撤 = 0.8;
inline constexpr int64_t 样本够 = 30;
inline constexpr double 星星分 = 8.0;

struct 矩阵格 {
    std::string 策略id;
    std::string 品种;
    std::optional<格子> cell;  // absent: a blank, never tried

    std::string 状态() const;   // the ledger cell's status, "没试过" for a blank
    bool 是空格() const;
    bool 画斜杠() const;        // marked not worth trying
    bool 爆了() const;          // run, drawdown >= 80 %
    bool 不确定() const;        // run, fewer than 30 trades
    // Return per unit of drawdown (floored at 0.1 %) times stability; absent unless run and not blown up.
    std::optional<double> 分() const;
    bool 是星() const;          // score >= 8 with enough trades
    // "·" blank, "" slash, "×" failed, "爆" blown up, else the score ("12", "4.5", "0") with the
    // verification mark or the star in front and "?" behind when uncertain.
    std::string 显示文本() const;
    // "✓" verified without doubt, "⚠" verified with doubts, "" otherwise.
    std::string 验收标() const;
};

struct 矩阵行 {
    std::string 策略id;
    std::string 策略名;
    std::string 分组;
    std::vector<矩阵格> 格子们;  // one per column, in column order

    int64_t 空格数() const;
};

struct 矩阵组 {
    std::string 名字;
    std::vector<矩阵行> 行们;

    int64_t 格子数() const;
    int64_t 空格数() const;
    int64_t 已试() const;
    // "均线（16 个策略 · 736 格 · 已试 724 · 12 空格）", "… · 全是空格）" or "…已试 736）".
    std::string 标题() const;
    std::vector<std::string> 策略ids() const;
};

struct 矩阵 {
    std::vector<矩阵组> 组们;
    std::vector<列组> 列;
    std::string 周期 = "1交易日";
    int64_t 滑点 = 0;
    std::string 段 = std::string(全量);
    std::optional<double> 年限;

    std::vector<std::string> 品种们() const;
    std::vector<std::string> 策略ids() const;
    int64_t 总格子() const;
    int64_t 空格数() const;
};

// The matrix of one book, read from the ledger in one query. `策略们` are strategy records as the
// strategy listing gives them ("id" required, "名字" and "分组" optional). 组装错误 for a record
// without "id"; errors of the ledger read reach the caller.
class 组装错误 : public Error {
public:
    using Error::Error;
};
矩阵 组装(const std::vector<Json>& 策略们, const std::vector<std::string>& 品种们, std::string_view 周期,
          const 账本& ledger, int64_t 滑点 = 0, std::string_view 段 = 全量, std::optional<double> 年限 = std::nullopt);

// The family of a group name: the text before the first "·" (U+00B7), or the whole name.
std::string 族(std::string_view 组名);
// The groups in family order: families by their first group, groups of a family in input order.
std::vector<矩阵组> 按族聚合排序(const std::vector<矩阵组>& 组们);

// ---- run-button captions ---------------------------------------------------------------------------------

struct 顶栏说法结果 {
    std::string 跑全部空格;
    std::string 重跑全部;
    bool 有空格 = false;
    统计数 统计;
};

struct 组按钮说法结果 {
    std::string 跑本组空格;
    bool 有空格 = false;
    std::string 重跑本组;
};

顶栏说法结果 顶栏说法(const 矩阵& matrix, const 账本& ledger, std::string_view 版本 = "v1");
组按钮说法结果 组按钮说法(const 矩阵组& group);

}  // namespace orrery::research
