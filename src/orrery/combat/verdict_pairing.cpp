// Theoretical actions and their pairing with the real fills of a segment.
#include <algorithm>
#include <cstdlib>

#include "orrery/backtest/engine.h"
#include "orrery/combat/verdict.h"
#include "orrery/support/pytext.h"

namespace orrery::combat {
namespace {

std::string time_text(NaiveTime t) {
    std::string text = t.to_string();
    if (text.size() > 19) text.resize(19);
    return text;
}

const std::string kMissNote = "漏单：理论有信号，实盘没有对应成交";
const std::string kDirNote = "方向不一致：同一时间窗成交方向与理论相反";
const std::string kExtraNote = "实盘多出的成交（理论无对应信号，常见于追单/人工干预段）";

}  // namespace

int pair_tolerance_minutes(std::string_view period) { return std::max(3 * period_minutes(period), 10); }

std::vector<PairRow> theory_actions(const std::vector<backtest::Trade>& trades, NaiveTime since) {
    std::vector<PairRow> actions;
    for (const backtest::Trade& trade : trades) {
        if (trade.entry_time.is_nat() || trade.entry_time < since) continue;
        const std::string side_open = normalize_side(trade.direction);
        const std::string label = side_open == "BUY" ? "多" : "空";
        actions.push_back({time_text(trade.entry_time), side_open, "open", label, trade.entry_price});
        if (trade.exit_time.is_nat()) continue;
        actions.push_back({time_text(trade.exit_time), side_open == "BUY" ? "SELL" : "BUY", "close", label, trade.exit_price});
    }
    std::stable_sort(actions.begin(), actions.end(),
                     [](const PairRow& a, const PairRow& b) { return a.theory_time < b.theory_time; });
    return actions;
}

std::vector<RealAction> fills_as_actions(const std::vector<CombatFill>& fills) {
    std::vector<RealAction> actions;
    actions.reserve(fills.size());
    for (const CombatFill& fill : fills) {
        const std::string side = normalize_side(fill.direction);
        const std::string offset = normalize_offset(fill.offset);
        NaiveTime at = NaiveTime::parse_datetime(fill.time);
        if (at.is_nat()) at = NaiveTime::parse(fill.time);
        if (offset == "REVERSE") {
            actions.push_back({fill.time, side, "close", fill.price, false, at});
            actions.push_back({fill.time, side, "open", fill.price, false, at});
        } else {
            actions.push_back({fill.time, side, offset == "OPEN" ? "open" : "close", fill.price, false, at});
        }
    }
    return actions;
}

PairResult pair(std::vector<PairRow>& actions, const std::vector<CombatFill>& fills, double tick,
                std::string_view period) {
    std::vector<RealAction> real_actions = fills_as_actions(fills);
    const int64_t tol = pair_tolerance_minutes(period) * NaiveTime::kNanosPerMinute;

    // The best free real action of the same kind within the tolerance; of equal distances the later.
    const auto find = [&](const PairRow& action, bool same_side) -> RealAction* {
        const NaiveTime at = parse_fill_time(action.theory_time);
        RealAction* best = nullptr;
        int64_t best_distance = tol;
        for (RealAction& candidate : real_actions) {
            if (candidate.used || candidate.kind != action.kind) continue;
            if ((candidate.side == action.side) != same_side) continue;
            if (candidate.at.is_nat()) parse_fill_time(candidate.time);  // raises with the text
            const int64_t distance = std::llabs(candidate.at.nanos() - at.nanos());
            if (distance <= best_distance) {
                best = &candidate;
                best_distance = distance;
            }
        }
        return best;
    };

    PairResult result;
    std::vector<double> slips;
    for (PairRow& action : actions) {
        RealAction* candidate = find(action, true);
        const bool other_side = candidate == nullptr;
        if (other_side) candidate = find(action, false);
        if (candidate == nullptr) {
            action.flag = "miss";
            action.note = kMissNote;
            continue;
        }
        candidate->used = true;
        ++result.matched;
        action.fill_time = candidate->time;
        action.fill_price = candidate->price;
        if (tick > 0) {
            const double raw = (action.fill_price - action.theory_price) / tick;
            action.slip_ticks = action.side == "BUY" ? raw : -raw;
        }
        if (other_side) {
            ++result.dir_mismatch;
            action.flag = "dir";
            action.note = kDirNote;
        } else if (action.slip_ticks > SLIP_WARN_TICKS) {
            action.flag = "slip";
            action.note = "滑点超预期（阈" + support::py_format_general(SLIP_WARN_TICKS) + "跳）";
        }
        slips.push_back(action.slip_ticks);
    }

    result.rows = actions;
    for (const RealAction& real : real_actions) {
        if (real.used) continue;
        result.rows.push_back({"—", real.side, real.kind, "", 0.0, real.time, real.price, 0.0, "extra", kExtraNote});
    }
    const auto key = [](const PairRow& row) -> const std::string& {
        return row.fill_time.empty() ? row.theory_time : row.fill_time;
    };
    std::stable_sort(result.rows.begin(), result.rows.end(),
                     [&](const PairRow& a, const PairRow& b) { return key(a) > key(b); });
    if (!slips.empty()) {
        double sum = 0.0;
        for (const double s : slips) sum += s;
        result.avg_slip = sum / static_cast<double>(slips.size());
    }
    return result;
}

}  // namespace orrery::combat
