// The combo record: problems, warnings, summary, automatic name and chart lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orrery/workshop/compiler.h"
#include "workshop_testing.h"

namespace orrery::workshop {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::combo;
using testing::use;

const std::string kNoEntry = "还没选进场条件（至少勾1个）";
const std::string kNoExit = "还没选出场条件（至少勾1个；双向反手也请勾上“反向信号出场”）";
const std::string kBadDirection = "方向必须是 双向反手/只做多/只做空";

TEST(ComboRecord, DefaultComboIsCompleteAndIndependent) {
    Json first = default_combo();
    EXPECT_THAT(validate_combo(first), IsEmpty());
    EXPECT_THAT(combo_warnings(first), IsEmpty());
    EXPECT_EQ(combo_summary(first), "方向=双向反手；进场(全部满足)=突破20日最高；出场=ATR损/反向出");
    EXPECT_EQ(auto_name(first), "突破20高·ATR损");
    EXPECT_THAT(combo_chart_indicators(first), ElementsAre(ChartSpec{"channel", 20, {}}));
    first["modules"].clear();
    first["name"] = "x";
    const Json second = default_combo();
    EXPECT_EQ(second["name"], "迷你海龟");
    EXPECT_EQ(second["modules"].size(), 3u);
    EXPECT_EQ(second["modules"][1], (Json{{"id", "exit_stop_atr"}, {"params", {{"倍", 2.0}, {"P", 26}}}}));
}

TEST(ComboRecord, ProblemsComeInTheirFixedOrder) {
    const struct {
        Json combo;
        std::vector<std::string> problems;
    } cases[] = {
        {Json::object(), {kBadDirection, kNoEntry, kNoExit}},
        {combo("both", {use("x"), use("x")}), {"未知模块：x", "未知模块：x", kNoEntry, kNoExit}},
        {combo("both", {Json{{"params", Json::object()}}, use("exit_time")}), {"未知模块：None", kNoEntry}},
        {combo("both", {use("entry_break_high"), use("entry_break_high"), use("entry_break_high"), use("exit_time")}),
         {"模块重复勾选：突破N日最高", "模块重复勾选：突破N日最高"}},
        {combo("long", {use("entry_break_high"), use("entry_ma_cross"), use("exit_time")}, "xor"),
         {"进场组合方式必须是 全部满足(and) 或 任一满足(or)"}},
        {Json{{"direction", "both"}, {"entry_mode", nullptr}, {"modules", {use("entry_break_high"), use("exit_time")}}},
         {"进场组合方式必须是 全部满足(and) 或 任一满足(or)"}},
        {combo("sideways", {use("entry_break_high"), use("exit_time")}), {kBadDirection}},
        {Json{{"direction", 1}, {"modules", {use("entry_break_high"), use("exit_time")}}}, {kBadDirection}},
        {combo("both", {use("exit_stop_atr"), use("exit_time")}), {kNoEntry}},
        {combo("both", {use("filter_trend_gate"), use("entry_break_high")}), {kNoExit}},
        // Parameter values are never problems.
        {combo("both", {use("entry_break_high", {{"N", 1000}}), use("exit_stop_pct", {{"幅", "很多"}})}), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_combo(c.combo), c.problems) << c.combo.dump();
}

TEST(ComboRecord, RecordsOfTheWrongShapeAreRefusedWithAChineseMessage) {
    const Json shapes[] = {
        Json::array(),
        Json{{"direction", "both"}, {"modules", nullptr}},
        Json{{"direction", "both"}, {"modules", {{"id", "entry_break_high"}}}},
        Json{{"direction", "both"}, {"modules", Json::array({"entry_break_high"})}},
        Json{{"direction", "both"}, {"modules", {use("entry_break_high", Json::array({20}))}}},
        Json{{"direction", Json::array({"both"})}, {"modules", Json::array()}},
    };
    for (const Json& shape : shapes) {
        EXPECT_THROW(validate_combo(shape), ComboShapeError) << shape.dump();
        try {
            compile_combo(shape);
            ADD_FAILURE() << shape.dump();
        } catch (const ComboError& e) {
            EXPECT_THAT(e.what(), ::testing::StartsWith("组合格式不对：")) << shape.dump();
        }
    }
}

TEST(ComboRecord, SummariesNamesAndWarnings) {
    const struct {
        Json combo;
        std::string summary;
        std::string name;
        std::vector<std::string> warnings;
    } cases[] = {
        {Json::object(), "方向=?", "未命名组合", {}},
        {combo("both", {use("entry_break_high"), use("entry_break_high"), use("entry_break_high"), use("exit_time")}),
         "方向=双向反手；进场(全部满足)=突破20日最高+突破20日最高+突破20日最高；出场=20根平",
         "突破20高+突破20高+突破20高·20根平",
         {}},
        {combo("long", {use("entry_break_high"), use("entry_ma_cross", {{"快", 5}}), use("exit_time")}, "xor"),
         "方向=只做多；进场(任一满足)=突破20日最高 或 均线5金叉30；出场=20根平", "突破20高+均线5/30叉·20根平", {}},
        {combo("long", {use("exit_reverse_signal"), use("exit_stop_pct"), use("exit_stop_atr"), use("entry_break_high")}),
         "方向=只做多；进场(全部满足)=突破20日最高；出场=2.0%损/ATR损/反向出",
         "突破20高·2.0%损+ATR损",
         {"选了百分比止损和ATR止损：先碰哪个算哪个"}},
        // A short-only combo is described with its short-side wording.
        {combo("short", {use("exit_reverse_signal"), use("exit_stop_pct"), use("exit_stop_atr"), use("entry_break_high")}),
         "方向=只做空；进场(全部满足)=跌破20日最低；出场=2.0%损/ATR损/反向出",
         "突破20高·2.0%损+ATR损",
         {"选了百分比止损和ATR止损：先碰哪个算哪个"}},
        {combo("long", {use("entry_break_high"), use("exit_target_ticks"), use("exit_trail_pct"), use("exit_breakeven"),
                        use("exit_stop_ticks")}),
         "方向=只做多；进场(全部满足)=突破20日最高；出场=20跳损/保本/回撤30%盈/100跳盈",
         "突破20高·20跳损+保本+回撤30%盈+100…",
         {"选了多个止盈（回撤百分比止盈、目标跳数止盈）：先碰哪个算哪个"}},
        {combo("both", {use("entry_break_high"), use("exit_reverse_signal")}),
         "方向=双向反手；进场(全部满足)=突破20日最高；出场=反向出",
         "突破20高",
         {"双向反手只靠反向信号出场：持仓将常在场，注意回撤"}},
        {combo("long", {use("entry_break_high"), use("exit_reverse_signal")}), "方向=只做多；进场(全部满足)=突破20日最高；出场=反向出",
         "突破20高", {}},
        {combo("both", {use("entry_break_high"), use("exit_reverse_signal"), use("exit_stop_ticks")}),
         "方向=双向反手；进场(全部满足)=突破20日最高；出场=20跳损/反向出", "突破20高·20跳损", {}},
        {combo("both", {use("exit_stop_atr"), use("exit_time")}), "方向=双向反手；出场=ATR损/20根平", "·ATR损+20根平", {}},
        {combo("both", {use("entry_break_high", {{"N", 1000}}), use("exit_stop_pct", {{"幅", "很多"}})}),
         "方向=双向反手；进场(全部满足)=突破500日最高；出场=2.0%损", "突破500高·2.0%损", {}},
        {combo("long", {use("entry_rsi_recover", {{"N", 14}, {"低线", 30}, {"高线", 70}}),
                        use("entry_big_candle", {{"倍", 1.0}, {"P", 26}}), use("exit_target_atr", {{"倍", 3.0}, {"P", 26}}),
                        use("exit_stop_pct", {{"幅", 2.0}}), use("exit_time", {{"N", 20}})}),
         "方向=只做多；进场(全部满足)=RSI14自超卖回升穿30+大阳线启动(实体>1.0×ATR)；出场=2.0%损/3.0ATR盈/20根平",
         "RSI回升+大阳线·2.0%损+3.0ATR盈+…",
         {}},
        {combo("both", {use("entry_ma_cross"), use("filter_trend_gate"), use("filter_volume_gate"), use("exit_time")}),
         "方向=双向反手；进场(全部满足)=均线10金叉30；过滤=趋势闸MA60+量能闸；出场=20根平", "均线10/30叉·20根平", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(combo_summary(c.combo), c.summary) << c.combo.dump();
        EXPECT_EQ(auto_name(c.combo), c.name) << c.combo.dump();
        EXPECT_EQ(combo_warnings(c.combo), c.warnings) << c.combo.dump();
    }
}

TEST(ComboRecord, ChartLinesFollowTheWalkOrderWithoutRepeats) {
    EXPECT_THAT(combo_chart_indicators(combo("both", {use("entry_break_high"), use("entry_boll_break"),
                                                     use("exit_channel_mid"), use("exit_channel_opp", {{"N", 20}})})),
                ElementsAre(ChartSpec{"channel", 20, {}}, ChartSpec{"boll", 20, 2.0}));
    EXPECT_THAT(combo_chart_indicators(combo("both", {use("exit_ma_break"), use("filter_trend_gate"),
                                                     use("entry_ma_cross", {{"快", 10}, {"慢", 30}})})),
                ElementsAre(ChartSpec{"ma", 10, {}}, ChartSpec{"ma", 30, {}}, ChartSpec{"ma", 60, {}},
                            ChartSpec{"ma", 20, {}}));
    EXPECT_THAT(combo_chart_indicators(combo("both", {use("entry_boll_break", {{"N", 20}, {"K", 2.0}}),
                                                     use("entry_boll_break", {{"N", 20}, {"K", 2.5}})})),
                ElementsAre(ChartSpec{"boll", 20, 2.0}, ChartSpec{"boll", 20, 2.5}));
    EXPECT_THAT(combo_chart_indicators(Json::object()), IsEmpty());
}

TEST(ComboRecord, ExitsAreSortedByPriorityKeepingTheComboOrderOnTies) {
    const ComboSplit split = split_combo(combo("both", {use("exit_reverse_signal"), use("exit_time"), use("exit_stop_pct"),
                                                       use("entry_break_high"), use("exit_stop_ticks"), use("nope")}));
    std::vector<std::string> ids;
    for (const UsedModule& u : split.exits) ids.push_back(u.module->id);
    EXPECT_THAT(ids, ElementsAre("exit_stop_pct", "exit_stop_ticks", "exit_time", "exit_reverse_signal"));
    ASSERT_EQ(split.entries.size(), 1u);
    EXPECT_EQ(split.entries[0].params.to_json(), (Json{{"N", 20.0}}));
}

TEST(ComboRecord, ChecksNeverChangeTheirArgument) {
    const Json original = combo("both", {use("entry_break_high", {{"N", "25"}, {"X", 1}}), use("exit_time")});
    Json probe = original;
    validate_combo(probe);
    combo_warnings(probe);
    combo_summary(probe);
    auto_name(probe);
    combo_chart_indicators(probe);
    EXPECT_EQ(probe, original);
}

}  // namespace
}  // namespace orrery::workshop
