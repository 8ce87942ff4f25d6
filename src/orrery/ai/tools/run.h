#pragma once
// The backtest research tools: run_backtest (the research core's one copy: one strategy instance on
// one symbol, with its 0/1/2-tick slippage books from the same run), run_matrix (one instance over
// several symbols, one row of the research matrix) and ablation (a composed strategy run whole and
// once without each of its modules). Every figure comes from run_strategy and the result it returns;
// a user strategy runs where run_strategy sends it (the strategy-host child in the window process).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/research/cell_backtest.h"
#include "orrery/support/json_fwd.h"

namespace orrery::ai::tools {

// The record as scripts receive it: the fields, "trades" as maps, "三账" keyed "0", "1", "2" (or
// null), and "摘要".
Json record_to_json(const research::回测记录& record);

// run_backtest over each symbol in order at 0 ticks; a symbol that fails gets a row of zeros whose
// 策略 is the id followed by "（跑失败：<reason>）". Never fails because of one symbol.
std::vector<research::回测记录> run_matrix(std::string_view instance_id, const std::vector<std::string>& symbols,
                                           std::string_view period = "1交易日", std::optional<double> years = std::nullopt,
                                           std::optional<std::string> segment = std::nullopt);

// The composed strategy of `modules` run whole ("全量") and once without each module (skipping a
// variant left without an entry module); each variant is saved as "custom_code@ablation_<tag>" and
// run at 0 ticks. Rows: {"组合", then "问题" or "笔数", "收益率", "最大回撤", then "影响" and "结论"
// for a variant when both returns exist}. An error while saving or running a variant ends the whole
// ablation.
Json ablation(const Json& modules, std::string_view symbol, std::string_view period = "1交易日",
              std::string_view direction = "both", std::optional<double> years = std::nullopt,
              std::optional<std::string> segment = std::nullopt);

// The verdict of one left-out module from the change of return it caused: below one percentage
// point either way "没在干活，可以删", above it "拿掉更好，是负担", below it "确实在干活".
std::string ablation_conclusion(double delta);

}  // namespace orrery::ai::tools
