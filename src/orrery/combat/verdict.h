#pragma once
// The review of one combat segment: the real fills marked to market, the task's strategy replayed
// over the same bars and its trades marked by the same routine, every theoretical action paired with
// a real fill, and a credibility verdict ("高", "中", "低" or "无数据") with its reasons. Nothing is
// stored; every review is computed when asked for.
//
// The theoretical prices already carry the backtest's global slippage assumption, so a slip measured
// by the pairing is what the real fill lost beyond it; a theoretical action without a fill points at
// a period in which the live side was disconnected or stalled.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orrery/combat/curve.h"
#include "orrery/combat/records.h"
#include "orrery/combat/store.h"
#include "orrery/marketdata/market_data_source.h"

namespace orrery::backtest {
struct BacktestResult;
}
namespace orrery::frame {
class BarFrame;
}  // namespace orrery::frame

namespace orrery::combat {

// ---- pairing --------------------------------------------------------------------------------------

// A paired slip beyond this many ticks is flagged; an average above it keeps the verdict below "高".
inline constexpr double SLIP_WARN_TICKS = 2.0;

// 逐笔配对表的一行。flag: ''=正常 miss=漏单 slip=滑点超预期 dir=方向不一致 extra=多出的真实单
struct PairRow {
    std::string theory_time;  // "%Y-%m-%d %H:%M:%S"; "—" on extra rows
    std::string side;         // "BUY" or "SELL"
    std::string kind;         // "open" or "close"
    std::string direction;    // "多" or "空"; empty on extra rows
    double theory_price = 0.0;
    std::string fill_time;    // empty while unpaired
    double fill_price = 0.0;
    double slip_ticks = 0.0;  // positive when the fill is worse than the theoretical price
    std::string flag;         // "", "miss", "slip", "dir", "extra"
    std::string note;         // the Chinese explanation of the flag

    friend bool operator==(const PairRow&, const PairRow&) = default;
};

// One real action made from one fill; a fill of any volume is one action.
struct RealAction {
    std::string time;
    std::string side;  // normalised side of the fill
    std::string kind;  // "open" or "close"
    double price = 0.0;
    bool used = false;
    NaiveTime at;      // `time` read as a time; not-a-time when it cannot be read
};

// Pairing tolerance: max(3 x bar minutes, 10) minutes.
int pair_tolerance_minutes(std::string_view period);

// One open action per trade entered at or after `since` and one close action per such trade with an
// exit, sorted by time (stable).
std::vector<PairRow> theory_actions(const std::vector<backtest::Trade>& trades, NaiveTime since);
// 真实成交展开为动作（反手单行拆成平＋开），配对用。
std::vector<RealAction> fills_as_actions(const std::vector<CombatFill>& fills);

struct PairResult {
    std::vector<PairRow> rows;  // newest first (by fill time, else theoretical time), stable
    int matched = 0;
    int dir_mismatch = 0;
    double avg_slip = 0.0;      // signed mean slip of the paired actions, in ticks
};
// 理论动作 ↔ 真实成交配对。返回 (行, 配对数, 方向不一致数, 平均不利滑点跳)。`actions` receive their
// fill fields, slip and flag in place; a tick of 0 or less turns the slip measurement off. A real
// fill time that cannot be read raises CombatTimeError.
PairResult pair(std::vector<PairRow>& actions, const std::vector<CombatFill>& fills, double tick,
                std::string_view period);

// ---- review -----------------------------------------------------------------------------------------

inline constexpr double PAIR_RATE_HIGH = 0.9;
inline constexpr double PAIR_RATE_MID = 0.75;
inline constexpr double DIR_OK_HIGH = 0.98;
inline constexpr int MIN_FILLS_FOR_HIGH = 10;

struct ReviewResult {
    CombatSegment segment;
    EquityCurve real;                   // the real fills marked to market
    std::vector<CombatFill> fills;      // ascending by time
    std::optional<EquityCurve> theory;  // absent when the replay was not made or failed
    std::string theory_error;
    std::vector<PairRow> pairs;
    int matched = 0;
    int n_theory_actions = 0;
    int dir_mismatch = 0;
    double avg_slip_ticks = 0.0;
    std::string verdict = "低";
    std::vector<std::string> verdict_reasons;
    double nominal = 0.0;               // money value of one contract at the real curve's start

    double pair_rate() const { return n_theory_actions == 0 ? 0.0 : static_cast<double>(matched) / n_theory_actions; }
    double real_pnl() const { return real.final_pnl(); }
    double theory_pnl() const { return theory ? theory->final_pnl() : 0.0; }
    // 1 - dir_mismatch / matched; 1.0 when nothing was paired.
    double dir_ok() const { return matched == 0 ? 1.0 : 1.0 - static_cast<double>(dir_mismatch) / matched; }
};

// Sets `verdict` and `verdict_reasons` from the other fields.
void decide(ReviewResult& result);

// Months of history a review of a segment loads: a year before its first fill, counted back from
// `now` (at least 12). An unreadable first fill gives 12.
int review_history_months(const CombatSegment& segment, NaiveTime now);
// The segment's bars: load_market_data of its symbol and period from `source` over
// review_history_months (the source clock's now), with the period recorded in the frame's "period"
// attribute. Loader errors reach the caller.
frame::BarFrame load_df(const CombatSegment& segment, const marketdata::MarketDataSource& source = {});

// What a review reads besides the bars; the defaults read the trading database and replay the
// strategy through run_strategy (a user strategy runs in the strategy-host child) with the
// instance's stored runtime parameters. The bars of a review without bars come from `market_data`.
struct ReviewSources {
    std::function<std::vector<CombatFill>(const std::string& task_key)> load_fills;
    std::function<backtest::BacktestResult(const CombatSegment&, const frame::BarFrame&)> run_theory;
    marketdata::MarketDataSource market_data;
};
ReviewSources default_review_sources(const StorePaths& paths = default_store_paths(),
                                     const marketdata::MarketDataSource& market_data = {});

// The default replay: run_strategy with the segment's strategy id, its name (or the id), the bars and
// the instance's stored runtime parameters (defaults when none are stored).
backtest::BacktestResult replay_strategy(const CombatSegment& segment, const frame::BarFrame& df);

// The real curve alone (no replay): the fills of the segment marked to market over `df`.
struct RealCurve {
    EquityCurve curve;
    std::vector<CombatFill> fills;
};
RealCurve build_real_curve(const CombatSegment& segment, const frame::BarFrame& df,
                           const ReviewSources& sources = default_review_sources());

// The full review over `df`; over the bars of load_df when none are given. Only the replay is guarded
// (its failure becomes `theory_error` and the verdict "低"); every other failure reaches the caller.
ReviewResult build_review(const CombatSegment& segment, const frame::BarFrame& df,
                          const ReviewSources& sources = default_review_sources());
ReviewResult build_review(const CombatSegment& segment, const ReviewSources& sources = default_review_sources());

}  // namespace orrery::combat
