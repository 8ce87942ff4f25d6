#include "orrery/backtest/strategies.h"

#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "orrery/backtest/costs.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/ma_pullback.h"
#include "orrery/backtest/pullback_quality.h"
#include "orrery/backtest/slippage.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/backtest/volume_position_pullback.h"
#include "orrery/market/products.h"
#include "orrery/support/pytext.h"

namespace orrery::backtest {
namespace {

// What a strategy of the dispatch table is called with.
struct StrategyCall {
    std::string_view instance_id;
    const frame::BarFrame& df;
    const ProgressCallback& progress;
    const Json& runtime_parameters;
};

using StrategyFunction = std::vector<Trade> (*)(const StrategyCall&);

template <std::vector<Trade> (*Fn)(const frame::BarFrame&, const ProgressCallback&)>
std::vector<Trade> frame_only(const StrategyCall& call) {
    return Fn(call.df, call.progress);
}

// Base ids compared in order; the first equal one runs.
constexpr std::array<std::pair<std::string_view, StrategyFunction>, 11> kStrategies = {{
    {"turtle_breakout", frame_only<turtle_breakout>},
    {"turtle_close20_reversal", frame_only<turtle_close20_reversal>},
    {"candle_color_test", frame_only<candle_color_test>},
    {"pullback_ma", frame_only<pullback_ma>},
    {"volume_position_pullback", frame_only<volume_position_pullback>},
    {"vp_pullback_standard", frame_only<vp_pullback_standard>},
    {"vp_pullback_strict", frame_only<vp_pullback_strict>},
    {"vp_pullback_ma20_exit", frame_only<vp_pullback_ma20_exit>},
    {"deep_pullback_reconfirm", frame_only<deep_pullback_reconfirm>},
    {"pullback_quality_score",
     [](const StrategyCall& call) { return pullback_quality_score(call.df, call.progress, call.runtime_parameters); }},
    {"custom_code",
     [](const StrategyCall& call) {
         return run_custom_strategy(call.instance_id, call.df, call.progress, call.runtime_parameters);
     }},
}};

StrategyFunction find_strategy(std::string_view base_id) {
    for (const auto& [id, fn] : kStrategies) {
        if (id == base_id) return fn;
    }
    return nullptr;
}

// The caller's tick count as a whole number, truncated toward zero.
int effective_ticks(std::optional<double> 滑点跳数) {
    if (!滑点跳数) return 读全局滑点();
    const double ticks = std::trunc(*滑点跳数);
    if (!std::isfinite(ticks) || ticks < std::numeric_limits<int>::min() || ticks > std::numeric_limits<int>::max()) {
        throw SlippageValueError("滑点跳数不是可用的整数：" + support::py_repr(*滑点跳数));
    }
    return static_cast<int>(ticks);
}

}  // namespace

BacktestResult run_strategy(std::string_view strategy_id, std::string_view strategy_name,
                            const frame::BarFrame& df, const ProgressCallback& progress_callback,
                            const Json& runtime_parameters, std::optional<double> 滑点跳数, bool 收手续费,
                            double 手续费倍数) {
    const std::string instance_id(strategy_id);
    const std::string base_id = base_strategy_id(instance_id);

    ProgressCallback strategy_progress;
    ProgressCallback equity_progress;
    if (progress_callback) {
        strategy_progress = [&progress_callback](int p) {
            emit_progress(progress_callback, 2 + static_cast<std::int64_t>(0.88 * p));
        };
        equity_progress = [&progress_callback](int p) {
            emit_progress(progress_callback, 90 + static_cast<std::int64_t>(0.09 * p));
        };
    }

    emit_progress(progress_callback, 1);

    // Strategy.
    std::vector<Trade> trades;
    if (const StrategyFunction strategy = find_strategy(base_id)) {
        trades = strategy(StrategyCall{instance_id, df, strategy_progress, runtime_parameters});
    } else if (strategy_progress) {
        strategy_progress(100);
    }

    // Intraday close truncation, at the strategy's own prices.
    if (!trades.empty()) apply_intraday_close(trades, df, instance_id);

    // Tick snapping; a failure leaves the fills as they are.
    if (!trades.empty()) {
        try {
            const double tick = market::contract_price_tick(df_symbol(df));
            snap_to_tick_in_place(trades, tick, 真实乘数(df));
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
        }
    }

    // Slippage.
    const int ticks = effective_ticks(滑点跳数);
    if (ticks > 0 && !trades.empty()) {
        slip_in_place(trades, ticks, market::contract_price_tick(df_symbol(df)), 真实乘数(df));
    }

    // Fees.
    double fee_total = 0.0;
    if (收手续费 && !trades.empty()) {
        fee_total = deduct_fees_in_place(trades, df_symbol(df), 手续费倍数);
    }

    // Realised equity curve.
    EquitySeries equity = equity_from_trades(df, trades, INITIAL_CASH, equity_progress);
    emit_progress(progress_callback, 100);

    BacktestResult result;
    result.strategy_name = std::string(strategy_name);
    result.trades = std::move(trades);
    result.equity = std::move(equity);
    result.initial_cash = INITIAL_CASH;
    result.滑点跳数 = ticks;
    result.手续费合计 = fee_total;
    return result;
}

}  // namespace orrery::backtest
