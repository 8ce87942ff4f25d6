#include "orrery/backtest/report/report_tables.h"

#include <cmath>
#include <exception>
#include <map>

#include "orrery/backtest/money_guard.h"
#include "orrery/backtest/report/html_kit.h"
#include "orrery/backtest/report_metrics.h"
#include "orrery/backtest/slippage.h"
#include "orrery/market/products.h"
#include "orrery/frame/bar_frame.h"

namespace orrery::backtest::report {

namespace {

std::string empty_notice() { return "<div style='color:" + std::string(K) + ";'>没有平掉的交易。</div>"; }

std::string span(std::string_view color, const std::string& text) {
    return "<span style='color:" + std::string(color) + ";'>" + text + "</span>";
}

}  // namespace

std::string 按年表(const std::vector<Trade>& trades) {
    const std::vector<Trade> done = closed(trades);
    if (done.empty()) return empty_notice();
    struct Year {
        double sum = 0.0;
        int count = 0;
        int wins = 0;
    };
    std::map<int, Year> years;
    double total = 0.0;
    for (const Trade& t : done) {
        Year& y = years[t.exit_time.year()];
        y.sum += t.pnl;
        y.count += 1;
        if (t.pnl > 0) y.wins += 1;
        total += t.pnl;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& [year, y] : years) {
        rows.push_back({std::to_string(year), span(钱色(y.sum), fmt(y.sum, Fmt::SignedGrouped0)), std::to_string(y.count),
                        fmt(static_cast<double>(y.wins) / y.count, Fmt::Pct0)});
    }
    rows.push_back({span(K, "合计"),
                    "<b style='color:" + std::string(钱色(total)) + ";'>" + fmt(total, Fmt::SignedGrouped0) + "</b>",
                    std::to_string(done.size()), ""});
    return 数表({"年份", "盈亏", "笔数", "胜率"}, rows, {22, 30, 24, 24});
}

std::string 按月表(const std::vector<Trade>& trades) {
    const std::vector<Trade> done = closed(trades);
    if (done.empty()) return empty_notice();
    std::map<int, std::map<int, double>> sums;
    for (const Trade& t : done) sums[t.exit_time.year()][t.exit_time.month()] += t.pnl;
    std::vector<std::string> head{"年＼月"};
    std::vector<Width> widths{8.0};
    for (int m = 1; m <= 12; ++m) {
        head.push_back(std::to_string(m) + "月");
        widths.emplace_back(7.66);
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& [year, months] : sums) {
        std::vector<std::string> row{std::to_string(year)};
        for (int m = 1; m <= 12; ++m) {
            const auto it = months.find(m);
            row.push_back(it == months.end() ? std::string()
                                             : span(钱色(it->second), fmt(std::fabs(it->second), Fmt::Grouped0)));
        }
        rows.push_back(std::move(row));
    }
    return 数表(head, rows, widths, 1, std::nullopt, "11px") + "<div style='color:" + std::string(K) +
           ";font-size:11px;margin-top:2px;'>红＝当月赚、绿＝当月亏（数字不带符号）</div>";
}

double registered_price_tick(std::string_view symbol) {
    const std::string root = market::symbol_root(symbol);
    if (const auto tick = market::table_lookup(market::CONTRACT_PRICE_TICKS, root)) return *tick;
    throw MoneyValueError("最小变动价位未登记：'" + std::string(symbol) + "'（root='" + root + "'）——滑点的钱不按猜的跳价算");
}

BacktestResult 换到滑点(const BacktestResult& result, const frame::BarFrame& df, std::string_view symbol, int 到跳) {
    const long long diff = static_cast<long long>(到跳) - result.滑点跳数;
    BacktestResult out;
    out.strategy_name = result.strategy_name;
    out.initial_cash = result.initial_cash;
    out.滑点跳数 = 到跳;
    if (diff == 0) {
        out.trades = result.trades;
    } else {
        const double tick = registered_price_tick(symbol);
        const double 乘数 = 真实乘数(df);
        out.trades = 打滑点(result.trades, diff, tick, 乘数);
    }
    out.equity = equity_from_trades(df, out.trades, result.initial_cash);
    return out;
}

std::string 滑点对比表(std::string_view symbol, std::string_view /*period*/, const frame::BarFrame& df,
                      const BacktestResult& result) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> styles;
    bool 由赚转亏 = false;
    const double own_total = result.total_pnl();
    for (const int ticks : {0, 1, 2}) {
        BacktestResult r;
        try {
            r = 换到滑点(result, df, symbol, ticks);
        } catch (const std::exception& e) {
            rows.push_back({std::to_string(ticks) + " 跳", span(K, "换算失败：" + html_escape(e.what())), "", "", "", ""});
            styles.emplace_back();
            continue;
        }
        const double total = r.total_pnl();
        if (ticks > result.滑点跳数 && own_total > 0 && total <= 0) 由赚转亏 = true;
        const bool own = ticks == result.滑点跳数;
        rows.push_back({std::to_string(ticks) + " 跳" + (own ? "（本报告）" : ""),
                        span(钱色(total), fmt(total, Fmt::SignedGrouped0)), fmt(r.return_rate(), Fmt::SignedPct2),
                        fmt(r.max_drawdown(), Fmt::Grouped0), fmt(r.win_rate(), Fmt::Pct0),
                        std::to_string(closed(r.trades).size())});
        styles.emplace_back(own ? "background:#1b2a36;" : "");
    }
    std::string out = 数表({"滑点", "总盈亏", "收益率", "最大回撤", "胜率", "笔数"}, rows, {20, 18, 16, 18, 13, 15}, 1, styles);
    if (由赚转亏)
        out += "<div style='color:" + std::string(警) +
               ";margin-top:3px;'>⚠ 加跳滑点就由赚转亏——利润对成本很敏感，别当真。</div>";
    return out;
}

}  // namespace orrery::backtest::report
