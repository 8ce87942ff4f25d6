#include "orrery/batch/cost_text.h"

#include <cmath>
#include <algorithm>
#include <cctype>
#include <cstdio>

#include <fmt/format.h>

#include "orrery/backtest/costs.h"
#include "orrery/backtest/engine.h"
#include "orrery/batch/recost.h"
#include "orrery/market/products.h"
#include "orrery/support/pytext.h"

namespace orrery::batch {

namespace {

std::string trimmed(std::string text) {
    const auto not_blank = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), not_blank));
    text.erase(std::find_if(text.rbegin(), text.rend(), not_blank).base(), text.end());
    return text;
}

int64_t day_number(NaiveTime t) { return support::days_from_civil(t.year(), t.month(), t.day()); }

}  // namespace

std::string grouped_number(double value, int decimals) { return support::py_format_grouped(value, decimals); }

std::string row_symbol_key(const BatchResult& row) {
    std::string symbol = backtest::df_symbol(row.df());
    if (trimmed(symbol).empty()) symbol = row.task.symbol;
    return trimmed(symbol);
}

RowCostStats compute_row_cost_stats(const BatchResult& row, CostChoice cost) {
    RowCostStats stats;
    stats.symbol = row_symbol_key(row);
    const auto [trades, fees] = costed_trades(row, cost);
    for (const auto& t : trades)
        if (t.exit_time.valid()) ++stats.closed_trades;
    stats.fees = fees;
    return stats;
}

SpanDays compute_span_days(const frame::BarFrame& df) {
    SpanDays span;
    if (df.empty() || df.column_kind(frame::col::kDatetime) != frame::ColumnKind::Time) return span;
    for (NaiveTime t : df.times()) {
        if (t.is_nat()) continue;
        if (!span.first) span.first = t;
        span.last = t;
        span.days.insert(day_number(t));
    }
    return span;
}

SymbolMeta compute_symbol_meta(const std::string& symbol, const frame::BarFrame& df) {
    SymbolMeta meta;
    meta.name = market::symbol_display_name(symbol);
    try {
        meta.tick = market::contract_price_tick(symbol);
        meta.mult = backtest::真实乘数(df);
    } catch (...) {
        meta.tick = 0.0;
        meta.mult = 0.0;
    }
    return meta;
}

const RowCostStats& CostCaches::row_stats(int row, const BatchResult& result, CostChoice cost) {
    const auto key = std::tuple{row, cost.slippage_ticks, cost.commission_multiple};
    const auto found = row_stats_.find(key);
    if (found != row_stats_.end()) return found->second;
    return row_stats_.emplace(key, compute_row_cost_stats(result, cost)).first->second;
}

const SpanDays& CostCaches::span_days(const BatchResult& result) {
    const auto key = std::pair{result.task.symbol, result.task.period};
    const auto found = spans_.find(key);
    if (found != spans_.end()) return found->second;
    return spans_.emplace(key, compute_span_days(result.df())).first->second;
}

const SymbolMeta& CostCaches::symbol_meta(const std::string& symbol, const frame::BarFrame& df) {
    const auto found = meta_.find(symbol);
    if (found != meta_.end()) return found->second;
    return meta_.emplace(symbol, compute_symbol_meta(symbol, df)).first->second;
}

void CostCaches::clear() {
    row_stats_.clear();
    spans_.clear();
    meta_.clear();
}

std::string cost_info_text(const std::vector<int>& rows, const std::map<int, BatchResultPtr>& results, CostChoice cost,
                           CostCaches& caches) {
    if (rows.empty()) return {};
    std::vector<CostTextRow> gathered;
    gathered.reserve(rows.size());
    std::set<std::pair<std::string, std::string>> span_keys_seen;
    for (int row : rows) {
        const BatchResult& result = *results.at(row);
        CostTextRow entry;
        entry.stats = caches.row_stats(row, result, cost);
        entry.meta = caches.symbol_meta(entry.stats.symbol, result.df());
        entry.span_key = {result.task.symbol, result.task.period};
        if (span_keys_seen.insert(entry.span_key).second) entry.span = caches.span_days(result);
        gathered.push_back(std::move(entry));
    }
    return compose_cost_text(gathered, cost.slippage_ticks);
}

std::string compose_cost_text(const std::vector<CostTextRow>& rows, int ticks) {
    if (rows.empty()) return {};
    struct PerSymbol {
        std::string name;
        int64_t n = 0;
        double fee = 0.0;
        double tick = 0.0;
        double mult = 0.0;
    };
    std::map<std::string, PerSymbol> per;
    std::vector<std::string> order;
    int64_t total_n = 0;
    double total_fee = 0.0;
    double total_slip = 0.0;
    std::optional<NaiveTime> span_start;
    std::optional<NaiveTime> span_end;
    std::set<int64_t> trading_days;
    std::set<std::pair<std::string, std::string>> span_keys_seen;

    for (const CostTextRow& row : rows) {
        const RowCostStats& stats = row.stats;
        const SymbolMeta& meta = row.meta;
        if (span_keys_seen.insert(row.span_key).second) {
            const SpanDays& span = row.span;
            if (span.first) {
                span_start = span_start ? std::min(*span_start, *span.first) : *span.first;
                span_end = span_end ? std::max(*span_end, *span.last) : *span.last;
            }
            trading_days.insert(span.days.begin(), span.days.end());
        }
        auto [it, fresh] = per.try_emplace(stats.symbol);
        if (fresh) {
            it->second = PerSymbol{meta.name, 0, 0.0, meta.tick, meta.mult};
            order.push_back(stats.symbol);
        }
        it->second.n += stats.closed_trades;
        it->second.fee += stats.fees;
        total_n += stats.closed_trades;
        total_fee += stats.fees;
        total_slip += static_cast<double>(stats.closed_trades) * 2.0 * ticks * meta.tick * meta.mult;
    }

    std::vector<std::string> lines;
    const auto days = static_cast<int64_t>(trading_days.size());
    std::string rate;
    if (total_n > 0 && days > 0) {
        const double r = static_cast<double>(total_n) / static_cast<double>(days);
        const int decimals = r >= 10.0 ? 0 : (r >= 1.0 ? 1 : 2);
        rate = " · " + grouped_number(r, decimals) + " 笔/交易日";
    }
    if (span_start && span_end) {
        const int64_t whole_days = (span_end->nanos() - span_start->nanos()) / NaiveTime::kNanosPerDay;
        const double years = std::max(0.0, static_cast<double>(whole_days) / 365.25);
        lines.push_back(fmt::format("区间 {} → {} · {}年", span_start->date_string(), span_end->date_string(),
                                    grouped_number(years, 1)));
    }
    lines.push_back(fmt::format("成交 {} 笔 · 交易日 {} 天{}", total_n, days, rate));
    lines.push_back(fmt::format("滑点合计 ¥{} · 手续费合计 ¥{}", grouped_number(total_slip, 0), grouped_number(total_fee, 0)));
    for (const std::string& key : order) {
        const PerSymbol& p = per.at(key);
        const double fee_one = p.n != 0 ? p.fee / static_cast<double>(p.n) : 0.0;
        const double slip_one = 2.0 * ticks * p.tick * p.mult;
        lines.push_back(fmt::format("{}  一手手续费 ¥{}/往返 · 一手滑点 ¥{}/往返({}跳)", p.name, grouped_number(fee_one, 1),
                                    grouped_number(slip_one, 1), ticks));
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

}  // namespace orrery::batch
