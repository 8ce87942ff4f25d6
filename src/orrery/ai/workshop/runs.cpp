#include "orrery/ai/workshop/runs.h"

#include <QCryptographicHash>
#include <QByteArray>

#include <fmt/format.h>

#include "orrery/research/segments.h"
#include "orrery/support/pytext.h"

namespace orrery::ai::workshop {
namespace {

double number(const Json& score, const char* key) {
    if (!score.is_object() || !score.contains(key) || !score[key].is_number()) return 0.0;
    return score[key].get<double>();
}

}  // namespace

std::string 代码摘要(std::string_view code) {
    return QCryptographicHash::hash(QByteArray(code.data(), static_cast<qsizetype>(code.size())),
                                    QCryptographicHash::Sha1)
        .toHex()
        .toStdString();
}

回测单 开回测单(std::string_view strategy_id, const assistant::草稿版本& version, std::string_view symbol,
               std::string_view period, std::string_view 段) {
    回测单 run;
    run.strategy_id = std::string(strategy_id);
    run.draft_id = version.draft_id;
    run.code = version.code;
    run.代码摘要 = 代码摘要(version.code);
    run.口径 = 回测口径{run.strategy_id, std::string(symbol.empty() ? 默认品种 : symbol),
                       std::string(period.empty() ? 默认周期 : period), std::string(段)};
    return run;
}

std::string 回测完成文本(long long n, const Json& score) {
    const long long trades = score.is_object() && score.contains("笔数") && score["笔数"].is_number()
                                 ? score["笔数"].get<long long>()
                                 : 0;
    return fmt::format("V{} 回测完成：收益 {} 回撤 {} {}笔", n, support::py_format_percent(number(score, "收益率"), 1, true),
                       support::py_format_percent(number(score, "最大回撤"), 1), trades);
}

落地结果 落地成绩(const 回测单& run, Json score) {
    落地结果 out;
    const 版本账 ledger = assistant::读版本账(run.strategy_id);
    out.版本号 = 版本号(ledger, run.draft_id);
    const assistant::草稿版本* version = 找版本(ledger, run.draft_id);
    if (version == nullptr) {
        out.状态 = "回测结果已作废：那一版在回测期间被删掉了，成绩不记";
        return out;
    }
    if (代码摘要(version->code) != run.代码摘要) {
        out.状态 = fmt::format("回测结果已作废：V{} 的代码在回测期间改过了，成绩不记（要成绩请再回测一次）", out.版本号);
        return out;
    }
    if (score.is_object())
        score["口径"] = Json{{"symbol", run.口径.symbol}, {"period", run.口径.period}, {"段", run.口径.段}};
    assistant::记成绩(run.strategy_id, run.draft_id, score);
    out.已记 = true;
    out.状态 = 回测完成文本(out.版本号, score);
    return out;
}

bool 研究解锁(const std::string& strategy_id) {
    try {
        return research::已解锁(strategy_id).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

bool 锁定段可用(std::string_view strategy_id, std::string_view 段, const 解锁检查& unlocked) {
    if (段 != "锁定" || strategy_id.empty()) return true;
    const std::string id(strategy_id);
    return unlocked ? unlocked(id) : 研究解锁(id);
}

}  // namespace orrery::ai::workshop
