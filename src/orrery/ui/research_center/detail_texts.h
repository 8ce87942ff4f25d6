#pragma once
// The rich texts of the cell detail dialog: the performance card from the ledger's stored figures,
// the verification sheet, the strategy's note and the case history. Pure functions; every text that
// comes from a strategy, a user or a verdict is escaped before it goes into the markup.
#include <optional>
#include <string>
#include <string_view>

#include <QString>

#include "orrery/ai/tools/diagnose.h"
#include "orrery/backtest/report/html_kit.h"
#include "orrery/research/cell.h"
#include "orrery/research/verify_sheet.h"

namespace orrery::ui::research_center {

// The report kit's escape of the five HTML special characters.
using backtest::report::html_escape;

QString perf_html(const std::optional<research::格子>& cell, std::optional<double> score);  // _perf_html
QString verify_html(const research::验收单& sheet);                                          // _verify_html
QString note_html(const std::string& note);                                                  // _note_html
QString record_html(const ai::tools::病历& record);

}  // namespace orrery::ui::research_center
