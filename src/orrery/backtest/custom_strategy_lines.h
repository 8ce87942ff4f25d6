#pragma once
// Lines a user strategy draws on the price chart itself, through an optional top-level function
// CHART_LINES(df) of its file. The test for the function only parses the file; the run executes
// the file in the strategy sandbox (through the strategy-host child outside child roles) and
// normalises what CHART_LINES returns.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/frame/bar_frame.h"

namespace orrery::backtest {

// One normalised line: one value per bar of the frame, by position (NaN: no value at that bar).
struct ChartLine {
    std::string label;
    std::vector<double> values;
    std::string color;
    std::int64_t width = 1;
    std::string style;  // "solid" or "dot"

    friend bool operator==(const ChartLine&, const ChartLine&) = default;
};

// Whether the instance's file defines CHART_LINES with a plain top-level def. False for a missing
// file, a file larger than the code gate takes (not parsed), a read error of the system and a
// syntax error; other errors (bytes that are not UTF-8) reach the caller. Executes nothing.
bool custom_declares_chart_lines(std::string_view instance_id);

// The normalised lines of the instance's CHART_LINES on `df`; empty when the file declares none,
// the namespace holds no callable CHART_LINES or the result is not a list. Descriptions that are
// not dictionaries or whose values do not convert to one real per bar are dropped. Errors of the
// load, of CHART_LINES itself and of a width that is no integer reach the caller.
std::vector<ChartLine> run_custom_chart_lines(std::string_view instance_id, const frame::BarFrame& df);

}  // namespace orrery::backtest
