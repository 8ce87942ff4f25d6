#pragma once
// Batch verification: the single-cell verification applied cell by cell to a group or the whole
// table of one book, each verdict stamped into the ledger as soon as it is made.
//
// Only run cells with a score are verified, and always the newest version of each pair, the one the
// matrix shows; the stamp goes onto that version. Cells already verified are left out unless the
// caller asks again. A cell whose verification fails is skipped; the batch goes on.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/research/cell.h"
#include "orrery/research/runner.h"
#include "orrery/research/store.h"
#include "orrery/research/verify_sheet.h"

namespace orrery::research {

struct 待验项 {
    std::string 策略id;
    std::string 品种;
    格子 cell;  // the newest version of the pair in the book
};

struct 验收计数 {
    int64_t 已验 = 0;
    int64_t 有疑点 = 0;
    int64_t 干净 = 0;
    int64_t 跳过 = 0;
    bool 被取消 = false;
    friend bool operator==(const 验收计数&, const 验收计数&) = default;
};

// The cell's score under the matrix rule; absent for a cell marked not worth trying, a failed run
// or a blown-up run.
std::optional<double> 格子分(const 格子& cell);

// The cells to verify, strategy by strategy and symbol by symbol: the newest version of each pair in
// the book, when it has a score and (unless `重验`) is not verified yet.
std::vector<待验项> 待验收格子(const 账本& ledger, const std::vector<std::string>& 策略ids,
                              const std::vector<std::string>& 品种们, std::string_view 周期, int64_t 滑点 = 0,
                              std::string_view 段 = 全量, std::optional<double> 年限 = std::nullopt,
                              bool 重验 = false);

// Verifies one cell: its book's bars (the data window counted back within the segment, cut to it),
// one run at the cell's slippage and segment, and the sheet with those same bars as the market data
// and a rerun on them; the questions read `ledger`. Nothing when the cell has no score.
std::optional<验收单> 默认验一格(const std::string& 策略id, const std::string& 品种, const 格子& cell,
                                  const 账本& ledger, const 行情加载& loader = 默认行情加载());

// One cell run again on its own book's bars (the data window counted back within the segment, cut
// to it; the locked segment only with its unlock), at the cell's slippage: the bars, the run's
// trades and, when the cell has a score, its verification sheet from those same bars. Errors of the
// load, the run or the verification reach the caller.
struct 一格复跑 {
    frame::BarFrame 行情;
    std::vector<Trade> trades;
    std::optional<验收单> 单;
};
一格复跑 复跑一格(const std::string& 策略id, const std::string& 策略名, const 格子& cell, std::optional<double> 分,
                const 账本& ledger, const 行情加载& loader = 默认行情加载());

struct 批量验收选项 {
    // Verifies one cell; 默认验一格 when empty. An error or no sheet counts the cell as skipped.
    std::function<std::optional<验收单>(const std::string&, const std::string&, const 格子&)> 验一格;
    // Records one verdict; the ledger's 记验收 on the cell's own book and version when empty.
    std::function<void(const std::string&, const std::string&, const 验收单&)> 记一格验收;
    std::function<bool()> should_stop;
    std::function<void(int64_t, int64_t, const std::string&, const std::string&)> progress;
    行情加载 加载行情;  // for the default verifier; the market-data front door when empty
};

验收计数 批量验收(账本& ledger, const std::vector<待验项>& 待验, const 批量验收选项& options = {});

}  // namespace orrery::research
