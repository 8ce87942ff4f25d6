#include "orrery/backtest/engine.h"

#include <cmath>

#include "orrery/support/binary_io.h"

namespace orrery::backtest {
namespace {

constexpr std::uint32_t kResultLayoutVersion = 1;

void write_time(support::BinaryWriter& out, NaiveTime t) { out.write_i64(t.nanos()); }
NaiveTime read_time(support::BinaryReader& in) { return NaiveTime::from_nanos(in.read_i64()); }

void write_optional_time(support::BinaryWriter& out, const std::optional<NaiveTime>& t) {
    out.write_bool(t.has_value());
    if (t) write_time(out, *t);
}
std::optional<NaiveTime> read_optional_time(support::BinaryReader& in) {
    if (!in.read_bool()) return std::nullopt;
    return read_time(in);
}

void write_optional_number(support::BinaryWriter& out, const std::optional<double>& v) {
    out.write_bool(v.has_value());
    if (v) out.write_f64(*v);
}
std::optional<double> read_optional_number(support::BinaryReader& in) {
    if (!in.read_bool()) return std::nullopt;
    return in.read_f64();
}

bool same_number(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool same_number(const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || same_number(*a, *b));
}

}  // namespace

bool operator==(const Trade& a, const Trade& b) {
    return a.entry_time == b.entry_time && a.exit_time == b.exit_time && a.direction == b.direction &&
           same_number(a.entry_price, b.entry_price) && same_number(a.exit_price, b.exit_price) &&
           same_number(a.pnl, b.pnl) && a.bars == b.bars && a.reason == b.reason &&
           a.entry_reason == b.entry_reason && a.signal_time == b.signal_time &&
           same_number(a.signal_price, b.signal_price) && a.exit_signal_time == b.exit_signal_time &&
           same_number(a.exit_signal_price, b.exit_signal_price);
}

void write_trade(support::BinaryWriter& out, const Trade& trade) {
    write_time(out, trade.entry_time);
    write_time(out, trade.exit_time);
    out.write_string(trade.direction);
    out.write_f64(trade.entry_price);
    out.write_f64(trade.exit_price);
    out.write_f64(trade.pnl);
    out.write_i64(trade.bars);
    out.write_string(trade.reason);
    out.write_string(trade.entry_reason);
    write_optional_time(out, trade.signal_time);
    write_optional_number(out, trade.signal_price);
    write_optional_time(out, trade.exit_signal_time);
    write_optional_number(out, trade.exit_signal_price);
}

Trade read_trade(support::BinaryReader& in) {
    Trade trade;
    trade.entry_time = read_time(in);
    trade.exit_time = read_time(in);
    trade.direction = in.read_string();
    trade.entry_price = in.read_f64();
    trade.exit_price = in.read_f64();
    trade.pnl = in.read_f64();
    trade.bars = in.read_i64();
    trade.reason = in.read_string();
    trade.entry_reason = in.read_string();
    trade.signal_time = read_optional_time(in);
    trade.signal_price = read_optional_number(in);
    trade.exit_signal_time = read_optional_time(in);
    trade.exit_signal_price = read_optional_number(in);
    return trade;
}

void write_backtest_result(support::BinaryWriter& out, const BacktestResult& result) {
    out.write_u32(kResultLayoutVersion);
    out.write_string(result.strategy_name);
    out.write_u64(result.trades.size());
    for (const Trade& trade : result.trades) write_trade(out, trade);
    std::vector<std::int64_t> index;
    index.reserve(result.equity.index.size());
    for (NaiveTime t : result.equity.index) index.push_back(t.nanos());
    out.write_i64_vector(index);
    out.write_f64_vector(result.equity.values);
    out.write_f64(result.initial_cash);
    out.write_i64(result.滑点跳数);
    out.write_f64(result.手续费合计);
}

BacktestResult read_backtest_result(support::BinaryReader& in) {
    if (in.read_u32() != kResultLayoutVersion) throw support::BinaryFormatError("回测结果版本不符");
    BacktestResult result;
    result.strategy_name = in.read_string();
    const std::uint64_t trades = in.read_u64();
    // Every trade takes well over one byte, so a count beyond what remains is a corrupt payload.
    if (trades > in.remaining()) throw support::BinaryFormatError("数据不完整");
    result.trades.reserve(trades);
    for (std::uint64_t i = 0; i < trades; ++i) result.trades.push_back(read_trade(in));
    const std::vector<std::int64_t> index = in.read_i64_vector();
    result.equity.index.reserve(index.size());
    for (std::int64_t ns : index) result.equity.index.push_back(NaiveTime::from_nanos(ns));
    result.equity.values = in.read_f64_vector();
    if (result.equity.index.size() != result.equity.values.size())
        throw support::BinaryFormatError("资金曲线的时间与数值个数不符");
    result.initial_cash = in.read_f64();
    const std::int64_t ticks = in.read_i64();
    if (ticks < INT32_MIN || ticks > INT32_MAX) throw support::BinaryFormatError("滑点跳数超出范围");
    result.滑点跳数 = static_cast<int>(ticks);
    result.手续费合计 = in.read_f64();
    return result;
}

}  // namespace orrery::backtest
