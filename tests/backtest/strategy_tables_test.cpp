#include "orrery/backtest/strategy_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/strategy_frames.h"
#include "orrery/backtest/strategy_params.h"

namespace bt = orrery::backtest;
using bt::testing::minute_frame;
using orrery::Json;
using orrery::frame::BarFrame;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(StrategyIds, BaseIdIsThePartBeforeTheFirstAt) {
    EXPECT_EQ(bt::base_strategy_id("turtle_breakout@c1"), "turtle_breakout");
    EXPECT_EQ(bt::base_strategy_id("custom_code@a@b"), "custom_code");
    EXPECT_EQ(bt::base_strategy_id("pullback_ma"), "pullback_ma");
    EXPECT_EQ(bt::base_strategy_id("@x"), "");
    EXPECT_EQ(bt::base_strategy_id(""), "");
}

TEST(StrategyTables, ParameterTexts) {
    struct Case {
        const char* id;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {"turtle_breakout", "(入场周期20,出场周期10)"},
             {"turtle_breakout@c1", "(入场周期20,出场周期10)"},
             {"volume_position_pullback", "(价量仓均线25,慢均线60,信号组合20/12,10/6,6/5,4/3,大K倍数1.2,持仓上限60,ATR止损2.0)"},
             {"deep_pullback_reconfirm", "(形态深回踩反确认,快线16,慢线40,入场跌深但没死，恢复后再进,持仓上限60)"},
             {"pullback_quality_score@x", "(形态回踩质量评分,评分趋势+深度+恢复+量仓+位置+风险,高分正常做,中分轻仓/紧止损)"},
             {"candle_color_test", "(规则阳线开多/阴线开空，反向K线平仓,用途前台联调)"},
             {"vp_pullback_ma20_exit", "(价量仓均线25,慢均线60,信号窗口10,触发次数6,大K倍数1.1,出场MA20破位,持仓上限60)"},
             {"vp_pullback_research", ""},
             {"custom_code@c3", ""},
             {"", ""},
         }) {
        EXPECT_EQ(bt::strategy_parameter_text(c.id), c.text) << c.id;
    }
}

TEST(StrategyTables, ParametersAreOwnedCopiesWithTheirKinds) {
    Json params = bt::strategy_parameters("volume_position_pullback@c2");
    ASSERT_TRUE(params.is_object());
    EXPECT_EQ(params.dump(), R"({"价量仓均线":25,"慢均线":60,"信号组合":"20/12,10/6,6/5,4/3","大K倍数":1.2,"持仓上限":60,"ATR止损":2.0})");
    EXPECT_TRUE(params["ATR止损"].is_number_float());
    EXPECT_TRUE(params["持仓上限"].is_number_integer());
    params["持仓上限"] = 1;
    params.erase("慢均线");
    EXPECT_EQ(bt::strategy_parameters("volume_position_pullback")["持仓上限"], 60);
    EXPECT_EQ(bt::strategy_parameters("volume_position_pullback").size(), 6u);
    EXPECT_EQ(bt::strategy_parameters("custom_code@c1"), Json::object());
    EXPECT_EQ(bt::strategy_parameters("vp_pullback_research"), Json::object());
}

TEST(StrategyTables, BriefCardsAndTexts) {
    EXPECT_EQ(bt::strategy_brief_text("turtle_close20_reversal"),
              "开多：收盘突破前20根收盘价最高点→开多；开空：收盘跌破前20根收盘价最低点→开空（镜像）；过滤：无；"
              "平仓：出现反向突破直接平仓并反手，方向常在场；止损：无独立止损——靠反向突破出场；止盈：无独立止盈");
    const auto card = bt::strategy_brief_card("turtle_breakout@c1");
    ASSERT_TRUE(card.has_value());
    std::vector<std::string> slots;
    for (const auto& [slot, text] : *card) slots.push_back(slot);
    EXPECT_EQ(slots, (std::vector<std::string>{"开多", "开空", "过滤", "平仓", "止损", "止盈"}));
    EXPECT_EQ(card->at(4).second, "无另设止损——10周期反向极值就是止损线");

    // Every built-in base id with a brief line has a six-slot card.
    for (const bt::StrategyBriefRow& row : bt::STRATEGY_BRIEFS) {
        const auto each = bt::strategy_brief_card(row.base_id);
        ASSERT_TRUE(each.has_value()) << row.base_id;
        EXPECT_EQ(each->size(), 6u) << row.base_id;
    }
    for (const char* id : {"custom_code@c1", "vp_pullback_research", ""}) {
        EXPECT_FALSE(bt::strategy_brief_card(id).has_value()) << id;
        EXPECT_EQ(bt::strategy_brief_text(id), "") << id;
    }
}

TEST(StrategyTables, PullbackFamily) {
    for (const char* id : {"deep_pullback_reconfirm", "volume_position_pullback", "pullback_quality_score",
                           "vp_pullback_research", "vp_pullback_ma20_exit", "vp_pullback_strict", "vp_pullback_standard"}) {
        EXPECT_TRUE(bt::is_pullback_research_id(id)) << id;
    }
    for (const char* id : {"pullback_ma", "turtle_breakout", "custom_code", ""}) {
        EXPECT_FALSE(bt::is_pullback_research_id(id)) << id;
    }
    EXPECT_EQ(bt::INITIAL_CASH, 500000.0);
}

// ---- indicator text ------------------------------------------------------------------------------

std::vector<double> ramp(std::size_t n, double first, double step) {
    std::vector<double> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(first + step * static_cast<double>(i));
    return v;
}

TEST(StrategyIndicatorText, FormsByBaseId) {
    // Closes 3483, 3484, ..., 3512 (30 rows); high/low = close ± 1.
    const BarFrame df30 = minute_frame(ramp(30, 3483.0, 1.0));
    EXPECT_EQ(bt::strategy_indicator_text("candle_color_test", df30), "Close 3512.00  MA10 3507.50  MA20 3502.50  MA60 nan");
    EXPECT_EQ(bt::strategy_indicator_text("custom_code@c1", df30), "Close 3512.00  MA10 3507.50  MA20 3502.50  MA60 nan");
    // Turtle figures leave the last row out: the 20 rows before it are 3491..3510.
    EXPECT_EQ(bt::strategy_indicator_text("turtle_breakout@c1", df30), "Close 3512.00  HH20 3512.00  LL10 3501.00");
    EXPECT_EQ(bt::strategy_indicator_text("turtle_close20_reversal", df30),
              "Close 3512.00  CloseHH20 3511.00  CloseLL20 3492.00");
    EXPECT_EQ(bt::strategy_indicator_text("pullback_ma", df30), "Close 3512.00  MA20 3502.50  MA60 nan  ATR14 2.00");

    // Exactly 20 rows: HH20 needs 21, LL10 needs 11; the pullback family's AA20/BB20 include the last row.
    const BarFrame df20 = minute_frame(ramp(20, 100.0, 1.0));
    EXPECT_EQ(bt::strategy_indicator_text("turtle_breakout", df20), "Close 119.00  HH20 nan  LL10 108.00");
    EXPECT_EQ(bt::strategy_indicator_text("vp_pullback_research", df20),
              "Close 119.00  价25 nan  价60 nan  量25 nan  仓25 nan  AA20 119.00  BB20 100.00");
}

TEST(StrategyIndicatorText, WholeNumbersForVolumeAndOpenInterest) {
    BarFrame df = minute_frame(std::vector<double>(25, 3512.0));
    std::vector<double> volume(25, 12345.0);
    volume[0] = 12345.0 + 15.0;  // mean 12345.6
    df.set_numbers("volume", volume);
    df.set_numbers("position", std::vector<double>(25, 2.5));  // half to even: 2
    EXPECT_EQ(bt::strategy_indicator_text("pullback_quality_score", df),
              "Close 3512.00  价25 3512.00  价60 nan  量25 12346  仓25 2  AA20 3512.00  BB20 3512.00");
}

TEST(StrategyIndicatorText, EmptyFramesMissingValuesAndColumns) {
    EXPECT_EQ(bt::strategy_indicator_text("turtle_breakout", BarFrame{}), "");
    std::vector<double> closes = ramp(30, 1.0, 1.0);
    closes[25] = kNaN;
    EXPECT_EQ(bt::strategy_indicator_text("candle_color_test", minute_frame(closes)), "Close 30.00  MA10 nan  MA20 nan  MA60 nan");
    BarFrame no_volume = minute_frame(ramp(30, 1.0, 1.0));
    no_volume.drop_column("volume");
    EXPECT_THROW(bt::strategy_indicator_text("vp_pullback_strict", no_volume), orrery::frame::ColumnError);
    EXPECT_NO_THROW(bt::strategy_indicator_text("candle_color_test", no_volume));
    BarFrame no_close = minute_frame(ramp(30, 1.0, 1.0));
    no_close.drop_column("close");
    EXPECT_THROW(bt::strategy_indicator_text("candle_color_test", no_close), orrery::frame::ColumnError);
}

}  // namespace
