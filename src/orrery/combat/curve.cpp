#include "orrery/combat/curve.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "orrery/backtest/engine.h"
#include "orrery/market/products.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/pytext.h"

namespace orrery::combat {
namespace {

constexpr int kDefaultSpanMinutes = 5;

// Working state of one mark-to-market run.
class Booker {
public:
    Booker(EquityCurve& curve, double multiplier) : curve_(curve), multiplier_(multiplier) {}

    void apply(const CombatFill& fill) {
        const std::string side = normalize_side(fill.direction);
        const std::string offset = normalize_offset(fill.offset);
        if (offset == "REVERSE") {
            LedgerBook& opposite = side == "BUY" ? short_ : long_;
            if (opposite.volume > 0) {
                const double avg = opposite.avg_price;
                const double money = side == "BUY" ? avg - fill.price : fill.price - avg;
                realized_ += money * multiplier_ * opposite.reduce(opposite.volume);
            }
            (side == "BUY" ? long_ : short_).add(fill.price, fill.volume);
        } else if (offset == "OPEN") {
            (side == "BUY" ? long_ : short_).add(fill.price, fill.volume);
        } else if (side == "SELL") {
            close(long_, fill, fill.price - long_.avg_price);
        } else {
            close(short_, fill, short_.avg_price - fill.price);
        }
    }

    double unrealized(double close) const {
        double value = 0.0;
        if (long_.volume > 0) value += (close - long_.avg_price) * multiplier_ * long_.volume;
        if (short_.volume > 0) value += (short_.avg_price - close) * multiplier_ * short_.volume;
        return value;
    }

    double realized() const { return realized_; }

private:
    // `money` is the per-unit result at the book's average before reducing.
    void close(LedgerBook& book, const CombatFill& fill, double money) {
        const double taken = book.reduce(fill.volume);
        if (taken < fill.volume) {
            curve_.anomalies.push_back(fill.time + " 平仓" + support::py_format_general(fill.volume) + "手超过持仓（只记" +
                                       support::py_format_general(taken) + "手）——段起点前已有仓或归属缺笔");
        }
        if (taken > 0) realized_ += money * multiplier_ * taken;
    }

    EquityCurve& curve_;
    double multiplier_;
    LedgerBook long_;
    LedgerBook short_;
    double realized_ = 0.0;
};

std::string text_of_time(NaiveTime t) {
    std::string text = t.to_string();
    if (text.size() > 19) text.resize(19);
    return text;
}

}  // namespace

// ---- books and curves ---------------------------------------------------------------------------

void LedgerBook::add(double price, double added) {
    const double total = volume + added;
    if (total > 0) avg_price = (avg_price * volume + price * added) / total;
    volume = total;
}

double LedgerBook::reduce(double wanted) {
    const double taken = std::min(volume, wanted);
    volume -= taken;
    if (volume <= 0) avg_price = 0.0;
    return taken;
}

double EquityCurve::final_pnl() const { return equity.empty() ? 0.0 : equity.back(); }

double EquityCurve::max_drawdown() const {
    double peak = -std::numeric_limits<double>::infinity();
    double worst = 0.0;
    for (const double v : equity) {
        if (v > peak) peak = v;
        if (peak - v > worst) worst = peak - v;
    }
    return worst;
}

// ---- normalisers --------------------------------------------------------------------------------

int period_minutes(std::string_view period) { return market::period_to_minutes(period).value_or(1440); }

std::string normalize_side(std::string_view direction) {
    std::string up = upper(direction);
    if (up == "BUY" || up == "LONG" || direction == "多" || direction == "买多") return "BUY";
    if (up == "SELL" || up == "SHORT" || direction == "空" || direction == "卖空") return "SELL";
    return up;
}

std::string normalize_offset(std::string_view offset) {
    if (upper(offset).starts_with("OPEN") || offset == "开仓" || offset == "开") return "OPEN";
    if (offset == "反手") return "REVERSE";
    return "CLOSE";
}

NaiveTime parse_fill_time(std::string_view text) {
    NaiveTime t = NaiveTime::parse_datetime(text);
    if (t.is_nat()) t = NaiveTime::parse(text);
    if (t.is_nat()) throw CombatTimeError(fmt::format("成交时间读不出来：'{}'", text));
    return t;
}

// ---- mark to market -------------------------------------------------------------------------------

EquityCurve mark_to_market(const std::vector<CombatFill>& fills, const frame::BarFrame* df, double multiplier,
                           std::optional<NaiveTime> since) {
    EquityCurve curve;
    if (df == nullptr || df->empty()) return curve;
    std::vector<NaiveTime> fill_times;
    fill_times.reserve(fills.size());
    for (const CombatFill& fill : fills) fill_times.push_back(parse_fill_time(fill.time));
    if (!since && fills.empty()) return curve;
    const NaiveTime start = since ? *since : fill_times.front();

    const std::string period = df->text_attribute("period").value_or("");
    const int span_minutes = period.empty() ? kDefaultSpanMinutes : period_minutes(period);
    const int64_t span = span_minutes * NaiveTime::kNanosPerMinute;

    const std::vector<NaiveTime>& times = df->times();
    const std::vector<double>& closes = df->numbers(frame::col::kClose);
    const std::size_t n = times.size();
    const auto first = std::lower_bound(times.begin(), times.end(), start.add_nanos(-span));
    const std::size_t begin = static_cast<std::size_t>(first - times.begin());
    if (begin >= n) return curve;

    Booker booker(curve, multiplier);
    std::size_t next = 0;
    curve.times.reserve(n - begin);
    curve.equity.reserve(n - begin);
    for (std::size_t i = begin; i < n; ++i) {
        const int64_t bar_end = times[i].nanos() + span;
        while (next < fills.size() && fill_times[next].nanos() < bar_end) booker.apply(fills[next++]);
        curve.times.push_back(times[i]);
        curve.equity.push_back(booker.realized() + booker.unrealized(closes[i]));
    }
    if (next < fills.size()) {
        while (next < fills.size()) booker.apply(fills[next++]);
        curve.equity.back() = booker.realized() + booker.unrealized(closes[n - 1]);
    }
    return curve;
}

std::vector<CombatFill> trades_to_fills(const std::vector<backtest::Trade>& trades, std::string_view symbol) {
    std::vector<CombatFill> fills;
    fills.reserve(trades.size() * 2);
    for (const backtest::Trade& trade : trades) {
        const std::string side_open = normalize_side(trade.direction);
        const std::string side_close = side_open == "BUY" ? "SELL" : "BUY";
        if (trade.entry_time.is_nat()) throw CombatTimeError("理论成交缺少开仓时间");
        fills.push_back({text_of_time(trade.entry_time), std::string(symbol), side_open, "OPEN", trade.entry_price, 1.0, {}, {}});
        if (trade.exit_time.is_nat()) continue;
        fills.push_back({text_of_time(trade.exit_time), std::string(symbol), side_close, "CLOSE", trade.exit_price, 1.0, {}, {}});
    }
    std::stable_sort(fills.begin(), fills.end(),
                     [](const CombatFill& a, const CombatFill& b) { return a.time < b.time; });
    return fills;
}

}  // namespace orrery::combat
