#include "orrery/batch/save_import.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/backtest/strategy_tables.h"
#include "orrery/batch/recost.h"
#include "orrery/market/products.h"

namespace orrery::batch {

backtest::EquitySeries equity_storage_points(const backtest::EquitySeries& equity,
                                             const std::vector<backtest::Trade>& trades) {
    if (equity.empty()) return equity;
    std::set<NaiveTime> samples = {equity.index.front(), equity.index.back()};
    for (const auto& t : trades) {
        if (t.entry_time.valid()) samples.insert(t.entry_time);
        if (t.exit_time.valid()) samples.insert(t.exit_time);
    }
    backtest::EquitySeries out;
    for (NaiveTime time : samples) {
        const auto after = std::upper_bound(equity.index.begin(), equity.index.end(), time);
        if (after == equity.index.begin()) continue;  // before the first bar: no value
        out.index.push_back(time);
        out.values.push_back(equity.values[static_cast<std::size_t>(after - equity.index.begin() - 1)]);
    }
    return out;
}

std::optional<int> preset_years(std::string_view range_mode) {
    static const std::regex pattern("最近([0-9]+)年");
    std::cmatch match;
    if (!std::regex_search(range_mode.data(), range_mode.data() + range_mode.size(), match, pattern)) return std::nullopt;
    try {
        return std::stoi(match[1].str());
    } catch (...) {
        return std::nullopt;
    }
}

std::string default_save_prefix(NaiveTime now) {
    return fmt::format("批量{:02d}{:02d}_{:02d}{:02d}", now.month(), now.day(), now.hour(), now.minute());
}

std::string save_prefix(std::string_view entered, std::string_view fallback) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!entered.empty() && blank(static_cast<unsigned char>(entered.front()))) entered.remove_prefix(1);
    while (!entered.empty() && blank(static_cast<unsigned char>(entered.back()))) entered.remove_suffix(1);
    return std::string(entered.empty() ? fallback : entered);
}

std::string save_note(std::string_view prefix, const BatchTask& task, CostChoice cost) {
    return fmt::format("{}-{}{}", prefix, task.label, cost_note_suffix(cost));
}

Json save_parameters(const BatchTask& task, const Json& runtime_parameter_store, CostChoice cost,
                     std::string_view note) {
    Json parameters = Json::object();
    const Json builtin = backtest::strategy_parameters(task.strategy_id);
    if (builtin.is_object()) parameters.update(builtin);
    if (runtime_parameter_store.is_object()) {
        const auto found = runtime_parameter_store.find(task.strategy_id);
        if (found != runtime_parameter_store.end() && found->is_object()) parameters.update(*found);
    }
    parameters["滑点跳数"] = cost.slippage_ticks;
    parameters["手续费倍数"] = cost.commission_multiple;
    parameters["备注"] = std::string(note);
    return parameters;
}

SaveOutcome save_batch_rows(const std::vector<int>& rows, const std::map<int, BatchResultPtr>& results,
                            CostChoice cost, std::string_view prefix, const Json& runtime_parameter_store,
                            const std::function<void(int done)>& after_row, const SaveRunFn& save) {
    SaveOutcome outcome;
    int done = 0;
    std::vector<int> ordered = rows;
    std::sort(ordered.begin(), ordered.end());
    for (int row : ordered) {
        const auto found = results.find(row);
        if (found == results.end() || !found->second) {
            outcome.failures.push_back(fmt::format("第 {} 行: 没有结果", row + 1));
        } else {
            const BatchResult& batch = *found->second;
            try {
                const backtest::BacktestResult costed = costed_result(batch, cost);
                const std::string note = save_note(prefix, batch.task, cost);
                backtest::SaveRunRequest request{
                    .symbol = batch.task.symbol,
                    .symbol_name = market::symbol_display_name(batch.task.symbol),
                    .period = batch.task.period,
                    .strategy_id = batch.task.strategy_id,
                    .strategy_name = batch.task.strategy_name,
                    .parameters = save_parameters(batch.task, runtime_parameter_store, cost, note),
                    .df = batch.df(),
                    .result = costed,
                    .equity_points = equity_storage_points(costed.equity, costed.trades),
                };
                if (save) save(request);
                else backtest::save_backtest_result(request);
                ++outcome.saved;
            } catch (const std::exception& e) {
                outcome.failures.push_back(fmt::format("{}: {}", batch.task.label, e.what()));
            }
        }
        ++done;
        if (after_row) after_row(done);
    }
    return outcome;
}

std::string save_prompt_label(std::size_t checked) {
    return fmt::format("将把勾选的 {} 个结果逐个写入回测数据库（未勾选的不存，\n每个品种/周期/策略单独一条）。备注前缀（回车用默认）：",
                       checked);
}

std::pair<std::string, std::string> save_report(const SaveOutcome& outcome, std::string_view prefix) {
    if (!outcome.failures.empty()) {
        std::string text = fmt::format("已存 {} 条，失败 {} 条：", outcome.saved, outcome.failures.size());
        const std::size_t listed = std::min<std::size_t>(8, outcome.failures.size());
        for (std::size_t i = 0; i < listed; ++i) text += "\n" + outcome.failures[i];
        return {"存储完成（部分失败）", text};
    }
    return {"存储成功", fmt::format("本批 {} 条结果已写入回测数据库。\n备注前缀：{}\n可在\"观看回测结果\"中回看。",
                                    outcome.saved, prefix)};
}

std::vector<ImportPayload> build_import_payloads(const std::vector<int>& rows,
                                                 const std::map<int, BatchResultPtr>& results, CostChoice cost,
                                                 std::optional<int> data_window_years) {
    std::vector<ImportPayload> payloads;
    payloads.reserve(rows.size());
    for (int row : rows) {
        const auto found = results.find(row);
        if (found == results.end() || !found->second)
            throw ImportPayloadError(fmt::format("导入失败：第 {} 行没有回测结果，未导入任何曲线。", row + 1));
        const BatchResultPtr& batch = found->second;
        try {
            ImportPayload payload{batch->task.strategy_id, batch->task.strategy_name, batch->task.symbol,
                                  batch->task.period,      batch,
                                  std::make_shared<const backtest::BacktestResult>(costed_result(*batch, cost)),
                                  data_window_years};
            payloads.push_back(std::move(payload));
        } catch (const std::exception& e) {
            throw ImportPayloadError(fmt::format("导入失败：第 {} 行「{}」无法按当前成本重算：{}。未导入任何曲线。", row + 1,
                                                 batch->task.label, e.what()));
        }
    }
    return payloads;
}

std::string import_question(std::size_t checked) {
    return fmt::format("将把勾选的 {} 条曲线对应的品种/周期/策略加入仿真交易工作台，加入后会按信号自动（仿真）下单。确认导入？",
                       checked);
}

}  // namespace orrery::batch
