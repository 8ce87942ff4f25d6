#include "orrery/auxiliary/branch_compare.h"

#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/strategies.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/support/pytext.h"

namespace orrery::auxiliary {

namespace {

const Json& list_of(const Json& record, const char* key) {
    static const Json kEmpty = Json::array();
    if (!record.is_object()) return kEmpty;
    const auto it = record.find(key);
    return it != record.end() && it->is_array() ? *it : kEmpty;
}

}  // namespace

std::vector<BranchRow> branch_compare_rows(const Json& state, const std::string& root_id) {
    // Index: first entry of each instance id, in order over all groups.
    std::vector<const Json*> order;
    std::unordered_map<std::string, const Json*> by_id;
    for (const Json& group : list_of(state, "groups")) {
        for (const Json& entry : list_of(group, "strategies")) {
            if (!entry.is_object()) continue;
            std::string id = strategy_tree_model::field_text(entry, "instance_id");
            if (id.empty() || by_id.contains(id)) continue;
            by_id.emplace(std::move(id), &entry);
            order.push_back(&entry);
        }
    }
    std::vector<BranchRow> rows;
    if (!by_id.contains(root_id)) return rows;

    std::unordered_map<std::string, std::vector<const Json*>> children;
    for (const Json* entry : order) {
        const std::string parent = strategy_tree_model::field_text(*entry, "parent_instance_id");
        if (!parent.empty()) children[parent].push_back(entry);
    }

    // Depth first with an explicit stack (the tree sets no limit on lineage depth); children are
    // pushed in reverse so they come off in list order.
    std::unordered_set<std::string> visited;
    std::vector<std::pair<const Json*, int>> stack{{by_id.at(root_id), 0}};
    while (!stack.empty()) {
        const auto [entry, depth] = stack.back();
        stack.pop_back();
        std::string id = strategy_tree_model::field_text(*entry, "instance_id");
        if (!visited.insert(id).second) continue;
        std::string name = strategy_tree_model::field_text(*entry, "name");
        rows.push_back({id, name.empty() ? id : std::move(name), depth, strategy_tree_model::field_text(*entry, "iteration_note")});
        const auto it = children.find(id);
        if (it == children.end()) continue;
        for (auto child = it->second.rbegin(); child != it->second.rend(); ++child) stack.emplace_back(*child, depth + 1);
    }
    return rows;
}

BranchSummary summarize_backtest(const backtest::BacktestResult& result) {
    return {result.return_rate(), result.max_drawdown(), result.win_rate(), result.profit_loss_ratio(),
            static_cast<long long>(result.trades.size())};
}

std::vector<std::string> summary_texts(const BranchSummary& summary) {
    return {support::py_format_fixed(summary.return_rate * 100.0, 2) + "%",
            support::py_format_grouped(summary.max_drawdown, 2),
            support::py_format_fixed(summary.win_rate * 100.0, 2) + "%",
            support::py_format_fixed(summary.profit_loss_ratio, 2), std::to_string(summary.trade_count)};
}

BranchRunner default_branch_runner() {
    return [](const BranchJob& job, const frame::BarFrame& bars, const Json& parameters) {
        return backtest::run_strategy(job.instance_id, job.name, bars, {}, parameters);
    };
}

BranchCompareWorker::BranchCompareWorker(int run_id, std::vector<BranchJob> jobs,
                                         std::shared_ptr<const frame::BarFrame> bars, BranchRunner runner)
    : run_id_(run_id),
      jobs_(std::move(jobs)),
      bars_(std::move(bars)),
      runner_(std::move(runner)),
      parameter_store_(std::make_unique<Json>(backtest::load_runtime_parameter_store())) {}

BranchCompareWorker::~BranchCompareWorker() = default;

void BranchCompareWorker::run() {
    // A user strategy waiting on the strategy-host child is cancelled as soon as a stop is asked.
    backtest::set_strategy_host_cancel_check([flag = stop_requested_] { return flag->load(); });
    for (const BranchJob& job : jobs_) {
        if (*stop_requested_) break;
        emit row_started(run_id_, job.row);
        try {
            if (!bars_ || bars_->empty()) throw std::runtime_error("主图K线数据为空");
            Json parameters = Json::object();
            if (parameter_store_->is_object()) {
                const auto it = parameter_store_->find(job.instance_id);
                if (it != parameter_store_->end() && it->is_object()) parameters = *it;
            }
            const backtest::BacktestResult result = runner_(job, *bars_, parameters);
            emit row_finished(run_id_, job.row, summarize_backtest(result));
        } catch (const std::exception& e) {
            emit row_failed(run_id_, job.row, QString::fromStdString(e.what()));
        } catch (...) {
            emit row_failed(run_id_, job.row, QString());
        }
    }
    backtest::set_strategy_host_cancel_check({});
    emit all_finished(run_id_);
}

}  // namespace orrery::auxiliary
