#include "orrery/combat/verdict.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "combat_testing.h"
#include "orrery/backtest/engine.h"
#include "orrery/support/error.h"

namespace orrery::combat {
namespace {

using testing::at;
using testing::fill;
using testing::regular_bars;
using testing::trade;

// ---- pairing --------------------------------------------------------------------------------------

TEST(PairingTest, WorkedExampleFindsASlipAMissAndTwoExtras) {
    std::vector<PairRow> actions =
        theory_actions({trade("多", "2026-07-01 09:30:00", 100, "2026-07-01 10:30:00", 110)}, at("2026-07-01 09:00:00"));
    const PairResult result = pair(actions,
                                   {fill("2026-07-01 09:40:00", "BUY", "OPEN", 103), fill("2026-07-01 10:50:00", "SELL", "CLOSE", 109),
                                    fill("2026-07-01 11:00:00", "BUY", "OPEN", 111)},
                                   1.0, "5");
    const std::string extra_note = "实盘多出的成交（理论无对应信号，常见于追单/人工干预段）";
    const std::vector<PairRow> expected = {
        {"—", "BUY", "open", "", 0.0, "2026-07-01 11:00:00", 111, 0.0, "extra", extra_note},
        {"—", "SELL", "close", "", 0.0, "2026-07-01 10:50:00", 109, 0.0, "extra", extra_note},
        {"2026-07-01 10:30:00", "SELL", "close", "多", 110, "", 0.0, 0.0, "miss", "漏单：理论有信号，实盘没有对应成交"},
        {"2026-07-01 09:30:00", "BUY", "open", "多", 100, "2026-07-01 09:40:00", 103, 3.0, "slip", "滑点超预期（阈2跳）"},
    };
    EXPECT_EQ(result.rows, expected);
    EXPECT_EQ(result.matched, 1);
    EXPECT_EQ(result.dir_mismatch, 0);
    EXPECT_DOUBLE_EQ(result.avg_slip, 3.0);
    // The caller's list holds the same theoretical rows, in theoretical order.
    EXPECT_EQ(actions[0].flag, "slip");
    EXPECT_EQ(actions[1].flag, "miss");
}

TEST(PairingTest, TheoryActionsFromTradesEnteredSinceTheStart) {
    const std::vector<PairRow> actions =
        theory_actions({trade("空", "2026-07-01 10:00:00", 50, "2026-07-01 10:30:00", 45),
                        trade("多", "2026-07-01 09:59:59", 1, "2026-07-01 10:20:00", 2),  // one second early
                        trade("long", "2026-07-01 10:30:00", 46)},                       // still open
                       at("2026-07-01 10:00:00"));
    const std::vector<PairRow> expected = {
        {"2026-07-01 10:00:00", "SELL", "open", "空", 50},
        {"2026-07-01 10:30:00", "BUY", "close", "空", 45},  // an exit before the next entry at the same time
        {"2026-07-01 10:30:00", "BUY", "open", "多", 46},
    };
    EXPECT_EQ(actions, expected);
    EXPECT_TRUE(theory_actions({}, at("2026-07-01 10:00:00")).empty());
}

TEST(PairingTest, ReversalsSplitIntoACloseAndAnOpen) {
    const std::vector<RealAction> actions =
        fills_as_actions({fill("2026-07-01 10:00:00", "SELL", "反手", 50, 2), fill("2026-07-01 10:05:00", "buy", "closetoday", 49)});
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].kind, "close");
    EXPECT_EQ(actions[1].kind, "open");
    EXPECT_EQ(actions[0].side, "SELL");
    EXPECT_EQ(actions[1].side, "SELL");
    EXPECT_EQ(actions[2].side, "BUY");
    EXPECT_EQ(actions[2].kind, "close");
}

TEST(PairingTest, ToleranceAndCandidateChoice) {
    for (const auto& [period, minutes] : std::vector<std::pair<const char*, int>>{
             {"1", 10}, {"5", 15}, {"15", 45}, {"30", 90}, {"1小时", 180}, {"1交易日", 4320}, {"x", 4320}}) {
        EXPECT_EQ(pair_tolerance_minutes(period), minutes) << period;
    }
    // The row of the one theoretical action (the others are extra fills).
    const auto theory_row = [](const PairResult& r) {
        for (const PairRow& row : r.rows) {
            if (row.flag != "extra") return row;
        }
        return PairRow{};
    };
    const auto one = [](const char* period, std::vector<CombatFill> fills, double tick = 1.0) {
        std::vector<PairRow> actions = theory_actions({trade("多", "2026-07-01 10:00:00", 100)}, at("2026-07-01 00:00:00"));
        return pair(actions, fills, tick, period);
    };
    // Period "1": 10 minutes away pairs, 10 minutes and a second does not.
    EXPECT_EQ(one("1", {fill("2026-07-01 10:10:00", "BUY", "OPEN", 100)}).matched, 1);
    EXPECT_EQ(one("1", {fill("2026-07-01 10:10:01", "BUY", "OPEN", 100)}).matched, 0);
    EXPECT_EQ(one("1交易日", {fill("2026-07-04 10:00:00", "BUY", "OPEN", 100)}).matched, 1);
    // A same-side fill 14 minutes away is taken before an other-side fill 1 minute away.
    PairResult same = one("5", {fill("2026-07-01 10:01:00", "SELL", "OPEN", 100), fill("2026-07-01 10:14:00", "BUY", "OPEN", 101)});
    EXPECT_EQ(theory_row(same).fill_time, "2026-07-01 10:14:00");
    EXPECT_EQ(same.dir_mismatch, 0);
    // Of two fills at the same distance the later one.
    PairResult around = one("5", {fill("2026-07-01 09:58:00", "BUY", "OPEN", 99), fill("2026-07-01 10:02:00", "BUY", "OPEN", 101)});
    EXPECT_EQ(theory_row(around).fill_time, "2026-07-01 10:02:00");
    EXPECT_EQ(around.rows.back().flag, "extra");
    // Paired only against the other side: "dir", counted, in the average, never "slip".
    PairResult dir = one("5", {fill("2026-07-01 10:01:00", "SELL", "OPEN", 110)});
    EXPECT_EQ(dir.rows.front().flag, "dir");
    EXPECT_EQ(dir.rows.front().note, "方向不一致：同一时间窗成交方向与理论相反");
    EXPECT_EQ(dir.matched, 1);
    EXPECT_EQ(dir.dir_mismatch, 1);
    EXPECT_DOUBLE_EQ(dir.avg_slip, 10.0);
    // Slips: 2.0 not flagged, 2.5 flagged; favourable ones lower the average; tick 0 measures nothing.
    EXPECT_EQ(one("5", {fill("2026-07-01 10:00:00", "BUY", "OPEN", 102)}).rows.front().flag, "");
    EXPECT_EQ(one("5", {fill("2026-07-01 10:00:00", "BUY", "OPEN", 102.5)}).rows.front().flag, "slip");
    EXPECT_DOUBLE_EQ(one("5", {fill("2026-07-01 10:00:00", "BUY", "OPEN", 90)}).avg_slip, -10.0);
    EXPECT_DOUBLE_EQ(one("5", {fill("2026-07-01 10:00:00", "BUY", "OPEN", 103)}, 0.5).rows.front().slip_ticks, 6.0);
    const PairResult no_tick = one("5", {fill("2026-07-01 10:00:00", "BUY", "OPEN", 130)}, 0.0);
    EXPECT_DOUBLE_EQ(no_tick.rows.front().slip_ticks, 0.0);
    EXPECT_EQ(no_tick.rows.front().flag, "");
    // A sell filled above theory is a favourable slip.
    std::vector<PairRow> short_actions = theory_actions({trade("空", "2026-07-01 10:00:00", 100)}, at("2026-07-01 00:00:00"));
    EXPECT_DOUBLE_EQ(pair(short_actions, {fill("2026-07-01 10:00:00", "SELL", "OPEN", 103)}, 1.0, "5").avg_slip, -3.0);
    // Nothing at all.
    std::vector<PairRow> none;
    const PairResult empty = pair(none, {}, 1.0, "5");
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(empty.matched, 0);
    EXPECT_DOUBLE_EQ(empty.avg_slip, 0.0);
    // A real fill time that cannot be read fails the pairing.
    EXPECT_THROW(one("5", {fill("soon", "BUY", "OPEN", 100)}), CombatTimeError);
}

// ---- verdict --------------------------------------------------------------------------------------

struct VerdictCase {
    const char* what;
    int actions, matched, dir_mismatch;
    double slip;
    int fills;
    bool anomaly;
    const char* verdict;
    std::vector<std::string> reasons;
};

ReviewResult decided(const VerdictCase& c) {
    ReviewResult r{.segment = {}, .real = {}, .fills = std::vector<CombatFill>(static_cast<std::size_t>(c.fills))};
    r.theory = EquityCurve{};
    r.n_theory_actions = c.actions;
    r.matched = c.matched;
    r.dir_mismatch = c.dir_mismatch;
    r.avg_slip_ticks = c.slip;
    if (c.anomaly) r.real.anomalies = {"X", "Y"};
    decide(r);
    return r;
}

TEST(VerdictTest, ThresholdsAreInclusiveAndReasonsComeInOrder) {
    const std::string agree = "真实与理论吻合，回测结论对这段实战是可信的";
    const VerdictCase cases[] = {
        {"all four at their bounds", 500, 450, 9, 2.0, 10, false, "高", {agree}},
        {"direction 1 in 50", 50, 50, 1, 0.0, 20, false, "高", {agree}},
        {"pair rate exactly 0.75", 4, 3, 0, 0.0, 20, false, "中", {"配对率75%（<90%）"}},
        {"nine fills", 10, 10, 0, 0.0, 9, false, "中", {"实战仅9笔（<10笔），样本还不够"}},
        {"anomalies never lower it", 10, 10, 0, 0.0, 10, true, "高", {agree, "记账异常：X"}},
        {"pair rate 0.6", 10, 6, 0, 0.0, 20, false, "低", {"配对率60%（<75%）——存在漏单时段，结论不可用"}},
        {"direction", 10, 10, 1, 0.0, 20, false, "中", {"方向一致率90%"}},
        {"slip", 10, 10, 0, 2.5, 20, false, "中", {"平均滑点2.5跳（超回测假设2跳）"}},
        {"no action since the first fill", 0, 0, 0, 0.0, 3, false, "低",
         {"配对率0%（<75%）——存在漏单时段，结论不可用", "实战仅3笔（<10笔），样本还不够"}},
        {"every reason", 10, 7, 2, 3.04, 5, true, "低",
         {"配对率70%（<75%）——存在漏单时段，结论不可用", "方向一致率71%", "平均滑点3.0跳（超回测假设2跳）",
          "实战仅5笔（<10笔），样本还不够", "记账异常：X"}},
    };
    for (const VerdictCase& c : cases) {
        const ReviewResult r = decided(c);
        EXPECT_EQ(r.verdict, c.verdict) << c.what;
        EXPECT_EQ(r.verdict_reasons, c.reasons) << c.what;
    }
}

TEST(VerdictTest, NoDataAndFailedTheory) {
    ReviewResult empty{};
    empty.theory = EquityCurve{};
    decide(empty);
    EXPECT_EQ(empty.verdict, "无数据");
    EXPECT_EQ(empty.verdict_reasons, std::vector<std::string>{"段内没有理论信号也没有真实成交"});
    ReviewResult failed{.segment = {}, .real = {}, .fills = {CombatFill{}}};
    decide(failed);
    EXPECT_EQ(failed.verdict_reasons, std::vector<std::string>{"理论回放失败：未知原因"});
    failed.theory_error = "boom";
    decide(failed);
    EXPECT_EQ(failed.verdict, "低");
    EXPECT_EQ(failed.verdict_reasons, std::vector<std::string>{"理论回放失败：boom"});
}

// ---- review building ------------------------------------------------------------------------------

// 5-minute RB bars from 09:00, closes 3000 + i.
frame::BarFrame ramp() {
    return regular_bars("2026-07-01 09:00:00", 40, 5, [](int i) { return 3000.0 + i; });
}

struct FakeSources {
    std::vector<CombatFill> fills;
    std::vector<backtest::Trade> trades;
    std::string error;
    int runs = 0;
    std::vector<std::string> keys;

    ReviewSources sources() {
        return {[this](const std::string& key) {
                    keys.push_back(key);
                    return fills;
                },
                [this](const CombatSegment&, const frame::BarFrame&) {
                    ++runs;
                    if (!error.empty()) throw std::runtime_error(error);
                    backtest::BacktestResult result;
                    result.trades = trades;
                    return result;
                }};
    }
};

const CombatSegment kSegment{"turtle_breakout|RB9999|5", "turtle_breakout", "RB9999", "5",
                             "2026-07-01 09:30:00", "2026-07-01 10:40:00", 2, true, "海龟突破策略"};

TEST(BuildReviewTest, MarksBothSidesFromTheFirstFillAndPairsThem) {
    FakeSources fake;
    fake.fills = {fill("2026-07-01 09:30:00", "BUY", "OPEN", 3007), fill("2026-07-01 10:40:00", "SELL", "CLOSE", 3020)};
    fake.trades = {trade("多", "2026-07-01 09:00:00", 3000),  // entered before the first fill: ignored though open
                   trade("多", "2026-07-01 09:30:00", 3006, "2026-07-01 10:40:00", 3020)};
    const frame::BarFrame df = ramp();
    const ReviewResult r = build_review(kSegment, df, fake.sources());
    EXPECT_EQ(fake.keys, std::vector<std::string>{kSegment.task_key});
    EXPECT_EQ(fake.runs, 1);
    ASSERT_TRUE(r.theory);
    // Both curves begin one bar span before the first fill and end on the last bar.
    EXPECT_EQ(r.real.times.front(), at("2026-07-01 09:25:00"));
    EXPECT_EQ(r.theory->times, r.real.times);
    EXPECT_DOUBLE_EQ(r.real_pnl(), (3020 - 3007) * 10.0);
    EXPECT_DOUBLE_EQ(r.theory_pnl(), (3020 - 3006) * 10.0);
    EXPECT_DOUBLE_EQ(r.nominal, 3005 * 10.0);
    EXPECT_EQ(r.n_theory_actions, 2);
    EXPECT_EQ(r.matched, 2);
    EXPECT_DOUBLE_EQ(r.avg_slip_ticks, 0.5);  // +1 tick on the open, 0 on the close
    EXPECT_DOUBLE_EQ(r.pair_rate(), 1.0);
    EXPECT_EQ(r.verdict, "中");
    EXPECT_EQ(r.verdict_reasons, std::vector<std::string>{"实战仅2笔（<10笔），样本还不够"});
}

TEST(BuildReviewTest, NoFillsMeansNoDataAndNoReplay) {
    FakeSources fake;
    const frame::BarFrame df = ramp();
    const ReviewResult r = build_review(kSegment, df, fake.sources());
    EXPECT_EQ(fake.runs, 0);
    EXPECT_EQ(r.verdict, "无数据");
    EXPECT_FALSE(r.theory);
    EXPECT_DOUBLE_EQ(r.nominal, 0.0);
    EXPECT_TRUE(r.pairs.empty());
}

TEST(BuildReviewTest, AFailedReplayIsAVerdictNotAnError) {
    FakeSources fake;
    fake.fills = {fill("2026-07-01 09:31:00", "BUY", "OPEN", 3007)};
    fake.error = "策略代码出错";
    const frame::BarFrame df = ramp();
    const ReviewResult r = build_review(kSegment, df, fake.sources());
    EXPECT_FALSE(r.theory);
    EXPECT_EQ(r.theory_error, "策略代码出错");
    EXPECT_EQ(r.verdict, "低");
    EXPECT_EQ(r.verdict_reasons, std::vector<std::string>{"理论回放失败：策略代码出错"});
    EXPECT_DOUBLE_EQ(r.theory_pnl(), 0.0);
    EXPECT_DOUBLE_EQ(r.pair_rate(), 0.0);
    EXPECT_DOUBLE_EQ(r.nominal, 3006 * 10.0);  // kept from before the replay
}

TEST(BuildReviewTest, FailuresOutsideTheReplayReachTheCaller) {
    FakeSources fake;
    fake.fills = {fill("2026-07-01 09:31:00", "BUY", "OPEN", 3007)};
    // A product without a registered multiplier: money is never computed with a guess.
    const frame::BarFrame unknown = regular_bars("2026-07-01 09:00:00", 5, 5, [](int) { return 1.0; }, "QQ9999");
    EXPECT_THROW(build_review(kSegment, unknown, fake.sources()), orrery::Error);
    fake.fills = {fill("yesterday", "BUY", "OPEN", 3007)};
    const frame::BarFrame df = ramp();
    EXPECT_THROW(build_review(kSegment, df, fake.sources()), CombatTimeError);
    EXPECT_EQ(fake.runs, 0);
}

TEST(BuildReviewTest, HistoryReachesAYearBeforeTheFirstFill) {
    const NaiveTime now = at("2026-12-17 15:00:00");
    const struct {
        const char* first_fill;
        int months;
    } cases[] = {
        {"2026-12-10 09:00:00", 13}, {"2026-12-17 15:00:00", 12}, {"2026-03-02 09:00:00", 22},
        {"2024-12-17 15:00:00", 36}, {"", 12}, {"2027-01-01 09:00:00", 12},
    };
    for (const auto& c : cases) {
        CombatSegment segment;
        segment.first_fill = c.first_fill;
        const int months = review_history_months(segment, now);
        EXPECT_EQ(months, c.months) << c.first_fill;
        if (*c.first_fill && at(c.first_fill) < now) {
            // The newest bar is never after now, so the cut lies a year or more before the first fill.
            EXPECT_LE(now.add_months(-months), at(c.first_fill).add_months(-12)) << c.first_fill;
        }
    }
}

}  // namespace
}  // namespace orrery::combat
