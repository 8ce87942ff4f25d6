#include "orrery/research/cell_backtest.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <QtGlobal>
#include <nlohmann/json.hpp>

#include "orrery/backtest/costs.h"
#include "orrery/backtest/money_guard.h"
#include "orrery/backtest/slippage.h"
#include "orrery/backtest/strategies.h"
#include "orrery/market/products.h"
#include "orrery/marketdata/market_data.h"
#include "orrery/research/cell.h"
#include "orrery/research/segments.h"
#include "orrery/support/log.h"
#include "orrery/support/pytext.h"

namespace orrery::research {

namespace {

// The last readable bar time of a frame whose times ascend.
std::optional<support::NaiveTime> last_time(const frame::BarFrame& df) {
    const std::vector<support::NaiveTime>& times = df.times();
    for (auto it = times.rbegin(); it != times.rend(); ++it) {
        if (it->valid()) return *it;
    }
    return std::nullopt;
}

}  // namespace

// ---- market data of a book -------------------------------------------------------------------------

行情加载 默认行情加载(const marketdata::MarketDataSource& source) {
    return [source](std::string_view symbol, std::string_view period, std::optional<double> years) {
        return marketdata::load_market_data(symbol, period, {}, years, source);
    };
}

frame::BarFrame 本账行情(std::string_view symbol, std::string_view period, std::optional<double> years,
                       std::string_view 段, const 行情加载& loader) {
    const std::optional<support::NaiveTime> cutoff = 段截止(段);
    if (!cutoff) return loader(symbol, period, years);  // all data, the locked segment, or a name the run refuses
    const std::optional<double> window = 归一年限(years);
    frame::BarFrame cut = 裁剪(loader(symbol, period, window ? std::nullopt : years), 段);
    if (!window || cut.empty()) return cut;
    // The window is counted back from the segment's last bar, as a load counts it from the newest bar.
    const std::optional<support::NaiveTime> last = last_time(cut);
    if (!last) return cut;
    const double months = std::max(1.0, support::py_round(*window * 12.0));
    const support::NaiveTime start = last->add_months(-static_cast<int>(std::min(months, 1.0e6)));
    return cut.filter_time_range(start, std::nullopt);
}

std::string 回测记录::摘要() const {
    return 策略 + " @ " + 品种 + "/" + 周期 + "：" + std::to_string(笔数) + " 笔　收益 " +
           support::py_format_percent(收益率, 1, true) + "　回撤 " + support::py_format_percent(最大回撤, 1) + "　直不直 " +
           support::py_format_fixed(稳定度, 2) + "　胜率 " + support::py_format_percent(胜率, 0);
}

指标 metrics_from(const backtest::BacktestResult& result) {
    const double cash = result.initial_cash != 0.0 && !std::isnan(result.initial_cash) ? result.initial_cash : 初始资金;
    return 指标{result.total_pnl(), result.return_rate(), result.max_drawdown() / cash, result.win_rate(),
                result.stability()};
}

std::vector<backtest::Trade> 反打滑点(const std::vector<backtest::Trade>& trades, int 跳数, double tick, double 乘数) {
    if (跳数 <= 0 || trades.empty()) return trades;
    const double slip = 跳数 * tick;
    std::vector<backtest::Trade> out = trades;
    // Every direction is read before a price moves, as the forward step does.
    std::vector<double> sides;
    sides.reserve(out.size());
    for (const backtest::Trade& trade : out) sides.push_back(backtest::direction_factor(trade.direction));
    for (std::size_t i = 0; i < out.size(); ++i) {
        backtest::Trade& trade = out[i];
        trade.entry_price -= sides[i] * slip;
        if (trade.exit_time.is_nat()) continue;  // still held: only the entry moves
        trade.exit_price += sides[i] * slip;
        trade.pnl += 2.0 * slip * 乘数;
    }
    return out;
}

滑点账 三本滑点账(const backtest::BacktestResult& result, const frame::BarFrame& df, int 已用滑点) {
    const int base = 已用滑点;
    滑点账 books{{base, metrics_from(result)}};
    if (result.trades.empty()) {
        滑点账 same;
        for (int ticks : backtest::允许的跳数) same[ticks] = books.at(base);
        return same;
    }
    double tick = 0.0;
    double multiplier = 0.0;
    try {
        tick = market::contract_price_tick(backtest::df_symbol(df));
        multiplier = backtest::真实乘数(df);
    } catch (const std::exception&) {
        return books;  // no registered product: only the run's own book
    }
    for (int ticks : backtest::允许的跳数) {
        if (ticks == base) continue;
        const int delta = ticks - base;
        backtest::BacktestResult book;
        book.strategy_name = result.strategy_name;
        book.trades = delta > 0 ? backtest::打滑点(result.trades, delta, tick, multiplier)
                                : 反打滑点(result.trades, -delta, tick, multiplier);
        book.equity = backtest::equity_from_trades(df, book.trades, result.initial_cash);
        book.initial_cash = result.initial_cash;
        book.滑点跳数 = ticks;
        books[ticks] = metrics_from(book);
    }
    return books;
}

回测记录 run_backtest(std::string_view instance_id, std::string_view symbol, std::string_view period,
                      const 回测选项& options) {
    frame::BarFrame loaded;
    const frame::BarFrame* bars = options.df;
    if (bars == nullptr) {
        loaded = 本账行情(symbol, period, options.years, options.segment.value_or(std::string(全量)), 默认行情加载());
        bars = &loaded;
    }
    frame::BarFrame cut;
    if (options.segment) {
        const std::string& segment = *options.segment;
        if (segment == "锁定") 校验锁定解锁(instance_id);
        cut = 裁剪(*bars, segment);
        if (cut.empty()) {
            throw Error(std::string(symbol) + " 在" + segment + "段无数据（该品种上市晚于段界）");
        }
        bars = &cut;
    }
    const std::string name = options.策略名.empty() ? std::string(instance_id) : options.策略名;
    const backtest::BacktestResult result = backtest::run_strategy(instance_id, name, *bars, {}, Json::object(),
                                                                    static_cast<double>(options.滑点), true, 1.0);
    const 指标 figures = metrics_from(result);
    回测记录 record;
    record.策略 = std::string(instance_id);
    record.品种 = std::string(symbol);
    record.周期 = std::string(period);
    record.笔数 = static_cast<int64_t>(result.trades.size());
    record.总盈亏 = figures.总盈亏;
    record.收益率 = figures.收益率;
    record.最大回撤 = figures.最大回撤;
    record.胜率 = figures.胜率;
    record.稳定度 = figures.稳定度;
    record.trades = result.trades;
    try {
        record.三账 = 三本滑点账(result, *bars, options.滑点);
    } catch (const std::exception& failure) {
        qCWarning(support::lcResearch, "滑点账没算出来，只记本次的账（%s）", failure.what());
    }
    return record;
}

}  // namespace orrery::research
