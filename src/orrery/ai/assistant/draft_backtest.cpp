#include "orrery/ai/assistant/draft_backtest.h"

#include <algorithm>
#include <cmath>

#include <QUuid>

#include "orrery/backtest/code_guard.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/strategies.h"
#include "orrery/research/segments.h"

namespace orrery::ai::assistant {
namespace {

constexpr std::size_t kThinDivisor = 400;

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

// Removes the per-run strategy file however the run ends.
struct RunFile {
    std::string instance_id;
    ~RunFile() {
        std::error_code ignored;
        std::filesystem::remove(backtest::custom_strategy_path(instance_id), ignored);
    }
};

Json point(support::NaiveTime time, double value) {
    return Json::array({time.to_string().substr(0, 19), value});
}

}  // namespace

backtest::BacktestResult 跑草稿代码(std::string_view code, const frame::BarFrame& df, std::string_view 段) {
    const std::vector<std::string> problems = backtest::validate_custom_code(code);
    if (!problems.empty()) throw 草稿错误("草稿未通过安全检查：" + join(problems, "；"));
    const bool whole = 段.empty() || 段 == "全量";
    const frame::BarFrame bars = whole ? df : research::裁剪(df, 段);
    if (bars.empty()) throw 草稿错误(std::string(段) + "段里没有数据，跑不了");
    backtest::save_custom_strategy(DRAFT_INSTANCE_ID, code);
    const RunFile run{std::string(DRAFT_INSTANCE_ID) + "_" +
                      QUuid::createUuid().toString(QUuid::Id128).left(12).toStdString()};
    backtest::save_custom_strategy(run.instance_id, code);
    return backtest::run_strategy(run.instance_id, 草稿策略名, bars);
}

Json 抽样权益点(const backtest::EquitySeries& equity, bool append_last) {
    Json points = Json::array();
    const std::size_t n = equity.size();
    if (n == 0) return points;
    const std::size_t step = std::max<std::size_t>(1, n / kThinDivisor);
    std::size_t last_taken = 0;
    for (std::size_t i = 0; i < n; i += step) {
        points.push_back(point(equity.index[i], equity.values[i]));
        last_taken = i;
    }
    if (append_last && equity.index[last_taken] != equity.index[n - 1])
        points.push_back(point(equity.index[n - 1], equity.values[n - 1]));
    return points;
}

Json 成绩打包(const backtest::BacktestResult& result) {
    const double capital = result.initial_cash != 0.0 && !std::isnan(result.initial_cash) ? result.initial_cash : 初始资金;
    return Json{{"收益率", result.return_rate()},
                {"最大回撤", result.max_drawdown() / capital},
                {"笔数", static_cast<int64_t>(result.trades.size())},
                {"胜率", result.win_rate()},
                {"稳定度", result.stability()},
                {"总盈亏", result.total_pnl()},
                {"equity", 抽样权益点(result.equity, true)}};
}

Json 买入持有成绩(const frame::BarFrame& df) {
    const Json empty{{"收益率", 0.0}, {"equity", Json::array()}};
    if (df.empty() || !df.has_column("close")) return empty;
    std::vector<double> closes = df.numbers("close");
    // Gaps take the last known close; a first close that is missing leaves no base to hold from.
    for (std::size_t i = 1; i < closes.size(); ++i) {
        if (std::isnan(closes[i])) closes[i] = closes[i - 1];
    }
    const double base = closes.front();
    if (base == 0.0 || !std::isfinite(base)) return empty;
    backtest::EquitySeries curve;
    curve.index = df.times();
    curve.values.reserve(closes.size());
    for (const double close : closes) curve.values.push_back(初始资金 * close / base);
    return Json{{"收益率", curve.values.back() / 初始资金 - 1.0}, {"equity", 抽样权益点(curve, false)}};
}

std::map<std::string, double> 逐年收益(const Json& equity_points) {
    std::map<std::string, std::pair<double, double>> first_last;
    if (!equity_points.is_array()) return {};
    for (const Json& p : equity_points) {
        if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_number())
            throw orrery::Error("权益点不是 [时间, 数值]：" + p.dump());
        const std::string year = p[0].get<std::string>().substr(0, 4);
        const double value = p[1].get<double>();
        auto [it, fresh] = first_last.try_emplace(year, value, value);
        if (!fresh) it->second.second = value;
    }
    std::map<std::string, double> out;
    for (const auto& [year, fl] : first_last) out[year] = fl.first != 0.0 ? fl.second / fl.first - 1.0 : 0.0;
    return out;
}

}  // namespace orrery::ai::assistant
