// The code generator and the strategy files it writes.
#include "orrery/workshop/compiler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orrery/backtest/code_guard.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/custom_strategy_brief.h"
#include "orrery/backtest/custom_strategy_literals.h"
#include "orrery/backtest/wh_runtime.h"
#include "orrery/support/atomic_file.h"
#include "workshop_testing.h"

namespace orrery::workshop {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::combo;
using testing::has_line;
using testing::line_index;
using testing::lines_of;
using testing::use;

const support::NaiveTime kAt = support::NaiveTime::from_fields(2026, 3, 14, 9, 26, 53);

std::vector<std::string> compiled_lines(const Json& c) { return lines_of(compile_combo(c, kAt)); }

// The lines after the stamp section.
std::vector<std::string> tail_after_stamp(const std::vector<std::string>& lines) {
    const auto end = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& l) { return l.find("STAMP END ====") != std::string::npos; });
    return std::vector<std::string>(end + 1, lines.end());
}

Json with_direction(Json c, const char* direction) {
    c["direction"] = direction;
    return c;
}

TEST(ComboCompiler, DefaultComboCompilesToTheWorkedExample) {
    const std::string text = compile_combo(default_combo(), kAt);
    const std::vector<std::string> header = {
        "# 策略工坊生成 · 迷你海龟",
        "# 组合：方向=双向反手；进场(全部满足)=突破20日最高；出场=ATR损/反向出",
        "# 【开多】全部满足进场条件（突破20日最高）→做多",
        "# 【开空】空侧完全镜像（同条件反向）",
        "# 【过滤】无（开仓条件即全部门槛）",
        "# 【平仓】反向出",
        "# 【止损】ATR损",
        "# 【止盈】无独立止盈（组合模块另有则见出场）",
        "# 生成时间 2026-03-14 09:26:53 · 工坊 v1.0 · 底座随STAMP区",
        "# 本文件由模块组合自动生成，可读可改；在工坊里改组合重新存储会重新生成（六格说明随组合重算）。",
        "",
    };
    const std::vector<std::string> after_stamp = {
        "",
        "",
        "# ==== 组合翻译区（模块逐段生成）====",
        "",
        "CHART_INDICATORS = [{'kind': 'channel', 'period': 20}]",
        "",
        "",
        "def strategy(df, progress_callback=None):",
        "    multiplier, minprice = WH_SPECS(df)",
        "    O = df[\"open\"].astype(float)",
        "    H = df[\"high\"].astype(float)",
        "    L = df[\"low\"].astype(float)",
        "    C = df[\"close\"].astype(float)",
        "    V = df[\"volume\"].astype(float) if \"volume\" in df.columns else C * 0",
        "    POS = df[\"position\"].astype(float) if \"position\" in df.columns else C * 0",
        "    _c = C.to_numpy()",
        "",
        "    # —— 进场1·突破20高 ——",
        "    _e1_多 = CROSS(C, HV(C, 20))",
        "    _e1_空 = CROSSDOWN(C, LV(C, 20))",
        "",
        "    _进多原始 = _e1_多",
        "    _进空原始 = _e1_空",
        "    进多 = _进多原始",
        "    进空 = _进空原始",
        "",
        "    # —— 出场准备 ——",
        "    _atr数26 = MA(WH_TR(H, L, C), 26).to_numpy()",
        "",
        "    rules = [",
        "        (\"BPK\", \"突破20日最高，转多\", 进多),",
        "        (\"SPK\", \"跌破20日最低，转空\", 进空),",
        "        # —— 出场·ATR止损 ——",
        "        (\"SP\", \"跌破开仓价-2.0×ATR止损平多\", lambda i, st: _c[i] < st['bkprice'] - 2.0 * _atr数26[i]),",
        "        (\"BP\", \"升破开仓价+2.0×ATR止损平空\", lambda i, st: _c[i] > st['skprice'] + 2.0 * _atr数26[i]),",
        "        # 反向信号出场：双向反手模式下由 BPK/SPK 天然承担，无需单独规则",
        "    ]",
        "    return WH_RUN(df, rules, multiplier, progress_callback)",
    };
    std::string want = support::join(header, "\n") + "\n" + backtest::wh::wh_stamp_source() + "\n" +
                       support::join(after_stamp, "\n") + "\n";
    EXPECT_EQ(text, want);
    EXPECT_THAT(backtest::validate_custom_code(text), IsEmpty());
}

TEST(ComboCompiler, DirectionsSelectRulesAndCellsButBothSidesAreAlwaysDefined) {
    const std::vector<std::string> long_lines = compiled_lines(with_direction(default_combo(), "long"));
    const std::vector<std::string> long_tail = tail_after_stamp(long_lines);
    EXPECT_TRUE(has_line(long_tail, "        (\"BK\", \"突破20日最高，开多\", 进多),"));
    EXPECT_TRUE(has_line(long_tail, "        (\"SP\", \"跌破20日最低，反向信号平多\", _进空原始),"));
    EXPECT_FALSE(has_line(long_tail, "        (\"BP\", \"升破开仓价+2.0×ATR止损平空\", lambda i, st: _c[i] > st['skprice'] + 2.0 * _atr数26[i]),"));
    for (const char* line : {"    _e1_空 = CROSSDOWN(C, LV(C, 20))", "    _进空原始 = _e1_空", "    进空 = _进空原始"}) {
        EXPECT_TRUE(has_line(long_tail, line)) << line;
    }
    EXPECT_EQ(long_lines[3], "# 【开空】无——本组合只做多");

    const std::vector<std::string> short_lines = compiled_lines(with_direction(default_combo(), "short"));
    const std::vector<std::string> short_tail = tail_after_stamp(short_lines);
    EXPECT_TRUE(has_line(short_tail, "        (\"SK\", \"跌破20日最低，开空\", 进空),"));
    EXPECT_TRUE(has_line(short_tail, "        (\"BP\", \"突破20日最高，反向信号平空\", _进多原始),"));
    EXPECT_TRUE(has_line(short_tail, "        (\"BP\", \"升破开仓价+2.0×ATR止损平空\", lambda i, st: _c[i] > st['skprice'] + 2.0 * _atr数26[i]),"));
    EXPECT_EQ(short_lines[1], "# 组合：方向=只做空；进场(全部满足)=跌破20日最低；出场=ATR损/反向出");
    EXPECT_EQ(short_lines[2], "# 【开多】无——本组合只做空");
    // The short side is described with its own wording.
    EXPECT_EQ(short_lines[3], "# 【开空】全部满足进场条件（跌破20日最低）→做空");
}

TEST(ComboCompiler, EntryModeJoinsEntriesAndFiltersAlwaysGateWithAnd) {
    const Json c = combo("both", {use("entry_break_high"), use("entry_ma_cross"), use("filter_trend_gate"),
                                  use("filter_roc_gate"), use("exit_time")},
                         "or");
    const std::vector<std::string> lines = compiled_lines(c);
    EXPECT_TRUE(has_line(lines, "    _进多原始 = _e1_多 | _e2_多"));
    EXPECT_TRUE(has_line(lines, "    _进空原始 = _e1_空 | _e2_空"));
    EXPECT_TRUE(has_line(lines, "    进多 = _进多原始 & _f1_多 & _f2_多"));
    EXPECT_TRUE(has_line(lines, "    进空 = _进空原始 & _f1_空 & _f2_空"));
    EXPECT_TRUE(has_line(lines, "        (\"BPK\", \"突破20日最高 或 均线10金叉30，转多\", 进多),"));
    EXPECT_TRUE(has_line(lines, "    # —— 过滤2·强弱闸 ——"));
    EXPECT_EQ(lines[2], "# 【开多】任一满足进场条件（突破20日最高 或 均线10金叉30）→做多");
    EXPECT_EQ(lines[4], "# 【过滤】趋势闸MA60+强弱闸");
    // No exit preparation: the empty line after the gates is followed by the rule list.
    const int rules = line_index(lines, "    rules = [");
    ASSERT_GT(rules, 1);
    EXPECT_EQ(lines[rules - 1], "");
    EXPECT_EQ(lines[rules - 2], "    进空 = _进空原始 & _f1_空 & _f2_空");
    EXPECT_EQ(line_index(lines, "    # —— 出场准备 ——"), -1);
}

TEST(ComboCompiler, SharedPreparationLinesAreWrittenOnceUnderTheFirstModule) {
    const auto count = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::count(lines.begin(), lines.end(), line);
    };
    const std::vector<std::string> lines = compiled_lines(combo(
        "both", {use("entry_big_candle"), use("filter_atr_enough"), use("entry_macd_gold"), use("entry_macd_gold_below"),
                 use("exit_stop_atr"), use("exit_target_atr"), use("exit_trail_atr", {{"P", 20}})}));
    EXPECT_EQ(count(lines, "    _atr26 = MA(WH_TR(H, L, C), 26)"), 1);
    EXPECT_EQ(count(lines, "    _dif12_26 = EMA(C, 12) - EMA(C, 26)"), 1);
    EXPECT_EQ(count(lines, "    _dea12_26_9 = EMA(_dif12_26, 9)"), 1);
    EXPECT_EQ(count(lines, "    _atr数26 = MA(WH_TR(H, L, C), 26).to_numpy()"), 1);
    EXPECT_EQ(count(lines, "    _atr数20 = MA(WH_TR(H, L, C), 20).to_numpy()"), 1);
    const int block = line_index(lines, "    # —— 出场准备 ——");
    EXPECT_EQ(lines[block + 1], "    _atr数26 = MA(WH_TR(H, L, C), 26).to_numpy()");
    EXPECT_EQ(lines[block + 2], "    _atr数20 = MA(WH_TR(H, L, C), 20).to_numpy()");
    EXPECT_EQ(lines[block + 3], "");
    EXPECT_LT(line_index(lines, "    _atr26 = MA(WH_TR(H, L, C), 26)"), line_index(lines, "    # —— 过滤1·波动闸 ——"));
}

TEST(ComboCompiler, ExitRulesStandInPriorityOrder) {
    const std::vector<std::string> lines = compiled_lines(combo(
        "long", {use("exit_reverse_signal"), use("exit_time"), use("exit_stop_ticks"), use("entry_break_high"),
                 use("exit_stop_pct")}));
    const int stop_ticks = line_index(lines, "        # —— 出场·固定跳数止损 ——");
    const int stop_pct = line_index(lines, "        # —— 出场·百分比止损 ——");
    const int time = line_index(lines, "        # —— 出场·持仓N根强平 ——");
    const int reverse = line_index(lines, "        (\"SP\", \"跌破20日最低，反向信号平多\", _进空原始),");
    EXPECT_GT(stop_ticks, 0);
    EXPECT_LT(stop_ticks, stop_pct);
    EXPECT_LT(stop_pct, time);
    EXPECT_LT(time, reverse);
    EXPECT_EQ(lines[4], "# 【过滤】无（开仓条件即全部门槛）");
    EXPECT_EQ(lines[5], "# 【平仓】20根平/反向出");
    EXPECT_EQ(lines[6], "# 【止损】20跳损/2.0%损");
}

TEST(ComboCompiler, CellsOfCombosWithoutStopsOrWithOnlyStops) {
    const std::vector<std::string> reverse_only = compiled_lines(combo("both", {use("entry_break_high"), use("exit_reverse_signal")}));
    EXPECT_EQ(reverse_only[0], "# 策略工坊生成 · 突破20高");  // no name: the automatic one
    EXPECT_EQ(reverse_only[5], "# 【平仓】反向出");
    EXPECT_EQ(reverse_only[6], "# 【止损】无独立止损——靠出场模块离场");
    const std::vector<std::string> tail = tail_after_stamp(reverse_only);
    const int rules = line_index(tail, "    rules = [");
    EXPECT_EQ(tail[rules + 3], "        # 反向信号出场：双向反手模式下由 BPK/SPK 天然承担，无需单独规则");
    EXPECT_EQ(tail[rules + 4], "    ]");

    const std::vector<std::string> stops_only = compiled_lines(combo("both", {use("entry_break_high"), use("exit_stop_pct")}));
    EXPECT_EQ(stops_only[5], "# 【平仓】无反向信号平仓——靠止损出场");
    EXPECT_EQ(stops_only[6], "# 【止损】2.0%损");
}

TEST(ComboCompiler, HeaderTextsCannotBreakOutOfTheirComment) {
    const std::string injected = "好名字\nimport_me = 1\r\n\x0b\x0c\x1c\x1d\x1e\xc2\x85\u2028\u2029\x7f\x01x\tdone";
    Json c = default_combo();
    c["name"] = injected;
    const std::string text = compile_combo(c, kAt);
    const std::vector<std::string> lines = lines_of(text);
    EXPECT_EQ(lines[0], "# 策略工坊生成 · 好名字import_me = 1xdone");
    EXPECT_EQ(lines[1], "# 组合：方向=双向反手；进场(全部满足)=突破20日最高；出场=ATR损/反向出");
    EXPECT_EQ(header_text("a\xff" "b"), "a\uFFFDb");
    EXPECT_EQ(header_text("经典 海龟·v2"), "经典 海龟·v2");
    // A name is never code: the gate sees it inside the comment, and it passes there.
    c["name"] = "a\n" "def strategy(df, progress_callback=None):\n    return []";
    EXPECT_EQ(lines_of(compile_combo(c, kAt))[0],
              "# 策略工坊生成 · adef strategy(df, progress_callback=None):    return []");
}

TEST(ComboCompiler, ProblemsAndGateFindingsRefuseTheCombo) {
    const Json bad = combo("both", {use("nope"), use("entry_break_high"), use("entry_break_high")});
    try {
        compile_combo(bad);
        ADD_FAILURE();
    } catch (const ComboError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "未知模块：nope；模块重复勾选：突破N日最高；还没选出场条件（至少勾1个；双向反手也请勾上“反向信号出场”）");
    }
    // A name holding a fragment the gate refuses anywhere, comments included.
    Json named = default_combo();
    named["name"] = "eval(1)";
    try {
        compile_combo(named);
        ADD_FAILURE();
    } catch (const ComboError& e) {
        EXPECT_THAT(e.what(), StartsWith("生成代码未过沙盒校验："));
        EXPECT_THAT(e.what(), HasSubstr("eval("));
    }
}

class ComboFiles : public testing::WorkshopTest {};

TEST_F(ComboFiles, PreviewAndFormalStrategiesAreOrdinaryStrategyFiles) {
    EXPECT_EQ(write_preview(default_combo()), PREVIEW_INSTANCE_ID);
    Json second = combo("long", {use("entry_boll_break", {{"K", 2.5}}), use("exit_time")});
    second["name"] = "第二个";
    EXPECT_EQ(write_preview(second), PREVIEW_INSTANCE_ID);
    const std::filesystem::path preview = tree_.config_dir() / "custom_strategies" / "custom_code___workshop_preview.py";
    EXPECT_EQ(lines_of(support::read_file(preview))[0], "# 策略工坊生成 · 第二个");

    EXPECT_EQ(write_formal("x1", default_combo()), "custom_code@x1");
    const std::filesystem::path formal = tree_.config_dir() / "custom_strategies" / "custom_code__x1.py";
    ASSERT_TRUE(std::filesystem::exists(formal));
    EXPECT_EQ(backtest::read_custom_strategy("custom_code@x1"), support::read_file(formal));

    // What the program reads back without running the file: chart lines and the brief card.
    EXPECT_EQ(backtest::custom_chart_indicators(PREVIEW_INSTANCE_ID).repr(), "[{'kind': 'boll', 'period': 20, 'k': 2.5}]");
    const auto card = backtest::custom_strategy_brief_card("custom_code@x1");
    ASSERT_TRUE(card);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"开多", "全部满足进场条件（突破20日最高）→做多"},
        {"开空", "空侧完全镜像（同条件反向）"},
        {"过滤", "无（开仓条件即全部门槛）"},
        {"平仓", "反向出"},
        {"止损", "ATR损"},
        {"止盈", "无独立止盈（组合模块另有则见出场）"},
    };
    for (const auto& pair : want) EXPECT_THAT(*card, ::testing::Contains(pair));
}

TEST_F(ComboFiles, RefusedCombosAndSuffixesLeaveTheFileAsItWas) {
    write_formal("keep", default_combo());
    const std::filesystem::path file = backtest::custom_strategy_path("custom_code@keep");
    const std::string before = support::read_file(file);
    EXPECT_THROW(write_formal("keep", combo("both", {use("entry_break_high")})), ComboError);
    Json gate = default_combo();
    gate["name"] = "open(";
    EXPECT_THROW(write_formal("keep", gate), ComboError);
    EXPECT_EQ(support::read_file(file), before);

    for (const char* suffix : {"", ".", "..", "a..b", "../x", "a/b", "a\\b", "a@b", "a b", "名字", "a\nb", "C:x"}) {
        try {
            write_formal(suffix, default_combo());
            ADD_FAILURE() << suffix;
        } catch (const ComboError& e) {
            EXPECT_THAT(e.what(), StartsWith("策略编号只能由字母、数字、_、-、. 组成：")) << suffix;
        }
    }
    for (const char* suffix : {"ws-20260314092653-0a1f", "sys-turtle", "ai_draft.v2", "A-1"}) {
        EXPECT_EQ(formal_instance_id(suffix), std::string("custom_code@") + suffix);
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(backtest::CUSTOM_STRATEGY_DIR())) ++files;
    EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace orrery::workshop
