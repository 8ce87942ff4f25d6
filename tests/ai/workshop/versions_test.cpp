// The verify feed's choices: strip, comparison, journey line, base cycling, rollback target and
// the scope of the buy-and-hold baseline.
#include <gtest/gtest.h>

#include "orrery/ai/workshop/versions.h"

namespace orrery::ai::workshop {
namespace {

版本账 ledger(int n, std::initializer_list<int> scored_numbers) {
    版本账 out;
    for (int i = 1; i <= n; ++i) {
        assistant::草稿版本 v;
        v.draft_id = "d" + std::to_string(i);
        v.code = "c" + std::to_string(i);
        v.来源 = "ai";
        out.push_back(v);
    }
    for (int k : scored_numbers) out[k - 1].成绩 = Json{{"收益率", 0.01 * k}, {"最大回撤", 0.1}};
    return out;
}

TEST(Strip, ShowsTheNewestEightWithTheNewestHighlighted) {
    const auto buttons = 版本条(ledger(10, {}));
    ASSERT_EQ(buttons.size(), 8u);
    EXPECT_EQ(buttons.front().n, 3);
    EXPECT_EQ(buttons.back().n, 10);
    EXPECT_TRUE(buttons.back().newest);
    EXPECT_FALSE(buttons.front().newest);
    EXPECT_NE(buttons.front().tooltip.find(" · ai · --\n点击=查看这一版"), std::string::npos);
}

TEST(Comparison, ThisBaseAndStart) {
    const 版本账 l = ledger(5, {2, 3, 5});
    const 对比三版 d = 选对比(l, "");
    EXPECT_EQ(d.本->draft_id, "d5");
    EXPECT_EQ(d.基->draft_id, "d3");
    EXPECT_EQ(d.原->draft_id, "d2");
    const 对比三版 chosen = 选对比(l, "d2");
    EXPECT_EQ(chosen.基->draft_id, "d2");
    EXPECT_EQ(chosen.原, nullptr);
    const 对比三版 unscored_base = 选对比(l, "d4");
    EXPECT_EQ(unscored_base.基, nullptr);
    EXPECT_EQ(旅程文本(l, unscored_base), "🧭 本轮旅程：V1 → V5（等下一版出成绩就能对比）");
    EXPECT_EQ(旅程文本(l, d), "🧭 本轮旅程：V1 → V5 · 与基准比 收益+2.0% / 回撤+0.0%");
    EXPECT_EQ(旅程文本(ledger(2, {}), 选对比(ledger(2, {}), "")), "🧭 本轮旅程：还没有版本改动");
}

TEST(Comparison, SignedPercentages) {
    const struct {
        double f;
        const char* text;
    } cases[] = {{0.025000000000000008, "+2.5%"}, {-0.008, "-0.8%"}, {0.0, "+0.0%"}, {-0.0004, "-0.0%"}, {0.1234, "+12.3%"}};
    for (const auto& c : cases) EXPECT_EQ(带号百分比(c.f), c.text) << c.f;
}

TEST(BaseCycling, MovesBackThenTowardsTheNewestAndWraps) {
    版本账 l = ledger(4, {1, 2, 3, 4});
    std::string base;
    std::vector<std::string> seen;
    for (int i = 0; i < 6; ++i) {
        base = *下一个基准(l, base);
        seen.push_back(base);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"d2", "d3", "d1", "d2", "d3", "d1"}));
    EXPECT_EQ(*下一个基准(ledger(3, {1, 3}), ""), "d1");
    EXPECT_EQ(*下一个基准(ledger(3, {1, 3}), "d1"), "d1");
    EXPECT_FALSE(下一个基准(ledger(3, {2}), "").has_value());
    EXPECT_EQ(*下一个基准(l, "d4"), "d2");  // the newest scored one is no candidate
}

TEST(Rollback, ChosenBaseElseSecondNewest) {
    EXPECT_EQ(回滚目标(ledger(1, {}), ""), nullptr);
    EXPECT_EQ(回滚目标(ledger(5, {}), "")->draft_id, "d4");
    EXPECT_EQ(回滚目标(ledger(5, {}), "d2")->draft_id, "d2");
    EXPECT_EQ(回滚目标(ledger(5, {}), "gone")->draft_id, "d4");
    EXPECT_EQ(版本号(ledger(5, {}), "d3"), 3);
    EXPECT_EQ(版本号(ledger(5, {}), "x"), 0);
}

TEST(Baseline, OnlyTheSameScopeCompares) {
    const 回测口径 scope{"s1", "RB9999", "1交易日", "全量"};
    const std::optional<持有基线> baseline = 持有基线{scope, Json{{"收益率", 0.2}}};
    EXPECT_NE(同口径基线(baseline, scope), nullptr);
    for (回测口径 other : {回测口径{"s2", "RB9999", "1交易日", "全量"}, 回测口径{"s1", "NI9999", "1交易日", "全量"},
                           回测口径{"s1", "RB9999", "15", "全量"}, 回测口径{"s1", "RB9999", "1交易日", "验证"}})
        EXPECT_EQ(同口径基线(baseline, other), nullptr);
    EXPECT_EQ(同口径基线(baseline, std::nullopt), nullptr);
    const Json score{{"口径", {{"symbol", "RB9999"}, {"period", "1交易日"}, {"段", "全量"}}}};
    EXPECT_EQ(成绩口径("s1", score), scope);
    EXPECT_FALSE(成绩口径("s1", Json{{"收益率", 0.1}}).has_value());
}

}  // namespace
}  // namespace orrery::ai::workshop
