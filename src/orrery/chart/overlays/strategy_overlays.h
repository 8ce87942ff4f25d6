#pragma once
// The indicator lines a strategy shows over the price row: the lines a user strategy declares in
// its CHART_INDICATORS literal (moving averages, channels, Bollinger bands), the lines its own
// CHART_LINES function computes (run in the strategy sandbox, cached), or the fixed set of a
// built-in strategy; and the MACD periods of the chart's MACD row for a strategy.
#include "orrery/backtest/custom_strategy_literals.h"
#include "orrery/backtest/custom_strategy_lines.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace orrery::chart::overlays {

// One indicator line: one value per bar of the frame it was made for, by position (NaN = no value).
struct OverlayLine {
    std::string name;
    std::vector<double> values;
    std::string color = "#ffffff";
    double width = 1.0;
    std::string style = "solid";  // "dot" is drawn dotted, every other style solid

    friend bool operator==(const OverlayLine&, const OverlayLine&) = default;
};

// A declaration entry that cannot be turned into lines: a window, shift or band width that is no
// number, or a negative window. The whole declaration then gives no lines.
class ChartSpecError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// Moving-average colours of declared "ma" lines without a colour, in turn.
inline constexpr const char* kMaColors[] = {"#ffff00", "#00d15a", "#c000c0", "#00c8ff", "#ff8c1a"};

// The source series of a declared line: the frame's column `name` as numbers (a text cell that is no
// number, and a time column, give NaN), or "close" when the frame has no such column.
std::vector<double> spec_series(const frame::BarFrame& df, std::string_view name);

// The lines of a CHART_INDICATORS list over `df` (which has "close"), in declaration order. Entries
// that are not dicts or whose "kind" is not "ma", "channel" or "boll" give nothing.
// ChartSpecError for an unreadable number or a negative window anywhere.
std::vector<OverlayLine> lines_from_chart_specs(const backtest::PyLiteral& specs, const frame::BarFrame& df);

// What the chart reads of a user strategy: its CHART_INDICATORS, whether it defines CHART_LINES, the
// lines CHART_LINES computes over a frame (may throw) and its file's modification time (0 when the
// file cannot be examined). The defaults read the strategy file and run it in the sandbox.
struct UserStrategyAccess {
    std::function<backtest::PyLiteral(std::string_view)> chart_indicators;
    std::function<bool(std::string_view)> declares_chart_lines;
    std::function<std::vector<backtest::ChartLine>(std::string_view, const frame::BarFrame&)> run_chart_lines;
    std::function<std::int64_t(std::string_view)> file_mtime_ns;

    static UserStrategyAccess from_strategy_files();
};

// A user strategy's own lines, computed once per (strategy id, file modification time, row count,
// first and last bar time, last close) and kept for the last 8 such keys, first in first out.
class OwnLinesCache {
public:
    static constexpr std::size_t kMaxEntries = 8;

    explicit OwnLinesCache(UserStrategyAccess access);
    // The lines of CHART_LINES over `df`: none when the strategy defines none or its run fails (the
    // failure is logged); an empty result is cached like any other.
    std::vector<OverlayLine> own_lines(std::string_view strategy_id, const frame::BarFrame& df);
    // The six-part key the lines are cached under, as one text.
    std::string key(std::string_view strategy_id, const frame::BarFrame& df) const;
    const UserStrategyAccess& access() const { return access_; }
    std::size_t size() const { return entries_.size(); }

private:
    UserStrategyAccess access_;
    std::vector<std::pair<std::string, std::vector<OverlayLine>>> entries_;  // oldest first
};

// The process's cache over the strategy files (used on the user-interface thread only).
OwnLinesCache& default_own_lines_cache();

// The lines of a strategy over `df`: for a user strategy (base id "custom_code") its declared lines
// followed by its own lines, or MA20 and MA60 when it has neither; for a built-in strategy its fixed
// set by base id. None for an empty frame, an empty id or a frame without "close". Errors of the
// declaration (ChartSpecError) and of a built-in set over a frame without "high"/"low"
// (frame::ColumnError) reach the caller.
std::vector<OverlayLine> strategy_overlay_lines(std::string_view strategy_id, const frame::BarFrame& df);
std::vector<OverlayLine> strategy_overlay_lines(std::string_view strategy_id, const frame::BarFrame& df,
                                                OwnLinesCache& cache);

// (fast, slow, mid) of the MACD row: (12, 26, 9) unless a user strategy declares a "macd" entry, whose
// first one gives int("fast"), int("slow"), int("mid") (defaults 12, 26, 9; any unreadable value
// gives the defaults for all three).
std::tuple<int, int, int> macd_subplot_params(std::string_view strategy_id);
std::tuple<int, int, int> macd_subplot_params(std::string_view strategy_id, const UserStrategyAccess& access);

}  // namespace orrery::chart::overlays
