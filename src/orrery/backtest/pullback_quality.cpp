#include "orrery/backtest/pullback_quality.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "orrery/backtest/pullback_series.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/backtest/window_series.h"
#include "orrery/support/pytext.h"

namespace orrery::backtest {
namespace {

using pullback_series::larger;
using pullback_series::smaller;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::size_t window_of(std::int64_t n) { return n < 1 ? 0 : static_cast<std::size_t>(n); }

// Index check of the public per-bar functions.
std::size_t bar(const PullbackContext& ctx, std::int64_t i) {
    if (i < 0 || static_cast<std::size_t>(i) >= ctx.size()) {
        throw std::out_of_range("bar index " + std::to_string(i) + " outside a context of " +
                                std::to_string(ctx.size()) + " bars");
    }
    return static_cast<std::size_t>(i);
}

// The k-bar count of the flags as a number, NaN until the window is full.
std::vector<double> window_count(const std::vector<std::uint32_t>& prefix, std::size_t window) {
    const std::size_t n = prefix.size() - 1;
    std::vector<double> out(n, kNaN);
    if (window == 0) return out;
    for (std::size_t i = window - 1; i < n; ++i) out[i] = static_cast<double>(prefix[i + 1] - prefix[i + 1 - window]);
    return out;
}

// ---- unchecked per-bar judgements (indexes known to lie inside the context) -------------------------

double unit_at(const PullbackContext& ctx, std::size_t i) {
    const double atr = std::isnan(ctx.atr14[i]) ? 0.0 : ctx.atr14[i];
    return larger(atr, 0.004 * std::fabs(ctx.close[i]));
}

PullbackFeatures features_at(const PullbackContext& ctx, std::size_t i, bool long_side) {
    const double r = unit_at(ctx, i);
    const double c = ctx.close[i];
    const double o = ctx.open[i];
    const double fast = ctx.fast_ma[i];
    PullbackFeatures f;
    double size = 0.0;
    double count = 0.0;
    if (long_side) {
        size = larger(larger(o - ctx.low[i], o - c), 0.0);
        f.fast_distance = (c - fast) / r;
        f.channel_position = safe_ratio(c - ctx.bb20[i], ctx.aa20[i] - ctx.bb20[i], 0.5);
        count = ctx.up_count[i];
        f.broke_fast = c < fast || ctx.low[i] < fast;
    } else {
        size = larger(larger(ctx.high[i] - o, c - o), 0.0);
        f.fast_distance = (fast - c) / r;
        f.channel_position = safe_ratio(ctx.aa20[i] - c, ctx.aa20[i] - ctx.bb20[i], 0.5);
        count = ctx.down_count[i];
        f.broke_fast = c > fast || ctx.high[i] > fast;
    }
    f.atr = r;
    f.pullback_atr = r != 0.0 ? size / r : 0.0;
    f.trend_score = count / 10.0;
    return f;
}

bool recovery_at(const PullbackContext& ctx, std::size_t pullback_i, std::size_t confirm_i, bool long_side) {
    const double midpoint = (ctx.open[pullback_i] + ctx.close[pullback_i]) / 2.0;
    const double c = ctx.close[confirm_i];
    if (long_side) {
        return ctx.low[confirm_i] >= ctx.low[pullback_i] && c > ctx.fast_ma[confirm_i] && c > midpoint;
    }
    return ctx.high[confirm_i] <= ctx.high[pullback_i] && c < ctx.fast_ma[confirm_i] && c < midpoint;
}

int trend_points(double t) {
    if (t >= 0.85) return 25;
    if (t >= 0.7) return 20;
    if (t >= 0.6) return 14;
    if (t >= 0.5) return 8;
    return 0;
}

int depth_points(double d) {
    if (1.2 <= d && d <= 2.6) return 20;
    if ((0.8 <= d && d < 1.2) || (2.6 < d && d <= 3.3)) return 14;
    if (0.5 <= d && d < 0.8) return 7;
    return 0;
}

int volume_points(double v) {
    if (0.95 <= v && v <= 1.12) return 7;
    if (v > 1.12) return 5;
    return 0;
}

int position_points(double p) {
    if (p >= 1.005) return 8;
    if (p >= 0.995) return 5;
    return 0;
}

int channel_points(double c) {
    if (0.2 <= c && c <= 0.7) return 10;
    if (0.0 <= c && c <= 0.85) return 6;
    return 0;
}

int risk_points(double r) {
    if (r <= 0.8) return 10;
    if (r <= 1.5) return 6;
    if (r <= 2.5) return 3;
    return 0;
}

QualityScore score_at(const PullbackContext& ctx, std::size_t i, bool long_side, bool recovered) {
    QualityScore result{0, features_at(ctx, i, long_side)};
    PullbackFeatures& f = result.features;
    const double volume_before = i >= 5 ? ctx.volume_fast[i - 5] : kNaN;
    const double position_before = i >= 5 ? ctx.position_fast[i - 5] : kNaN;
    const double volume_ratio = safe_ratio(ctx.volume_fast[i], volume_before, 1.0);
    const double position_ratio = safe_ratio(ctx.position_fast[i], position_before, 1.0);
    int score = trend_points(f.trend_score) + depth_points(f.pullback_atr) + (recovered ? 20 : 0) +
                volume_points(volume_ratio) + position_points(position_ratio) + channel_points(f.channel_position) +
                risk_points(std::fabs(f.fast_distance));
    f.volume_ratio = volume_ratio;
    f.position_ratio = position_ratio;
    f.recovered = recovered;
    result.score = std::min(score, 100);
    return result;
}

// Where the exit rule closed a position.
struct ExitPoint {
    bool closed = false;
    std::size_t index = 0;
    double price = 0.0;
    std::string_view reason;
};

ExitPoint find_exit(const PullbackContext& ctx, bool long_side, std::size_t entry_idx, double entry_price,
                    double stop_price, std::int64_t max_hold) {
    const std::size_t total = ctx.size();
    double best = entry_price;
    for (std::size_t i = entry_idx + 1; i < total; ++i) {
        const double row_close = ctx.close[i];
        const double risk = unit_at(ctx, i);
        const auto held = static_cast<std::int64_t>(i - entry_idx);
        if (long_side) {
            best = larger(best, ctx.high[i]);
            const double trail_stop = best - 2.5 * risk;
            if (ctx.low[i] <= stop_price) return {true, i, stop_price, "ATR止损"};
            if (row_close < ctx.slow_ma[i] || row_close < ctx.bb20[i]) return {true, i, row_close, "慢线/通道破位"};
            if (row_close < trail_stop && held >= 6) return {true, i, row_close, "利润回吐"};
        } else {
            best = smaller(best, ctx.low[i]);
            const double trail_stop = best + 2.5 * risk;
            if (ctx.high[i] >= stop_price) return {true, i, stop_price, "ATR止损"};
            if (row_close > ctx.slow_ma[i] || row_close > ctx.aa20[i]) return {true, i, row_close, "慢线/通道破位"};
            if (row_close > trail_stop && held >= 6) return {true, i, row_close, "利润回吐"};
        }
        if (held >= max_hold) return {true, i, row_close, "持仓超时"};
    }
    return {};
}

// Runs the exit rule for one position and books its trade; returns the exit index (the last row when
// the position stays open, which books nothing).
std::size_t close_position(const PullbackContext& ctx, pullback_series::TradeBook& book, std::vector<Trade>& trades,
                           bool long_side, std::size_t entry_idx, double entry_price, double stop_price,
                           std::int64_t max_hold, std::string_view tag) {
    const ExitPoint exit = find_exit(ctx, long_side, entry_idx, entry_price, stop_price, max_hold);
    if (!exit.closed) return ctx.size() - 1;
    std::string reason(tag);
    reason += ':';
    reason += exit.reason;
    trades.push_back(book.closed(entry_idx, exit.index, long_side, entry_price, exit.price, std::move(reason)));
    return exit.index;
}

// Progress of the pullback-quality scan: on every 1000th scanned bar and from bar total − 6 on, the
// share of bars 650..total − 1 passed, reported when it changed.
constexpr std::size_t kFirstScanned = 650;
constexpr std::size_t kMinimumRows = 700;

class ScanProgress {
public:
    ScanProgress(const ProgressCallback& callback, std::size_t total) : callback_(callback), total_(total) {}
    void at(std::size_t i) {
        if (!callback_ || (i % 1000 != 0 && i + 6 < total_)) return;
        const double span = static_cast<double>(std::max<std::int64_t>(static_cast<std::int64_t>(total_) - 651, 1));
        const int percent = static_cast<int>(static_cast<double>(i - kFirstScanned) * 100.0 / span);
        if (percent != last_) {
            callback_(percent);
            last_ = percent;
        }
    }
    void done() const {
        if (callback_) callback_(100);
    }

private:
    const ProgressCallback& callback_;
    std::size_t total_;
    int last_ = -1;
};

// How a strategy enters on a pullback: at the close of `entry`, with a fixed stop, a hold limit and
// the tag in front of the exit reason.
struct EntryPlan {
    std::size_t entry = 0;
    double stop = 0.0;
    std::int64_t max_hold = 0;
    std::string tag;
};

// The scan both strategies share: from bar 650 to total − 6 (frames of at least 700 rows), every bar
// flagged as a pullback (long first) is handed to `plan`; a planned entry runs the exit rule and the
// scan resumes after its exit; any other bar moves the scan on by one.
template <class Plan>
std::vector<Trade> scan_pullbacks(const frame::BarFrame& df, const ProgressCallback& progress_callback,
                                  const PullbackContextOptions& options, const Plan& plan) {
    std::vector<Trade> trades;
    const std::size_t total = df.rows();
    ScanProgress progress(progress_callback, total);
    if (total < kMinimumRows) {
        progress.done();
        return trades;
    }
    const PullbackContext ctx = build_pullback_context(df, options);
    pullback_series::TradeBook book(df);
    std::size_t i = kFirstScanned;
    while (i + 5 < total) {
        progress.at(i);
        const bool long_side = ctx.long_pullback[i] != 0;
        const std::optional<EntryPlan> entry =
            long_side || ctx.short_pullback[i] != 0 ? plan(ctx, i, long_side) : std::nullopt;
        if (!entry) {
            ++i;
            continue;
        }
        const std::size_t exit_index = close_position(ctx, book, trades, long_side, entry->entry,
                                                      ctx.close[entry->entry], entry->stop, entry->max_hold, entry->tag);
        i = std::max(exit_index + 1, entry->entry + 1);
    }
    progress.done();
    return trades;
}

// ---- runtime parameters ------------------------------------------------------------------------------

[[noreturn]] void bad_parameter(std::string_view key, const Json& value, std::string_view kind) {
    throw StrategyParameterError("运行参数 " + std::string(key) + " 的值 " + value.dump() + " 不能转换为" +
                                 std::string(kind));
}

std::int64_t as_whole(std::string_view key, const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
            bad_parameter(key, value, "整数");
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double x = std::trunc(value.get<double>());
        if (!std::isfinite(x) || x < -0x1p63 || x >= 0x1p63) bad_parameter(key, value, "整数");
        return static_cast<std::int64_t>(x);
    }
    if (value.is_string()) {
        if (const auto parsed = support::py_int(value.get_ref<const std::string&>())) return *parsed;
    }
    bad_parameter(key, value, "整数");
}

double as_real(std::string_view key, const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        if (const auto parsed = support::py_float(value.get_ref<const std::string&>())) return *parsed;
    }
    bad_parameter(key, value, "数值");
}

}  // namespace

// ---- context -------------------------------------------------------------------------------------------

PullbackContext build_pullback_context(const frame::BarFrame& df, const PullbackContextOptions& options) {
    namespace ps = pullback_series;
    PullbackContext ctx;
    ctx.close = df.numbers(frame::col::kClose);
    ctx.open = df.numbers(frame::col::kOpen);
    ctx.high = df.numbers(frame::col::kHigh);
    ctx.low = df.numbers(frame::col::kLow);
    ctx.volume = df.numbers(frame::col::kVolume);
    ctx.position = df.numbers(frame::col::kPosition);

    const std::size_t n = window_of(options.n);
    const std::size_t n2 = window_of(options.n2);
    ctx.fast_ma = rolling_mean(ctx.close, n);
    ctx.slow_ma = rolling_mean(ctx.close, n2);
    ctx.volume_fast = rolling_mean(ctx.volume, n);
    ctx.position_fast = rolling_mean(ctx.position, n);
    ctx.volume_slow = rolling_mean(ctx.volume, n2);
    ctx.position_slow = rolling_mean(ctx.position, n2);
    ctx.aa20 = prior_max(ctx.close, 20);
    ctx.bb20 = prior_min(ctx.close, 20);
    ctx.atr14 = rolling_mean(ps::true_range(ctx.high, ctx.low, ctx.close), 14);
    ctx.range50 = rolling_mean(ps::bar_range(ctx.high, ctx.low), 50);

    const ps::TrendFlags trend =
        ps::combined_trend(ps::trend_direction(ctx.fast_ma, ctx.volume_fast, ctx.position_fast),
                           ps::trend_direction(ctx.slow_ma, ctx.volume_slow, ctx.position_slow));
    const std::size_t entry_window = window_of(options.entry_window);
    ctx.up_count = window_count(ps::flag_prefix_counts(trend.up), entry_window);
    ctx.down_count = window_count(ps::flag_prefix_counts(trend.down), entry_window);

    const ps::BigCandles big = ps::big_candles(ctx.open, ctx.high, ctx.low, ctx.close, ctx.range50,
                                               options.big_k_multiple, options.big_k_mode == "body");
    const auto entry_count = static_cast<double>(options.entry_count);
    const std::size_t rows = ctx.size();
    ctx.long_pullback.assign(rows, 0);
    ctx.short_pullback.assign(rows, 0);
    for (std::size_t i = 0; i < rows; ++i) {
        ctx.long_pullback[i] = ctx.up_count[i] >= entry_count && big.down[i];
        ctx.short_pullback[i] = ctx.down_count[i] >= entry_count && big.up[i];
    }
    return ctx;
}

double risk_unit(const PullbackContext& ctx, std::int64_t i) { return unit_at(ctx, bar(ctx, i)); }

double safe_ratio(double a, double b, double default_value) {
    if (std::isnan(a) || std::isnan(b) || std::fabs(b) < 1e-12) return default_value;
    return a / b;
}

// ---- features, recovery, score, gate ---------------------------------------------------------------------

Json to_json(const PullbackFeatures& features) {
    Json record = Json::object();
    record["atr"] = features.atr;
    record["pullback_atr"] = features.pullback_atr;
    record["fast_distance"] = features.fast_distance;
    record["channel_position"] = features.channel_position;
    record["trend_score"] = features.trend_score;
    record["broke_fast"] = features.broke_fast;
    if (features.volume_ratio) record["volume_ratio"] = *features.volume_ratio;
    if (features.position_ratio) record["position_ratio"] = *features.position_ratio;
    if (features.recovered) record["recovered"] = *features.recovered;
    return record;
}

PullbackFeatures pullback_features(const PullbackContext& ctx, std::int64_t i, std::string_view direction) {
    return features_at(ctx, bar(ctx, i), direction == "long");
}

bool confirm_recovery(const PullbackContext& ctx, std::int64_t pullback_i, std::int64_t confirm_i,
                      std::string_view direction) {
    return recovery_at(ctx, bar(ctx, pullback_i), bar(ctx, confirm_i), direction == "long");
}

QualityScore quality_score(const PullbackContext& ctx, std::int64_t i, std::string_view direction, bool recovered) {
    return score_at(ctx, bar(ctx, i), direction == "long", recovered);
}

bool passes_pullback_gate(const PullbackFeatures& features, double min_pullback_atr, bool require_fast_break) {
    if (features.pullback_atr < min_pullback_atr) return false;
    return !require_fast_break || features.broke_fast;
}

bool passes_pullback_gate(const Json& features, double min_pullback_atr, bool require_fast_break) {
    double depth = 0.0;
    if (const auto it = features.find("pullback_atr"); it != features.end() && support::py_truthy_json(*it)) {
        depth = as_real("pullback_atr", *it);
    }
    if (depth < min_pullback_atr) return false;
    if (!require_fast_break) return true;
    const auto it = features.find("broke_fast");
    return it != features.end() && support::py_truthy_json(*it);
}

// ---- exit rule -----------------------------------------------------------------------------------------

PullbackExit exit_trade(const frame::BarFrame& df, const PullbackContext& ctx, std::string_view position,
                        std::int64_t entry_idx, double entry_price, double stop_price, std::int64_t max_hold,
                        std::string_view tag) {
    const auto last = static_cast<std::int64_t>(df.rows()) - 1;
    if (entry_idx >= last || ctx.size() == 0) return {std::nullopt, last};
    const std::size_t entry = bar(ctx, entry_idx);
    if (ctx.size() != df.rows()) throw std::invalid_argument("context and frame differ in length");
    pullback_series::TradeBook book(df);
    std::vector<Trade> trades;
    const std::size_t exit_index =
        close_position(ctx, book, trades, position == "long", entry, entry_price, stop_price, max_hold, tag);
    PullbackExit result;
    result.exit_index = static_cast<std::int64_t>(exit_index);
    if (!trades.empty()) result.trade = std::move(trades.front());
    return result;
}

// ---- strategies ------------------------------------------------------------------------------------------

std::vector<Trade> deep_pullback_reconfirm(const frame::BarFrame& df, const ProgressCallback& progress_callback) {
    const auto plan = [](const PullbackContext& ctx, std::size_t i, bool long_side) -> std::optional<EntryPlan> {
        const PullbackFeatures features = features_at(ctx, i, long_side);
        if (features.pullback_atr < 1.15 || !features.broke_fast) return std::nullopt;
        for (std::size_t j = i + 1; j <= i + 3 && j < ctx.size(); ++j) {
            if (!recovery_at(ctx, i, j, long_side)) continue;
            const double risk = unit_at(ctx, j);
            const double entry_price = ctx.close[j];
            const double stop = long_side ? smaller(ctx.low[i], entry_price - 1.8 * risk)
                                          : larger(ctx.high[i], entry_price + 1.8 * risk);
            return EntryPlan{j, stop, 60, "深回踩反确认"};
        }
        return std::nullopt;
    };
    return scan_pullbacks(df, progress_callback, {.n = 16, .n2 = 40, .entry_window = 10, .entry_count = 6,
                                                  .big_k_multiple = 1.1}, plan);
}

QualityScoreParameters quality_score_parameters(const Json& parameters) {
    const Json merged = merge_runtime_parameters("pullback_quality_score", parameters);
    const auto whole = [&merged](std::string_view key) { return as_whole(key, merged.at(key)); };
    const auto real = [&merged](std::string_view key) { return as_real(key, merged.at(key)); };
    QualityScoreParameters p;
    p.min_score = whole("min_score");
    p.normal_score = whole("normal_score");
    p.min_pullback_atr = real("min_pullback_atr");
    p.require_fast_break = support::py_truthy_json(merged.at("require_fast_break"));
    p.entry_window = whole("entry_window");
    p.entry_count = whole("entry_count");
    p.big_k_multiple = real("big_k_multiple");
    p.normal_stop_atr = real("normal_stop_atr");
    p.normal_max_hold = whole("normal_max_hold");
    p.light_stop_atr = real("light_stop_atr");
    p.light_max_hold = whole("light_max_hold");
    return p;
}

std::vector<Trade> pullback_quality_score(const frame::BarFrame& df, const ProgressCallback& progress_callback) {
    return pullback_quality_score(df, progress_callback, Json());
}

std::vector<Trade> pullback_quality_score(const frame::BarFrame& df, const ProgressCallback& progress_callback,
                                          const Json& parameters) {
    const QualityScoreParameters p = quality_score_parameters(parameters);
    const auto plan = [&p](const PullbackContext& ctx, std::size_t i, bool long_side) -> std::optional<EntryPlan> {
        // The recovery is looked for on the next bar, then on the one after. The entry waits for the
        // bar on which the outcome is known: the next bar when it recovered, otherwise the second.
        std::size_t known = i + 1;
        bool recovered = recovery_at(ctx, i, known, long_side);
        if (!recovered && i + 2 < ctx.size()) {
            known = i + 2;
            recovered = recovery_at(ctx, i, known, long_side);
        }
        const QualityScore scored = score_at(ctx, i, long_side, recovered);
        if (!passes_pullback_gate(scored.features, p.min_pullback_atr, p.require_fast_break) ||
            scored.score < p.min_score) {
            return std::nullopt;
        }
        const double entry_price = ctx.close[known];
        const double risk = unit_at(ctx, known);
        const bool normal = scored.score >= p.normal_score;
        const double stop_distance = normal ? p.normal_stop_atr : p.light_stop_atr;
        return EntryPlan{known,
                         long_side ? entry_price - risk * stop_distance : entry_price + risk * stop_distance,
                         normal ? p.normal_max_hold : p.light_max_hold,
                         std::string(normal ? "质量评分" : "轻仓评分") + std::to_string(scored.score) + "/回踩" +
                             support::py_format_fixed(scored.features.pullback_atr, 2) + "ATR"};
    };
    return scan_pullbacks(df, progress_callback, {.n = 16, .n2 = 40, .entry_window = p.entry_window,
                                                  .entry_count = p.entry_count, .big_k_multiple = p.big_k_multiple},
                          plan);
}

}  // namespace orrery::backtest
