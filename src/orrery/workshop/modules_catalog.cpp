// The catalogue of the module registry: the 36 modules, their display groups and chart lines.
#include <map>

#include "orrery/workshop/modules.h"

namespace orrery::workshop {
namespace {

using C = ModuleCategory;

ModuleParamSpec p(std::string key, std::string label, double def, double min, double max, double step = 1,
                  int decimals = 0) {
    return ModuleParamSpec{std::move(key), std::move(label), def, min, max, step, decimals};
}

// An entry module: conditions of both sides and the fragments of its reasons.
WorkshopModule entry(std::string id, std::string name, std::string abbr, std::vector<ModuleParamSpec> params,
                     std::vector<std::string> prep, std::string long_cond, std::string short_cond,
                     std::string frag_long, std::string frag_short) {
    WorkshopModule m{.id = std::move(id), .cat = C::entry, .name = std::move(name), .abbr = std::move(abbr)};
    m.params = std::move(params);
    m.prep = std::move(prep);
    m.long_condition = std::move(long_cond);
    m.short_condition = std::move(short_cond);
    m.frag_long = std::move(frag_long);
    m.frag_short = std::move(frag_short);
    return m;
}

WorkshopModule filter(std::string id, std::string name, std::string abbr, std::vector<ModuleParamSpec> params,
                      std::vector<std::string> prep, std::string long_cond, std::string short_cond) {
    WorkshopModule m{.id = std::move(id), .cat = C::filter, .name = std::move(name), .abbr = std::move(abbr)};
    m.params = std::move(params);
    m.prep = std::move(prep);
    m.long_condition = std::move(long_cond);
    m.short_condition = std::move(short_cond);
    return m;
}

// A filter whose condition does not depend on the side.
WorkshopModule side_free_filter(std::string id, std::string name, std::string abbr,
                                std::vector<ModuleParamSpec> params, std::vector<std::string> prep,
                                const std::string& condition) {
    return filter(std::move(id), std::move(name), std::move(abbr), std::move(params), std::move(prep), condition,
                  condition);
}

WorkshopModule exit_module(std::string id, std::string name, int priority, std::string abbr,
                           std::vector<ModuleParamSpec> params, std::vector<std::string> prep,
                           ExitRuleTemplate exit_long, ExitRuleTemplate exit_short) {
    WorkshopModule m{.id = std::move(id), .cat = C::exit, .name = std::move(name), .priority = priority,
                     .abbr = std::move(abbr)};
    m.params = std::move(params);
    m.prep = std::move(prep);
    m.exit_long = std::move(exit_long);
    m.exit_short = std::move(exit_short);
    return m;
}

const std::string kAtrArray = "_atr数{P} = MA(WH_TR(H, L, C), {P}).to_numpy()";
const std::string kAtrSeries = "_atr{P} = MA(WH_TR(H, L, C), {P})";
const std::vector<std::string> kMacdPrep = {"_dif{快}_{慢} = EMA(C, {快}) - EMA(C, {慢})",
                                            "_dea{快}_{慢}_{M} = EMA(_dif{快}_{慢}, {M})"};

std::vector<WorkshopModule> build_modules() {
    std::vector<WorkshopModule> m;
    m.push_back(entry("entry_break_high", "突破N日最高", "突破{N}高", {p("N", "周期", 20, 2, 500)}, {},
                      "CROSS(C, HV(C, {N}))", "CROSSDOWN(C, LV(C, {N}))", "突破{N}日最高", "跌破{N}日最低"));
    m.push_back(entry("entry_ma_cross", "均线金叉", "均线{快}/{慢}叉",
                      {p("快", "快线", 10, 2, 250), p("慢", "慢线", 30, 3, 500)}, {},
                      "CROSS(MA(C, {快}), MA(C, {慢}))", "CROSSDOWN(MA(C, {快}), MA(C, {慢}))", "均线{快}金叉{慢}",
                      "均线{快}死叉{慢}"));
    m.push_back(entry("entry_price_cross_ma", "价格上穿均线", "上穿MA{N}", {p("N", "周期", 20, 2, 500)}, {},
                      "CROSS(C, MA(C, {N}))", "CROSSDOWN(C, MA(C, {N}))", "收盘上穿MA{N}", "收盘下穿MA{N}"));
    m.push_back(entry("entry_ma_align", "均线多头排列", "均线排列",
                      {p("A", "短", 5, 2, 100), p("B", "中", 20, 3, 250), p("C_", "长", 60, 5, 500)}, {},
                      "(MA(C, {A}) > MA(C, {B})) & (MA(C, {B}) > MA(C, {C_}))",
                      "(MA(C, {A}) < MA(C, {B})) & (MA(C, {B}) < MA(C, {C_}))", "均线{A}>{B}>{C_}多头排列",
                      "均线{A}<{B}<{C_}空头排列"));
    m.push_back(entry("entry_boll_break", "布林上轨突破", "布林突破",
                      {p("N", "周期", 20, 5, 250), p("K", "倍数σ", 2.0, 0.5, 5.0, 0.1, 1)}, {},
                      "CROSS(C, MA(C, {N}) + {K} * STD(C, {N}))", "CROSSDOWN(C, MA(C, {N}) - {K} * STD(C, {N}))",
                      "收盘突破布林上轨({N},{K}σ)", "收盘跌破布林下轨({N},{K}σ)"));
    m.push_back(entry("entry_break_pullback", "突破后回踩确认", "突破回踩",
                      {p("N", "通道周期", 20, 5, 500), p("M", "确认窗口", 10, 2, 100)},
                      {"_bp上{N} = HV(C, {N})", "_bp下{N} = LV(C, {N})",
                       "_bp中上{N} = (_bp上{N} + (_bp上{N} + _bp下{N}) / 2) / 2",
                       "_bp中下{N} = (_bp下{N} + (_bp上{N} + _bp下{N}) / 2) / 2"},
                      "(COUNT(CROSS(C, _bp上{N}), {M}) >= 1) & CROSSDOWN(C, _bp中上{N})",
                      "(COUNT(CROSSDOWN(C, _bp下{N}), {M}) >= 1) & CROSS(C, _bp中下{N})", "突破{N}日通道后回踩确认",
                      "跌破{N}日通道后回抽确认"));
    m.push_back(entry("entry_macd_gold", "MACD零轴上金叉", "MACD金叉",
                      {p("快", "快线", 12, 3, 100), p("慢", "慢线", 26, 5, 200), p("M", "信号", 9, 2, 100)}, kMacdPrep,
                      "CROSS(_dif{快}_{慢}, _dea{快}_{慢}_{M}) & (_dif{快}_{慢} > 0)",
                      "CROSSDOWN(_dif{快}_{慢}, _dea{快}_{慢}_{M}) & (_dif{快}_{慢} < 0)", "MACD零轴上金叉",
                      "MACD零轴下死叉"));
    m.push_back(entry("entry_rsi_recover", "RSI超卖回升", "RSI回升",
                      {p("N", "周期", 14, 2, 100), p("低线", "低线", 30, 5, 50), p("高线", "高线", 70, 50, 95)},
                      {"_rsi涨{N} = SMA(MAX(C - REF(C, 1), 0), {N}, 1)", "_rsi全{N} = SMA(ABS(C - REF(C, 1)), {N}, 1)",
                       "_rsi{N} = _rsi涨{N} / _rsi全{N} * 100"},
                      "CROSS(_rsi{N}, {低线})", "CROSSDOWN(_rsi{N}, {高线})", "RSI{N}自超卖回升穿{低线}",
                      "RSI{N}自超买回落穿{高线}"));
    m.push_back(entry("entry_momentum", "动量为正", "动量{N}", {p("N", "回看", 20, 2, 250)}, {}, "C > REF(C, {N})",
                      "C < REF(C, {N})", "{N}日动量向上", "{N}日动量向下"));
    m.push_back(entry("entry_big_candle", "大阳线启动", "大阳线",
                      {p("倍", "实体×ATR", 1.5, 0.5, 5.0, 0.1, 1), p("P", "ATR周期", 26, 5, 100)}, {kAtrSeries},
                      "(C - O) > {倍} * _atr{P}", "(O - C) > {倍} * _atr{P}", "大阳线启动(实体>{倍}×ATR)",
                      "大阴线杀跌(实体>{倍}×ATR)"));
    m.push_back(entry("entry_volume_surge", "放量上攻", "放量",
                      {p("N", "均量周期", 20, 2, 250), p("倍", "放大倍数", 1.5, 1.0, 10.0, 0.1, 1)}, {},
                      "(V > MA(V, {N}) * {倍}) & (C > O)", "(V > MA(V, {N}) * {倍}) & (C < O)",
                      "放量上攻({倍}×{N}日均量)", "放量下杀({倍}×{N}日均量)"));
    m.push_back(entry("entry_position_up", "增仓上行", "增仓", {}, {}, "(C > REF(C, 1)) & (POS > REF(POS, 1))",
                      "(C < REF(C, 1)) & (POS > REF(POS, 1))", "增仓上行", "增仓下行"));
    m.push_back(entry("entry_ma_sprint", "价格冲离均线N跳", "冲离{N}跳",
                      {p("P", "均线周期", 20, 2, 500), p("N", "跳数", 200, 1, 5000)}, {},
                      "(C - MA(C, {P})) > {N} * minprice", "(MA(C, {P}) - C) > {N} * minprice",
                      "价格冲到MA{P}上方{N}跳以外", "价格冲到MA{P}下方{N}跳以外"));
    m.push_back(filter("filter_ma_slope", "均线连续N根同向", "均线{N}根同向",
                       {p("P", "均线周期", 60, 2, 500), p("N", "连续根数", 2, 1, 20)}, {"_slope{P} = MA(C, {P})"},
                       "EVERY(_slope{P} > REF(_slope{P}, 1), {N})", "EVERY(_slope{P} < REF(_slope{P}, 1), {N})"));
    m.push_back(exit_module("exit_ma_stand", "连续N根站到均线另一侧", 6, "破MA{P}站{N}根",
                            {p("P", "均线周期", 20, 2, 500), p("N", "连续根数", 3, 1, 20)}, {"_stand{P} = MA(C, {P})"},
                            {"SP", "EVERY(C <= _stand{P}, {N})", "收盘连续{N}根不高于MA{P}，平多"},
                            {"BP", "EVERY(C >= _stand{P}, {N})", "收盘连续{N}根不低于MA{P}，平空"}));
    m.push_back(entry("entry_macd_gold_below", "MACD零轴下金叉", "MACD轴下金叉",
                      {p("快", "快线", 12, 3, 100), p("慢", "慢线", 26, 5, 200), p("M", "信号", 9, 2, 100)}, kMacdPrep,
                      "CROSS(_dif{快}_{慢}, _dea{快}_{慢}_{M}) & (_dif{快}_{慢} < 0)",
                      "CROSSDOWN(_dif{快}_{慢}, _dea{快}_{慢}_{M}) & (_dif{快}_{慢} > 0)", "MACD零轴下金叉（由弱转强）",
                      "MACD零轴上死叉（由强转弱）"));
    m.push_back(entry("entry_sar_flip", "SAR转向", "SAR转向",
                      {p("步长", "步长×100", 2, 1, 20), p("极限", "极限×100", 20, 5, 50)},
                      {"_sar{步长}_{极限} = SAR(H, L, {步长} / 100, {极限} / 100)"}, "CROSS(C, _sar{步长}_{极限})",
                      "CROSSDOWN(C, _sar{步长}_{极限})", "价格上穿SAR（转多）", "价格下穿SAR（转空）"));
    m.push_back(filter("filter_trend_gate", "趋势同向闸", "趋势闸MA{N}", {p("N", "均线周期", 60, 5, 500)}, {},
                       "C > MA(C, {N})", "C < MA(C, {N})"));
    m.push_back(side_free_filter("filter_atr_enough", "波动充足闸", "波动闸",
                                 {p("P", "ATR周期", 26, 5, 100), p("千", "千分比", 8.0, 1.0, 100.0, 0.5, 1)},
                                 {kAtrSeries}, "(_atr{P} / C) > {千} / 1000"));
    m.push_back(side_free_filter("filter_range_avoid", "盘整回避闸", "避盘整",
                                 {p("N", "回看", 30, 5, 250), p("幅", "最小振幅%", 3.0, 0.5, 50.0, 0.5, 1)}, {},
                                 "((HHV(H, {N}) - LLV(L, {N})) / C) >= {幅} / 100"));
    m.push_back(filter("filter_roc_gate", "强弱同向闸", "强弱闸", {p("N", "回看", 20, 2, 250)}, {}, "C > REF(C, {N})",
                       "C < REF(C, {N})"));
    m.push_back(side_free_filter("filter_volume_gate", "量能门槛", "量能闸", {p("N", "均量周期", 20, 2, 250)}, {},
                                 "V > MA(V, {N})"));
    WorkshopModule skip_open = side_free_filter(
        "filter_skip_open", "跳过每日前N根", "跳开盘{N}根", {p("N", "跳过根数", 3, 1, 120)},
        {"_日期 = df[\"datetime\"].dt.date", "_日内序 = C.groupby(_日期).cumcount().to_numpy()",
         "_日根数 = C.groupby(_日期).transform(\"size\").to_numpy()"},
        "pd.Series((_日内序 >= {N}) | (_日根数 <= 2), index=C.index)");
    skip_open.minute_only = true;
    m.push_back(std::move(skip_open));
    m.push_back(exit_module("exit_stop_ticks", "固定跳数止损", 1, "{N}跳损", {p("N", "跳数", 20, 1, 2000)}, {},
                            {"SP", "lambda i, st: _c[i] < st['bkprice'] - {N} * minprice", "亏损{N}跳止损平多"},
                            {"BP", "lambda i, st: _c[i] > st['skprice'] + {N} * minprice", "亏损{N}跳止损平空"}));
    m.push_back(exit_module("exit_stop_atr", "ATR止损", 1, "ATR损",
                            {p("倍", "倍数", 2.0, 0.5, 10.0, 0.1, 1), p("P", "ATR周期", 26, 5, 100)}, {kAtrArray},
                            {"SP", "lambda i, st: _c[i] < st['bkprice'] - {倍} * _atr数{P}[i]", "跌破开仓价-{倍}×ATR止损平多"},
                            {"BP", "lambda i, st: _c[i] > st['skprice'] + {倍} * _atr数{P}[i]", "升破开仓价+{倍}×ATR止损平空"}));
    m.push_back(exit_module("exit_stop_pct", "百分比止损", 1, "{幅}%损", {p("幅", "亏损%", 2.0, 0.1, 50.0, 0.1, 1)}, {},
                            {"SP", "lambda i, st: _c[i] < st['bkprice'] * (1 - {幅} / 100)", "亏损{幅}%止损平多"},
                            {"BP", "lambda i, st: _c[i] > st['skprice'] * (1 + {幅} / 100)", "亏损{幅}%止损平空"}));
    m.push_back(exit_module(
        "exit_breakeven", "保本推损", 2, "保本", {p("触", "启动×ATR", 1.0, 0.2, 10.0, 0.1, 1), p("P", "ATR周期", 26, 5, 100)},
        {kAtrArray},
        {"SP", "lambda i, st: st['bkhigh'] - st['bkprice'] > {触} * _atr数{P}[i] and _c[i] < st['bkprice']",
         "浮盈回吐到开仓价，保本平多"},
        {"BP", "lambda i, st: st['skprice'] - st['sklow'] > {触} * _atr数{P}[i] and _c[i] > st['skprice']",
         "浮盈回吐到开仓价，保本平空"}));
    m.push_back(exit_module(
        "exit_trail_pct", "回撤百分比止盈", 3, "回撤{幅}%盈",
        {p("幅", "回撤%", 30.0, 5.0, 95.0, 5.0, 0), p("启", "启动×ATR", 1.0, 0.2, 10.0, 0.1, 1), p("P", "ATR周期", 26, 5, 100)},
        {kAtrArray},
        {"SP",
         "lambda i, st: st['bkhigh'] - st['bkprice'] > {启} * _atr数{P}[i] and _c[i] < st['bkhigh'] - (st['bkhigh'] - "
         "st['bkprice']) * {幅} / 100",
         "自高点回撤浮盈{幅}%止盈平多"},
        {"BP",
         "lambda i, st: st['skprice'] - st['sklow'] > {启} * _atr数{P}[i] and _c[i] > st['sklow'] + (st['skprice'] - "
         "st['sklow']) * {幅} / 100",
         "自低点回升浮盈{幅}%止盈平空"}));
    m.push_back(exit_module("exit_trail_atr", "ATR回落止盈", 3, "ATR回落盈",
                            {p("倍", "倍数", 2.0, 0.5, 10.0, 0.1, 1), p("P", "ATR周期", 26, 5, 100)}, {kAtrArray},
                            {"SP", "lambda i, st: _c[i] < st['bkhigh'] - {倍} * _atr数{P}[i]", "自高点回落{倍}×ATR止盈平多"},
                            {"BP", "lambda i, st: _c[i] > st['sklow'] + {倍} * _atr数{P}[i]", "自低点回升{倍}×ATR止盈平空"}));
    m.push_back(exit_module("exit_target_ticks", "目标跳数止盈", 4, "{N}跳盈", {p("N", "跳数", 100, 1, 5000)}, {},
                            {"SP", "lambda i, st: _c[i] > st['bkprice'] + {N} * minprice", "盈利达{N}跳止盈平多"},
                            {"BP", "lambda i, st: _c[i] < st['skprice'] - {N} * minprice", "盈利达{N}跳止盈平空"}));
    m.push_back(exit_module("exit_target_atr", "目标ATR止盈", 4, "{倍}ATR盈",
                            {p("倍", "倍数", 3.0, 0.5, 20.0, 0.1, 1), p("P", "ATR周期", 26, 5, 100)}, {kAtrArray},
                            {"SP", "lambda i, st: _c[i] > st['bkprice'] + {倍} * _atr数{P}[i]", "盈利达{倍}×ATR止盈平多"},
                            {"BP", "lambda i, st: _c[i] < st['skprice'] - {倍} * _atr数{P}[i]", "盈利达{倍}×ATR止盈平空"}));
    m.push_back(exit_module("exit_time", "持仓N根强平", 5, "{N}根平", {p("N", "根数", 20, 1, 2000)}, {},
                            {"SP", "lambda i, st: i - st['entry_i'] >= {N}", "持仓满{N}根离场平多"},
                            {"BP", "lambda i, st: i - st['entry_i'] >= {N}", "持仓满{N}根离场平空"}));
    m.push_back(exit_module("exit_ma_break", "跌破均线出场", 6, "破MA{N}出", {p("N", "均线周期", 20, 2, 500)}, {},
                            {"SP", "C < MA(C, {N})", "收盘跌破MA{N}平多"}, {"BP", "C > MA(C, {N})", "收盘升破MA{N}平空"}));
    m.push_back(exit_module("exit_channel_mid", "触通道中轨出场", 6, "中轨出", {p("N", "通道周期", 20, 5, 500)}, {},
                            {"SP", "C < (HV(C, {N}) + LV(C, {N})) / 2", "回落至{N}日通道中轨平多"},
                            {"BP", "C > (HV(C, {N}) + LV(C, {N})) / 2", "回升至{N}日通道中轨平空"}));
    m.push_back(exit_module("exit_channel_opp", "触通道对轨出场", 6, "对轨出", {p("N", "通道周期", 10, 2, 500)}, {},
                            {"SP", "C < LV(C, {N})", "跌破{N}日低点对轨平多"}, {"BP", "C > HV(C, {N})", "升破{N}日高点对轨平空"}));
    WorkshopModule reverse{.id = "exit_reverse_signal", .cat = C::exit, .name = "反向信号出场", .priority = 7,
                           .abbr = "反向出"};
    reverse.special = "reverse";
    m.push_back(std::move(reverse));
    return m;
}

}  // namespace

const std::vector<WorkshopModule>& MODULES() {
    static const std::vector<WorkshopModule> modules = build_modules();
    return modules;
}

const WorkshopModule* find_module(std::string_view id) {
    static const std::map<std::string, const WorkshopModule*, std::less<>> index = [] {
        std::map<std::string, const WorkshopModule*, std::less<>> out;
        for (const WorkshopModule& m : MODULES()) out[m.id] = &m;
        return out;
    }();
    const auto it = index.find(id);
    return it == index.end() ? nullptr : it->second;
}

const std::vector<ModuleGroup>& MODULE_GROUPS(ModuleCategory cat) {
    static const std::vector<ModuleGroup> entry_groups = {
        {"突破 · 通道", {"entry_break_high", "entry_price_cross_ma", "entry_boll_break", "entry_break_pullback"}},
        {"均线", {"entry_ma_cross", "entry_ma_align", "entry_ma_sprint"}},
        {"摆动指标",
         {"entry_macd_gold", "entry_macd_gold_below", "entry_rsi_recover", "entry_momentum", "entry_sar_flip"}},
        {"量价 · K线", {"entry_big_candle", "entry_volume_surge", "entry_position_up"}},
    };
    static const std::vector<ModuleGroup> filter_groups = {
        {"趋势 · 强弱", {"filter_trend_gate", "filter_roc_gate", "filter_ma_slope"}},
        {"波动 · 振幅", {"filter_atr_enough", "filter_range_avoid"}},
        {"量能 · 时段", {"filter_volume_gate", "filter_skip_open"}},
    };
    static const std::vector<ModuleGroup> exit_groups = {
        {"止损", {"exit_stop_ticks", "exit_stop_atr", "exit_stop_pct"}},
        {"保本 · 跟踪止盈", {"exit_breakeven", "exit_trail_pct", "exit_trail_atr"}},
        {"目标止盈", {"exit_target_ticks", "exit_target_atr"}},
        {"时间 · 破位 · 反向",
         {"exit_time", "exit_ma_break", "exit_ma_stand", "exit_channel_mid", "exit_channel_opp", "exit_reverse_signal"}},
    };
    switch (cat) {
        case ModuleCategory::entry: return entry_groups;
        case ModuleCategory::filter: return filter_groups;
        case ModuleCategory::exit: break;
    }
    return exit_groups;
}

const std::vector<ChartContribution>& MODULE_CHART_SPECS(std::string_view module_id) {
    static const std::map<std::string, std::vector<ChartContribution>, std::less<>> table = {
        {"entry_break_high", {{"channel", "N", {}}}},
        {"entry_ma_cross", {{"ma", "快", {}}, {"ma", "慢", {}}}},
        {"entry_price_cross_ma", {{"ma", "N", {}}}},
        {"entry_ma_align", {{"ma", "A", {}}, {"ma", "B", {}}, {"ma", "C_", {}}}},
        {"entry_boll_break", {{"boll", "N", "K"}}},
        {"entry_break_pullback", {{"channel", "N", {}}}},
        {"filter_trend_gate", {{"ma", "N", {}}}},
        {"exit_ma_break", {{"ma", "N", {}}}},
        {"exit_channel_mid", {{"channel", "N", {}}}},
        {"exit_channel_opp", {{"channel", "N", {}}}},
        {"entry_ma_sprint", {{"ma", "P", {}}}},
        {"filter_ma_slope", {{"ma", "P", {}}}},
        {"exit_ma_stand", {{"ma", "P", {}}}},
    };
    static const std::vector<ChartContribution> none;
    const auto it = table.find(module_id);
    return it == table.end() ? none : it->second;
}

}  // namespace orrery::workshop
