#include "orrery/ai/tools/diagnose.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "orrery/ai/tools/registry.h"
#include "orrery/support/pytext.h"

namespace orrery::ai::tools {
namespace {

std::string percent(double fraction) { return support::py_format_percent(fraction, 0); }
std::string whole(double x) { return support::py_format_fixed(x, 0); }
std::string signed_whole(double x) { return support::py_format_fixed(x, 0, true); }

// Groups of pnl values by a key, in the order the keys first occur.
using Groups = std::vector<std::pair<std::string, std::vector<double>>>;

Groups group_by(const std::vector<backtest::Trade>& trades, const std::vector<double>& pnls,
                std::string backtest::Trade::*field) {
    Groups groups;
    for (std::size_t i = 0; i < trades.size(); ++i) {
        const std::string& raw = trades[i].*field;
        const std::string key = raw.empty() ? "未写" : raw;
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
        if (it == groups.end()) {
            groups.emplace_back(key, std::vector<double>{});
            it = std::prev(groups.end());
        }
        it->second.push_back(pnls[i]);
    }
    return groups;
}

double sum_of(const std::vector<double>& values) {
    double total = 0.0;
    for (const double v : values) total += v;
    return total;
}

// The group with the smallest sum; on equal sums the one that occurs first.
const std::pair<std::string, std::vector<double>>& worst_group(const Groups& groups) {
    std::size_t worst = 0;
    double worst_sum = sum_of(groups[0].second);
    for (std::size_t i = 1; i < groups.size(); ++i) {
        const double s = sum_of(groups[i].second);
        if (s < worst_sum) {
            worst = i;
            worst_sum = s;
        }
    }
    return groups[worst];
}

// Length of the longest run of losses and the position of its first trade (earliest on ties).
std::pair<int64_t, int64_t> max_losing_streak(const std::vector<double>& pnls) {
    int64_t best = 0, best_start = 0, run = 0, start = 0;
    for (std::size_t i = 0; i < pnls.size(); ++i) {
        if (pnls[i] < 0) {
            if (run == 0) start = static_cast<int64_t>(i);
            ++run;
            if (run > best) {
                best = run;
                best_start = start;
            }
        } else {
            run = 0;
        }
    }
    return {best, best_start};
}

// The date part of a time's text form.
std::string date_text(const support::NaiveTime& t) {
    const std::string text = t.valid() ? t.to_python_str() : std::string("NaT");
    std::string part = text.substr(0, text.find('T'));
    part = part.substr(0, part.find(' '));
    return part.empty() ? text : part;
}

}  // namespace

std::string 病历::报告() const {
    std::string out = "【" + 策略 + "】病历　共 " + std::to_string(总笔数) + " 笔";
    for (const 诊断项& item : 诊断) {
        out += "\n  · " + item.维度 + "：" + item.结论;
        out += "\n      → 深挖方向：" + item.深挖方向;
    }
    return out;
}

std::vector<std::string> 病历::深挖方向清单() const {
    std::vector<std::string> out;
    for (const 诊断项& item : 诊断) out.push_back(item.深挖方向);
    return out;
}

Json 病历::to_json() const {
    Json items = Json::array();
    for (const 诊断项& item : 诊断) {
        items.push_back(Json{{"维度", item.维度}, {"结论", item.结论}, {"深挖方向", item.深挖方向}, {"证据", item.证据}});
    }
    return Json{{"策略", 策略}, {"总笔数", 总笔数}, {"诊断", items}, {"报告", 报告()}, {"深挖方向清单", 深挖方向清单()}};
}

病历 diagnose_strategy(const std::vector<backtest::Trade>& trades, std::string_view 策略名) {
    病历 record;
    record.策略 = 策略名.empty() ? std::string("未命名") : std::string(策略名);
    record.总笔数 = static_cast<int64_t>(trades.size());
    if (trades.empty()) {
        record.诊断.push_back({"样本", "一笔都没有——这策略根本没触发", "进场条件是不是太苛刻了？先放宽看看有没有信号", Json::object()});
        return record;
    }
    std::vector<double> pnls, wins, losses;
    for (const backtest::Trade& t : trades) {
        pnls.push_back(t.pnl);
        if (t.pnl > 0) wins.push_back(t.pnl);
        if (t.pnl < 0) losses.push_back(t.pnl);
    }

    // What it earns on.
    if (!wins.empty()) {
        const double top = *std::max_element(wins.begin(), wins.end());
        const double gross = sum_of(wins);
        const double share = gross != 0.0 ? top / gross : 0.0;
        const double win_rate = static_cast<double>(wins.size()) / static_cast<double>(trades.size());
        record.诊断.push_back({"靠什么赚",
                               "最赚的一笔占全部盈利的 " + percent(share) + "（" + std::to_string(wins.size()) + " 笔盈利，胜率 " +
                                   percent(win_rate) + "）",
                               share > 0.25 ? "怎么让大肉拿更久（跟踪止盈放宽？）" : "盈利来源分散，靠的是稳定小赚——别乱加止盈",
                               Json{{"最大单笔", top}, {"毛盈利", gross}, {"净盈亏", sum_of(pnls)}, {"占比", share}}});
    }

    // How it loses, by entry reason.
    const Groups entries = group_by(trades, pnls, &backtest::Trade::entry_reason);
    if (entries.size() >= 2) {
        const auto& [key, values] = worst_group(entries);
        double loss_sum = 0.0;
        for (const double v : values) {
            if (v < 0) loss_sum += v;
        }
        const double all_loss = sum_of(losses);
        const double net = sum_of(values);
        const std::string n = std::to_string(values.size());
        if (all_loss < 0) {
            const double share = loss_sum / all_loss;
            诊断项 item;
            item.维度 = "怎么亏的";
            if (net >= 0) {
                item.结论 = "亏损里有 " + percent(share) + " 来自「" + key + "」这类进场，不过它整体仍是**赚的**（" + n + " 笔，净 " +
                            signed_whole(net) + "）";
                item.深挖方向 = "「" + key + "」赚是赚，但里面的坏单最多——能不能把坏的那部分挑出来";
            } else {
                item.结论 = "「" + key + "」这类进场占了亏损的 " + percent(share) + "（" + n + " 笔，净 " + signed_whole(net) +
                            "——**整体是亏的**）";
                item.深挖方向 = "怎么过滤掉「" + key + "」里的假信号";
            }
            item.证据 = Json{{"进场理由", key}, {"亏损占比", share}, {"净盈亏", net}};
            record.诊断.push_back(std::move(item));
        }
    }

    // Which exit loses.
    const Groups exits = group_by(trades, pnls, &backtest::Trade::reason);
    if (exits.size() >= 2) {
        const auto& [key, values] = worst_group(exits);
        const double net = sum_of(values);
        if (net < 0) {
            record.诊断.push_back({"出场亏在哪",
                                   "「" + key + "」平掉的 " + std::to_string(values.size()) + " 笔合计 " + signed_whole(net),
                                   "「" + key + "」是不是太紧了？止损后价格有没有又走回来",
                                   Json{{"平仓理由", key}, {"净盈亏", net}}});
        }
    }

    // Where the longest losing streak lies.
    const auto [streak, start] = max_losing_streak(pnls);
    if (streak >= 3) {
        const std::string when = date_text(trades[static_cast<std::size_t>(start)].entry_time);
        record.诊断.push_back({"连亏集中在哪", "最长连亏 " + std::to_string(streak) + " 笔，从 " + when + " 开始",
                               when + " 前后市场发生了什么？那种行情能不能提前认出来",
                               Json{{"连亏笔数", streak}, {"起始", when}}});
    }

    // Losers cut down fast.
    double win_bars = 0.0, loss_bars = 0.0;
    std::size_t win_count = 0, loss_count = 0;
    for (const backtest::Trade& t : trades) {
        if (t.pnl > 0) {
            win_bars += static_cast<double>(t.bars);
            ++win_count;
        } else if (t.pnl < 0) {
            loss_bars += static_cast<double>(t.bars);
            ++loss_count;
        }
    }
    const double hold_win = win_count ? win_bars / static_cast<double>(win_count) : 0.0;
    const double hold_loss = loss_count ? loss_bars / static_cast<double>(loss_count) : 0.0;
    if (hold_loss != 0.0 && hold_win != 0.0 && hold_loss < hold_win * 0.6) {
        record.诊断.push_back({"什么时候亏",
                               "亏损单平均只拿 " + whole(hold_loss) + " 根，盈利单拿 " + whole(hold_win) + " 根——亏的都是被快速扫掉的",
                               "进场后马上反向 = 多半在震荡里追高杀低，加一道盘整过滤试试",
                               Json{{"亏损持仓", hold_loss}, {"盈利持仓", hold_win}}});
    }

    // One direction carries it.
    double long_pnl = 0.0, short_pnl = 0.0;
    for (const backtest::Trade& t : trades) {
        if (t.direction == "多") long_pnl += t.pnl;
        if (t.direction == "空") short_pnl += t.pnl;
    }
    if (long_pnl != 0.0 && short_pnl != 0.0 && ((long_pnl < 0) != (short_pnl < 0))) {
        const bool short_bad = short_pnl < 0;
        const std::string bad = short_bad ? "空" : "多";
        const std::string good = short_bad ? "多" : "空";
        record.诊断.push_back({"方向偏科",
                               "做" + good + "赚 " + whole(std::max(long_pnl, short_pnl)) + "，做" + bad + "亏 " +
                                   whole(std::min(long_pnl, short_pnl)),
                               "这策略是不是只该做" + good + "？还是做" + bad + "要换一套参数",
                               Json{{"多", long_pnl}, {"空", short_pnl}}});
    }
    return record;
}

void register_diagnose_tools() {
    static std::once_flag once;
    std::call_once(once, [] {
        tool({"diagnose_strategy", "★诊断策略病历：它什么时候亏/怎么亏/连亏在哪/靠什么赚/出场亏在哪 → 自动产出深挖方向",
              {{"trades", "list", {}}, {"策略名", "str", Json("")}},
              "病历",
              [](const BoundArgs& a) {
                  病历 record = diagnose_strategy(a.trades("trades"), a.text("策略名"));
                  Json json = record.to_json();
                  return ToolValue::typed(std::move(record), std::move(json));
              }});
    });
}

}  // namespace orrery::ai::tools
