#include "orrery/batch/result_book.h"

#include "orrery/batch/recost.h"

namespace orrery::batch {

void ResultBook::set_cost(CostChoice cost) {
    if (cost == cost_) return;
    cost_ = cost;
    curves_.clear();
    axis_.reset();
    axis_valid_ = false;
    metrics_.clear();
}

void ResultBook::clear() {
    results_.clear();
    curves_.clear();
    axis_.reset();
    axis_valid_ = false;
    metrics_.clear();
    colors_.clear();
    cost_caches_.clear();
}

void ResultBook::add(int row, BatchResultPtr result) {
    if (!result) return;
    EventCurve curve = event_pnl_curve(*result, cost_);
    results_[row] = result;
    curves_[row] = std::move(curve);
    axis_valid_ = false;
    metrics_.erase(row);
    colors_[row] = curve_color(colors_.size());
    try {
        cost_caches_.row_stats(row, *result, cost_);
        cost_caches_.span_days(*result);
    } catch (...) {
        // Only warming the caches: the overlay computes (and reports) the figures when it needs them.
    }
}

const BatchResult* ResultBook::result(int row) const {
    const auto found = results_.find(row);
    return found == results_.end() ? nullptr : found->second.get();
}

std::string_view ResultBook::color(int row) const {
    const auto found = colors_.find(row);
    if (found != colors_.end()) return found->second;
    return curve_color(static_cast<std::size_t>(row < 0 ? -row : row));
}

const EventCurve& ResultBook::curve(int row) {
    const auto found = curves_.find(row);
    if (found != curves_.end()) return found->second;
    const BatchResult* batch = result(row);
    EventCurve curve = batch ? event_pnl_curve(*batch, cost_) : EventCurve{};
    axis_valid_ = false;
    return curves_.emplace(row, std::move(curve)).first->second;
}

std::vector<int> ResultBook::rows_without_curve(const std::vector<int>& rows) const {
    std::vector<int> out;
    for (int row : rows)
        if (results_.count(row) && !curves_.count(row)) out.push_back(row);
    return out;
}

const SharedAxis* ResultBook::axis() {
    if (!axis_valid_) {
        axis_ = build_shared_axis(curves_);
        axis_valid_ = true;
    }
    return axis_ ? &*axis_ : nullptr;
}

const RowMetrics& ResultBook::metrics(int row) {
    static const RowMetrics empty_record;
    const auto found = metrics_.find(row);
    if (found != metrics_.end()) return found->second;
    const BatchResult* batch = result(row);
    if (!batch) return empty_record;
    return metrics_.emplace(row, metrics_of_trades(costed_trades(*batch, cost_).first)).first->second;
}

std::vector<int> ResultBook::filter_rows(const std::vector<int>& candidates, std::optional<int> topn, int min_trades) {
    std::vector<int> present;
    present.reserve(candidates.size());
    for (int row : candidates)
        if (results_.count(row)) present.push_back(row);
    return slider_filter_rows(present, topn, min_trades, [this](int row) -> const RowMetrics& { return metrics(row); });
}

std::string ResultBook::cost_text(const std::vector<int>& rows) {
    std::vector<int> present;
    for (int row : rows)
        if (results_.count(row)) present.push_back(row);
    return cost_info_text(present, results_, cost_, cost_caches_);
}

}  // namespace orrery::batch
