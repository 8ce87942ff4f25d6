#pragma once
// The trade actions of the report tab: each opening and each closing of a backtest's trades, in
// time order, identical simultaneous actions folded into one row; their cell texts, the row copy,
// the CSV export bytes and the nearest-in-time search. Widget-free.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/support/naive_time.h"

namespace orrery::ui::report {

inline constexpr std::string_view OPEN_ACTION = "开仓";
inline constexpr std::string_view CLOSE_ACTION = "平仓";

struct TradeAction {
    int trade_no = 0;                  // 1-based position of the trade in the result's trades
    std::string action;                // "开仓" or "平仓"
    std::string direction;             // "多", "空" or the trimmed raw text
    support::NaiveTime datetime;
    double price = 0.0;
    std::optional<double> pnl;         // none for an opening
    std::string reason;
    int count = 1;                     // actions folded into this row
    int trade_no_last = 0;             // trade_no of the last folded action

    bool is_close() const { return action == CLOSE_ACTION; }
    friend bool operator==(const TradeAction&, const TradeAction&) = default;
};

// "多" / "空" for a direction that reads as long / short, otherwise the text without surrounding blanks.
std::string trade_side_label(std::string_view direction);

// Every opening and closing in time order (same time: lower trade number first, opening before
// closing), neighbours that agree in action, direction, time, price and reason folded.
std::vector<TradeAction> build_trade_actions(const std::vector<backtest::Trade>& trades);

// Display texts of the seven columns 序号 动作 方向 时间 价格 盈亏 原因.
std::vector<std::string> trade_action_cells(const TradeAction& a);
// "%Y-%m-%d %H:%M:%S" of the time, fractions cut off; empty for a missing time.
std::string trade_action_time_text(support::NaiveTime t);

// The row as seven tab-separated fields (first trade number, plain action, pnl without separators).
std::string trade_action_copy_text(const TradeAction& a);

// The export file: UTF-8 byte-order mark, header 序号,动作,方向,时间,价格,盈亏,原因 and one row per
// action, CR LF line ends. A field holding a comma, a quote or a line break is quoted; a field that
// begins with =, +, - or @ and is not a number gets a leading apostrophe, so that a spreadsheet
// shows it as text instead of running it as a formula.
std::string trade_actions_csv(const std::vector<TradeAction>& actions);
// One CSV field as written by trade_actions_csv.
std::string csv_field(std::string_view text);

// Position of the time nearest to `target` in ascending `values`: the first of equal times on an
// exact match, the earlier neighbour on a tie; none for an empty list.
std::optional<std::size_t> nearest_timestamp_index(const std::vector<support::NaiveTime>& values,
                                                   support::NaiveTime target);

}  // namespace orrery::ui::report
