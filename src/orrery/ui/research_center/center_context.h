#pragma once
// What the research centre is given by whoever opens it (the main window, a test, the screenshot
// tool): the rows and columns, the ledger, where its view state and the global slippage live, and
// the services it reaches through (market data, the one-cell runner and verifier, the AI workshop
// hand-off, confirmations). Every service left empty takes the program's own.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QString>

#include "orrery/research/batch_verify.h"
#include "orrery/research/runner.h"
#include "orrery/research/store.h"
#include "orrery/support/json_fwd.h"

class QWidget;

namespace orrery::ui::research_center {

// Re-runs one cell for its detail dialog, on the worker's thread: the cell's own book (segment and
// data window), the verification only when a score is given. `ledger` is the worker's own instance.
using CellRerun = std::function<research::一格复跑(const std::string& 策略id, const std::string& 策略名,
                                                 const research::格子& cell, std::optional<double> 分,
                                                 const research::账本& ledger)>;

// A modal question (true: yes) and a modal information box, both over `parent`.
using AskFunction = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;
using TellFunction = std::function<void(QWidget* parent, const QString& title, const QString& text)>;
// The reason for marking a cell not worth trying: (text, confirmed).
using ReasonFunction = std::function<std::pair<QString, bool>(QWidget* parent)>;

struct ResearchCenterContext {
    // Strategy records with "id" and optionally "名字", "分组" and "介绍".
    std::vector<Json> strategies;
    // The symbol columns, in any order (the matrix orders them by sector).
    std::vector<std::string> symbols;
    // The ledger; none opens the default research ledger.
    std::shared_ptr<research::账本> ledger;
    // The view-state file; empty: "research-center-state.json" in the runtime folder.
    std::filesystem::path state_path;
    // The global slippage settings file; none: the installation's.
    std::optional<std::filesystem::path> slippage_path;

    // Market data of the batch runs and verifications; empty: the market-data front door.
    research::行情加载 loader;
    // The one-cell runner of batch runs; empty: the research core's own.
    research::一格跑法 run_cell;
    // The one-cell verifier of batch verifications; empty: the research core's own.
    std::function<std::optional<research::验收单>(const std::string&, const std::string&, const research::格子&)>
        verify_cell;
    // The detail dialog's re-run; empty: research::复跑一格 with `loader`.
    CellRerun rerun_cell;
    // First and last bar date of the period's market data; empty: the market-data bounds.
    std::function<std::optional<std::pair<std::string, std::string>>(std::string_view period)> data_bounds;
    // Hands a strategy (id, display name) to the AI workshop with the quick action "深挖"; empty: the
    // entry does nothing.
    std::function<void(const std::string& id, const std::string& name)> open_ai_workshop;

    // Opens the manual at the research centre's chapter ("research.center") for `window`; empty: the
    // help button opens the process's manual window itself.
    std::function<void(QWidget* window)> open_help;

    // Confirmations and information boxes; empty: the toolkit's message boxes.
    AskFunction ask;
    TellFunction tell;
    ReasonFunction ask_reason;
};

}  // namespace orrery::ui::research_center
