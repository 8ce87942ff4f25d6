#pragma once
// The fixed vocabulary of the built-in strategies and the texts built from it: display parameters,
// one-line briefs, six-slot brief cards, the pullback family's ids, the latest-bar indicator line
// and the starting capital of every backtest. Every lookup reduces the id to its base id first, so
// all instances of one built-in share its texts and a user strategy (custom_code) finds none.
// Tables are immutable; the functions keep no state and may be called from any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orrery/support/json_fwd.h"

namespace orrery::frame {
class BarFrame;
}  // namespace orrery::frame

namespace orrery::backtest {

// The starting capital of every backtest.
inline constexpr double INITIAL_CASH = 500000.0;

// One descriptive label/value pair for people (not a tunable runtime parameter). A value is a text,
// an integer or a decimal number (2.0 stays a decimal).
struct DisplayParameter {
    std::string_view label;
    std::variant<std::string_view, std::int64_t, double> value;
};
struct StrategyParametersRow {
    std::string_view base_id;
    std::span<const DisplayParameter> parameters;
};
struct StrategyBriefRow {
    std::string_view base_id;
    std::string_view brief;
};
// One slot of a brief card: "开多", "开空", "过滤", "平仓", "止损" or "止盈", and its text.
struct BriefCardEntry {
    std::string_view slot;
    std::string_view text;
};
struct BriefCardRow {
    std::string_view base_id;
    std::span<const BriefCardEntry> card;
};

extern const std::array<StrategyParametersRow, 8> STRATEGY_PARAMETERS;
extern const std::array<StrategyBriefRow, 10> STRATEGY_BRIEFS;
extern const std::array<BriefCardRow, 10> STRATEGY_BRIEF_CARDS;
// The pullback family: their indicator line here, their chart lines on the K-line chart.
extern const std::array<std::string_view, 7> PULLBACK_RESEARCH_IDS;
bool is_pullback_research_id(std::string_view base_id);

// A new ordered object of label → value (texts, integers, decimals): the inline pairs of
// deep_pullback_reconfirm and pullback_quality_score, a copy of the STRATEGY_PARAMETERS entry
// otherwise, {} when there is none. The caller owns it.
Json strategy_parameters(std::string_view strategy_id);

// "(" + label immediately followed by value for each pair, joined by "," + ")"; "" for no
// parameters. "(入场周期20,出场周期10)".
std::string strategy_parameter_text(std::string_view strategy_id);

// The card's slots in the order 开多, 开空, 过滤, 平仓, 止损, 止盈 (missing slots left out);
// nothing when the base id has no card or an empty one.
std::optional<std::vector<std::pair<std::string, std::string>>> strategy_brief_card(std::string_view strategy_id);

// The card as "slot：text" entries joined by "；" when there is a non-empty card; the brief line
// otherwise; "" when there is neither.
std::string strategy_brief_text(std::string_view strategy_id);

// One line of the latest values of the indicators the strategy watches, e.g.
// "Close 3512.00  MA10 3508.40  MA20 3500.15  MA60 nan"; "" for a frame without rows.
// frame::ColumnError when a column the form needs is missing.
std::string strategy_indicator_text(std::string_view strategy_id, const frame::BarFrame& df);

}  // namespace orrery::backtest
