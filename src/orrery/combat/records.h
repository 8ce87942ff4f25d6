#pragma once
// The two records every part of the combat review passes around: one attributed real fill (or one
// theoretical fill made from a backtest trade, so both sides run through the same bookkeeping) and
// one combat segment, i.e. one strategy x symbol x period from its first attributed fill to its last.
//
// Times are local-time texts "%Y-%m-%d %H:%M:%S" (19 characters, so text order is time order).
#include <string>
#include <string_view>

#include "orrery/support/json_fwd.h"

namespace orrery::combat {

struct CombatFill {
    std::string time;       // when the fill happened
    std::string symbol;     // contract as the fill row records it
    std::string direction;  // "BUY" or "SELL"
    std::string offset;     // "OPEN", "CLOSE", "CLOSETODAY" and the like
    double price = 0.0;
    double volume = 0.0;    // contracts
    std::string order_ref;  // empty when the row has none and for theoretical fills
    std::string trade_id;   // empty when the row has none and for theoretical fills

    // The offset, upper-cased, begins with "OPEN" (nothing trimmed).
    bool is_open() const;
    // The direction, upper-cased, is exactly "BUY" (nothing trimmed).
    bool is_buy() const;

    friend bool operator==(const CombatFill&, const CombatFill&) = default;
};

struct CombatSegment {
    std::string task_key;     // strategy id, analysis symbol and period joined by "|", as stored
    std::string strategy_id;  // first part of the key
    std::string symbol;       // second part, upper-cased
    std::string period;       // third part: "1", "5", "15", "30", "1小时", "1交易日"
    std::string first_fill;   // time of the earliest attributed fill
    std::string last_fill;    // time of the latest attributed fill
    int n_fills = 0;          // attributed fills, reconcile rows not counted
    bool running = false;     // the workbench holds the task in a state other than paused
    std::string strategy_name;

    // The configuration's display name of `symbol` ("沪镍主连" for NI9999).
    std::string symbol_display() const;
    // `period` + "分钟" when it is non-empty and all digits ("15分钟"); otherwise `period` unchanged.
    std::string period_display() const;

    friend bool operator==(const CombatSegment&, const CombatSegment&) = default;
};

// A member of an open record as Python's str(record.get(key) or "") gives it: the empty text for a
// missing or false member (null, false, 0, "", [], {}); a number or true in its Python text form.
// Nothing is trimmed. `record` must be an object.
std::string member_text(const Json& record, std::string_view key);

// Unicode upper-casing (characters without an upper-case form stay as they are; nothing trimmed),
// the upper-casing the combat review applies to sides, offsets and symbols.
std::string upper(std::string_view text);

}  // namespace orrery::combat
