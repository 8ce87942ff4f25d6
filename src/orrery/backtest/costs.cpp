#include "orrery/backtest/costs.h"

#include "orrery/backtest/contract_terms.h"
#include "orrery/backtest/slippage.h"
#include "orrery/market/products.h"
#include "orrery/frame/bar_frame.h"

namespace orrery::backtest {

double deduct_fees_in_place(std::vector<Trade>& trades, std::string_view symbol, double 倍数) {
    const 品种规格 spec = 规格(symbol);
    const bool per_lot = spec.手续费方式 == 每手;
    double total = 0.0;
    for (Trade& trade : trades) {
        if (trade.exit_time.is_nat()) continue;
        const double fee = per_lot ? spec.手续费值 * 2.0 * 倍数
                                   : (trade.entry_price + trade.exit_price) * spec.乘数 * spec.手续费值 / 10000.0 * 倍数;
        total += fee;
        trade.pnl -= fee;
    }
    return total;
}

CostedTrades 扣手续费(const std::vector<Trade>& trades, std::string_view symbol, double 倍数) {
    CostedTrades out{trades, 0.0};
    out.second = deduct_fees_in_place(out.first, symbol, 倍数);
    return out;
}

CostedTrades 套用成本(const frame::BarFrame& df, const std::vector<Trade>& raw_trades, std::optional<long long> 滑点跳数,
                      std::optional<double> 手续费倍数) {
    CostedTrades out{raw_trades, 0.0};
    const long long ticks = 滑点跳数.value_or(0);
    if (ticks > 0 && !out.first.empty()) {
        slip_in_place(out.first, ticks, market::contract_price_tick(df_symbol(df)), 真实乘数(df));
    }
    if (out.first.empty()) return out;
    const double factor = (手续费倍数 && *手续费倍数 != 0.0) ? *手续费倍数 : 1.0;
    out.second = deduct_fees_in_place(out.first, df_symbol(df), factor);
    return out;
}

std::string df_symbol(const frame::BarFrame& df) {
    if (df.rows() == 0 || df.column_kind(frame::col::kSymbol) != frame::ColumnKind::Text) return {};
    return df.texts(frame::col::kSymbol).front();
}

}  // namespace orrery::backtest
