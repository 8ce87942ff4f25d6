#include "orrery/research/verify.h"

#include <algorithm>
#include <map>
#include <numeric>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/research/matrix.h"
#include "orrery/research/multiple_testing.h"
#include "orrery/support/error.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::research {

namespace {

using support::py_format_fixed;
using support::py_format_grouped;
using support::py_format_percent;

// ".0%", "+.0f" and "+,.0f" of the conclusions.
std::string pct0(double x) { return py_format_percent(x, 0); }
std::string signed0(double x) { return py_format_fixed(x, 0, true); }
std::string money(double x) { return py_format_grouped(x, 0, true); }

拆台题 question(std::string_view title, std::string_view verdict, std::string conclusion, Json evidence = Json::object()) {
    return 拆台题{std::string(title), std::string(verdict), std::move(conclusion), std::move(evidence)};
}

double sum(const std::vector<double>& values, std::size_t from = 0, std::size_t to = std::string::npos) {
    to = std::min(to, values.size());
    return std::accumulate(values.begin() + static_cast<std::ptrdiff_t>(from),
                           values.begin() + static_cast<std::ptrdiff_t>(to), 0.0);
}

std::vector<拆台题> not_built() {
    return {question("参数动一动", 没做, "要能改参数重编译才行（还没做）"),
            question("开仓改成瞎猜", 没做, "蒙特卡洛，一格要跑 100+ 次（还没做）")};
}

}  // namespace

// ---- questions on the trade sequence -------------------------------------------------------------------

拆台题 靠一笔还是靠多笔(const std::vector<Trade>& trades) {
    constexpr std::string_view title = "靠一笔还是靠多笔";
    std::vector<double> wins;
    for (double profit : 盈亏(trades)) {
        if (profit > 0.0) wins.push_back(profit);
    }
    if (wins.empty()) return question(title, 悬, "一笔都没赚过");
    const double share = *std::max_element(wins.begin(), wins.end()) / sum(wins);
    const Json evidence{{"占比", share}};
    if (share > 0.5) {
        return question(title, 悬, fmt::format("最赚的一笔占了全部盈利的 {}——**去掉那一笔它就不行了**", pct0(share)),
                        evidence);
    }
    return question(title, 过, fmt::format("最赚一笔占 {}，盈利来源够分散", pct0(share)), evidence);
}

拆台题 每年都赚吗(const std::vector<Trade>& trades) {
    constexpr std::string_view title = "每年都赚吗";
    const std::vector<NaiveTime> times = 时间们(trades);
    const std::vector<double> profits = 盈亏(trades);
    std::map<int, double> by_year;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (!times[i].valid()) continue;
        ++counted;
        by_year[times[i].year()] += profits[i];
    }
    if (counted < 2) return question(title, 没做, "交易时间读不出来");
    const int total = static_cast<int>(by_year.size());
    const int earning = static_cast<int>(
        std::count_if(by_year.begin(), by_year.end(), [](const auto& year) { return year.second > 0.0; }));
    if (total < 2) return question(title, 没做, "只有一年的数据，看不出来");
    const Json evidence{{"赚钱年", earning}, {"总年", total}};
    if (static_cast<double>(earning) / total < 0.5) {
        return question(title, 悬, fmt::format("{} 年里只有 {} 年赚——**多数年份是亏的**", total, earning), evidence);
    }
    return question(title, 过, fmt::format("{} 年里 {} 年赚", total, earning), evidence);
}

拆台题 样本外还行吗(const std::vector<Trade>& trades, double 切点) {
    constexpr std::string_view title = "样本外还行吗";
    const std::size_t n = trades.size();
    if (n < 10) return question(title, 没做, fmt::format("只有 {} 笔，切不开", n));
    const std::vector<double> profits = 按时间排(trades).second;
    const std::size_t m = profits.size();
    if (m < 10) return question(title, 没做, fmt::format("能用的只有 {} 笔，切不开", m));
    const double cut_at = static_cast<double>(m) * 切点;
    const std::size_t cut = cut_at <= 0.0 ? 0 : std::min(m, static_cast<std::size_t>(cut_at));
    if (cut == 0 || cut == m) return question(title, 没做, "切不开");
    const double early = sum(profits, 0, cut) / static_cast<double>(cut);
    const double late_total = sum(profits, cut);
    const double late = late_total / static_cast<double>(m - cut);
    const Json evidence{{"前段每笔", early}, {"后段每笔", late}, {"前段笔数", cut}, {"后段笔数", m - cut}};
    if (late_total <= 0.0) {
        return question(title, 悬,
                        fmt::format("**后 {} 的时间里是亏的**（前段每笔 {}，后段 {}）", pct0(1.0 - 切点), signed0(early),
                                    signed0(late)),
                        evidence);
    }
    if (early > 0.0 && late < early * 0.4) {
        return question(title, 悬,
                        fmt::format("后段每笔只剩 {}，比前段 {} **衰减 {}**", signed0(late), signed0(early),
                                    pct0(1.0 - late / early)),
                        evidence);
    }
    return question(title, 过, fmt::format("后段每笔 {}，前段 {}——没明显衰减", signed0(late), signed0(early)), evidence);
}

拆台题 滚动前进(const std::vector<Trade>& trades, int 段数) {
    constexpr std::string_view title = "滚动前进检验";
    const std::size_t parts = static_cast<std::size_t>(std::max(段数, 1));
    const std::size_t n = trades.size();
    if (n < parts * 3) return question(title, 没做, fmt::format("只有 {} 笔，切 {} 段太碎", n, 段数));
    const std::vector<double> profits = 按时间排(trades).second;
    const std::size_t m = profits.size();
    if (m < parts * 3) return question(title, 没做, fmt::format("能用的只有 {} 笔，切 {} 段太碎", m, 段数));
    const std::size_t q = m / parts;
    const std::size_t r = m % parts;
    Json totals = Json::array();
    int positive = 0;
    std::size_t from = 0;
    for (std::size_t k = 0; k < parts; ++k) {
        const std::size_t size = q + (k < r ? 1 : 0);
        const double total = sum(profits, from, from + size);
        totals.push_back(total);
        if (total > 0.0) ++positive;
        from += size;
    }
    const Json evidence{{"正的段", positive}, {"总段", 段数}, {"各段", totals}};
    if (positive < 3) {
        return question(title, 悬, fmt::format("{} 段里只有 {} 段赚——**成绩集中在少数时段**", 段数, positive), evidence);
    }
    return question(title, 过, fmt::format("{} 段里 {} 段赚", 段数, positive), evidence);
}

// ---- questions against other evidence ----------------------------------------------------------------

拆台题 换别的品种(const 账本& ledger, std::string_view 策略id, std::string_view 周期, std::string_view 当前品种,
                  int64_t 滑点, std::optional<double> 年限, std::string_view 段) {
    constexpr std::string_view title = "换别的品种";
    int others = 0;
    int fine = 0;
    for (const 格子& cell : ledger.一行(策略id, 周期, 滑点, 段, 年限)) {
        if (cell.状态 != 跑过 || cell.品种 == 当前品种) continue;
        ++others;
        const std::optional<double> score = 矩阵格{std::string(策略id), cell.品种, cell}.分();
        if (score && *score > 0.5) ++fine;
    }
    if (others < 5) return question(title, 没做, fmt::format("这一行只跑过 {} 个别的品种，先把这行跑满", others));
    const double share = static_cast<double>(fine) / others;
    const Json evidence{{"别的品种", others}, {"也还行的", fine}, {"比例", share}};
    if (share < 0.3) {
        return question(title, 悬,
                        fmt::format("另外 {} 个品种里只有 {} 个也还行（{}）——**很可能只是这个品种的历史喂出来的**",
                                    others, fine, pct0(share)),
                        evidence);
    }
    return question(title, 过, fmt::format("另外 {} 个品种里有 {} 个也还行（{}）", others, fine, pct0(share)), evidence);
}

拆台题 试过多少次(const 账本& ledger, double 分) {
    constexpr std::string_view title = "试过多少次";
    const int64_t cells = ledger.记录数();
    if (cells < 2) return question(title, 没做, "账本还是空的");
    const 多重检验 bar = multiple_testing_warning(cells, 分, 0.3);
    const Json evidence{{"试验次数", bar.试验次数},
                        {"门槛", bar.门槛},
                        {"观察到的提升", bar.观察到的提升},
                        {"够格", bar.够格},
                        {"白话", bar.白话}};
    if (!bar.够格) {
        return question(title, 悬,
                        fmt::format("你是从 **{} 个格子**里挑出它的。这么多次里撞上一个好看的本来就不难——"
                                    "抬高后的门槛是 {}，它只有 {}",
                                    support::py_format_grouped_int(cells), py_format_fixed(bar.门槛, 2),
                                    py_format_fixed(分, 2)),
                        evidence);
    }
    return question(title, 过,
                    fmt::format("从 {} 格里挑出，分 {} 超过抬高后的门槛 {}", support::py_format_grouped_int(cells),
                                py_format_fixed(分, 2), py_format_fixed(bar.门槛, 2)),
                    evidence);
}

拆台题 跑赢持有了吗(const std::vector<Trade>& trades, const frame::BarFrame* 行情, std::optional<double> 乘数) {
    constexpr std::string_view title = "跑赢买入持有";
    if (行情 == nullptr || !乘数 || 行情->rows() < 2) {
        return question(title, 没做, "要有行情和乘数才能比（这次没给）");
    }
    const double strategy = sum(盈亏(trades));
    const std::vector<double>& close = 行情->numbers(frame::col::kClose);
    const double first = close.front();
    const double last = close.back();
    const double hold = (last - first) * *乘数;
    const Json evidence{{"策略盈亏", strategy}, {"持有盈亏", hold}, {"首价", first}, {"末价", last}};
    if (strategy < hold) {
        return question(title, 悬,
                        fmt::format("买 1 手放着不动赚 {}，策略折腾 {} 笔才 {}——**跑输了不动如山**。"
                                    "它多半只是蹭上了这个品种的行情",
                                    money(hold), trades.size(), money(strategy)),
                        evidence);
    }
    return question(title, 过, fmt::format("策略 {}　vs　持有 1 手 {}——跑赢了", money(strategy), money(hold)), evidence);
}

拆台题 加一跳还赚吗(const std::vector<Trade>& trades, const 重跑函数& 再跑一次, int 当前跳数) {
    constexpr std::string_view title = "成本再加一跳";
    if (!再跑一次) return question(title, 没做, "这次没给重跑通道（要重跑一次才知道）");
    const double before = sum(盈亏(trades));
    std::vector<Trade> rerun;
    try {
        rerun = 再跑一次(当前跳数 + 1);
    } catch (const std::exception& failure) {
        return question(title, 没做, "重跑失败：" + support::utf8_truncate(user_error_text(failure), 60));
    }
    const double after = sum(盈亏(只要平掉的(rerun)));
    const Json evidence{{"当前跳数", 当前跳数}, {"旧利", before}, {"加一跳后", after}};
    if (before > 0.0 && after <= 0.0) {
        return question(title, 悬,
                        fmt::format("滑点从 {} 跳加到 {} 跳就**由赚转亏**（{} → {}）——利润是纸糊的", 当前跳数,
                                    当前跳数 + 1, money(before), money(after)),
                        evidence);
    }
    if (before > 0.0 && after < before * 0.5) {
        return question(title, 悬,
                        fmt::format("多 1 跳滑点利润掉 {}（{} → {}）——大半利润其实是成本假设", pct0(1.0 - after / before),
                                    money(before), money(after)),
                        evidence);
    }
    return question(title, 过,
                    fmt::format("{}跳 {} → {}跳 {}，扛得住", 当前跳数, money(before), 当前跳数 + 1, money(after)),
                    evidence);
}

// ---- the entry ----------------------------------------------------------------------------------------------

验收单 验收(const std::vector<Trade>& trades, const 账本& ledger, std::string_view 策略id, std::string_view 品种,
            std::string_view 周期, double 分, const 验收输入& input) {
    验收单 sheet{std::string(策略id), std::string(品种), std::string(周期), {}, {}};
    const std::vector<Trade> closed = 只要平掉的(trades);
    if (closed.empty()) {
        sheet.题们.push_back(question("样本", 悬, "一笔平掉的交易都没有，没什么可拆的"));
        for (拆台题& q : not_built()) sheet.题们.push_back(std::move(q));
        return sheet;
    }
    const int ticks = static_cast<int>(input.滑点);
    sheet.题们.push_back(试过多少次(ledger, 分));
    sheet.题们.push_back(跑赢持有了吗(closed, input.行情, input.乘数));
    sheet.题们.push_back(样本外还行吗(closed));
    sheet.题们.push_back(滚动前进(closed));
    sheet.题们.push_back(换别的品种(ledger, 策略id, 周期, 品种, input.滑点, input.年限, input.段));
    sheet.题们.push_back(加一跳还赚吗(closed, input.再跑一次, ticks));
    sheet.题们.push_back(靠一笔还是靠多笔(closed));
    sheet.题们.push_back(每年都赚吗(closed));
    for (拆台题& q : not_built()) sheet.题们.push_back(std::move(q));
    sheet.时间 = 现在到分钟();
    return sheet;
}

}  // namespace orrery::research
