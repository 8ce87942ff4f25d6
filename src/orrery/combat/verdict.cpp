// Review result, credibility verdict and review building.
#include "orrery/combat/verdict.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "orrery/backtest/engine.h"
#include "orrery/backtest/strategies.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/market/products.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/marketdata/market_data.h"
#include "orrery/support/pytext.h"

namespace orrery::combat {
namespace {

constexpr int kHistoryMonths = 12;

std::string whole_percent(double value) { return support::py_format_percent(value, 0); }

}  // namespace

// ---- verdict ------------------------------------------------------------------------------------

void decide(ReviewResult& result) {
    const int n_fills = static_cast<int>(result.fills.size());
    const double pr = result.pair_rate();
    const double dir_ok = result.dir_ok();
    if (result.n_theory_actions == 0 && n_fills == 0) {
        result.verdict = "无数据";
        result.verdict_reasons = {"段内没有理论信号也没有真实成交"};
        return;
    }
    if (!result.theory) {
        result.verdict = "低";
        result.verdict_reasons = {"理论回放失败：" + (result.theory_error.empty() ? std::string("未知原因") : result.theory_error)};
        return;
    }
    std::vector<std::string> reasons;
    if (pr < PAIR_RATE_MID) {
        reasons.push_back("配对率" + whole_percent(pr) + "（<" + whole_percent(PAIR_RATE_MID) + "）——存在漏单时段，结论不可用");
    } else if (pr < PAIR_RATE_HIGH) {
        reasons.push_back("配对率" + whole_percent(pr) + "（<" + whole_percent(PAIR_RATE_HIGH) + "）");
    }
    if (dir_ok < DIR_OK_HIGH) reasons.push_back("方向一致率" + whole_percent(dir_ok));
    if (result.avg_slip_ticks > SLIP_WARN_TICKS) {
        reasons.push_back("平均滑点" + support::py_format_fixed(result.avg_slip_ticks, 1) + "跳（超回测假设" +
                          support::py_format_general(SLIP_WARN_TICKS) + "跳）");
    }
    if (n_fills < MIN_FILLS_FOR_HIGH) {
        reasons.push_back("实战仅" + std::to_string(n_fills) + "笔（<" + std::to_string(MIN_FILLS_FOR_HIGH) + "笔），样本还不够");
    }
    if (!result.real.anomalies.empty()) reasons.push_back("记账异常：" + result.real.anomalies.front());

    if (pr >= PAIR_RATE_HIGH && dir_ok >= DIR_OK_HIGH && result.avg_slip_ticks <= SLIP_WARN_TICKS &&
        n_fills >= MIN_FILLS_FOR_HIGH) {
        result.verdict = "高";
        reasons.insert(reasons.begin(), "真实与理论吻合，回测结论对这段实战是可信的");
    } else if (pr >= PAIR_RATE_MID) {
        result.verdict = "中";
    } else {
        result.verdict = "低";
    }
    result.verdict_reasons = std::move(reasons);
}

// ---- bars ---------------------------------------------------------------------------------------

int review_history_months(const CombatSegment& segment, NaiveTime now) {
    NaiveTime first = NaiveTime::parse_datetime(segment.first_fill);
    if (first.is_nat()) first = NaiveTime::parse(segment.first_fill);
    if (first.is_nat() || now.is_nat() || first >= now) return kHistoryMonths;
    // The loader counts months back from the newest stored bar, which is never later than now: a
    // year plus the months from the first fill up to now reaches a year before the first fill.
    int months = 0;
    while (first.add_months(months) < now) ++months;
    return kHistoryMonths + months;
}

frame::BarFrame load_df(const CombatSegment& segment, const marketdata::MarketDataSource& source) {
    const int months = review_history_months(segment, source.now());
    frame::BarFrame df = marketdata::load_market_data(segment.symbol, segment.period, {}, months / 12.0, source);
    df.set_attribute("period", segment.period);
    return df;
}

// ---- replay ---------------------------------------------------------------------------------------

backtest::BacktestResult replay_strategy(const CombatSegment& segment, const frame::BarFrame& df) {
    const std::string& name = segment.strategy_name.empty() ? segment.strategy_id : segment.strategy_name;
    // The instance's stored values, as every other backtest of it runs with them.
    const Json store = backtest::load_runtime_parameter_store();
    const auto stored = store.find(segment.strategy_id);
    const Json parameters = stored != store.end() && stored->is_object()
                                ? *stored
                                : backtest::merge_runtime_parameters(segment.strategy_id, Json::object());
    return backtest::run_strategy(segment.strategy_id, name, df, {}, parameters);
}

ReviewSources default_review_sources(const StorePaths& paths, const marketdata::MarketDataSource& market_data) {
    return {[paths](const std::string& task_key) { return load_fills(task_key, paths); }, replay_strategy, market_data};
}

// ---- review -----------------------------------------------------------------------------------------

RealCurve build_real_curve(const CombatSegment& segment, const frame::BarFrame& df, const ReviewSources& sources) {
    RealCurve out;
    out.fills = sources.load_fills(segment.task_key);
    out.curve = mark_to_market(out.fills, &df, backtest::真实乘数(df));
    return out;
}

ReviewResult build_review(const CombatSegment& segment, const frame::BarFrame& df, const ReviewSources& sources) {
    RealCurve real = build_real_curve(segment, df, sources);
    ReviewResult result{.segment = segment, .real = std::move(real.curve), .fills = std::move(real.fills)};
    if (result.fills.empty()) {
        decide(result);
        return result;
    }
    const NaiveTime since = parse_fill_time(result.fills.front().time);
    const double multiplier = backtest::真实乘数(df);

    if (!result.real.times.empty()) {
        const std::vector<NaiveTime>& times = df.times();
        const auto at = std::lower_bound(times.begin(), times.end(), result.real.times.front());
        if (at != times.end()) {
            result.nominal = df.numbers(frame::col::kClose)[static_cast<std::size_t>(at - times.begin())] * multiplier;
        }
    }

    backtest::BacktestResult run;
    try {
        run = sources.run_theory(segment, df);
    } catch (const std::exception& error) {
        result.theory_error = user_error_text(error);
        decide(result);
        return result;
    } catch (...) {
        result.theory_error = "未知原因";
        decide(result);
        return result;
    }

    std::vector<backtest::Trade> live;
    for (backtest::Trade& trade : run.trades) {
        if (trade.entry_time.valid() && trade.entry_time >= since) live.push_back(std::move(trade));
    }
    result.theory = mark_to_market(trades_to_fills(live, segment.symbol), &df, multiplier, since);
    std::vector<PairRow> actions = theory_actions(live, since);
    result.n_theory_actions = static_cast<int>(actions.size());
    double tick = market::contract_price_tick(segment.symbol);
    if (std::isnan(tick)) tick = 0.0;
    PairResult paired = pair(actions, result.fills, tick, segment.period);
    result.pairs = std::move(paired.rows);
    result.matched = paired.matched;
    result.dir_mismatch = paired.dir_mismatch;
    result.avg_slip_ticks = paired.avg_slip;
    decide(result);
    return result;
}

ReviewResult build_review(const CombatSegment& segment, const ReviewSources& sources) {
    const frame::BarFrame df = load_df(segment, sources.market_data);
    return build_review(segment, df, sources);
}

}  // namespace orrery::combat
