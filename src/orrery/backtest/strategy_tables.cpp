#include "orrery/backtest/strategy_tables.h"

#include <cmath>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/backtest/strategy_params.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/pytext.h"

namespace orrery::backtest {
namespace {

using Text = std::string_view;
using Int = std::int64_t;

constexpr DisplayParameter k_candle_color_test_parameters[] = {
    {"规则", Text("阳线开多/阴线开空，反向K线平仓")},
    {"用途", Text("前台联调")},
};
constexpr DisplayParameter k_turtle_breakout_parameters[] = {
    {"入场周期", Int(20)},
    {"出场周期", Int(10)},
};
constexpr DisplayParameter k_turtle_close20_reversal_parameters[] = {
    {"入场周期", Int(20)},
    {"突破价格", Text("收盘价")},
    {"出场", Text("反向突破平仓并反手")},
};
constexpr DisplayParameter k_pullback_ma_parameters[] = {
    {"快均线", Int(20)},
    {"慢均线", Int(60)},
    {"持仓上限", Int(40)},
    {"盈亏比", Int(2)},
};
constexpr DisplayParameter k_volume_position_pullback_parameters[] = {
    {"价量仓均线", Int(25)},
    {"慢均线", Int(60)},
    {"信号组合", Text("20/12,10/6,6/5,4/3")},
    {"大K倍数", 1.2},
    {"持仓上限", Int(60)},
    {"ATR止损", 2.0},
};
constexpr DisplayParameter k_vp_pullback_standard_parameters[] = {
    {"价量仓均线", Int(25)},
    {"慢均线", Int(60)},
    {"信号窗口", Int(10)},
    {"触发次数", Int(6)},
    {"大K倍数", 1.1},
    {"出场", Text("ATR+通道+慢线")},
    {"持仓上限", Int(60)},
};
constexpr DisplayParameter k_vp_pullback_strict_parameters[] = {
    {"价量仓均线", Int(25)},
    {"慢均线", Int(60)},
    {"信号窗口", Int(3)},
    {"触发次数", Int(3)},
    {"大K倍数", 1.1},
    {"出场", Text("ATR+通道+慢线")},
    {"持仓上限", Int(45)},
};
constexpr DisplayParameter k_vp_pullback_ma20_exit_parameters[] = {
    {"价量仓均线", Int(25)},
    {"慢均线", Int(60)},
    {"信号窗口", Int(10)},
    {"触发次数", Int(6)},
    {"大K倍数", 1.1},
    {"出场", Text("MA20破位")},
    {"持仓上限", Int(60)},
};
// Built by strategy_parameters itself, not part of STRATEGY_PARAMETERS.
constexpr DisplayParameter k_deep_pullback_reconfirm_inline[] = {
    {"形态", Text("深回踩反确认")},
    {"快线", Int(16)},
    {"慢线", Int(40)},
    {"入场", Text("跌深但没死，恢复后再进")},
    {"持仓上限", Int(60)},
};
constexpr DisplayParameter k_pullback_quality_score_inline[] = {
    {"形态", Text("回踩质量评分")},
    {"评分", Text("趋势+深度+恢复+量仓+位置+风险")},
    {"高分", Text("正常做")},
    {"中分", Text("轻仓/紧止损")},
};

constexpr BriefCardEntry k_candle_color_test_card[] = {
    {"开多", "本根收出阳线（收盘>开盘）→次根开多"},
    {"开空", "本根收出阴线→次根开空（镜像）"},
    {"过滤", "无（联调测试策略，逢K必动）"},
    {"平仓", "出现反向颜色的K线即平仓并反手"},
    {"止损", "无独立止损——靠反向K线出场"},
    {"止盈", "无独立止盈"},
};
constexpr BriefCardEntry k_turtle_breakout_card[] = {
    {"开多", "量、持仓量及各自20周期均线同步走高时，收盘突破前20周期最高点→开多"},
    {"开空", "同样量仓齐升时，收盘跌破前20周期最低点→开空（镜像）"},
    {"过滤", "量与持仓量不齐升不开仓"},
    {"平仓", "收盘触及10周期反向极值（持多碰10周期最低/持空碰10周期最高）即离场"},
    {"止损", "无另设止损——10周期反向极值就是止损线"},
    {"止盈", "无独立止盈，趋势走完由反向极值带出"},
};
constexpr BriefCardEntry k_turtle_close20_reversal_card[] = {
    {"开多", "收盘突破前20根收盘价最高点→开多"},
    {"开空", "收盘跌破前20根收盘价最低点→开空（镜像）"},
    {"过滤", "无"},
    {"平仓", "出现反向突破直接平仓并反手，方向常在场"},
    {"止损", "无独立止损——靠反向突破出场"},
    {"止盈", "无独立止盈"},
};
constexpr BriefCardEntry k_pullback_ma_card[] = {
    {"开多", "MA20>MA60 排出多头趋势后，价格回踩到快线附近企稳→顺势开多"},
    {"开空", "MA20<MA60 空头趋势回抽企稳→开空（镜像）"},
    {"过滤", "均线没排出趋势不做；持仓根数有上限"},
    {"平仓", "达到盈亏比目标或持仓超上限即离场"},
    {"止损", "ATR 止损（按开仓时波动幅度定距离）"},
    {"止盈", "按盈亏比目标止盈"},
};
constexpr BriefCardEntry k_volume_position_pullback_card[] = {
    {"开多", "价、量、持仓量齐升确立趋势，回踩后出现大K重新启动→开多"},
    {"开空", "三者齐跌确立空头，反抽后大K向下→开空（镜像）"},
    {"过滤", "量仓不配合不开仓"},
    {"平仓", "持仓达到上限根数即离场"},
    {"止损", "ATR 止损"},
    {"止盈", "无独立止盈，靠离场规则收束"},
};
constexpr BriefCardEntry k_vp_pullback_standard_card[] = {
    {"开多", "信号窗口内触发次数达标 且 大K确认→开多"},
    {"开空", "空侧镜像"},
    {"过滤", "窗口内触发次数不够不开"},
    {"平仓", "ATR、通道、慢均线三样复合离场（先到先执行）"},
    {"止损", "ATR 止损"},
    {"止盈", "无独立止盈"},
};
constexpr BriefCardEntry k_vp_pullback_strict_card[] = {
    {"开多", "同标准版但窗口更短、要求更苛→开多"},
    {"开空", "空侧镜像"},
    {"过滤", "更短窗口、更少触发次数，不达标不开；仓位上限更低"},
    {"平仓", "同标准版复合离场"},
    {"止损", "ATR 止损"},
    {"止盈", "无独立止盈"},
};
constexpr BriefCardEntry k_vp_pullback_ma20_exit_card[] = {
    {"开多", "入场同标准版→开多"},
    {"开空", "空侧镜像"},
    {"过滤", "同标准版"},
    {"平仓", "收盘跌破MA20（持空为升破）即离场"},
    {"止损", "无另设止损——MA20 就是离场线"},
    {"止盈", "无独立止盈"},
};
constexpr BriefCardEntry k_deep_pullback_reconfirm_card[] = {
    {"开多", "回踩跌得深但趋势未坏，等价格恢复确认后再开多（不接飞刀）"},
    {"开空", "空侧镜像"},
    {"过滤", "趋势坏了不做；未出恢复确认不做"},
    {"平仓", "按策略离场规则（趋势走完/回撤触发）"},
    {"止损", "ATR 止损"},
    {"止盈", "无独立止盈"},
};
constexpr BriefCardEntry k_pullback_quality_score_card[] = {
    {"开多", "趋势、深度、恢复、量仓、位置、风险六维打分，总分达标→开多"},
    {"开空", "空侧镜像"},
    {"过滤", "总分不达标不开仓"},
    {"平仓", "按策略离场规则收束"},
    {"止损", "ATR 止损"},
    {"止盈", "无独立止盈"},
};

template <class Row, std::size_t N>
const Row* find_row(const std::array<Row, N>& table, std::string_view base_id) {
    for (const Row& row : table) {
        if (row.base_id == base_id) return &row;
    }
    return nullptr;
}

std::span<const DisplayParameter> display_parameters(std::string_view base_id) {
    if (base_id == "deep_pullback_reconfirm") return k_deep_pullback_reconfirm_inline;
    if (base_id == "pullback_quality_score") return k_pullback_quality_score_inline;
    if (const StrategyParametersRow* row = find_row(STRATEGY_PARAMETERS, base_id)) return row->parameters;
    return {};
}

std::span<const BriefCardEntry> brief_card(std::string_view base_id) {
    if (const BriefCardRow* row = find_row(STRATEGY_BRIEF_CARDS, base_id)) return row->card;
    return {};
}

// ---- indicator figures at the last row -------------------------------------------------------------

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Values of `n` rows ending `skip` rows before the last; empty when the frame is too short.
std::span<const double> tail_window(const std::vector<double>& values, std::size_t n, std::size_t skip) {
    if (n == 0 || values.size() < n + skip) return {};
    return std::span<const double>(values).subspan(values.size() - n - skip, n);
}

bool complete(std::span<const double> window) {
    if (window.empty()) return false;
    for (double v : window) {
        if (std::isnan(v)) return false;
    }
    return true;
}

double mean_of_last(const std::vector<double>& values, std::size_t n) {
    const auto window = tail_window(values, n, 0);
    if (!complete(window)) return kNaN;
    double sum = 0.0;
    for (double v : window) sum += v;
    return sum / static_cast<double>(n);
}

double highest(std::span<const double> window) {
    if (!complete(window)) return kNaN;
    double best = window.front();
    for (double v : window) best = std::max(best, v);
    return best;
}

double lowest(std::span<const double> window) {
    if (!complete(window)) return kNaN;
    double best = window.front();
    for (double v : window) best = std::min(best, v);
    return best;
}

struct Item {
    std::string_view label;
    double figure;
    int decimals = 2;
};

}  // namespace

const std::array<StrategyParametersRow, 8> STRATEGY_PARAMETERS = {{
    {"candle_color_test", k_candle_color_test_parameters},
    {"turtle_breakout", k_turtle_breakout_parameters},
    {"turtle_close20_reversal", k_turtle_close20_reversal_parameters},
    {"pullback_ma", k_pullback_ma_parameters},
    {"volume_position_pullback", k_volume_position_pullback_parameters},
    {"vp_pullback_standard", k_vp_pullback_standard_parameters},
    {"vp_pullback_strict", k_vp_pullback_strict_parameters},
    {"vp_pullback_ma20_exit", k_vp_pullback_ma20_exit_parameters},
}};

const std::array<StrategyBriefRow, 10> STRATEGY_BRIEFS = {{
    StrategyBriefRow{"candle_color_test", "联调用测试策略：阳线收盘开多、阴线收盘开空，出现反向K线即平仓再反向。"},
    StrategyBriefRow{"turtle_breakout", "海龟突破：量、持仓量及其20周期均线同步走高时，收盘突破20周期高点开多/跌破低点开空；收盘触及10周期反向极值离场。"},
    StrategyBriefRow{"turtle_close20_reversal", "海龟反手：收盘突破前20根收盘价高点开多、跌破低点开空；出现反向突破直接平仓并反手，方向常在场。"},
    StrategyBriefRow{"pullback_ma", "均线回踩：MA20/MA60排列出趋势后，回踩快线企稳时顺势入场；ATR止损、按盈亏比止盈，持仓有上限。"},
    StrategyBriefRow{"volume_position_pullback", "价量仓回踩：价、量、持仓量齐升确立趋势，等回踩后大K重启动时入场；ATR止损+持仓上限离场。"},
    StrategyBriefRow{"vp_pullback_standard", "价量仓回踩标准版：信号窗口内触发次数达标+大K确认入场；ATR、通道、慢均线复合离场。"},
    StrategyBriefRow{"vp_pullback_strict", "价量仓回踩严格版：更短窗口、更少触发次数的苛刻入场条件，仓位上限也更低；离场同标准版。"},
    StrategyBriefRow{"vp_pullback_ma20_exit", "价量仓回踩MA20出场版：入场同标准版，出场改为收盘跌破MA20即离场。"},
    StrategyBriefRow{"deep_pullback_reconfirm", "深回踩反确认：回踩跌得深但趋势未坏，等价格恢复确认后再入场，避免接飞刀。"},
    StrategyBriefRow{"pullback_quality_score", "回踩质量评分：趋势、深度、恢复、量仓、位置、风险六维打分，总分达标才入场。"},
}};

const std::array<BriefCardRow, 10> STRATEGY_BRIEF_CARDS = {{
    {"candle_color_test", k_candle_color_test_card},
    {"turtle_breakout", k_turtle_breakout_card},
    {"turtle_close20_reversal", k_turtle_close20_reversal_card},
    {"pullback_ma", k_pullback_ma_card},
    {"volume_position_pullback", k_volume_position_pullback_card},
    {"vp_pullback_standard", k_vp_pullback_standard_card},
    {"vp_pullback_strict", k_vp_pullback_strict_card},
    {"vp_pullback_ma20_exit", k_vp_pullback_ma20_exit_card},
    {"deep_pullback_reconfirm", k_deep_pullback_reconfirm_card},
    {"pullback_quality_score", k_pullback_quality_score_card},
}};

const std::array<std::string_view, 7> PULLBACK_RESEARCH_IDS = {
    "deep_pullback_reconfirm", "volume_position_pullback", "pullback_quality_score", "vp_pullback_research",
    "vp_pullback_ma20_exit",   "vp_pullback_strict",       "vp_pullback_standard",
};

bool is_pullback_research_id(std::string_view base_id) {
    for (std::string_view id : PULLBACK_RESEARCH_IDS) {
        if (id == base_id) return true;
    }
    return false;
}

Json strategy_parameters(std::string_view strategy_id) {
    Json out = Json::object();
    for (const DisplayParameter& p : display_parameters(base_strategy_id(strategy_id))) {
        std::visit([&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string_view>) {
                out[std::string(p.label)] = std::string(v);
            } else {
                out[std::string(p.label)] = v;
            }
        }, p.value);
    }
    return out;
}

std::string strategy_parameter_text(std::string_view strategy_id) {
    const auto parameters = display_parameters(base_strategy_id(strategy_id));
    if (parameters.empty()) return {};
    std::string text = "(";
    bool first = true;
    for (const DisplayParameter& p : parameters) {
        if (!first) text += ",";
        first = false;
        text += p.label;
        std::visit([&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string_view>) {
                text += v;
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                text += std::to_string(v);
            } else {
                text += support::py_repr(v);
            }
        }, p.value);
    }
    text += ")";
    return text;
}

std::optional<std::vector<std::pair<std::string, std::string>>> strategy_brief_card(std::string_view strategy_id) {
    const auto card = brief_card(base_strategy_id(strategy_id));
    if (card.empty()) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> out;
    for (std::string_view slot : {"开多", "开空", "过滤", "平仓", "止损", "止盈"}) {
        for (const BriefCardEntry& entry : card) {
            if (entry.slot == slot) {
                out.emplace_back(std::string(entry.slot), std::string(entry.text));
                break;
            }
        }
    }
    return out;
}

std::string strategy_brief_text(std::string_view strategy_id) {
    const std::string base_id = base_strategy_id(strategy_id);
    const auto card = brief_card(base_id);
    if (!card.empty()) {
        std::string text;
        for (const BriefCardEntry& entry : card) {
            if (!text.empty()) text += "；";
            text += entry.slot;
            text += "：";
            text += entry.text;
        }
        return text;
    }
    if (const StrategyBriefRow* row = find_row(STRATEGY_BRIEFS, base_id)) return std::string(row->brief);
    return {};
}

std::string strategy_indicator_text(std::string_view strategy_id, const frame::BarFrame& df) {
    const std::string base_id = base_strategy_id(strategy_id);
    if (df.rows() == 0) return {};
    const std::vector<double>& close = df.numbers(frame::col::kClose);
    std::vector<Item> items;
    if (base_id == "turtle_breakout") {
        const std::vector<double>& high = df.numbers(frame::col::kHigh);
        const std::vector<double>& low = df.numbers(frame::col::kLow);
        items = {{"  HH20 ", highest(tail_window(high, 20, 1))}, {"  LL10 ", lowest(tail_window(low, 10, 1))}};
    } else if (base_id == "turtle_close20_reversal") {
        items = {{"  CloseHH20 ", highest(tail_window(close, 20, 1))},
                 {"  CloseLL20 ", lowest(tail_window(close, 20, 1))}};
    } else if (base_id == "pullback_ma") {
        const std::vector<double>& high = df.numbers(frame::col::kHigh);
        const std::vector<double>& low = df.numbers(frame::col::kLow);
        const auto high14 = tail_window(high, 14, 0);
        const auto low14 = tail_window(low, 14, 0);
        double atr = kNaN;
        if (complete(high14) && complete(low14)) {
            double sum = 0.0;
            for (std::size_t i = 0; i < 14; ++i) sum += high14[i] - low14[i];
            atr = sum / 14.0;
        }
        items = {{"  MA20 ", mean_of_last(close, 20)}, {"  MA60 ", mean_of_last(close, 60)}, {"  ATR14 ", atr}};
    } else if (is_pullback_research_id(base_id)) {
        const std::vector<double>& volume = df.numbers(frame::col::kVolume);
        const std::vector<double>& interest = df.numbers(frame::col::kPosition);
        items = {{"  价25 ", mean_of_last(close, 25)},
                 {"  价60 ", mean_of_last(close, 60)},
                 {"  量25 ", mean_of_last(volume, 25), 0},
                 {"  仓25 ", mean_of_last(interest, 25), 0},
                 {"  AA20 ", highest(tail_window(close, 20, 0))},
                 {"  BB20 ", lowest(tail_window(close, 20, 0))}};
    } else {
        items = {{"  MA10 ", mean_of_last(close, 10)},
                 {"  MA20 ", mean_of_last(close, 20)},
                 {"  MA60 ", mean_of_last(close, 60)}};
    }
    std::string text = "Close " + support::py_format_fixed(close.back(), 2);
    for (const Item& item : items) {
        text += item.label;
        text += support::py_format_fixed(item.figure, item.decimals);
    }
    return text;
}

}  // namespace orrery::backtest
