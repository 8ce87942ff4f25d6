#pragma once
// Contract chains of main continuous series.
//
// A main continuous series ("NI9999") is stitched from dated contracts; its chain is the ordered
// list of `MainChainSegment` records telling which contract it followed from which time on. The
// chain of a bar frame comes from the frame's own per-bar contract columns when it has them; else
// from the historical segment table (in the form measured on the frame's bar size) merged with the
// realtime switch events; else from the resolver's current contract as one open segment. The
// chart and the mini panes place each segment start on their bars with `segment_start_index`, so
// both draw a switch on the same bar, and redraw only when `main_chain_fingerprint` changes.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/support/json_fwd.h"
#include "orrery/support/naive_time.h"

namespace orrery::frame {
class BarFrame;
}  // namespace orrery::frame

namespace orrery::marketdata {

using frame::BarFrame;
using support::NaiveTime;

// One contract segment of a main continuous series; an immutable value usable as a hash key.
// Times are "%Y-%m-%d %H:%M:%S" texts; a start at 00:00:00 stands for a whole trading day; an empty
// end marks the open (current) segment.
class MainChainSegment {
public:
    MainChainSegment(std::string root_symbol, std::string main_symbol, std::string start_time,
                     std::string end_time = {}, std::string source = {}, std::string label = {});

    const std::string& root_symbol() const { return root_symbol_; }  // "NI9999"
    const std::string& main_symbol() const { return main_symbol_; }  // "ni2609"
    const std::string& start_time() const { return start_time_; }
    const std::string& end_time() const { return end_time_; }
    const std::string& source() const { return source_; }
    const std::string& label() const { return label_; }             // "沪镍 NI2609"

    // The six fields by name, in field order.
    Json to_dict() const;

    friend bool operator==(const MainChainSegment&, const MainChainSegment&) = default;

private:
    std::string root_symbol_;
    std::string main_symbol_;
    std::string start_time_;
    std::string end_time_;
    std::string source_;
    std::string label_;
};

inline constexpr double MAIN_CHAIN_CACHE_TTL_SECONDS = 5.0;    // switch events
inline constexpr double HISTORICAL_SEGMENT_CACHE_TTL = 60.0;   // historical segment rows
inline constexpr std::string_view DAILY_MATCH_SOURCE = "daily_csv_match";
inline constexpr std::string_view INTRADAY_MATCH_SOURCE = "intraday_csv_match";

// ---- placing a segment start on bars ------------------------------------------------------------
// `times` ascend; `days` (optional) is trading_day_series of the same times, computed once by a
// caller that places several segments. A start at 00:00:00 is a trading day and lands on that
// day's first bar (the night session's 21:00 bar before it), or on the first bar of the next
// trading day present; nothing when it lies before the first trading day present. Any other start
// lands on the nearest bar, the earlier on equal distance. Nothing for no bars or an unreadable start.
std::optional<std::size_t> segment_start_index(std::span<const NaiveTime> times, std::string_view start_time,
                                               std::optional<std::span<const NaiveTime>> days = std::nullopt);
std::optional<std::size_t> segment_start_index(std::span<const NaiveTime> times, NaiveTime start_time,
                                               std::optional<std::span<const NaiveTime>> days = std::nullopt);
// The time of the starting bar, or the start itself when there is none (not-a-time when unreadable).
NaiveTime segment_start_bar_time(std::span<const NaiveTime> times, std::string_view start_time,
                                 std::optional<std::span<const NaiveTime>> days = std::nullopt);
NaiveTime segment_start_bar_time(std::span<const NaiveTime> times, NaiveTime start_time,
                                 std::optional<std::span<const NaiveTime>> days = std::nullopt);

// ---- chain assembly -------------------------------------------------------------------------------
// The chain of the product's main series for the bars of `df` (may be null). An empty symbol gives
// an empty chain; a dated contract gets the chain of its product's main series. Errors of the
// sources reach the caller.
std::vector<MainChainSegment> build_main_chain_segments(std::string_view symbol, const BarFrame* df = nullptr);
// Historical rows in the set measured on the frame's bar size: minute frames prefer the intraday
// set, then the daily set; daily frames the daily set; last, rows of every set.
std::vector<MainChainSegment> historical_segments_for_frame(std::string_view root_symbol, const BarFrame* df);
// Whether the frame holds minute bars: the median step between consecutive readable times is under
// one day. True when it cannot be judged (no frame, no rows, no `datetime`, fewer than 3 times).
bool is_intraday_frame(const BarFrame* df);

// One entry per segment: (root_symbol, main_symbol, start_time, end_time, source); labels are left out.
using MainChainFingerprint = std::vector<std::array<std::string, 5>>;
MainChainFingerprint main_chain_fingerprint(std::span<const MainChainSegment> segments);

// Empties the switch-event and historical-segment caches (the resolver keeps its own).
void clear_main_chain_cache();

// Steps of the chain sources (exposed for tests).
namespace main_chain_detail {

// Record text of a time: "%Y-%m-%d %H:%M:%S", fractions cut; the empty text when unreadable.
std::string format_time(NaiveTime value);
std::string format_time(std::string_view value);
// Display label of a contract or main code: "沪镍 NI2609", "沪镍主连"; the upper-case code when the
// display name adds nothing.
std::string label_for_contract(std::string_view symbol);

// Column names that may hold the per-bar contract, in frame order.
std::vector<std::string> candidate_contract_columns(const BarFrame& df);
// Segments of the first candidate column that shows at least two contracts; empty otherwise.
std::vector<MainChainSegment> segments_from_df(std::string_view root_symbol, const BarFrame* df);
// Segments from the realtime switch events of the root (cached 5.0 s while the file is unchanged).
std::vector<MainChainSegment> segments_from_events(std::string_view root_symbol);
// Segments from the historical table, one set (`source`) or all sets (empty); cached 60.0 s.
std::vector<MainChainSegment> segments_from_historical_table(std::string_view root_symbol,
                                                             std::string_view source = {});
// The resolver's current contract as one open segment starting at the frame's first readable time.
std::vector<MainChainSegment> current_segment(std::string_view root_symbol, const BarFrame* df);
// Segments of the root with a start, sorted by (start, contract); adjacent runs of one contract
// joined; an open segment closed at the next start.
std::vector<MainChainSegment> merge_segments(std::string_view root_symbol, std::span<const MainChainSegment> segments);

}  // namespace main_chain_detail

}  // namespace orrery::marketdata

template <>
struct std::hash<orrery::marketdata::MainChainSegment> {
    std::size_t operator()(const orrery::marketdata::MainChainSegment& s) const noexcept;
};
