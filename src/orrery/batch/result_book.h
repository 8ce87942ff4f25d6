#pragma once
// The finished rows of one batch and everything derived from them under the chosen cost choice:
// each row's event curve, the shared time axis, row figures, cost statistics and the rows' colours.
// Derived values are computed once per row and cost choice and kept until the costs change or the
// next batch starts. Lives on the user-interface thread; not thread-safe.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/batch/cost_text.h"
#include "orrery/batch/curves.h"
#include "orrery/batch/metrics.h"
#include "orrery/batch/records.h"

namespace orrery::batch {

class ResultBook {
public:
    // A change empties the curves, the axis and the figures; the cost statistics keep their entries
    // (their key holds the cost choice). Nothing happens when the choice is the same.
    void set_cost(CostChoice cost);
    CostChoice cost() const { return cost_; }

    // Forgets every row and everything derived (a new batch starts); colours start again.
    void clear();

    // Stores a finished row with its curve under the current costs and gives it the next colour.
    // When the curve cannot be computed (a product without registered terms, an unknown direction)
    // the error reaches the caller and nothing is stored. The row's cost statistics and span are
    // computed ahead; their errors are ignored.
    void add(int row, BatchResultPtr result);

    const std::map<int, BatchResultPtr>& results() const { return results_; }
    const BatchResult* result(int row) const;
    bool empty() const { return results_.empty(); }
    std::size_t size() const { return results_.size(); }

    // The row's colour: the one given when it was added, else CURVE_COLORS[row mod 8].
    std::string_view color(int row) const;

    // The row's curve, computed when missing (errors reach the caller).
    const EventCurve& curve(int row);
    bool has_curve(int row) const { return curves_.count(row) != 0; }
    // Of `rows`, those present without a computed curve, in order.
    std::vector<int> rows_without_curve(const std::vector<int>& rows) const;

    // The shared axis over every computed curve, built on demand; nullptr when no curve has a point.
    const SharedAxis* axis();

    // The row's figures under the current costs; the empty record for a row without result.
    const RowMetrics& metrics(int row);
    double score(int row) { return composite_score(metrics(row)); }

    // The top-N and minimum-trade filter over `candidates` (rows without result are dropped).
    std::vector<int> filter_rows(const std::vector<int>& candidates, std::optional<int> topn, int min_trades);

    // The cost overlay's text for `rows` under the current costs.
    std::string cost_text(const std::vector<int>& rows);
    CostCaches& cost_caches() { return cost_caches_; }

private:
    CostChoice cost_;
    std::map<int, BatchResultPtr> results_;
    std::map<int, EventCurve> curves_;
    std::optional<SharedAxis> axis_;
    bool axis_valid_ = false;
    std::map<int, RowMetrics> metrics_;
    std::map<int, std::string_view> colors_;
    CostCaches cost_caches_;
};

}  // namespace orrery::batch
