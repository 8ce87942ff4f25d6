// Parameter definitions of user strategies, generated from the strategy file's PARAMS and
// PARAM_HINTS declarations and the built-in hint table of commonly shared keys.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/backtest/custom_strategy_literals.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/support/pytext.h"

namespace orrery::backtest {
namespace {

// A parameter hint: label, description, bounds, step, decimals (0 asks for an integer) and group.
struct Hint {
    std::string label;
    std::string description;
    double lower = 0.0;
    double upper = 0.0;
    double step = 0.0;
    int64_t decimals = 0;
    std::string group;
};

struct BuiltinHint {
    std::string_view key;
    std::string_view label;
    double lower, upper, step;
    int64_t decimals;
    std::string_view group;
    std::string_view description;
};

constexpr std::string_view kCore = "核心参数";
constexpr std::string_view kAdvanced = "高级参数";

// CUSTOM_PARAM_HINTS: keys that many strategy files share.
constexpr BuiltinHint CUSTOM_PARAM_HINTS[] = {
    {"N1", "均线周期", 2, 500, 1, 0, kCore, "信号均线取多少根K线，突破/穿越都看它。"},
    {"N2", "大均线周期", 5, 1000, 1, 0, kCore, "第二条均线（大趋势方向过滤/慢线）。"},
    {"M1", "辅助周期", 1, 500, 1, 0, kCore, "策略里的辅助确认周期。"},
    {"MIN_CROSSES", "穿越次数阈值", 1, 200, 1, 0, kCore, "计数窗内穿越均线满多少次才允许出手。"},
    {"BOX_N", "箱体宽度(根)", 5, 500, 1, 0, kCore, "取最近多少根K线的高低点当震荡箱体，冲出箱体才开仓。"},
    {"ZS_PCT", "止损百分比", 0.1, 50, 0.1, 1, kCore, "开仓价逆向走这个百分比就止损离场。"},
    {"ZY_PCT", "止盈百分比", 0.1, 100, 0.1, 1, kCore, "开仓价顺向走这个百分比就止盈落袋。"},
    {"ZS_ATR", "止损ATR倍数", 0.2, 20, 0.1, 1, kCore, "开仓价逆向走多少倍ATR就止损离场。"},
    {"ZY_ATR", "止盈ATR倍数", 0.2, 50, 0.1, 1, kCore, "开仓价顺向走多少倍ATR就止盈落袋。"},
    {"DIAO_ATR", "跟踪止损ATR倍数", 0.2, 20, 0.1, 1, kCore, "从持仓期最高/最低点回撤多少倍ATR就离场（吊灯式）。"},
    {"TMAX", "时间止损(根)", 1, 1000, 1, 0, kCore, "持仓满多少根K线还没分出胜负就强制离场。"},
    {"ZY", "止盈(0.1×ATR)", 1, 500, 1, 0, kCore, "止盈距离按公式语言的习惯以 0.1×ATR 为单位：50 表示 5 倍 ATR。"},
    {"ZS", "止损(0.1×ATR)", 1, 500, 1, 0, kCore, "止损距离按公式语言的习惯以 0.1×ATR 为单位：20 表示 2 倍 ATR。"},
    {"LOOKBACK", "计数窗口(根)", 50, 5000, 10, 0, kAdvanced, "统计穿越次数往回看多少根K线，一般不用动。"},
    {"NX", "ATR周期", 2, 200, 1, 0, kAdvanced, "算ATR用多少根K线，一般不用动。"},
    {"BOX_MIN", "箱子最短(根)", 30, 3000, 10, 0, kCore, "横盘至少持续多少根K线才算一个箱子（15分钟上200根≈一周多）。"},
    {"BOX_K", "箱子扁度上限", 2, 30, 0.5, 1, kCore, "箱子高度不超过箱内平均波幅的几倍才算横盘（越小越扁、箱子越少）。"},
    {"BUFFER_ATR", "出箱确认缓冲(ATR倍)", 0, 3, 0.1, 1, kCore, "收盘越过箱边再多走这么多倍ATR才算真出箱，防毛刺。"},
    {"SHOTS", "一箱几枪", 1, 3, 1, 0, kCore, "1=一个箱子只打第一次突破；2=假突破收回箱内后允许再打一枪。"},
    {"EXIT_MODE", "出场方式", 1, 2, 1, 0, kCore, "1=吊灯跟踪止损（回撤DIAO_ATR倍ATR离场）；2=收盘穿回均线离场。"},
    {"EXIT_MID", "回箱认错", 0, 2, 1, 0, kCore, "0=关；1=收盘回到箱子中线才认错平仓；2=收盘回到箱边就认错平仓（假突破）。"},
    {"BOX_MAX", "箱子最长(根)", 100, 10000, 50, 0, kAdvanced, "箱子最多往回认多少根；认箱后超过这个岁数还没出箱就散箱重找。"},
    {"TOUCH_PCT", "触边带宽(%箱高)", 5, 50, 1, 0, kAdvanced, "离箱顶/箱底这么近就算碰过边；前后半段都要碰过顶和底才算箱子。"},
    {"DRIFT_PCT", "允许漂移(%箱高)", 5, 100, 1, 0, kAdvanced, "前后半段中位价相差超过这么多就不算箱子（是趋势尾巴）。"},
    {"VOL_K", "出箱放量倍数", 0, 10, 0.5, 1, kCore, "出箱那根成交量至少是箱内中位成交量的几倍才算真出箱（0=不看量）。"},
    {"OI_MODE", "持仓量要求", 0, 5, 1, 0, kCore,
     "0=不看；1=出箱时比几根前增加；2=减少；3=持仓量在一段时间持续上涨(多空同判)；4=镜像(多头要持续涨、空头要持续降)；5=多头要持续涨、空头不看。"},
    {"OI_N", "持仓量对比根数", 1, 50, 1, 0, kAdvanced, "持仓量跟几根前比。"},
    {"ENERGY_WAIT", "能量等待(根)", 0, 20, 1, 0, kAdvanced, "出箱那根能量不够时再等几根，能量跟上就开仓；0=不等。"},
    {"OI_TREND_N", "持续增仓窗口(根)", 50, 2000, 10, 0, kCore, "持仓量要在最近多少根K线里整体持续上涨（持仓量要求=3时生效）。"},
    {"OI_TREND_PCT", "持续增仓幅度(%)", 0.1, 50, 0.1, 1, kCore, "这段时间里持仓量均线至少涨百分之几才算持续增仓。"},
    {"OI_MA_N", "持仓量均线(根)", 5, 500, 5, 0, kAdvanced, "先用几根均线把持仓量的毛刺抹平再看涨没涨。"},
    {"SECOND_MODE", "第二枪方式", 0, 7, 1, 0, kCore,
     "第一枪被打回箱内后：1=收盘到60均线另一侧反手；2=从箱子对边出箱反手；3=再次出箱同向再进；4=回调结束收盘穿回60均线同向再进；5=反手或同向先到先得；6=歇够冷却后再出箱就再打(双向多枪)；7=离箱边超过CHASE_H倍箱高顺势追一枪；0=不开第二枪。"},
    {"SECOND_EXIT", "第二枪出场", 1, 3, 1, 0, kCore,
     "1=同第一枪（吊灯+回箱认错）；2=收盘回穿60均线就平（吊灯兜底）；3=赚够 TP_BOX 倍箱高止盈（吊灯兜底）。"},
    {"WAIT2", "第二枪窗口(根)", 10, 2000, 10, 0, kAdvanced, "第一枪打出去后多少根K线内还允许打第二枪。"},
    {"DIAO2_ATR", "第二枪吊灯ATR倍数", 0.5, 20, 0.1, 1, kCore, "第二枪的跟踪止损放宽到几倍ATR（出场方式2/3时生效）。"},
    {"TP_BOX", "第二枪止盈(倍箱高)", 0.2, 10, 0.1, 1, kCore, "第二枪赚够几倍箱子高度就止盈（出场方式3时生效）。"},
    {"SHOTS_MAX", "一箱最多几枪", 2, 10, 1, 0, kCore, "第二枪方式6（多枪再出箱）时，一个箱子最多打几枪（含第一枪）。"},
    {"COOL", "再出箱冷却(根)", 0, 100, 1, 0, kCore, "被打回箱内后歇几根K线才准再出箱开仓，防一根回来一根又出去的抖动。"},
    {"CHASE_H", "追枪门槛(倍箱高)", 0.1, 5, 0.1, 1, kCore, "第二枪方式7（趋势追枪）：收盘离开箱边超过几倍箱高才顺势追。"},
    {"ENERGY_SHOT", "箱内能量枪", 0, 1, 1, 0, kCore, "1=箱子还没破时，某根放量+增仓+冲出小浪就先打一枪（一箱一次）；0=关。"},
    {"VOL_K2", "能量枪放量倍数", 1, 20, 0.5, 1, kCore, "那根成交量至少是最近VOL_M根中位的几倍。"},
    {"VOL_M", "放量参照根数", 10, 500, 10, 0, kAdvanced, "放量倍数跟最近多少根的中位成交量比。"},
    {"OI_PCT", "能量枪增仓(%)", 0, 5, 0.05, 2, kCore, "持仓量比OI_N根前至少多百分之几才算增仓。"},
    {"WAVE_N", "小浪根数", 5, 300, 5, 0, kCore, "冲出最近多少根收盘的高低点才算冲出小浪。"},
};

constexpr std::string_view kGenericDescription = "策略源码 PARAMS 里的参数（还没配中文说明）。";
constexpr int kUnlistedGroupOrder = 6;

int group_order(std::string_view group) {
    if (group == kCore) return 0;
    if (group == "MACD指标") return 3;
    if (group == "出场设置") return 4;
    if (group == "过滤开关") return 5;
    if (group == "辅助") return 8;
    if (group == kAdvanced) return 9;
    return kUnlistedGroupOrder;
}

// Python's float() of a hint item: numbers and numeric texts; absent for anything else, and for
// values that are not finite (they could be neither bounds nor steps of an editor).
std::optional<double> real_item(const PyLiteral& item) {
    std::optional<double> x;
    if (item.is_number()) x = item.number();
    if (item.kind == PyLiteral::Kind::boolean) x = item.boolean ? 1.0 : 0.0;
    if (item.kind == PyLiteral::Kind::text) x = support::py_float(item.text);
    if (x && !std::isfinite(*x)) return std::nullopt;
    return x;
}

// Python's int() of the decimals item: integers, truth values, reals truncated, integer texts.
std::optional<int64_t> integer_item(const PyLiteral& item) {
    switch (item.kind) {
        case PyLiteral::Kind::boolean: return item.boolean ? 1 : 0;
        case PyLiteral::Kind::integer:
            if (item.text.empty()) return item.integer;
            return std::nullopt;
        case PyLiteral::Kind::real:
            if (std::isfinite(item.real) && std::fabs(item.real) < 9.2e18) return static_cast<int64_t>(item.real);
            return std::nullopt;
        case PyLiteral::Kind::text: return support::py_int(item.text);
        default: return std::nullopt;
    }
}

// A hint as a strategy file writes it: a list or tuple of exactly seven items whose bounds, step and
// decimals read as numbers. Anything else counts as no hint.
std::optional<Hint> file_hint(const PyLiteral& entry) {
    if (entry.kind != PyLiteral::Kind::list && entry.kind != PyLiteral::Kind::tuple) return std::nullopt;
    if (entry.items.size() != 7) return std::nullopt;
    const auto& items = entry.items;
    const std::optional<double> lower = real_item(items[2]);
    const std::optional<double> upper = real_item(items[3]);
    const std::optional<double> step = real_item(items[4]);
    const std::optional<int64_t> decimals = integer_item(items[5]);
    if (!lower || !upper || !step || !decimals) return std::nullopt;
    return Hint{items[0].str(), items[1].str(), *lower, *upper, *step, *decimals, items[6].str()};
}

// The hint of a key: the file's own entry when it is not empty (even if it is no valid hint, which
// then leaves the key without any), else the built-in table's.
std::optional<Hint> find_hint(const PyLiteral& file_hints, std::string_view key) {
    if (const PyLiteral* entry = file_hints.find(key); entry != nullptr && entry->truthy()) return file_hint(*entry);
    for (const BuiltinHint& h : CUSTOM_PARAM_HINTS) {
        if (h.key == key) {
            return Hint{std::string(h.label), std::string(h.description), h.lower, h.upper, h.step, h.decimals,
                        std::string(h.group)};
        }
    }
    return std::nullopt;
}

bool fits_int64(double x) { return x >= -9.2e18 && x <= 9.2e18; }

ParameterDefinition generic_definition(const std::string& key, double v) {
    ParameterDefinition d;
    d.key = key;
    d.label = key;
    d.type = "float";
    d.default_value = v;
    d.minimum = std::min(-1000000.0, v);
    d.maximum = std::max(1000000.0, v);
    d.step = std::fabs(v) >= 10.0 ? 1.0 : 0.1;
    d.decimals = 2;
    d.description = std::string(kGenericDescription);
    return d;
}

ParameterDefinition hinted_definition(const std::string& key, double v, const Hint& hint) {
    const double lo = std::min(hint.lower, v);
    const double hi = std::max(hint.upper, v);
    ParameterDefinition d;
    d.key = key;
    d.label = hint.label;
    d.description = hint.description;
    if (hint.decimals == 0 && v == std::trunc(v) && fits_int64(lo) && fits_int64(hi)) {
        d.type = "int";
        d.default_value = static_cast<int64_t>(v);
        d.minimum = static_cast<int64_t>(lo);
        d.maximum = static_cast<int64_t>(hi);
        d.step = fits_int64(hint.step) ? static_cast<int64_t>(hint.step) : int64_t{0};
    } else {
        d.type = "float";
        d.default_value = v;
        d.minimum = lo;
        d.maximum = hi;
        d.step = hint.step;
        d.decimals = static_cast<int>(std::clamp<int64_t>(hint.decimals, 1, std::numeric_limits<int>::max()));
    }
    return d;
}

}  // namespace

std::vector<ParameterDefinition> custom_parameter_definitions(std::string_view strategy_id) {
    const PyLiteral hints = custom_param_hints(strategy_id);
    const PyLiteral params = custom_strategy_params(strategy_id);
    struct Ordered {
        int order;
        ParameterDefinition definition;
    };
    std::vector<Ordered> listed;
    for (std::size_t i = 0; i < params.items.size(); ++i) {
        const PyLiteral& value = params.values[i];
        if (!value.is_number()) continue;  // truth values, texts, lists and None are not tunable
        const double v = value.number();
        if (!std::isfinite(v)) continue;
        const std::string key = params.items[i].str();
        if (const std::optional<Hint> hint = find_hint(hints, key)) {
            listed.push_back({group_order(hint->group), hinted_definition(key, v, *hint)});
        } else {
            listed.push_back({kUnlistedGroupOrder, generic_definition(key, v)});
        }
    }
    std::stable_sort(listed.begin(), listed.end(), [](const Ordered& a, const Ordered& b) { return a.order < b.order; });
    std::vector<ParameterDefinition> out;
    out.reserve(listed.size());
    for (Ordered& item : listed) out.push_back(std::move(item.definition));
    return out;
}

std::string custom_parameter_group_name(std::string_view strategy_id, std::string_view key) {
    const std::optional<Hint> hint = find_hint(custom_param_hints(strategy_id), key);
    return hint ? hint->group : std::string(kAdvanced);
}

}  // namespace orrery::backtest
