#pragma once
// What a cost choice costs the checked rows: per-row closed trades and fees, the rows' bar span and
// trading days, each symbol's tick and multiplier, each behind its own cache so that a row is
// re-costed at most once per cost choice; and the overlay text assembled from them.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "orrery/batch/records.h"
#include "orrery/support/naive_time.h"

namespace orrery::batch {

using support::NaiveTime;

// A row under a cost choice: its symbol key, closed trades and fee total.
struct RowCostStats {
    std::string symbol;
    int64_t closed_trades = 0;
    double fees = 0.0;
};
// The bar span of a row's frame: first and last readable time in table order, and the calendar
// days (days since 1970-01-01) with at least one bar.
struct SpanDays {
    std::optional<NaiveTime> first;
    std::optional<NaiveTime> last;
    std::set<int64_t> days;
};
// A symbol's display name, price tick and contract multiplier (both 0.0 when either cannot be had).
struct SymbolMeta {
    std::string name;
    double tick = 0.0;
    double mult = 0.0;
};

// The symbol key of a row: the frame's first `symbol`, else the task's symbol; blanks trimmed.
std::string row_symbol_key(const BatchResult& row);
RowCostStats compute_row_cost_stats(const BatchResult& row, CostChoice cost);
SpanDays compute_span_days(const frame::BarFrame& df);
SymbolMeta compute_symbol_meta(const std::string& symbol, const frame::BarFrame& df);

// The three caches; emptied together when the result list is cleared. Not thread-safe.
class CostCaches {
public:
    // Errors of the cost application reach the caller; nothing is cached then.
    const RowCostStats& row_stats(int row, const BatchResult& result, CostChoice cost);
    // Keyed by (task symbol, task period): rows of one pair share the first one's span.
    const SpanDays& span_days(const BatchResult& result);
    const SymbolMeta& symbol_meta(const std::string& symbol, const frame::BarFrame& df);
    void clear();

private:
    std::map<std::tuple<int, int, double>, RowCostStats> row_stats_;
    std::map<std::pair<std::string, std::string>, SpanDays> spans_;
    std::map<std::string, SymbolMeta> meta_;
};

// The overlay text for `rows` (each a key of `results`) under the cost choice; empty for no rows.
// Lines: the span ("区间 … → … · N.N年", when known), the trades ("成交 N 笔 · 交易日 D 天[ · r 笔/交易日]"),
// the totals ("滑点合计 ¥… · 手续费合计 ¥…") and one line per symbol, in first-met order, holding
// "一手手续费" with the round-trip fee and slippage of one contract.
std::string cost_info_text(const std::vector<int>& rows, const std::map<int, BatchResultPtr>& results, CostChoice cost,
                           CostCaches& caches);

// One row as the text reads it: its cost statistics, its symbol's constants, its (symbol, period)
// and that pair's span (read only for the first row of each pair).
struct CostTextRow {
    RowCostStats stats;
    SymbolMeta meta;
    std::pair<std::string, std::string> span_key;
    SpanDays span;
};
// The overlay text of gathered rows at `ticks` slippage ticks; empty for no rows.
std::string compose_cost_text(const std::vector<CostTextRow>& rows, int ticks);

// A real with `decimals` decimals, ties to even, and "," between groups of three digits.
std::string grouped_number(double value, int decimals);

}  // namespace orrery::batch
