// The module registry: catalogue, groups, parameters, template rendering and chart lines.
#include "orrery/workshop/modules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "orrery/support/pyjson.h"

namespace orrery::workshop {
namespace {

using ::testing::ElementsAre;

const WorkshopModule& mod(const char* id) {
    const WorkshopModule* m = find_module(id);
    if (!m) throw std::runtime_error(std::string("no module ") + id);
    return *m;
}

TEST(ModuleRegistry, CatalogueHoldsEveryModuleOnceInItsGroups) {
    ASSERT_EQ(MODULES().size(), 36u);
    std::set<std::string> ids;
    for (const WorkshopModule& m : MODULES()) {
        EXPECT_TRUE(ids.insert(m.id).second) << m.id;
        EXPECT_EQ(find_module(m.id), &m);
        EXPECT_TRUE(m.id.starts_with(std::string(category_key(m.cat)) + "_")) << m.id;
    }
    const std::pair<ModuleCategory, std::size_t> counts[] = {
        {ModuleCategory::entry, 15}, {ModuleCategory::filter, 7}, {ModuleCategory::exit, 14}};
    std::set<std::string> grouped;
    for (const auto& [cat, count] : counts) {
        EXPECT_EQ(modules_by_cat(cat).size(), count);
        std::size_t in_groups = 0;
        for (const auto& [caption, members] : grouped_modules(cat)) {
            for (const WorkshopModule* m : members) {
                EXPECT_EQ(m->cat, cat) << m->id;
                EXPECT_TRUE(grouped.insert(m->id).second) << m->id;
                ++in_groups;
            }
        }
        EXPECT_EQ(in_groups, count);
    }
    EXPECT_EQ(grouped, ids);
    EXPECT_EQ(find_module("exit_nonexistent"), nullptr);
}

TEST(ModuleRegistry, GroupsAndFiltersKeepTheirOwnOrders) {
    std::vector<std::size_t> sizes;
    for (const auto& group : grouped_modules(ModuleCategory::exit)) sizes.push_back(group.second.size());
    EXPECT_THAT(sizes, ElementsAre(3, 3, 2, 6));
    EXPECT_EQ(grouped_modules(ModuleCategory::exit).front().first, "止损");
    // MODULES order differs from the display order.
    EXPECT_EQ(modules_by_cat(ModuleCategory::filter).front()->id, "filter_ma_slope");
    EXPECT_EQ(grouped_modules(ModuleCategory::filter).front().second.front()->id, "filter_trend_gate");
}

TEST(ModuleRegistry, RecordsCarryTheFieldsOfTheirKind) {
    for (const WorkshopModule& m : MODULES()) {
        const bool exit = m.cat == ModuleCategory::exit;
        EXPECT_EQ(m.priority.has_value(), exit) << m.id;
        EXPECT_EQ(m.long_condition.has_value(), !exit) << m.id;
        EXPECT_EQ(m.frag_long.has_value(), m.cat == ModuleCategory::entry) << m.id;
        if (exit && !m.is_reverse()) {
            ASSERT_TRUE(m.exit_long && m.exit_short) << m.id;
            EXPECT_EQ(m.exit_long->instruction, "SP");
            EXPECT_EQ(m.exit_short->instruction, "BP");
            EXPECT_TRUE(m.exit_long->reason.ends_with("平多")) << m.id;
            EXPECT_TRUE(m.exit_short->reason.ends_with("平空")) << m.id;
        }
        // Reasons and fragments go between double quotes in generated code.
        for (const auto* text : {&m.frag_long, &m.frag_short}) {
            if (*text) {
                EXPECT_EQ(text->value().find_first_of("\"\\\n"), std::string::npos) << m.id;
            }
        }
        EXPECT_EQ(m.minute_only, m.id == "filter_skip_open") << m.id;
        EXPECT_EQ(m.abbr.find("损") != std::string::npos,
                  m.id == "exit_stop_ticks" || m.id == "exit_stop_atr" || m.id == "exit_stop_pct")
            << m.id;
    }
    const WorkshopModule& reverse = mod("exit_reverse_signal");
    EXPECT_EQ(reverse.priority, 7);
    EXPECT_TRUE(reverse.is_reverse());
    EXPECT_FALSE(reverse.exit_long || reverse.exit_short || reverse.long_condition);
    EXPECT_TRUE(reverse.params.empty() && reverse.prep.empty());
    EXPECT_TRUE(mod("entry_position_up").params.empty());
    const std::pair<const char*, int> priorities[] = {
        {"exit_stop_ticks", 1},   {"exit_stop_atr", 1},   {"exit_stop_pct", 1},    {"exit_breakeven", 2},
        {"exit_trail_pct", 3},    {"exit_trail_atr", 3},  {"exit_target_ticks", 4}, {"exit_target_atr", 4},
        {"exit_time", 5},         {"exit_ma_break", 6},   {"exit_ma_stand", 6},    {"exit_channel_mid", 6},
        {"exit_channel_opp", 6},  {"exit_reverse_signal", 7}};
    for (const auto& [id, priority] : priorities) EXPECT_EQ(mod(id).priority, priority) << id;
}

TEST(ModuleParameters, FormatWritesWholeNumbersWithoutPointAndDecimalsAsDeclared) {
    const ModuleParamSpec whole{"N", "周期", 20, 2, 500};
    const ModuleParamSpec one{"K", "倍", 2.0, 0.5, 5.0, 0.1, 1};
    const struct {
        double value;
        const ModuleParamSpec* def;
        const char* text;
    } cases[] = {
        {20.0, &whole, "20"},       {19.9999999999, &whole, "20"}, {-0.0, &whole, "0"},  {-3.0, &whole, "-3"},
        {2.5, &whole, "2.5"},       {2.0, &one, "2.0"},            {1.5, &one, "1.5"},   {0.123, &one, "0.1"},
        {30.0, mod("exit_trail_pct").param("幅"), "30"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_param_value(c.value, *c.def), c.text) << c.value;
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(format_param_value(bad, whole), ParamValueError);
    }
}

TEST(ModuleParameters, NormalisationFillsDefaultsClampsRoundsAndNeverFailsOnValues) {
    const WorkshopModule& boll = mod("entry_boll_break");
    const WorkshopModule& high = mod("entry_break_high");
    const struct {
        const WorkshopModule* module;
        const char* raw;
        const char* want;
    } cases[] = {
        {&boll, "null", R"({"N": 20.0, "K": 2.0})"},
        {&boll, "{}", R"({"N": 20.0, "K": 2.0})"},
        {&boll, "[]", R"({"N": 20.0, "K": 2.0})"},
        {&boll, R"({"N": 300, "K": "abc", "X": 1})", R"({"N": 250.0, "K": 2.0})"},
        {&boll, R"({"N": "7.6", "K": 0.123})", R"({"N": 8.0, "K": 0.5})"},
        {&boll, R"({"K": 2.25, "N": null})", R"({"N": 20.0, "K": 2.25})"},
        {&high, R"({"N": 1})", R"({"N": 2.0})"},
        {&high, R"({"N": 20.5})", R"({"N": 20.0})"},
        {&high, R"({"N": 21.5})", R"({"N": 22.0})"},
        {&high, R"({"N": true})", R"({"N": 2.0})"},
        {&high, R"({"N": "inf"})", R"({"N": 500.0})"},
        {&high, R"({"N": "-Infinity"})", R"({"N": 2.0})"},
        {&high, R"({"N": " 25 "})", R"({"N": 25.0})"},
        {&high, R"({"N": [30]})", R"({"N": 20.0})"},
        // NaN is no number: the default stands, never a NaN reaching the code.
        {&high, R"({"N": "nan"})", R"({"N": 20.0})"},
        {&high, R"({"N": NaN})", R"({"N": 20.0})"},
        {&mod("entry_position_up"), R"({"N": 5})", "{}"},
    };
    for (const auto& c : cases) {
        const Json raw = support::json_loads(c.raw);
        EXPECT_EQ(normalized_params(*c.module, raw).to_json(), Json::parse(c.want)) << c.module->id << " " << c.raw;
    }
    const Json raw = Json{{"N", 1000}};
    normalized_params(high, raw);
    EXPECT_EQ(raw, (Json{{"N", 1000}}));  // never changed
    for (const char* bad : {"[1]", "5", "\"N\""}) {
        EXPECT_THROW(normalized_params(high, Json::parse(bad)), ParamShapeError) << bad;
    }
}

TEST(ModuleParameters, RenderFillsPlaceholdersAndRefusesUnknownOnes) {
    const WorkshopModule& boll = mod("entry_boll_break");
    const NormalizedParams params = normalized_params(boll, Json());
    EXPECT_EQ(render("收盘突破布林上轨({N},{K}σ)", boll, params), "收盘突破布林上轨(20,2.0σ)");
    const WorkshopModule& stop = mod("exit_stop_ticks");
    EXPECT_EQ(render(stop.exit_long->condition, stop, normalized_params(stop, Json())),
              "lambda i, st: _c[i] < st['bkprice'] - 20 * minprice");
    EXPECT_EQ(render("{幅}", mod("exit_trail_pct"), normalized_params(mod("exit_trail_pct"), Json())), "30");
    for (const char* bad : {"{X}", "{}", "{0}", "a}b", "{N"}) EXPECT_THROW(render(bad, boll, params), TemplateError) << bad;
    // A declared key missing from the parameters, even when the template does not use it.
    EXPECT_THROW(render("{N}", boll, NormalizedParams({{"N", 20.0}})), TemplateError);
    EXPECT_THROW(render("{N}", boll, NormalizedParams({{"N", std::nan("")}, {"K", 2.0}})), ParamValueError);
}

TEST(ModuleParameters, AbbreviationsFallBackToTheName) {
    const WorkshopModule& cross = mod("entry_ma_cross");
    EXPECT_EQ(module_abbr(cross, NormalizedParams({{"快", 10.0}, {"慢", 30.0}})), "均线10/30叉");
    EXPECT_EQ(module_abbr(cross, NormalizedParams()), "均线金叉");
    EXPECT_EQ(module_abbr(mod("exit_reverse_signal"), NormalizedParams()), "反向出");
    EXPECT_EQ(module_abbr(mod("exit_trail_pct"), normalized_params(mod("exit_trail_pct"), Json())), "回撤30%盈");
    EXPECT_EQ(module_abbr(mod("exit_stop_atr"), normalized_params(mod("exit_stop_atr"), Json())), "ATR损");
    EXPECT_EQ(module_abbr(mod("entry_break_high"), normalized_params(mod("entry_break_high"), Json())), "突破20高");
}

TEST(ModuleParameters, ChartSpecsTakeTheirPeriodsFromTheParameters) {
    const auto chart_lines = [](const char* id, const Json& raw = Json()) {
        return module_chart_specs(id, normalized_params(mod(id), raw));
    };
    EXPECT_THAT(chart_lines("entry_boll_break"), ElementsAre(ChartSpec{"boll", 20, 2.0}));
    EXPECT_THAT(chart_lines("entry_ma_align"),
                ElementsAre(ChartSpec{"ma", 5, {}}, ChartSpec{"ma", 20, {}}, ChartSpec{"ma", 60, {}}));
    EXPECT_TRUE(chart_lines("exit_stop_atr").empty());
    EXPECT_THAT(chart_lines("exit_channel_opp", Json{{"N", 33}}), ElementsAre(ChartSpec{"channel", 33, {}}));
    EXPECT_THROW(module_chart_specs("entry_break_high", NormalizedParams()), TemplateError);
    EXPECT_EQ((ChartSpec{"boll", 20, 2.5}).python_literal(), "{'kind': 'boll', 'period': 20, 'k': 2.5}");
    EXPECT_EQ((ChartSpec{"ma", 10, {}}).python_literal(), "{'kind': 'ma', 'period': 10}");
}

TEST(ModuleRegistry, PanelHelpers) {
    for (const char* period : {"1", "5", "15", "30", "1小时"}) EXPECT_TRUE(is_minute_period(period)) << period;
    for (const char* period : {"1交易日", "1d", "", "60"}) EXPECT_FALSE(is_minute_period(period)) << period;
    EXPECT_TRUE(module_matches(mod("entry_ma_cross"), "金叉"));
    EXPECT_TRUE(module_matches(mod("entry_ma_cross"), ""));
    EXPECT_FALSE(module_matches(mod("entry_rsi_recover"), "rsi"));
    EXPECT_EQ(direction_caption("short"), "只做空");
    EXPECT_EQ(direction_caption("Short"), std::nullopt);
}

}  // namespace
}  // namespace orrery::workshop
