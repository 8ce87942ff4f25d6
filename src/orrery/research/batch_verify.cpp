#include "orrery/research/batch_verify.h"

#include <exception>

#include "orrery/backtest/engine.h"
#include "orrery/research/cell_backtest.h"
#include "orrery/research/matrix.h"
#include "orrery/research/verify.h"

namespace orrery::research {

std::optional<double> 格子分(const 格子& cell) { return 矩阵格{cell.策略id, cell.品种, cell}.分(); }

std::vector<待验项> 待验收格子(const 账本& ledger, const std::vector<std::string>& 策略ids,
                              const std::vector<std::string>& 品种们, std::string_view 周期, int64_t 滑点,
                              std::string_view 段, std::optional<double> 年限, bool 重验) {
    std::vector<待验项> picked;
    for (const std::string& strategy : 策略ids) {
        for (const std::string& symbol : 品种们) {
            std::optional<格子> cell = ledger.最新版(strategy, symbol, 周期, 滑点, 段, 年限);
            if (!cell || !格子分(*cell)) continue;
            if (!重验 && cell->验过了()) continue;
            picked.push_back({strategy, symbol, std::move(*cell)});
        }
    }
    return picked;
}

一格复跑 复跑一格(const std::string& 策略id, const std::string& 策略名, const 格子& cell, std::optional<double> 分,
                const 账本& ledger, const 行情加载& loader) {
    一格复跑 out;
    // The bars of the cell's own book, cut to its segment: the run, the buy-and-hold comparison and the
    // one-more-tick rerun all see the same data.
    out.行情 = 本账行情(cell.品种, cell.周期, cell.年限, cell.段, loader);
    回测选项 options;
    options.df = &out.行情;
    options.策略名 = 策略名.empty() ? 策略id : 策略名;
    options.滑点 = static_cast<int>(cell.滑点);
    if (cell.段 != 全量) options.segment = cell.段;
    const std::string symbol = cell.品种;
    out.trades = run_backtest(策略id, symbol, cell.周期, options).trades;
    if (!分) return out;
    const 重跑函数 rerun = [&](int ticks) {
        回测选项 again = options;
        again.滑点 = ticks;
        return run_backtest(策略id, symbol, cell.周期, again).trades;
    };
    验收输入 input;
    input.滑点 = cell.滑点;
    input.行情 = &out.行情;
    input.乘数 = backtest::真实乘数(out.行情);
    input.再跑一次 = rerun;
    input.年限 = cell.年限;
    input.段 = cell.段;
    out.单 = 验收(out.trades, ledger, 策略id, symbol, cell.周期, *分, input);
    return out;
}

std::optional<验收单> 默认验一格(const std::string& 策略id, const std::string& 品种, const 格子& cell,
                                  const 账本& ledger, const 行情加载& loader) {
    const std::optional<double> score = 格子分(cell);
    if (!score) return std::nullopt;
    格子 own = cell;
    own.品种 = 品种;
    return 复跑一格(策略id, 策略id, own, score, ledger, loader).单;
}

验收计数 批量验收(账本& ledger, const std::vector<待验项>& 待验, const 批量验收选项& options) {
    const 行情加载 loader = options.加载行情 ? options.加载行情 : 默认行情加载();
    验收计数 counts;
    const auto total = static_cast<int64_t>(待验.size());
    for (std::size_t i = 0; i < 待验.size(); ++i) {
        const 待验项& entry = 待验[i];
        if (options.should_stop && options.should_stop()) {
            counts.被取消 = true;
            break;
        }
        std::optional<验收单> sheet;
        try {
            sheet = options.验一格 ? options.验一格(entry.策略id, entry.品种, entry.cell)
                                   : 默认验一格(entry.策略id, entry.品种, entry.cell, ledger, loader);
        } catch (const std::exception&) {
            sheet.reset();
        }
        if (!sheet) {
            ++counts.跳过;
        } else {
            if (options.记一格验收) {
                options.记一格验收(entry.策略id, entry.品种, *sheet);
            } else {
                const 格子& cell = entry.cell;
                ledger.记验收(entry.策略id, entry.品种, cell.周期, *sheet, cell.版本, cell.滑点, cell.段, cell.年限);
            }
            ++counts.已验;
            if (sheet->悬着() != 0) {
                ++counts.有疑点;
            } else {
                ++counts.干净;
            }
        }
        if (options.progress) options.progress(static_cast<int64_t>(i + 1), total, entry.策略id, entry.品种);
    }
    return counts;
}

}  // namespace orrery::research
