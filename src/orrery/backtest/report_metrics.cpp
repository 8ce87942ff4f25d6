// The detailed report's figures: drawdowns, margin cushions and the full metric set of one run.
#include "orrery/backtest/report_metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "orrery/frame/bar_frame.h"

namespace orrery::backtest {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::string_view kSpanSeparator = " ～ ";

// Order of bar times as a sorted datetime array orders them: not-a-time after every time.
bool time_before(NaiveTime a, NaiveTime b) {
    if (a.is_nat()) return false;
    return b.is_nat() || a.nanos() < b.nanos();
}

// Number of bars earlier than `t`: the position of the first bar at or after it.
int64_t bar_position(const std::vector<NaiveTime>& dts, NaiveTime t) {
    return std::lower_bound(dts.begin(), dts.end(), t, time_before) - dts.begin();
}

// "-", the text of a figure that does not exist. (Built as a fresh value: g++ 12 at -O2 warns falsely
// about assigning a literal to a string member.)
std::string dash() { return std::string(1, '-'); }

std::string span_text(NaiveTime from, NaiveTime to) {
    return 时间(from) + std::string(kSpanSeparator) + 时间(to);
}

// Mean and sample standard deviation (divisor count − 1, NaN below 2 values) of the values that are
// numbers, as pandas' Series.mean() and Series.std() give them.
struct Moments {
    std::size_t count = 0;
    double mean = kNaN;
    double std = kNaN;
};

template <class Range>
Moments moments_of(const Range& values) {
    Moments m;
    double sum = 0.0;
    for (const double v : values) {
        if (std::isnan(v)) continue;
        sum += v;
        ++m.count;
    }
    if (m.count == 0) return m;
    m.mean = sum / static_cast<double>(m.count);
    if (m.count < 2) return m;
    double squares = 0.0;
    for (const double v : values) {
        if (std::isnan(v)) continue;
        squares += (v - m.mean) * (v - m.mean);
    }
    m.std = std::sqrt(squares / static_cast<double>(m.count - 1));
    return m;
}

std::optional<double> mean_of(const std::vector<int64_t>& values) {
    if (values.empty()) return std::nullopt;
    double sum = 0.0;
    for (const int64_t v : values) sum += static_cast<double>(v);
    return sum / static_cast<double>(values.size());
}

bool present_nonzero(const std::optional<double>& v) { return v.has_value() && *v != 0.0; }

// Values the figures of the set share, computed once per call.
struct Shared {
    const 品种规格& spec;
    const BacktestResult& result;
    const std::vector<const Trade*>& closed;  // the closed trades, in their order
    const std::vector<NaiveTime>& dts;
    double cash;
    double 总盈亏;
    std::optional<double> 年数;
    int64_t n;
};

// Year count of annual figures: `years` when given and not 0; otherwise the whole days between the
// frame's first and last bar / 365.25, at least 1e-09; absent for an empty frame or a missing end.
std::optional<double> year_count(const std::vector<NaiveTime>& dts, std::optional<int> years) {
    if (years && *years != 0) return static_cast<double>(*years);
    if (dts.empty() || dts.front().is_nat() || dts.back().is_nat()) return std::nullopt;
    const int64_t diff = dts.back().nanos() - dts.front().nanos();
    int64_t days = diff / NaiveTime::kNanosPerDay;
    if (diff % NaiveTime::kNanosPerDay != 0 && diff < 0) --days;
    return std::max(static_cast<double>(days) / 365.25, 1e-09);
}

// Capital use: margin of one lot per trade over all trades (the open one included), weighted by the
// bars each is held.
void fill_capital_use(const Shared& s, 全套指标& out) {
    double 占用峰值 = 0.0;
    std::string 占用峰时 = dash();
    double 占用面积 = 0.0;
    int64_t 持仓根数 = 0;
    std::optional<double> 首笔占用;
    for (const Trade& t : s.result.trades) {
        const int64_t e = s.n > 0 ? bar_position(s.dts, t.entry_time) : 0;
        const int64_t x = t.exit_time.is_nat() ? s.n : std::min(bar_position(s.dts, t.exit_time), s.n);
        const int64_t 根 = std::max<int64_t>(x - e, 1);
        const double 占用 = t.entry_price * s.spec.乘数 * s.spec.保证金率;
        if (!首笔占用) 首笔占用 = 占用;
        持仓根数 += 根;
        占用面积 += 占用 * static_cast<double>(根);
        if (占用 > 占用峰值) {
            占用峰值 = 占用;
            // A trade entered after the last bar has no bar time of its own.
            占用峰时 = (s.n > 0 && e < s.n) ? 时间(s.dts[static_cast<std::size_t>(e)]) : dash();
        }
    }
    std::optional<double> 平均占用;
    if (持仓根数 != 0) 平均占用 = 占用面积 / static_cast<double>(持仓根数);
    std::optional<double> 名义均值;
    if (present_nonzero(平均占用) && s.spec.保证金率 > 0.0) 名义均值 = *平均占用 / s.spec.保证金率;

    if (present_nonzero(首笔占用)) out.初始资金使用率 = *首笔占用 / s.cash;
    out.平均资金使用金额 = 平均占用;
    if (占用峰值 != 0.0) out.最大资金使用金额 = 占用峰值;
    out.最大资金使用时间 = 占用峰时;
    if (present_nonzero(平均占用)) out.平均保证金收益率 = s.总盈亏 / *平均占用;
    if (present_nonzero(名义均值)) out.杠杆倍数 = *名义均值 / s.cash;
    out.空仓周期数 = std::max<int64_t>(0, s.n - 持仓根数);
}

// Longest flat stretch: before the first, between neighbouring and after the last holding span of
// the closed trades (each gap measured from the earlier span's own exit).
int64_t longest_flat(const Shared& s) {
    std::vector<std::pair<int64_t, int64_t>> 区间;
    区间.reserve(s.closed.size());
    for (const Trade* t : s.closed) {
        const int64_t e = s.n > 0 ? bar_position(s.dts, t->entry_time) : 0;
        const int64_t x = s.n > 0 ? std::min(bar_position(s.dts, t->exit_time), s.n) : 0;
        区间.emplace_back(e, x);
    }
    if (区间.empty()) return s.n;
    std::sort(区间.begin(), 区间.end());
    int64_t 最长空 = 区间.front().first;
    for (std::size_t i = 1; i < 区间.size(); ++i) 最长空 = std::max(最长空, 区间[i].first - 区间[i - 1].second);
    return std::max(最长空, s.n - 区间.back().second);
}

// One kind of streak (winning or losing): the current run and the longest one so far.
struct Streak {
    int64_t current = 0;
    std::size_t start = 0;  // position of the current run's first trade
    int64_t& longest;
    std::string& span;

    // Trade `i` continues (or opens) the run; the longest run is replaced only by a longer one.
    void extend(const std::vector<const Trade*>& closed, std::size_t i) {
        if (current == 0) start = i;
        ++current;
        if (current > longest) {
            longest = current;
            span = span_text(closed[start]->entry_time, closed[i]->exit_time);
        }
    }
};

// Longest streaks of winning and of losing closed trades; a flat trade ends both.
void fill_streaks(const std::vector<const Trade*>& closed, 全套指标& out) {
    out.连胜 = 0;
    out.连亏 = 0;
    out.连胜时间段 = dash();
    out.连亏时间段 = dash();
    Streak wins{0, 0, out.连胜, out.连胜时间段};
    Streak losses{0, 0, out.连亏, out.连亏时间段};
    for (std::size_t i = 0; i < closed.size(); ++i) {
        const double pnl = closed[i]->pnl;
        if (pnl > 0.0) {
            wins.extend(closed, i);
            losses.current = 0;
        } else if (pnl < 0.0) {
            losses.extend(closed, i);
            wins.current = 0;
        } else {
            wins.current = 0;
            losses.current = 0;
        }
    }
}

// Costs, wins and losses, extremes and holding times of the closed trades.
void fill_trade_statistics(const Shared& s, 全套指标& out) {
    out.手续费合计 = s.result.手续费合计;
    out.滑点损耗 = 2.0 * s.result.滑点跳数 * s.spec.最小变动 * s.spec.乘数 * static_cast<double>(s.closed.size());
    out.成交额 = 0.0;
    out.总盈利 = 0.0;
    out.总亏损 = 0.0;
    out.持平次数 = 0;
    for (const Trade* t : s.closed) {
        out.成交额 += (t->entry_price + t->exit_price) * s.spec.乘数;
        if (t->pnl > 0.0) out.总盈利 += t->pnl;
        if (t->pnl < 0.0) out.总亏损 += t->pnl;
        if (t->pnl == 0.0) ++out.持平次数;
    }
    out.每周期收益 = s.n > 0 ? s.总盈亏 / static_cast<double>(s.n) : 0.0;

    fill_streaks(s.closed, out);

    // Best and worst trade as Python's max() and min() pick them: the first, replaced only by a
    // strictly larger (smaller) pnl, so the earliest of equals wins.
    const Trade* 最盈 = nullptr;
    const Trade* 最亏 = nullptr;
    for (const Trade* t : s.closed) {
        if (最盈 == nullptr || t->pnl > 最盈->pnl) 最盈 = t;
        if (最亏 == nullptr || t->pnl < 最亏->pnl) 最亏 = t;
    }
    out.单次最大盈利时间 = dash();
    out.单次最大亏损时间 = dash();
    if (最盈 != nullptr) {
        out.单次最大盈利 = 最盈->pnl;
        out.单次最大盈利时间 = 时间(最盈->exit_time);
        out.扣最大盈利后收益率 = (s.总盈亏 - 最盈->pnl) / s.cash;
    }
    if (最亏 != nullptr) {
        out.单次最大亏损 = 最亏->pnl;
        out.单次最大亏损时间 = 时间(最亏->exit_time);
        out.扣最大亏损后收益率 = (s.总盈亏 - 最亏->pnl) / s.cash;
    }

    std::vector<int64_t> bars们;
    std::vector<int64_t> 盈bars;
    std::vector<int64_t> 亏bars;
    for (const Trade* t : s.closed) {
        if (t->bars <= 0) continue;
        bars们.push_back(t->bars);
        if (t->pnl > 0.0) 盈bars.push_back(t->bars);
        if (t->pnl < 0.0) 亏bars.push_back(t->bars);
    }
    out.最长持仓 = bars们.empty() ? 0 : *std::max_element(bars们.begin(), bars们.end());
    out.平均持仓 = mean_of(bars们);
    out.平均盈利持仓 = mean_of(盈bars);
    out.平均亏损持仓 = mean_of(亏bars);
    out.最长连续空仓 = longest_flat(s);
}

// Sharpe and Sortino ratios and the annual volatility of the realised equity series.
struct RealisedRatios {
    std::optional<double> 夏普;
    std::optional<double> 索提诺;
    std::optional<double> 年化波动;
};

RealisedRatios realised_ratios(const Shared& s, const EquitySeries& 收益曲线) {
    RealisedRatios r;
    if (收益曲线.size() <= 2 || !s.年数) return r;
    std::vector<double> 每根;
    每根.reserve(收益曲线.size() - 1);
    for (std::size_t i = 1; i < 收益曲线.size(); ++i) {
        const double change = 收益曲线.values[i] - 收益曲线.values[i - 1];
        if (!std::isnan(change)) 每根.push_back(change / s.cash);
    }
    const double 每年根数 = static_cast<double>(s.n) / *s.年数;
    const double factor = std::sqrt(std::max(每年根数, 1.0));
    const Moments all = moments_of(每根);
    if (all.std > 0.0) {
        r.夏普 = all.mean / all.std * factor;
        r.年化波动 = all.std * factor;
    }
    std::vector<double> 跌;
    for (const double v : 每根) {
        if (v < 0.0) 跌.push_back(v);
    }
    if (跌.size() > 1) {
        const double dstd = moments_of(跌).std;
        if (dstd > 0.0) r.索提诺 = all.mean / dstd * factor;
    }
    return r;
}

void fill_risk(const Shared& s, std::string_view symbol, const EquitySeries& 收益曲线, 全套指标& out) {
    const RealisedRatios ratios = realised_ratios(s, 收益曲线);
    out.夏普 = ratios.夏普;
    out.索提诺 = ratios.索提诺;

    const EquitySeries& 权益 = out.权益曲线;
    if (!权益.empty()) {
        const Moments m = moments_of(权益.values);
        out.权益离散度 = m.std;
        if (m.mean > 0.0) out.权益离散系数 = m.std / m.mean;
    }
    out.权益回撤 = 算回撤(权益);
    out.损益回撤 = 算回撤(收益曲线);
    if (out.权益回撤) out.本金风险率 = out.权益回撤->金额 / s.cash;
    if (out.年化单利 && present_nonzero(ratios.年化波动)) out.年化收益风险比 = *out.年化单利 / *ratios.年化波动;

    // The cushion is sized at the run's highest entry price and warned against the floating drawdown.
    double 最大开仓价 = 0.0;
    bool any_price = false;
    for (const Trade& t : s.result.trades) {
        if (std::isnan(t.entry_price)) continue;
        最大开仓价 = any_price ? std::max(最大开仓价, t.entry_price) : t.entry_price;
        any_price = true;
    }
    std::optional<double> 最大回撤;
    if (out.权益回撤) 最大回撤 = out.权益回撤->金额;
    const std::optional<double> margin = 一手保证金参考(symbol, 最大开仓价);
    out.垫5收益率 = 垫收益率(s.总盈亏, margin, 保证金垫倍数[0], 最大回撤);
    out.垫10收益率 = 垫收益率(s.总盈亏, margin, 保证金垫倍数[1], 最大回撤);
}

}  // namespace

// ---- drawdown figures ----------------------------------------------------------------------------

std::string 时间(NaiveTime x) {
    if (x.is_nat()) return dash();
    return x.to_string().substr(0, 16);
}

std::string 时间(std::string_view x) { return 时间(NaiveTime::parse(x)); }

std::vector<Trade> closed(const std::vector<Trade>& trades) {
    std::vector<Trade> out;
    out.reserve(trades.size());
    for (const Trade& t : trades) {
        if (!t.exit_time.is_nat()) out.push_back(t);
    }
    return out;
}

std::optional<回撤信息> 算回撤(const EquitySeries& curve) {
    const std::size_t n = std::min(curve.values.size(), curve.index.size());
    if (n < 2) return std::nullopt;

    double peak = kNaN;   // running peak; NaN until the first point with a value
    double last = kNaN;   // last value seen, standing in for points without one
    double 峰谷 = kNaN;    // running peak at the trough
    double 最深 = 0.0;
    std::size_t 谷i = 0;
    bool have_trough = false;
    int64_t 最长 = 0;
    int64_t 起 = 0;
    int64_t 当前起 = 0;
    for (std::size_t k = 0; k < n; ++k) {
        double v = curve.values[k];
        if (std::isnan(v)) v = last;
        bool 是新高 = true;
        double dd = 0.0;
        if (!std::isnan(v)) {
            last = v;
            peak = std::isnan(peak) ? v : std::max(peak, v);
            dd = peak - v;
            是新高 = k == 0 || v >= peak - 1e-09;
        }
        if (!have_trough || dd > 最深) {
            最深 = dd;
            谷i = k;
            峰谷 = peak;
            have_trough = true;
        }
        if (是新高) {
            当前起 = static_cast<int64_t>(k);
        } else {
            const int64_t 当前长 = static_cast<int64_t>(k) - 当前起;
            if (当前长 > 最长) {
                最长 = 当前长;
                起 = 当前起;
            }
        }
    }
    回撤信息 info;
    info.金额 = 最深;
    info.比率 = 峰谷 > 0.0 ? 最深 / 峰谷 : 0.0;
    info.时间 = 时间(curve.index[谷i]);
    info.最长未创新高 = 最长;
    if (最长 > 0) {
        const auto end = std::min<std::size_t>(static_cast<std::size_t>(起 + 最长), n - 1);
        info.未创新高时间段 = span_text(curve.index[static_cast<std::size_t>(起)], curve.index[end]);
    } else {
        info.未创新高时间段 = dash();
    }
    return info;
}

// ---- margin cushions -----------------------------------------------------------------------------

std::optional<double> 一手保证金参考(std::string_view symbol, double 最大开仓价) {
    if (!(最大开仓价 > 0.0)) return std::nullopt;
    try {
        const 品种规格 spec = 规格(symbol);
        const double margin = (最大开仓价 * spec.乘数) * spec.保证金率;
        if (margin > 0.0) return margin;
    } catch (const std::exception&) {
        // A symbol without usable contract terms has no reference margin.
    }
    return std::nullopt;
}

std::optional<CushionReturn> 垫收益率(double pnl, std::optional<double> 一手保证金, double 倍数,
                                     std::optional<double> 最大回撤) {
    if (!一手保证金 || !(*一手保证金 > 0.0)) return std::nullopt;
    // int(倍数): cut toward zero; NaN and infinities cannot be made whole.
    if (!std::isfinite(倍数)) return std::nullopt;
    const double multiple = std::trunc(倍数);
    if (!(multiple > 0.0)) return std::nullopt;
    if (std::isnan(pnl)) return std::nullopt;
    CushionReturn r;
    r.denom = *一手保证金 * multiple;
    r.warn = 最大回撤.has_value() && *最大回撤 > r.denom * 0.8;
    r.rate = pnl / r.denom;
    return r;
}

// ---- full metric set -----------------------------------------------------------------------------

全套指标 算全套(std::string_view symbol, const frame::BarFrame& df, const BacktestResult& result,
               std::optional<int> years) {
    全套指标 out{};
    out.spec = 规格(symbol);
    std::vector<const Trade*> closed_trades;
    closed_trades.reserve(result.trades.size());
    for (const Trade& t : result.trades) {
        if (!t.exit_time.is_nat()) closed_trades.push_back(&t);
    }
    static const std::vector<NaiveTime> kNoTimes;
    const std::vector<NaiveTime>& dts = df.rows() > 0 ? df.times() : kNoTimes;

    double 总盈亏 = 0.0;
    for (const Trade* t : closed_trades) 总盈亏 += t->pnl;
    const Shared s{out.spec, result, closed_trades, dts, result.initial_cash, 总盈亏, year_count(dts, years),
                   static_cast<int64_t>(df.rows())};
    out.权益曲线 = 浮动权益曲线(df, result.trades, s.cash);

    // Equity and return figures.
    out.最终权益 = s.cash + 总盈亏;
    if (out.权益曲线.empty()) {
        out.最大权益 = s.cash;
        out.最小权益 = s.cash;
    } else {
        // Extremes over the points with a value (NaN when there is none), as pandas takes them.
        out.最大权益 = kNaN;
        out.最小权益 = kNaN;
        for (const double v : out.权益曲线.values) {
            if (std::isnan(v)) continue;
            out.最大权益 = std::isnan(out.最大权益) ? v : std::max(out.最大权益, v);
            out.最小权益 = std::isnan(out.最小权益) ? v : std::min(out.最小权益, v);
        }
    }
    if (s.年数) {
        out.年化单利 = 总盈亏 / s.cash / *s.年数;
        if (out.最终权益 > 0.0) {
            // With a tiny year count the power leaves the range of doubles; no figure then.
            const double compound = std::pow(out.最终权益 / s.cash, 1.0 / *s.年数) - 1.0;
            if (std::isfinite(compound)) out.年化复利 = compound;
        }
        out.月化单利 = *out.年化单利 / 12.0;
    }
    out.最大权益收益率 = (out.最大权益 - s.cash) / s.cash;
    out.最小权益收益率 = (out.最小权益 - s.cash) / s.cash;

    fill_capital_use(s, out);
    fill_trade_statistics(s, out);
    fill_risk(s, symbol, result.equity, out);
    return out;
}

}  // namespace orrery::backtest
