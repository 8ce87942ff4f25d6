#include "orrery/backtest/report/detailed_report.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "orrery/backtest/contract_terms.h"
#include "orrery/backtest/report/html_kit.h"
#include "orrery/backtest/report/report_tables.h"
#include "orrery/backtest/report_metrics.h"
#include "orrery/market/products.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/pytext.h"

namespace orrery::backtest::report {

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;
using support::NaiveTime;
using support::py_format_grouped_int;

std::string colored(std::string_view tag, std::string_view color, const std::string& text) {
    return "<" + std::string(tag) + " style='color:" + std::string(color) + ";'>" + text + "</" + std::string(tag) + ">";
}

std::string first19(NaiveTime t) { return t.to_string().substr(0, 19); }

std::string minute_text(NaiveTime t) { return t.valid() ? t.to_string().substr(0, 16) : std::string("-"); }

std::string 回撤行金额(const 回撤信息& d) {
    return fmt(d.金额, Fmt::Grouped0) + " 元（" + fmt(d.比率, Fmt::Pct2) + "）";
}

}  // namespace

std::string detailed_report_html(const ReportInputs& in) {
    const frame::BarFrame& df = *in.df;
    const BacktestResult& result = *in.result;
    const std::vector<Trade> done = closed(result.trades);
    const 全套指标 m = 算全套(in.symbol, df, result, in.years);
    const 品种规格& spec = m.spec;
    std::string 名 = market::symbol_display_name(in.symbol);
    if (名.empty()) 名 = in.symbol;
    const double cash = result.initial_cash;
    const double total = result.total_pnl();
    const bool 收益非零 = std::fabs(total) > 1e-09;
    std::vector<double> wins;
    int losses = 0;
    for (const Trade& t : done) {
        if (t.pnl > 0) wins.push_back(t.pnl);
        if (t.pnl < 0) ++losses;
    }
    double 毛利 = 0.0;
    for (const double w : wins) 毛利 += w;
    std::optional<double> 最赚占比;
    if (!wins.empty() && 毛利 > 0) 最赚占比 = *std::max_element(wins.begin(), wins.end()) / 毛利;
    const std::string name = html_escape(result.strategy_name);
    const std::string 费说法 = html_escape(spec.手续费说法());

    std::string doc;
    doc += "<div style='font-size:19px;font-weight:bold;color:#ffff00;'>" + name + "　×　" + html_escape(名) + "　·　" +
           html_escape(in.period) + "</div>";
    const std::string tick_text = std::to_string(result.滑点跳数);
    doc += "<div style='color:" + std::string(K) + ";margin-top:2px;'>生成时间 " + minute_text(in.generated_at) +
           "　·　回测口径：滑点 <b style='color:" + std::string(result.滑点跳数 == 0 ? 警 : V) + ";'>" + tick_text +
           " 跳</b>" + (result.滑点跳数 == 0 ? "（理想价成交，数字偏乐观）" : "") + "　·　手续费 " +
           (result.手续费合计 > 0 ? "<b>已计入</b>（" + 费说法 + "）" : std::string("未计入")) + "</div>";

    // 一、基本信息
    const std::size_t n = df.rows();
    const bool has_rows = n > 0;
    std::string 测试天数 = "-";
    if (has_rows) {
        const int64_t ns = df.times().back().nanos() - df.times().front().nanos();
        测试天数 = py_format_grouped_int(ns / NaiveTime::kNanosPerDay);
    }
    const bool whole_history = !in.years || *in.years == 0;
    doc += 章("一、基本信息");
    doc += kv表(Rows{
        {"数据起点", has_rows ? first19(df.times().front()) : "-"},
        {"数据终点", has_rows ? first19(df.times().back()) : "-"},
        {"测试天数", 测试天数},
        {"测试周期数", py_format_grouped_int(static_cast<int64_t>(n)) + " 根"},
        {"数据年限", whole_history ? std::string("全部") : std::to_string(*in.years) + " 年"},
        {"信号/交易次数", std::to_string(result.trades.size()) + "（平掉 " + std::to_string(done.size()) + "）"},
        {"本金", fmt(cash, Fmt::Grouped0) + " 元"},
        {"开仓手数", "1 手（固定）"},
        {"单位", html_escape(spec.单位说法())},
        {"最小变动", fmt(spec.最小变动, Fmt::General) + "（一跳 " + fmt(spec.一跳价值, Fmt::Grouped0) + " 元）"},
        {"保证金参数", fmt(spec.保证金率, Fmt::Pct0) + "（参考）"},
        {"手续费参数", 费说法},
    });

    // 二、资金与权益
    doc += 章("二、资金与权益");
    doc += kv表(Rows{
        {"最终权益", fmt(m.最终权益, Fmt::Grouped0) + " 元"},
        {"收益", colored("b", 钱色(total), fmt(total, Fmt::SignedGrouped0) + " 元")},
        {"收益率", fmt(result.return_rate(), Fmt::SignedPct2)},
        {"年化单利收益率", f(m.年化单利, Fmt::SignedPct2)},
        {"年化复利收益率", f(m.年化复利, Fmt::SignedPct2)},
        {"月化单利收益率", f(m.月化单利, Fmt::SignedPct2)},
        {"回测期间最大权益", fmt(m.最大权益, Fmt::Grouped0) + "（" + fmt(m.最大权益收益率, Fmt::SignedPct2) + "）"},
        {"回测期间最小权益", fmt(m.最小权益, Fmt::Grouped0) + "（" + fmt(m.最小权益收益率, Fmt::SignedPct2) + "）"},
        {"扣除最大盈利后收益率", f(m.扣最大盈利后收益率, Fmt::SignedPct2)},
        {"扣除最大亏损后收益率", f(m.扣最大亏损后收益率, Fmt::SignedPct2)},
        {"初始资金使用率", f(m.初始资金使用率, Fmt::Pct2)},
        {"平均资金使用金额", f(m.平均资金使用金额) + " 元"},
        {"最大资金使用金额", f(m.最大资金使用金额) + " 元（" + html_escape(m.最大资金使用时间) + "）"},
        {"平均保证金收益率", f(m.平均保证金收益率, Fmt::SignedPct1)},
        {"收益率(5倍垫)", 垫文本(m.垫5收益率)},
        {"收益率(10倍垫)", 垫文本(m.垫10收益率)},
        {"杠杆倍数", f(m.杠杆倍数, Fmt::Fixed2)},
        {"每周期收益", fmt(m.每周期收益, Fmt::SignedGrouped1) + " 元/根"},
    });

    // 三、风险与回撤
    Rows 风险行{
        {"曲线直不直(R²)", fmt(result.stability(), Fmt::Fixed2)},
        {"夏普比率(年化)", f(m.夏普, Fmt::Fixed2)},
        {"索提诺比率(年化)", f(m.索提诺, Fmt::Fixed2)},
        {"权益离散度", f(m.权益离散度)},
        {"权益离散系数", f(m.权益离散系数, Fmt::Pct2)},
        {"本金风险率", f(m.本金风险率, Fmt::Pct2)},
        {"年化收益风险比", f(m.年化收益风险比, Fmt::Fixed2)},
    };
    if (m.权益回撤) {
        风险行.emplace_back("权益最大回撤", 回撤行金额(*m.权益回撤));
        风险行.emplace_back("权益最大回撤时间", html_escape(m.权益回撤->时间));
        风险行.emplace_back("权益最长未创新高", py_format_grouped_int(m.权益回撤->最长未创新高) + " 根");
        风险行.emplace_back("未创新高时间段", html_escape(m.权益回撤->未创新高时间段));
    }
    if (m.损益回撤) {
        风险行.emplace_back("损益最大回撤", 回撤行金额(*m.损益回撤));
        风险行.emplace_back("损益最大回撤时间", html_escape(m.损益回撤->时间));
    }
    doc += 章("三、风险与回撤");
    doc += kv表(风险行);

    // 四、成本
    const std::string 费率来源 =
        已登记(in.symbol) ? std::string("交易所标准（2026-07 核对）· 未含期货公司加收")
                          : "<span style='color:" + std::string(警) + ";'>该品种未登记费率，按兜底 3元/手 估算</span>";
    doc += 章("四、成本（回测里真金白银扣掉的）");
    doc += kv表(Rows{
        {"手续费合计", fmt(m.手续费合计, Fmt::Grouped0) + " 元（" + 费说法 + "）"},
        {"手续费/收益", 收益非零 ? fmt(m.手续费合计 / total, Fmt::SignedFixed2) : std::string("-")},
        {"滑点损耗", fmt(m.滑点损耗, Fmt::Grouped0) + " 元（" + tick_text + " 跳 × 一跳 " +
                         fmt(spec.一跳价值, Fmt::Grouped0) + " 元 × 双边）"},
        {"滑点损耗/收益", 收益非零 ? fmt(m.滑点损耗 / total, Fmt::SignedFixed2) : std::string("-")},
        {"成交额", fmt(m.成交额, Fmt::Grouped0) + " 元"},
        {"费率来源", 费率来源},
    });

    // 五、滑点敏感性
    doc += 章("五、滑点敏感性（同一策略同一行情，只换成本假设）");
    doc += 滑点对比表(in.symbol, in.period, df, result);

    // 六、交易统计
    doc += 章("六、交易统计");
    doc += kv表(Rows{
        {"胜率", fmt(result.win_rate(), Fmt::Pct1)},
        {"交易次数", std::to_string(done.size()) + "（盈 " + std::to_string(wins.size()) + " / 亏 " +
                         std::to_string(losses) + " / 平 " + std::to_string(m.持平次数) + "）"},
        {"盈亏比", fmt(result.profit_loss_ratio(), Fmt::Fixed2)},
        {"总盈利 / 总亏损", colored("span", 赚, fmt(m.总盈利, Fmt::SignedGrouped0)) + " / " +
                                colored("span", 亏, fmt(m.总亏损, Fmt::SignedGrouped0))},
        {"平均每笔盈亏",
         done.empty() ? std::string("-") : fmt(total / static_cast<double>(done.size()), Fmt::SignedGrouped0) + " 元"},
        {"最大连续盈利", std::to_string(m.连胜) + " 次（" + html_escape(m.连胜时间段) + "）"},
        {"最大连续亏损", std::to_string(m.连亏) + " 次（" + html_escape(m.连亏时间段) + "）"},
        {"单次最大盈利", f(m.单次最大盈利, Fmt::SignedGrouped0) + " 元（" + html_escape(m.单次最大盈利时间) + "）"},
        {"单次最大亏损", f(m.单次最大亏损, Fmt::SignedGrouped0) + " 元（" + html_escape(m.单次最大亏损时间) + "）"},
        {"最赚一笔占毛利", f(最赚占比, Fmt::Pct0)},
    });

    // 七、持仓与周期
    doc += 章("七、持仓与周期");
    doc += kv表(Rows{
        {"空仓周期数", py_format_grouped_int(m.空仓周期数) + " 根"},
        {"最长连续空仓", py_format_grouped_int(m.最长连续空仓) + " 根"},
        {"最长持仓", std::to_string(m.最长持仓) + " 根"},
        {"平均持仓", f(m.平均持仓, Fmt::Fixed1) + " 根"},
        {"平均盈利持仓", f(m.平均盈利持仓, Fmt::Fixed1) + " 根"},
        {"平均亏损持仓", f(m.平均亏损持仓, Fmt::Fixed1) + " 根"},
    });

    // 八、多空拆分: the direction is read the one way every money figure reads it; a trade whose
    // direction reads as neither side is left out of both rows.
    std::vector<std::vector<std::string>> 多空行;
    for (const auto& [side, label] : {std::pair{"long", "多单"}, std::pair{"short", "空单"}}) {
        double 盈 = 0.0;
        int count = 0;
        int side_wins = 0;
        for (const Trade& t : done) {
            if (market::normalize_trade_side(t.direction) != side) continue;
            盈 += t.pnl;
            ++count;
            if (t.pnl > 0) ++side_wins;
        }
        const double 均 = count ? 盈 / count : 0.0;
        多空行.push_back({label, std::to_string(count), colored("span", 钱色(盈), fmt(盈, Fmt::SignedGrouped0)),
                         count ? fmt(static_cast<double>(side_wins) / count, Fmt::Pct0) : std::string("-"),
                         count ? colored("span", 钱色(均), fmt(均, Fmt::SignedGrouped0)) : std::string("-")});
    }
    doc += 章("八、多空拆分");
    doc += 数表({"方向", "笔数", "盈亏", "胜率", "平均每笔"}, 多空行, {16, 18, 26, 16, 24});

    doc += 章("九、按年收益");
    doc += 按年表(result.trades);
    doc += 章("十、按月收益");
    doc += 按月表(result.trades);

    // 十一、策略病历
    doc += 章("十一、策略病历（它靠什么赚、什么时候亏）");
    const std::string note_open = "<div style='color:" + std::string(K) + ";'>";
    if (!in.diagnose) {
        doc += note_open + "策略病历尚未开放。</div>";
    } else {
        try {
            const std::vector<诊断项> items = in.diagnose(result.trades, result.strategy_name);
            if (items.empty()) doc += note_open + "笔数太少，没长出诊断项。</div>";
            for (const 诊断项& item : items) {
                doc += "<div style='margin:3px 0;'><b style='color:" + std::string(H) + ";'>" + html_escape(item.维度) +
                       "</b><span style='color:" + std::string(V) + ";'>　" + html_escape(item.结论) +
                       "</span></div><div style='color:" + std::string(警) + ";margin-left:14px;'>→ 深挖方向:" +
                       html_escape(item.深挖方向) + "</div>";
            }
        } catch (const std::exception& e) {
            doc += note_open + "病历生成失败：" + html_escape(e.what()) + "</div>";
        }
    }

    doc += "<div style='color:" + std::string(K) +
           ";margin-top:14px;font-size:11px;'>★ 本报告全部现算、不落库；滑点扣在成交价上、手续费扣在盈亏里；保证金/费率为交易所标准参考值。"
           "回测是事后诸葛亮——要挑策略请先过研究中心的验收（右键 → 验收这一格）。</div>";
    return doc;
}

}  // namespace orrery::backtest::report
