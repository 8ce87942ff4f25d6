#include "orrery/ui/report/trade_actions.h"

#include <algorithm>
#include <tuple>

#include "orrery/market/products.h"
#include "orrery/support/pytext.h"

namespace orrery::ui::report {

using support::NaiveTime;

std::string trade_side_label(std::string_view direction) {
    const std::string side = market::normalize_trade_side(direction);
    if (side == "long") return "多";
    if (side == "short") return "空";
    const auto first = direction.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = direction.find_last_not_of(" \t\r\n\f\v");
    return std::string(direction.substr(first, last - first + 1));
}

std::vector<TradeAction> build_trade_actions(const std::vector<backtest::Trade>& trades) {
    std::vector<TradeAction> list;
    list.reserve(trades.size() * 2);
    int no = 0;
    for (const backtest::Trade& t : trades) {
        ++no;
        const std::string direction = trade_side_label(t.direction);
        const bool open = !t.exit_time.valid();
        std::string entry_reason = t.entry_reason;
        if (open) entry_reason = entry_reason.empty() ? "持仓中" : entry_reason + "（持仓中）";
        list.push_back({no, std::string(OPEN_ACTION), direction, t.entry_time, t.entry_price, std::nullopt,
                        std::move(entry_reason), 1, no});
        if (open) continue;
        list.push_back({no, std::string(CLOSE_ACTION), direction, t.exit_time, t.exit_price, t.pnl, t.reason, 1, no});
    }
    std::stable_sort(list.begin(), list.end(), [](const TradeAction& a, const TradeAction& b) {
        return std::tuple(a.datetime.nanos(), a.trade_no, a.is_close()) <
               std::tuple(b.datetime.nanos(), b.trade_no, b.is_close());
    });
    std::vector<TradeAction> folded;
    folded.reserve(list.size());
    for (TradeAction& a : list) {
        if (!folded.empty()) {
            TradeAction& last = folded.back();
            if (last.action == a.action && last.direction == a.direction && last.datetime == a.datetime &&
                last.price == a.price && last.reason == a.reason) {
                last.count += 1;
                last.trade_no_last = a.trade_no;
                if (a.pnl) last.pnl = last.pnl.value_or(0.0) + *a.pnl;
                continue;
            }
        }
        folded.push_back(std::move(a));
    }
    return folded;
}

std::string trade_action_time_text(NaiveTime t) { return t.valid() ? t.to_string().substr(0, 19) : std::string(); }

std::vector<std::string> trade_action_cells(const TradeAction& a) {
    const bool folded = a.count > 1;
    return {
        folded ? std::to_string(a.trade_no) + "-" + std::to_string(a.trade_no_last) : std::to_string(a.trade_no),
        folded ? a.action + " " + std::to_string(a.count) + "手" : a.action,
        a.direction,
        trade_action_time_text(a.datetime),
        support::py_format_fixed(a.price, 2),
        a.pnl ? support::py_format_grouped(*a.pnl, 2) : std::string(),
        a.reason,
    };
}

namespace {

std::vector<std::string> plain_fields(const TradeAction& a) {
    return {std::to_string(a.trade_no), a.action, a.direction, trade_action_time_text(a.datetime),
            support::py_format_fixed(a.price, 2), a.pnl ? support::py_format_fixed(*a.pnl, 2) : std::string(), a.reason};
}

}  // namespace

std::string trade_action_copy_text(const TradeAction& a) {
    std::string out;
    for (const std::string& field : plain_fields(a)) {
        out += field;
        out += '\t';
    }
    out.pop_back();  // seven fields, no separator after the last
    return out;
}

std::string csv_field(std::string_view text) {
    std::string cell(text);
    if (!cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@') &&
        !support::py_float(cell)) {
        cell.insert(cell.begin(), '\'');
    }
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (const char c : cell) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string trade_actions_csv(const std::vector<TradeAction>& actions) {
    std::string out = "\xEF\xBB\xBF序号,动作,方向,时间,价格,盈亏,原因\r\n";
    for (const TradeAction& a : actions) {
        bool first = true;
        for (const std::string& field : plain_fields(a)) {
            if (!first) out += ',';
            first = false;
            out += csv_field(field);
        }
        out += "\r\n";
    }
    return out;
}

std::optional<std::size_t> nearest_timestamp_index(const std::vector<NaiveTime>& values, NaiveTime target) {
    if (values.empty()) return std::nullopt;
    const auto it = std::lower_bound(values.begin(), values.end(), target);
    const auto pos = static_cast<std::size_t>(it - values.begin());
    if (pos == 0) return 0;
    if (pos == values.size()) return values.size() - 1;
    const double earlier = static_cast<double>(target.nanos()) - static_cast<double>(values[pos - 1].nanos());
    const double later = static_cast<double>(values[pos].nanos()) - static_cast<double>(target.nanos());
    return earlier <= later ? pos - 1 : pos;
}

}  // namespace orrery::ui::report
