#include "orrery/chart/overlays/trade_overlay_model.h"

#include "orrery/market/products.h"
#include "orrery/support/utf8.h"

#include <algorithm>
#include <cmath>

namespace orrery::chart::overlays {

namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

bool known_side(const std::string& lower) { return lower == "long" || lower == "short"; }

}  // namespace

std::string normalize_trade_side(std::string_view direction) { return market::normalize_trade_side(direction); }

std::string trade_side_label(std::string_view direction) {
    const std::string side = normalize_trade_side(direction);
    if (side == "long") return "多";
    if (side == "short") return "空";
    return support::strip(direction);
}

bool trade_overlays_visible(double visible_bars, int limit) {
    if (!std::isfinite(visible_bars)) return false;
    const double bars = std::max(0.0, std::trunc(visible_bars));
    return bars <= static_cast<double>(limit);
}

bool trade_labels_visible(double px_per_bar, int64_t record_count, double min_px_per_bar, int max_records) {
    return px_per_bar >= min_px_per_bar && record_count <= max_records;
}

double trade_pnl_points(std::string_view side, double entry_price, double exit_price) {
    return ascii_lower(side) == "short" ? entry_price - exit_price : exit_price - entry_price;
}

bool same_trade_time(NaiveTime left, NaiveTime right) { return left.valid() && right.valid() && left == right; }

bool same_trade_price(double left, double right) {
    if (std::isnan(left) || std::isnan(right)) return false;
    // inf - inf is NaN, so two infinities never compare as the same price.
    return std::abs(left - right) <= std::max(1e-09, std::abs(right) * 1e-08);
}

bool is_reversal_pair(const ReversalCandidate& pair) {
    if (pair.current_is_open) return false;
    if (!pair.current_exit_idx || !pair.next_entry_idx) return false;
    if (*pair.current_exit_idx != *pair.next_entry_idx) return false;
    const std::string current = ascii_lower(pair.current_side);
    const std::string next = ascii_lower(pair.next_side);
    if (!known_side(current) || !known_side(next) || current == next) return false;
    return same_trade_time(pair.current_exit_time, pair.next_entry_time) ||
           same_trade_price(pair.current_exit_price, pair.next_entry_price);
}

}  // namespace orrery::chart::overlays
