#pragma once
// The pullback-quality family: one set of indicator series per bar frame (PullbackContext), the
// per-bar judgements built on it (risk unit, pullback features, recovery check, quality score and
// gate), the family's exit rule, and the two built-in strategies deep_pullback_reconfirm and
// pullback_quality_score. The live signal evaluation calls the same context, risk unit, recovery
// check, score and gate on the closed bars of a running task, so a live order and a backtest trade
// follow from identical numbers.
//
// Bar-series rules: bars are addressed by their 0-based position in the frame; a k-bar window value
// includes the current bar unless said otherwise and exists only when all k values exist; a missing
// value is NaN and every ordered comparison with it is false.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/backtest/strategy_progress.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::backtest {

// ---- pullback context -------------------------------------------------------------------------------

// Settings of build_pullback_context. Only the text "body" selects the body measure of a large bar;
// any other mode measures from the open to the bar's extreme ("wick"). Windows below 1 never fill.
struct PullbackContextOptions {
    std::int64_t n = 16;             // fast window
    std::int64_t n2 = 40;            // slow window
    std::int64_t entry_window = 10;  // window of the trend counts
    std::int64_t entry_count = 6;    // count a trend needs before a pullback counts
    double big_k_multiple = 1.1;     // size of a large bar in multiples of range50
    std::string big_k_mode = "wick";
};

// Twenty bar-aligned series of one frame, in this order; NaN marks a missing value.
struct PullbackContext {
    std::vector<double> close;
    std::vector<double> open;
    std::vector<double> high;
    std::vector<double> low;
    std::vector<double> volume;
    std::vector<double> position;       // open interest
    std::vector<double> fast_ma;        // n-bar mean of close
    std::vector<double> slow_ma;        // n2-bar mean of close
    std::vector<double> volume_fast;    // n-bar mean of volume
    std::vector<double> position_fast;  // n-bar mean of open interest
    std::vector<double> volume_slow;    // n2-bar mean of volume
    std::vector<double> position_slow;  // n2-bar mean of open interest
    std::vector<double> aa20;           // highest close of the 20 bars before the bar
    std::vector<double> bb20;           // lowest close of the 20 bars before the bar
    std::vector<double> atr14;          // 14-bar plain mean of the true range
    std::vector<double> range50;        // 50-bar mean of |high − low|
    std::vector<double> up_count;       // entry_window-bar count of bars trending up on both horizons
    std::vector<double> down_count;     // the same for bars trending down
    std::vector<std::uint8_t> long_pullback;   // 0/1: up_count ≥ entry_count on a large falling bar
    std::vector<std::uint8_t> short_pullback;  // 0/1: down_count ≥ entry_count on a large rising bar

    std::size_t size() const { return close.size(); }
};

// Reads `close`, `open`, `high`, `low`, `volume`, `position` (frame::ColumnError when one is missing
// or not numeric). A bar trends up when the fast mean of close rose while the fast means of volume and
// open interest rose, and the slow means did the same; it trends down when the close means fell
// while volume and open interest still rose.
PullbackContext build_pullback_context(const frame::BarFrame& df, const PullbackContextOptions& options = {});

// The risk unit at bar i: atr14 (0.0 where missing), never below 0.4 % of the close.
// std::out_of_range for a bar outside the context.
double risk_unit(const PullbackContext& ctx, std::int64_t i);

// a / b, or `default_value` when a or b is missing or |b| < 1e-12.
double safe_ratio(double a, double b, double default_value = 0.0);

// ---- features, recovery, score, gate ---------------------------------------------------------------

// The feature record of a pullback bar for one direction, fields in the order of the record's keys.
// pullback_features fills the first six; quality_score adds the last three.
struct PullbackFeatures {
    double atr = 0.0;               // "atr": the risk unit R at the bar
    double pullback_atr = 0.0;      // "pullback_atr": move against the trade from the open, in R (0.0 when R is 0)
    double fast_distance = 0.0;     // "fast_distance": close beyond the fast mean on the trade's side, in R
    double channel_position = 0.5;  // "channel_position": 0 at the channel edge against the trade, 1 at the other
    double trend_score = 0.0;       // "trend_score": the trend count / 10.0 (NaN while the count is missing)
    bool broke_fast = false;        // "broke_fast": close or extreme through the fast mean
    std::optional<double> volume_ratio;    // "volume_ratio": volume_fast at i over i − 5 (1.0 when not meaningful)
    std::optional<double> position_ratio;  // "position_ratio": the same for position_fast
    std::optional<bool> recovered;         // "recovered": as passed to quality_score
};

// The record as a key/value object with the keys above in that order (absent fields left out).
Json to_json(const PullbackFeatures& features);

// `direction` "long" selects the long side; every other text the short side.
PullbackFeatures pullback_features(const PullbackContext& ctx, std::int64_t i, std::string_view direction);

// Whether `confirm_i` shows a recovery from the pullback bar: for a long no lower low, a close above
// the fast mean and above the pullback bar's open/close midpoint (mirrored for a short).
bool confirm_recovery(const PullbackContext& ctx, std::int64_t pullback_i, std::int64_t confirm_i,
                      std::string_view direction);

struct QualityScore {
    int score = 0;  // 0..100
    PullbackFeatures features;
};

// Score of the pullback bar i from trend (25), depth (20), recovery (20), volume (7), open interest
// (8), channel position (10) and risk (10). Below bar 5 the bar five bars earlier counts as missing.
QualityScore quality_score(const PullbackContext& ctx, std::int64_t i, std::string_view direction, bool recovered);

// The minimum a scored pullback must meet: depth ≥ min_pullback_atr (a NaN depth is not rejected)
// and, when required, a break of the fast mean.
bool passes_pullback_gate(const PullbackFeatures& features, double min_pullback_atr, bool require_fast_break);
// The same over a key/value record: a missing, null, false or zero "pullback_atr" counts as 0.0, a
// missing "broke_fast" as false; values are read by their truth and numeric value.
bool passes_pullback_gate(const Json& features, double min_pullback_atr, bool require_fast_break);

// ---- exit rule -------------------------------------------------------------------------------------

struct PullbackExit {
    std::optional<Trade> trade;  // none when no exit came before the end of the data
    std::int64_t exit_index = -1;  // exit bar, or the last row when none
};

// Walks the bars after `entry_idx` and closes the position on the first bar where, in this order,
// the bar's extreme reaches the stop ("ATR止损", at the stop price), the close breaks slow_ma or the
// 20-bar close channel ("慢线/通道破位"), the close gives back more than 2.5 risk units from the best
// extreme from the sixth bar of holding on ("利润回吐"), or max_hold bars have passed ("持仓超时");
// the last three fill at the close. `position` "long" is a long, every other text a short. The trade's
// reason is `tag` + ":" + the exit reason; its pnl uses the frame's true multiplier, whose error
// (and that of a missing `datetime` column) ends the call.
PullbackExit exit_trade(const frame::BarFrame& df, const PullbackContext& ctx, std::string_view position,
                        std::int64_t entry_idx, double entry_price, double stop_price, std::int64_t max_hold,
                        std::string_view tag);

// ---- strategies ------------------------------------------------------------------------------------

// Deep pullback, re-confirmed: from bar 650 on (frames of at least 700 rows), a flagged pullback at
// least 1.15 risk units deep whose extreme broke the fast mean is entered at the close of the first
// of the next three bars that confirms the recovery, with a stop at least 1.8 risk units away and
// beyond the pullback bar's extreme, closed by the exit rule within 60 bars. Trades carry the reason
// "深回踩反确认:" + exit reason. Progress goes straight to the receiver; a run ends with 100.
std::vector<Trade> deep_pullback_reconfirm(const frame::BarFrame& df, const ProgressCallback& progress_callback = {});

class StrategyParameterError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// The eleven runtime parameters of pullback_quality_score, converted (defaults: 65, 80, 0.3, true,
// 10, 6, 1.1, 2.0, 60, 1.35, 36).
struct QualityScoreParameters {
    std::int64_t min_score{};
    std::int64_t normal_score{};
    double min_pullback_atr{};
    bool require_fast_break{};
    std::int64_t entry_window{};
    std::int64_t entry_count{};
    double big_k_multiple{};
    double normal_stop_atr{};
    std::int64_t normal_max_hold{};
    double light_stop_atr{};
    std::int64_t light_max_hold{};
};

// The stored values of an instance laid over the declared defaults (merge_runtime_parameters of
// "pullback_quality_score"; null or {} means none, other keys are ignored), then converted: whole
// numbers truncate toward zero (65.7 gives 65; a text is read as an integer literal), reals read
// numbers and numeric texts, the flag reads the value's truth. StrategyParameterError for a value
// that does not convert; RuntimeParameterError for `parameters` that are no object.
QualityScoreParameters quality_score_parameters(const Json& parameters);

// Pullback quality score: every flagged pullback from bar 650 on (frames of at least 700 rows) is
// tested for a recovery on the next bar and, failing that, on the bar after; scored; gated; and,
// scoring at least min_score, entered at the close of the bar on which its outcome became known —
// the next bar when it recovered there, otherwise the second bar after the pullback (recovered there
// or not at all) — so no entry depends on a bar after it. From normal_score on the normal profile
// (normal_stop_atr, normal_max_hold, tag 质量评分<score>/回踩<depth>ATR), below it the light one
// (light_stop_atr, light_max_hold, tag 轻仓评分...). The stop is the entry price less (long) or plus
// (short) the profile's multiple of the entry bar's risk unit. The parameters are converted before
// anything else, so a bad value fails even for a short frame.
std::vector<Trade> pullback_quality_score(const frame::BarFrame& df, const ProgressCallback& progress_callback = {});
std::vector<Trade> pullback_quality_score(const frame::BarFrame& df, const ProgressCallback& progress_callback,
                                          const Json& parameters);

}  // namespace orrery::backtest
