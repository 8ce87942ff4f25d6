#pragma once
// The trade rules every chart that draws backtest trades shares (the K-line chart and the
// workbench's mini panes): up to how many visible bars trades are drawn, when trade labels are
// drawn, the Chinese side label, a trade's result in price points, and whether two neighbouring
// trades form a reversal (one position closed and the opposite one opened on the same bar).
// Pure functions without state; safe on any thread.
#include "orrery/support/naive_time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orrery::chart::overlays {

using support::NaiveTime;

inline constexpr int TRADE_OVERLAY_VISIBLE_BARS = 1000;
inline constexpr double TRADE_LABEL_MIN_PX_PER_BAR = 28.0;
inline constexpr int TRADE_LABEL_VISIBLE_RECORDS = 80;

// The one direction reader of the system: "long", "short" or "".
std::string normalize_trade_side(std::string_view direction);

// "多" for a long direction, "空" for a short one, else the direction's own text, stripped.
std::string trade_side_label(std::string_view direction);

// Whether trades are drawn at this many visible bars: the whole part of the count (a negative count
// counts as 0) is at most `limit`. False for NaN or an infinity.
bool trade_overlays_visible(double visible_bars, int limit = TRADE_OVERLAY_VISIBLE_BARS);

// Whether trade labels are drawn: px_per_bar >= min_px_per_bar and record_count <= max_records.
bool trade_labels_visible(double px_per_bar, int64_t record_count = 0,
                          double min_px_per_bar = TRADE_LABEL_MIN_PX_PER_BAR,
                          int max_records = TRADE_LABEL_VISIBLE_RECORDS);

// Result in price points: entry - exit when `side` lower-cased is exactly "short", else
// exit - entry (the side is expected normalised already). NaN prices give NaN.
double trade_pnl_points(std::string_view side, double entry_price, double exit_price);

// Equal times; a missing time equals nothing, not even another missing time.
bool same_trade_time(NaiveTime left, NaiveTime right);
// |left - right| <= max(1e-09, |right| x 1e-08); false for a NaN on either side or two infinities.
bool same_trade_price(double left, double right);

// The two neighbouring trades a reversal test looks at: `current` is the earlier one.
struct ReversalCandidate {
    std::string current_side;                 // normalised sides
    std::string next_side;
    std::optional<int64_t> current_exit_idx;  // bar indices; none = not on the bars
    std::optional<int64_t> next_entry_idx;
    NaiveTime current_exit_time;
    NaiveTime next_entry_time;
    double current_exit_price = 0.0;
    double next_entry_price = 0.0;
    bool current_is_open = false;
    bool next_is_open = false;                // accepted; an open next trade can still reverse
};

// A closed trade leaving the bar the next trade enters on, sides "long"/"short" (any case) and
// different, at the same time or the same price.
bool is_reversal_pair(const ReversalCandidate& pair);

}  // namespace orrery::chart::overlays
