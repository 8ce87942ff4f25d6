// Run records: a score lands only on the version and code it was run for; the lock guard; the
// autopilot's budget and report texts.
#include <gtest/gtest.h>

#include "fixtures/install_tree.h"
#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/ai/workshop/autopilot_run.h"
#include "orrery/ai/workshop/runs.h"

namespace orrery::ai::workshop {
namespace {

const Json kScore{{"收益率", 0.0456}, {"最大回撤", 0.1}, {"笔数", 0}};

TEST(RunRecord, LandsOnlyWhileTheVersionHoldsTheSameCode) {
    testkit::InstallTree tree;
    const auto v1 = assistant::存新版本("s", "code-a", "ai", "");
    const auto v2 = assistant::存新版本("s", "code-b", "迭代", "");
    const 回测单 run1 = 开回测单("s", v1, "", "", "全量");
    EXPECT_EQ(run1.口径.symbol, "RB9999");
    EXPECT_EQ(run1.口径.period, "1交易日");

    const 落地结果 ok = 落地成绩(run1, kScore);
    EXPECT_TRUE(ok.已记);
    EXPECT_EQ(ok.状态, "V1 回测完成：收益 +4.6% 回撤 10.0% 0笔");
    EXPECT_EQ(assistant::读版本账("s")[0].成绩["口径"]["段"], "全量");

    // An undo (or a second write) rewrote the version during the run: no score.
    const 回测单 run2 = 开回测单("s", v2, "NI9999", "15", "研究");
    assistant::改代码("s", v2.draft_id, "code-c", "撤销AI写入");
    const 落地结果 changed = 落地成绩(run2, kScore);
    EXPECT_FALSE(changed.已记);
    EXPECT_NE(changed.状态.find("V2 的代码在回测期间改过了"), std::string::npos);
    EXPECT_TRUE(assistant::读版本账("s")[1].成绩.is_null());

    // The version was deleted during the run.
    assistant::删草稿("s", v2.draft_id);
    const 落地结果 gone = 落地成绩(run2, kScore);
    EXPECT_FALSE(gone.已记);
    EXPECT_EQ(gone.版本号, 0);
    EXPECT_EQ(assistant::读版本账("s").size(), 1u);
}

TEST(RunRecord, LandsInTheRunsOwnStrategyLedger) {
    testkit::InstallTree tree;
    const auto v = assistant::存新版本("a", "code", "ai", "");
    assistant::存新版本("b", "other", "ai", "");
    const 落地结果 r = 落地成绩(开回测单("a", v, "RB9999", "15", "全量"), kScore);
    EXPECT_TRUE(r.已记);
    EXPECT_TRUE(assistant::读版本账("a")[0].有成绩());
    EXPECT_FALSE(assistant::读版本账("b")[0].有成绩());
}

TEST(LockGuard, LockedSegmentNeedsAValidUnlock) {
    int asked = 0;
    const 解锁检查 no = [&](const std::string&) { return ++asked, false; };
    const 解锁检查 yes = [&](const std::string&) { return ++asked, true; };
    EXPECT_TRUE(锁定段可用("s", "全量", no));
    EXPECT_TRUE(锁定段可用("", "锁定", no));
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(锁定段可用("s", "锁定", no));
    EXPECT_TRUE(锁定段可用("s", "锁定", yes));
    testkit::InstallTree tree;
    EXPECT_FALSE(锁定段可用("s", "锁定"));  // the research ledger holds no unlock
}

TEST(AutopilotTexts, BudgetReportAndNotice) {
    const struct {
        int versions, minutes;
        long long v, rounds;
        double seconds;
    } cases[] = {{4, 10, 4, 20, 600.0}, {1, 3, 1, 12, 180.0}, {2, 10, 2, 12, 600.0}, {3, 10, 3, 15, 600.0}, {8, 30, 8, 40, 1800.0}};
    for (const auto& c : cases) {
        const auto b = 预算映射(c.versions, c.minutes);
        EXPECT_EQ(b.最多版本, c.v);
        EXPECT_EQ(b.最多轮次, c.rounds);
        EXPECT_DOUBLE_EQ(b.最多秒, c.seconds);
    }
    EXPECT_EQ(汇报文本(Json::object()), "🏁 **自动驾驶收工**（）：共出 0 版");
    EXPECT_EQ(收工通知文本(Json::object()), "共出 0 版（）。没有值得推荐的版本。详见对话里的收工汇报；满意再上血缘树，不满意可回滚/删除。");
    const Json report{{"原因", "AI收工"},
                      {"试了几版", 2},
                      {"结论", "V2 更稳"},
                      {"推荐版本", 2},
                      {"版本成绩",
                       {{{"版本", 1}, {"已测", true}, {"收益率", 0.1234}, {"最大回撤", 0.05}, {"笔数", 7}, {"摘要", "放宽"}},
                        {{"版本", 2}, {"已测", false}, {"收益率", 0.3}, {"摘要", "收紧"}}}},
                      {"笔记", {"试过 ATR"}},
                      {"泼冷水", "小心运气"}};
    EXPECT_EQ(汇报文本(report),
              "🏁 **自动驾驶收工**（AI收工）：共出 2 版\n结论：V2 更稳\n"
              "👉 推荐人工复核 **V2**（版本条/左树点它查看；满意再点验证条[上血缘树]）\n"
              "\u3000V1：收益 +12.3%\u3000回撤 5.0%\u30007笔\u3000放宽\n\u3000V2：未测\u3000收紧\n\u3000📝 试过 ATR\n🧊 小心运气");
    EXPECT_TRUE(收工通知文本(report).starts_with("共出 2 版（AI收工）。推荐复核 V2。"));
    EXPECT_EQ(出发笔记(std::string(90, 'g'), 4, 10), "🤖 自动驾驶出发：" + std::string(80, 'g') + "（预算 4 版 / 10 分钟）");
}

}  // namespace
}  // namespace orrery::ai::workshop
