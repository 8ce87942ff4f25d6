// The strategy profile figures: base figures, realised period returns and bars, radar and core
// ratios, classification chips.
#include "orrery/backtest/strategy_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/custom_strategy_literals.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/backtest/taxonomy.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::backtest {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Days since 1970-01-01 of the calendar day a time falls on.
int64_t day_number(NaiveTime t) {
    const int64_t ns = t.nanos();
    int64_t days = ns / NaiveTime::kNanosPerDay;
    if (ns % NaiveTime::kNanosPerDay != 0 && ns < 0) --days;
    return days;
}

// Weekday of a day number, Monday = 0 (1970-01-01 was a Thursday).
int64_t weekday_of(int64_t day) { return ((day % 7) + 7 + 3) % 7; }

// Whole days of b − a, rounded down (−1 hour gives −1).
int64_t whole_days(NaiveTime a, NaiveTime b) {
    const int64_t diff = b.nanos() - a.nanos();
    int64_t days = diff / NaiveTime::kNanosPerDay;
    if (diff % NaiveTime::kNanosPerDay != 0 && diff < 0) --days;
    return days;
}

// First and last equity labels with a time, by position.
std::optional<std::pair<NaiveTime, NaiveTime>> labelled_ends(const EquitySeries& equity) {
    std::optional<NaiveTime> first;
    std::optional<NaiveTime> last;
    for (const NaiveTime t : equity.index) {
        if (t.is_nat()) continue;
        if (!first) first = t;
        last = t;
    }
    if (!first) return std::nullopt;
    return std::make_pair(*first, *last);
}

double cash_divisor(const BacktestResult& result) {
    return result.initial_cash == 0.0 ? 1.0 : result.initial_cash;
}

// A grain of the return bars: periods numbered consecutively, each labelled by a date of its own.
enum class Grain { year, month, week };

Grain grain_of(std::string_view freq) {
    if (freq == "month") return Grain::month;
    if (freq == "week") return Grain::week;
    return Grain::year;
}

int64_t period_key(Grain grain, NaiveTime t) {
    switch (grain) {
        case Grain::year: return t.year();
        case Grain::month: return static_cast<int64_t>(t.year()) * 12 + (t.month() - 1);
        case Grain::week: {
            // Weeks counted from Monday 1970-01-05 (day number 4); earlier weeks are negative.
            const int64_t day = day_number(t);
            return (day - weekday_of(day) - 4) / 7;
        }
    }
    return 0;
}

std::string period_label(Grain grain, int64_t key) {
    switch (grain) {
        case Grain::year: return fmt::format("{:04d}", key);
        case Grain::month: {
            int64_t year = key / 12;
            int64_t month0 = key % 12;
            if (month0 < 0) {
                month0 += 12;
                --year;
            }
            return fmt::format("{:04d}-{:02d}", year, month0 + 1);
        }
        case Grain::week: {
            int year = 0;
            int month = 0;
            int day = 0;
            support::civil_from_days(key * 7 + 4 + 6, year, month, day);  // the week's Sunday
            return fmt::format("{:02d}-{:02d}", month, day);
        }
    }
    return {};
}

}  // namespace

// ---- base figures --------------------------------------------------------------------------------

double clamp(double x, double lo, double hi) {
    const double m = x < hi ? x : hi;
    return m > lo ? m : lo;
}

double span_years(const BacktestResult& result) {
    if (result.equity.index.size() < 2) return 0.0;
    const std::size_t labelled = static_cast<std::size_t>(
        std::count_if(result.equity.index.begin(), result.equity.index.end(), [](NaiveTime t) { return t.valid(); }));
    if (labelled < 2) return 0.0;
    const auto ends = labelled_ends(result.equity);
    const int64_t days = whole_days(ends->first, ends->second);
    return days > 0 ? static_cast<double>(days) / 365.25 : 0.0;
}

std::optional<double> annualized_return(const BacktestResult& result) {
    const double years = span_years(result);
    if (years <= 0.01) return std::nullopt;
    return result.return_rate() / years;
}

double max_drawdown_pct(const BacktestResult& result) {
    double peak = kNaN;
    double worst = kNaN;
    for (const double v : result.equity.values) {
        if (std::isnan(v)) continue;  // no ratio of its own; the peak carries on
        peak = std::isnan(peak) ? v : std::max(peak, v);
        if (peak == 0.0) continue;
        const double ratio = (peak - v) / peak;
        if (!std::isnan(ratio) && (std::isnan(worst) || ratio > worst)) worst = ratio;
    }
    return std::isnan(worst) ? 0.0 : worst;
}

double sharpe_ratio(const BacktestResult& result) {
    const EquitySeries& equity = result.equity;
    const std::size_t n = std::min(equity.index.size(), equity.values.size());
    std::size_t points = 0;
    int64_t first_day = std::numeric_limits<int64_t>::max();
    int64_t last_day = std::numeric_limits<int64_t>::min();
    for (std::size_t i = 0; i < n; ++i) {
        if (equity.index[i].is_nat()) continue;
        ++points;
        const int64_t day = day_number(equity.index[i]);
        first_day = std::min(first_day, day);
        last_day = std::max(last_day, day);
    }
    if (points < 3) return 0.0;

    // One entry per calendar day: the day's last value in series order, carried over empty days.
    std::vector<double> daily(static_cast<std::size_t>(last_day - first_day + 1), kNaN);
    for (std::size_t i = 0; i < n; ++i) {
        if (equity.index[i].is_nat() || std::isnan(equity.values[i])) continue;
        daily[static_cast<std::size_t>(day_number(equity.index[i]) - first_day)] = equity.values[i];
    }
    for (std::size_t d = 1; d < daily.size(); ++d) {
        if (std::isnan(daily[d])) daily[d] = daily[d - 1];
    }
    std::vector<double> returns;
    returns.reserve(daily.size());
    for (std::size_t d = 1; d < daily.size(); ++d) {
        const double r = daily[d] / daily[d - 1] - 1.0;
        if (!std::isnan(r)) returns.push_back(r);
    }
    if (returns.size() < 2) return 0.0;
    double sum = 0.0;
    for (const double r : returns) sum += r;
    const double mean = sum / static_cast<double>(returns.size());
    double squares = 0.0;
    for (const double r : returns) squares += (r - mean) * (r - mean);
    const double s = std::sqrt(squares / static_cast<double>(returns.size() - 1));
    if (s == 0.0 || std::isnan(s)) return 0.0;
    return mean / s * std::sqrt(TRADING_DAYS);
}

// ---- period returns and return bars --------------------------------------------------------------

std::vector<ExitPnl> pnl_by_exit(const BacktestResult& result) {
    std::vector<ExitPnl> out;
    out.reserve(result.trades.size());
    for (const Trade& t : result.trades) {
        if (t.exit_time.valid()) out.push_back({t.exit_time, t.pnl});
    }
    std::stable_sort(out.begin(), out.end(), [](const ExitPnl& a, const ExitPnl& b) { return a.time < b.time; });
    return out;
}

PeriodReturns period_returns(const BacktestResult& result) {
    PeriodReturns r;
    r.total = result.return_rate();
    const std::vector<ExitPnl> pnl = pnl_by_exit(result);
    if (pnl.empty()) return r;
    const double cash = cash_divisor(result);
    const NaiveTime end = pnl.back().time;
    const int64_t end_week = period_key(Grain::week, end);
    double week = 0.0;
    double month = 0.0;
    double year = 0.0;
    for (const ExitPnl& e : pnl) {
        if (std::isnan(e.pnl)) continue;
        // Same ISO week means the same Monday, whichever calendar year either day falls in.
        if (period_key(Grain::week, e.time) == end_week) week += e.pnl;
        if (e.time.year() != end.year()) continue;
        year += e.pnl;
        if (e.time.month() == end.month()) month += e.pnl;
    }
    r.week = week / cash;
    r.month = month / cash;
    r.year = year / cash;
    return r;
}

ReturnBars return_bars(const BacktestResult& result, std::string_view freq) {
    const Grain grain = grain_of(freq);
    const std::vector<ExitPnl> pnl = pnl_by_exit(result);
    if (pnl.empty()) return {};
    const double cash = cash_divisor(result);
    NaiveTime lo = pnl.front().time;
    NaiveTime hi = pnl.back().time;
    if (const auto ends = labelled_ends(result.equity)) {
        lo = std::min(lo, ends->first);
        hi = std::max(hi, ends->second);
    }
    const int64_t first = period_key(grain, lo);
    const int64_t last = period_key(grain, hi);
    std::vector<double> sums(static_cast<std::size_t>(last - first + 1), 0.0);
    for (const ExitPnl& e : pnl) {
        if (!std::isnan(e.pnl)) sums[static_cast<std::size_t>(period_key(grain, e.time) - first)] += e.pnl;
    }
    ReturnBars bars;
    bars.reserve(sums.size());
    for (std::size_t i = 0; i < sums.size(); ++i) {
        bars.emplace_back(period_label(grain, first + static_cast<int64_t>(i)), sums[i] / cash);
    }
    return bars;
}

// ---- radar and core ratios -----------------------------------------------------------------------

RadarScores performance_radar(const BacktestResult& result) {
    const double annual = annualized_return(result).value_or(0.0);
    const double 盈利力 = 50.0 + 50.0 * std::tanh(annual / 0.25);
    const double 抗回撤 = 100.0 * (1.0 - max_drawdown_pct(result) / 0.5);

    const ReturnBars months = return_bars(result, "month");
    double 稳定性 = 0.0;
    if (!months.empty()) {
        const auto positive = std::count_if(months.begin(), months.end(), [](const auto& m) { return m.second > 0.0; });
        稳定性 = 100.0 * static_cast<double>(positive) / static_cast<double>(months.size());
    }
    const double 胜率 = result.win_rate() * 100.0;
    const double pl = result.profit_loss_ratio();
    const double 盈亏比 = pl > 0.0 ? 100.0 * pl / (pl + 2.0) : 0.0;

    const double years = span_years(result);
    const double count = static_cast<double>(result.trades.size());
    const double per_year = years > 0.01 ? count / years : count;
    const double 活跃度 = 100.0 * std::tanh(per_year / 60.0);

    const std::array<double, 6> raw = {盈利力, 抗回撤, 稳定性, 胜率, 盈亏比, 活跃度};
    RadarScores scores;
    scores.reserve(RADAR_AXES.size());
    for (std::size_t i = 0; i < RADAR_AXES.size(); ++i) scores.emplace_back(std::string(RADAR_AXES[i]), clamp(raw[i]));
    return scores;
}

CoreRatios core_ratios(const BacktestResult& result) {
    CoreRatios c;
    c.annual_return = annualized_return(result);
    c.max_drawdown_pct = max_drawdown_pct(result);
    c.profit_loss_ratio = result.profit_loss_ratio();
    c.sharpe = sharpe_ratio(result);
    c.sharpe_text = support::py_format_fixed(c.sharpe, 2);
    // The drawdown is shown as a loss: its text always starts with "-".
    c.max_drawdown_text = std::string(1, '-');
    c.max_drawdown_text += support::py_format_fixed(c.max_drawdown_pct * 100.0, 1);
    c.max_drawdown_text += '%';
    c.profit_loss_text = support::py_format_fixed(c.profit_loss_ratio, 2);
    c.annual_text = c.annual_return ? support::py_format_fixed(*c.annual_return * 100.0, 1, true) + "%" : "-";
    return c;
}

// ---- classification chips ------------------------------------------------------------------------

std::vector<std::string> strategy_taxonomy(std::string_view strategy_id) {
    // Only strategies whose code lives in a custom strategy file carry a classification.
    if (base_strategy_id(strategy_id) != CUSTOM_CODE_BASE_ID) return {};
    std::filesystem::path path;
    try {
        path = custom_strategy_path(strategy_id);
    } catch (const CustomStrategyError&) {
        return {};  // an id that cannot name a strategy file has none
    }
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return {};
    std::string source;
    try {
        source = support::read_file(path);
    } catch (const support::FileError&) {
        return {};
    }
    if (!support::utf8_valid(source)) {
        throw StrategySourceError("策略文件不是 UTF-8 文本：" + path.string());
    }
    const std::optional<PyLiteral> value = parse_literal_declaration(source, "CHART_TAXONOMY");
    if (!value) return {};
    switch (value->kind) {
        case PyLiteral::Kind::dict: return taxonomy::display_chips(value->to_json());
        case PyLiteral::Kind::list:
        case PyLiteral::Kind::tuple: {
            std::vector<std::string> chips;
            chips.reserve(value->items.size());
            for (const PyLiteral& item : value->items) chips.push_back(item.str());
            return chips;
        }
        default: return {};
    }
}

}  // namespace orrery::backtest
