#pragma once
// The chart drawings kept between runs: one JSON file ("chart-drawings.json" in the runtime
// folder) holding the style last chosen for each kind of line and, per symbol and period, the
// records of the lines drawn there. The file is read once and rewritten whole, atomically, after
// every change, in Python's JSON form (indent 2, non-ASCII kept, members in their own order).
//
// DrawingsStore owns the file; DrawingBoard holds the lines of the current symbol and period as
// data (the chart's items are made from them) and makes sure that switching symbol, period or data
// window never loses a drawing:
// - records that cannot be placed on the current bars are written back unchanged on every save;
// - a switch of symbol or period first saves the old context and then drops its lines at once,
//   even when the new frame is empty, so no line is ever saved under another context's key;
// - a file that cannot be read is never overwritten: the first write moves it aside under a new
//   name and the caller is given a message saying so.
#include "orrery/chart/drawing/drawing_tools.h"
#include "orrery/support/json_fwd.h"
#include "orrery/support/naive_time.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orrery::frame {
class BarFrame;
}

namespace orrery::chart::drawing {

using support::NaiveTime;

// One drawn line as the chart holds it, in price-row coordinates (x = bar index, y = price).
struct DrawnLine {
    std::string kind;           // KIND_HLINE, KIND_VLINE or KIND_SEGMENT
    double price = 0.0;         // hline
    double x = 0.0;             // vline: its bar position
    std::string datetime_str;   // vline: the bar time it is anchored to
    double x0 = 0.0, y0 = 0.0;  // segment: first end (the point clicked first), then second end
    double x1 = 0.0, y1 = 0.0;
    DrawingStyle style;
    friend bool operator==(const DrawnLine&, const DrawnLine&) = default;
};

// What a write did, for the caller to show: `notice` is set when an unreadable file was moved aside
// (or could not be, in which case nothing was written).
struct WriteOutcome {
    bool written = false;
    std::string notice;
};

class DrawingsStore {
public:
    enum class State { missing, loaded, unreadable };

    // Reads `file` once; a missing file gives the empty store, an unreadable one (not UTF-8, not
    // JSON, not an object, or "styles"/"drawings" of another type) the empty store, remembered as
    // unreadable until the first write has moved it aside.
    explicit DrawingsStore(std::filesystem::path file);

    State state() const { return state_; }
    const std::filesystem::path& file() const { return file_; }
    const Json& document() const { return doc_; }

    // The style of a new line of that kind: its default overlaid with the remembered record.
    DrawingStyle style_for(std::string_view kind) const;
    // Remembers the kind's style and writes the file.
    WriteOutcome remember_style(std::string_view kind, const std::string& color, int width);

    // The records stored under a context key (an empty array when there are none).
    Json records(const std::string& key) const;
    // Replaces the context's records (also by an empty list) and writes the file.
    WriteOutcome set_records(const std::string& key, Json records);

    // Writes the whole store; a failure leaves the old file intact and the change in memory.
    WriteOutcome flush();

private:
    std::filesystem::path file_;
    Json doc_;
    State state_ = State::missing;
};

// "symbol|period", both as given.
std::string context_key(std::string_view symbol, std::string_view period);

// The records that rebuild the chart's lines on the given bars: lines placed, in stored order, and
// the records that could not be placed (outside the bars, both segment ends on one bar, unreadable).
struct Placement {
    std::vector<DrawnLine> lines;
    std::vector<Json> kept;
};
Placement place_records(const Json& records, std::span<const NaiveTime> times);

// The record a line is stored as on the given bars; none for a segment whose ends are not both on
// a bar.
std::optional<Json> record_for_line(const DrawnLine& line, std::span<const NaiveTime> times);

class DrawingBoard {
public:
    explicit DrawingBoard(DrawingsStore& store) : store_(store) {}

    const std::string& symbol() const { return symbol_; }
    const std::string& period() const { return period_; }
    double tick() const { return tick_; }
    const std::vector<DrawnLine>& lines() const { return lines_; }
    std::vector<DrawnLine>& lines() { return lines_; }
    std::size_t kept_count() const { return kept_.size(); }

    // A new symbol or period: saves the old context (when a symbol was set), then holds no line of
    // it any more; until the next reattach every record of the new context is kept as it is. The
    // same context only takes the tick again from `bars`.
    WriteOutcome set_context(std::string_view symbol, std::string_view period, const frame::BarFrame* bars);
    // After a plot: the lines of the context rebuilt on the bars of `bars` (may have no rows).
    void reattach(const frame::BarFrame& bars);
    // Stores the lines on the current bars plus the records kept aside, and writes the file.
    WriteOutcome save();

private:
    DrawingsStore& store_;
    std::string symbol_;
    std::string period_;
    double tick_ = 1.0;
    std::vector<NaiveTime> times_;
    std::vector<DrawnLine> lines_;
    std::vector<Json> kept_;
};

}  // namespace orrery::chart::drawing
