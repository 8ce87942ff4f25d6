#include "orrery/ai/assistant/equity_facts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "orrery/support/error.h"
#include "orrery/support/pytext.h"

namespace orrery::ai::assistant {
namespace {

constexpr double kUnderWater = 1e-9;
constexpr std::size_t kEpisodeLines = 5;

std::string grouped0(double x) { return support::py_format_grouped(x, 0); }
std::string grouped2(double x) { return support::py_format_grouped(x, 2); }
std::string fixed2(double x) { return support::py_format_fixed(x, 2); }
std::string fixed0(double x) { return support::py_format_fixed(x, 0); }
std::string minute_text(support::NaiveTime t) { return t.to_string().substr(0, 16); }

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

std::vector<DrawdownEpisode> drawdown_episodes(const backtest::EquitySeries& equity) {
    std::vector<DrawdownEpisode> episodes;
    const std::size_t n = equity.size();
    if (n == 0) return episodes;
    const auto& values = equity.values;
    const auto& times = equity.index;
    bool open = false;
    std::size_t peak = 0;
    std::size_t trough = 0;
    double depth = 0.0;
    double mark = values[0];
    bool nan_seen = false;
    auto record = [&](std::optional<std::size_t> recovery) {
        DrawdownEpisode e;
        e.depth = depth;
        e.peak_time = times[peak];
        e.trough_time = times[trough];
        e.bars_to_trough = static_cast<int64_t>(trough - peak);
        e.recovered = recovery.has_value();
        if (recovery) e.recover_time = times[*recovery];
        e.bars_total = static_cast<int64_t>(recovery.value_or(n - 1) - peak);
        episodes.push_back(e);
    };
    for (std::size_t i = 0; i < n; ++i) {
        const double v = values[i];
        if (std::isnan(v)) nan_seen = true;
        mark = nan_seen ? std::numeric_limits<double>::quiet_NaN() : std::max(mark, v);
        const double gap = mark - v;
        if (gap > kUnderWater) {
            if (!open) {
                open = true;
                peak = i > 0 ? i - 1 : 0;
                trough = i;
                depth = gap;
            } else if (gap > depth) {
                depth = gap;
                trough = i;
            }
        } else if (open) {
            record(i);
            open = false;
        }
    }
    if (open) record(std::nullopt);
    std::stable_sort(episodes.begin(), episodes.end(),
                     [](const DrawdownEpisode& a, const DrawdownEpisode& b) { return a.depth > b.depth; });
    return episodes;
}

std::vector<backtest::Trade> closed_trades(const backtest::BacktestResult& result) {
    std::vector<backtest::Trade> out;
    for (const backtest::Trade& t : result.trades) {
        if (t.exit_time.valid()) out.push_back(t);
    }
    return out;
}

std::string equity_facts_text(const backtest::BacktestResult& result, std::string_view strategy_name,
                              std::string_view symbol_name, std::string_view period, std::string_view years,
                              std::string_view parameters_text) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("策略：{}  品种：{}  周期：{}  数据年限：{}年", strategy_name, symbol_name, period, years));
    if (!parameters_text.empty()) lines.push_back(fmt::format("策略参数：{}", parameters_text));
    lines.push_back(fmt::format("本金 {}；总收益 {}（收益率 {}%）；最大回撤 {}；胜率 {}%；盈亏比 {}",
                                grouped0(result.initial_cash), grouped2(result.total_pnl()),
                                fixed2(result.return_rate() * 100), grouped2(result.max_drawdown()),
                                fixed2(result.win_rate() * 100), fixed2(result.profit_loss_ratio())));

    // Drawdown episodes.
    const std::vector<DrawdownEpisode> episodes = drawdown_episodes(result.equity);
    lines.push_back(fmt::format("\n【回撤事件】共 {} 次，前 {} 大：", episodes.size(),
                                std::min(kEpisodeLines, episodes.size())));
    for (std::size_t i = 0; i < episodes.size() && i < kEpisodeLines; ++i) {
        const DrawdownEpisode& e = episodes[i];
        const std::string recovery =
            e.recovered ? fmt::format("{} 修复（全程 {} 根K线）", minute_text(*e.recover_time), e.bars_total)
                        : fmt::format("至今未修复（已 {} 根K线）", e.bars_total);
        lines.push_back(fmt::format("{}. 深度 {}：{} 见顶 → {} 见底（{} 根K线），{}", i + 1, grouped0(e.depth),
                                    minute_text(e.peak_time), minute_text(e.trough_time), e.bars_to_trough, recovery));
    }
    if (!episodes.empty()) {
        const DrawdownEpisode* longest = &episodes.front();
        for (const DrawdownEpisode& e : episodes) {
            if (e.bars_total > longest->bars_total) longest = &e;
        }
        lines.push_back(fmt::format("最长水下期：{} 根K线（起于 {}）", longest->bars_total, minute_text(longest->peak_time)));
    }

    // Monthly and yearly distribution of the bar-to-bar changes.
    std::map<int, double> monthly;  // year * 100 + month
    std::map<int, double> yearly;
    const auto& values = result.equity.values;
    const auto& times = result.equity.index;
    int cached_day = std::numeric_limits<int>::min();
    int year = 0;
    int month = 0;
    for (std::size_t i = 1; i < values.size(); ++i) {
        const double d = values[i] - values[i - 1];
        if (std::isnan(d)) continue;
        if (times[i].is_nat()) throw orrery::Error("权益曲线的时间标签不是日期时间");
        const int day = static_cast<int>(times[i].nanos() / support::NaiveTime::kNanosPerDay -
                                         (times[i].nanos() % support::NaiveTime::kNanosPerDay < 0 ? 1 : 0));
        if (day != cached_day) {
            cached_day = day;
            year = times[i].year();
            month = times[i].month();
        }
        monthly[year * 100 + month] += d;
        yearly[year] += d;
    }
    if (!monthly.empty()) {
        std::size_t positive = 0;
        auto best = monthly.begin();
        auto worst = monthly.begin();
        for (auto it = monthly.begin(); it != monthly.end(); ++it) {
            positive += it->second > 0 ? 1 : 0;
            if (it->second > best->second) best = it;
            if (it->second < worst->second) worst = it;
        }
        const auto month_label = [](int key) { return fmt::format("{:04d}-{:02d}", key / 100, key % 100); };
        lines.push_back(fmt::format("\n【收益分布】覆盖 {} 个月，盈利月 {} 个（{}%）", monthly.size(), positive,
                                    fixed0(static_cast<double>(positive) / static_cast<double>(monthly.size()) * 100)));
        lines.push_back(fmt::format("最好月份 {}: {}；最差月份 {}: {}", month_label(best->first), grouped0(best->second),
                                    month_label(worst->first), grouped0(worst->second)));
        std::string items;
        for (const auto& [y, sum] : yearly) {
            if (!items.empty()) items += "，";
            items += fmt::format("{:04d}: {}", y, grouped0(sum));
        }
        lines.push_back("分年收益：" + items);
    }

    // Trade statistics over the closed trades.
    const std::vector<backtest::Trade> trades = closed_trades(result);
    if (!trades.empty()) {
        const std::size_t n = trades.size();
        std::vector<double> pnls;
        pnls.reserve(n);
        double win_sum = 0.0, loss_sum = 0.0, total_positive = 0.0;
        std::size_t wins = 0, losses = 0, streak = 0, max_streak = 0;
        int64_t bars = 0;
        std::size_t longs = 0, long_wins = 0, shorts = 0, short_wins = 0;
        for (const backtest::Trade& t : trades) {
            pnls.push_back(t.pnl);
            if (t.pnl > 0) {
                ++wins;
                win_sum += t.pnl;
                total_positive += t.pnl;
            } else if (t.pnl < 0) {
                ++losses;
                loss_sum += t.pnl;
            }
            streak = t.pnl < 0 ? streak + 1 : 0;
            max_streak = std::max(max_streak, streak);
            bars += t.bars;
            if (t.direction.find("多") != std::string::npos) {
                ++longs;
                long_wins += t.pnl > 0 ? 1 : 0;
            }
            if (t.direction.find("空") != std::string::npos) {
                ++shorts;
                short_wins += t.pnl > 0 ? 1 : 0;
            }
        }
        std::sort(pnls.begin(), pnls.end(), std::greater<>());
        if (wins > 0) {
            lines.push_back(fmt::format("\n【交易统计】平仓 {} 笔；平均盈利 {}（{}笔）", n,
                                        grouped0(win_sum / static_cast<double>(wins)), wins));
        } else {
            lines.push_back(fmt::format("\n【交易统计】平仓 {} 笔；无盈利交易", n));
        }
        if (losses > 0) {
            lines.push_back(fmt::format("平均亏损 {}（{}笔）；最大连亏 {} 次",
                                        grouped0(loss_sum / static_cast<double>(losses)), losses, max_streak));
        }
        const auto rate = [](std::size_t won, std::size_t of) {
            return of > 0 ? 100.0 * static_cast<double>(won) / static_cast<double>(of) : 0.0;
        };
        lines.push_back(fmt::format("平均持仓 {} 根K线；多单胜率 {}%（{}笔），空单胜率 {}%（{}笔）",
                                    fixed0(static_cast<double>(bars) / static_cast<double>(n)),
                                    fixed0(rate(long_wins, longs)), longs, fixed0(rate(short_wins, shorts)), shorts));
        const std::size_t top_count = std::max<std::size_t>(1, n / 10);
        if (wins > 0) {
            double top_sum = 0.0;
            for (std::size_t i = 0; i < top_count; ++i) top_sum += pnls[i];
            lines.push_back(fmt::format("盈利集中度：前 {} 笔（约10%）贡献了全部盈利的 {}%", top_count,
                                        fixed0(top_sum / total_positive * 100)));
        } else {
            // Without a profitable trade there is no profit to be concentrated.
            lines.push_back("盈利集中度：没有盈利的交易，无从谈起");
        }
    }
    return join_lines(lines);
}

}  // namespace orrery::ai::assistant
