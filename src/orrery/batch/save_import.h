#pragma once
// Storing checked batch rows in the backtest results database and building the payloads that hand
// checked rows to simulated trading. Both re-cost each row under the chosen cost choice first.
//
// Saving stores one run per row (thinned equity: first and last bar plus every entry and exit time,
// each with the full curve's value), goes on past a failing row and lists the failures. An import
// is all or nothing: an error while a payload is built names the row and nothing is handed over.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/backtest/database.h"
#include "orrery/batch/records.h"
#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::batch {

using support::NaiveTime;

// ---- saving ------------------------------------------------------------------------------------------

// Of a full equity curve, the points at the first and last bar time and at every entry and exit time
// of the trades (open trades: entry only), each valued at the last bar at or before it; times before
// the first bar are dropped. An empty curve comes back as it is.
backtest::EquitySeries equity_storage_points(const backtest::EquitySeries& equity,
                                             const std::vector<backtest::Trade>& trades);

// Years of a range choice "最近N年" (1, 3, 5); none for "全部", "自定义" and anything else.
std::optional<int> preset_years(std::string_view range_mode);

// "批量" + month, day, "_", hour, minute of `now` ("批量0823_1530").
std::string default_save_prefix(NaiveTime now);
// The entry without surrounding white space; the default when that leaves nothing.
std::string save_prefix(std::string_view entered, std::string_view fallback);
// "<prefix>-<label><cost suffix>".
std::string save_note(std::string_view prefix, const BatchTask& task, CostChoice cost);
// strategy_parameters of the strategy, its stored runtime values over them, then 滑点跳数,
// 手续费倍数 and 备注.
Json save_parameters(const BatchTask& task, const Json& runtime_parameter_store, CostChoice cost,
                     std::string_view note);

struct SaveOutcome {
    int saved = 0;
    std::vector<std::string> failures;  // "<label>: <error>", in row order
};

using SaveRunFn = std::function<void(const backtest::SaveRunRequest& request)>;
// Saves `rows` in ascending row order (rows missing from `results` are failures) one by one; a row's
// failure is listed and the others are still stored. `after_row` is told the rows done so far.
SaveOutcome save_batch_rows(const std::vector<int>& rows, const std::map<int, BatchResultPtr>& results,
                            CostChoice cost, std::string_view prefix, const Json& runtime_parameter_store,
                            const std::function<void(int done)>& after_row = {}, const SaveRunFn& save = {});

// Texts of the save dialogs.
inline constexpr std::string_view SAVE_TITLE = "存储本次回测";
inline constexpr std::string_view SAVE_NOTHING_FINISHED = "还没有完成的批量结果可存储。";
inline constexpr std::string_view SAVE_NOTHING_CHECKED =
    "存储只存勾中的结果——请先在\"收益曲线\"页勾选（可用筛选按钮挑出好的再存）。";
inline constexpr std::string_view SAVE_PROGRESS_LABEL = "正在把勾选的结果逐条写入回测数据库…";
std::string save_prompt_label(std::size_t checked);
// Title and text of the closing message: "存储完成（部分失败）" with the counts and the first 8
// failure lines, or "存储成功" with the count and the prefix.
std::pair<std::string, std::string> save_report(const SaveOutcome& outcome, std::string_view prefix);

// ---- import into simulated trading -------------------------------------------------------------------

struct ImportPayload {
    std::string strategy_id;
    std::string strategy_name;
    std::string symbol;
    std::string period;
    BatchResultPtr source;                   // the row; its `df` is the frame the batch ran on
    std::shared_ptr<const backtest::BacktestResult> result;  // re-costed under the chosen costs
    std::optional<int> data_window_years;    // the range the batch ran with, taken at its start

    const frame::BarFrame& df() const { return source->df(); }
};

// A payload could not be built; the message is Chinese and names the row.
class ImportPayloadError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// One payload per row, in the given order; ImportPayloadError "导入失败：第 N 行「<label>」无法按当前成本
// 重算：<error>" on the first row that fails (or is missing), and then no payload at all.
std::vector<ImportPayload> build_import_payloads(const std::vector<int>& rows,
                                                 const std::map<int, BatchResultPtr>& results, CostChoice cost,
                                                 std::optional<int> data_window_years);

inline constexpr std::string_view IMPORT_TITLE = "导入仿真交易";
inline constexpr std::string_view IMPORT_NOTHING_CHECKED = "请先在\"收益曲线\"里勾选要导入的曲线。";
std::string import_question(std::size_t checked);

}  // namespace orrery::batch
