#pragma once
// Row figures of batch results under a cost choice, the composite score that ranks them, and the
// top-N and minimum-trade filters of the result list.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orrery/backtest/engine.h"

namespace orrery::batch {

// A row's figures over its trade sequence (money for one lot, after costs). `has_result` false is
// the empty record of a row without result: every figure 0.
struct RowMetrics {
    double 收益 = 0.0;    // sum of the trades' pnl
    double 回撤 = 0.0;    // largest fall of the cumulative pnl below its running peak (peak from 0)
    int64_t 笔数 = 0;     // trades, open ones included
    double 胜率 = 0.0;    // share of trades with pnl > 0
    double 盈亏比 = 0.0;  // mean win / mean loss; 0 without wins or without losses
    bool has_result = false;

    friend bool operator==(const RowMetrics&, const RowMetrics&) = default;
};

// The figures of trades in list order (a NaN pnl counts as 0.0).
RowMetrics metrics_of_trades(const std::vector<backtest::Trade>& trades);
RowMetrics metrics_of_pnls(const std::vector<double>& pnls);

// 收益 / max(回撤, 1.0): a drawdown below one yuan counts as one.
double composite_score(const RowMetrics& m);

// ---- filters ---------------------------------------------------------------------------------------

inline constexpr int TOPN_SLIDER_MAX = 1000;      // the far right: all rows
inline constexpr int MIN_TRADES_SLIDER_MAX = 300;

// N of the exponential top-N scale: round-half-even(total ^ (position / 1000)), at least 1; none
// (all rows) for no rows or a position of 1000 or more.
std::optional<int> current_topn(std::size_t total, int position);

// The rows that pass, from `candidates` (rows with a result, in list order): first the trade-count
// gate (when min_trades > 0), then, when topn is given and more rows remain, a stable descending
// sort by (composite score, 收益) cut to topn; otherwise the candidate order.
using MetricsLookup = std::function<const RowMetrics&(int row)>;
std::vector<int> slider_filter_rows(const std::vector<int>& candidates, std::optional<int> topn, int min_trades,
                                    const MetricsLookup& metrics);

// Label texts: "全部" / "前 N 名"; "不限" / "N 笔"; "显示 <shown>/<total> 条" when a count is given
// and a condition is active, else empty.
std::string topn_label(std::optional<int> topn);
std::string min_trades_label(int min_trades);
std::string filter_count_label(std::optional<std::size_t> shown, std::optional<int> topn, int min_trades,
                               std::size_t total);

}  // namespace orrery::batch
