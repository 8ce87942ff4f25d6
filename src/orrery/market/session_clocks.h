#pragma once
// Exchange session clocks: at a given local exchange time, is a futures session open, either for
// the market as a whole or for one product. These are the system's shared trading-hours tests (the
// collector's tick filter, tick health, the trading calendar, order and sound gates).
//
// Pure functions: the caller passes the moment to judge; no clock, no files, no holiday calendar
// (a weekday holiday answers as any other weekday). Every window holds its start and not its end.
// Seconds of day are hour * 3600 + minute * 60 + second, fractions ignored; Monday is weekday 0.
// A not-a-time moment is outside every session.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "orrery/support/naive_time.h"

namespace orrery::market {

using support::NaiveTime;

// Product-root sets (upper case).
inline constexpr std::array<std::string_view, 4> CFFEX_INDEX_ROOTS = {"IC", "IF", "IH", "IM"};
inline constexpr std::array<std::string_view, 4> CFFEX_BOND_ROOTS = {"T", "TF", "TL", "TS"};
// The CFFEX roots plus AP, CJ, JD, LH, PK, SF, SM, UR; tested before every night list.
inline constexpr std::array<std::string_view, 16> NO_NIGHT_ROOTS = {
    "IC", "IF", "IH", "IM", "T", "TF", "TL", "TS", "AP", "CJ", "JD", "LH", "PK", "SF", "SM", "UR"};
inline constexpr std::array<std::string_view, 3> NIGHT_0230_ROOTS = {"AG", "AU", "SC"};
inline constexpr std::array<std::string_view, 9> NIGHT_0100_ROOTS = {
    "AL", "AO", "BC", "CU", "NI", "PB", "SN", "SS", "ZN"};
inline constexpr std::array<std::string_view, 37> NIGHT_2300_ROOTS = {
    "A",  "B",  "BU", "C",  "CF", "CS", "CY", "EB", "EG", "FG", "FU", "HC", "I",
    "J",  "JM", "L",  "LU", "M",  "MA", "NR", "OI", "P",  "PF", "PG", "PK", "PP",
    "RB", "RM", "RU", "SA", "SF", "SM", "SR", "TA", "UR", "V",  "Y"};

// Day-session kinds.
inline constexpr std::string_view kCffexIndex = "cffex_index";
inline constexpr std::string_view kCffexBond = "cffex_bond";
inline constexpr std::string_view kCommodity = "commodity";

// start <= seconds < end, with start and end given as (hour, minute).
constexpr bool time_in(int seconds, std::pair<int, int> start_hm, std::pair<int, int> end_hm) {
    const int start = start_hm.first * 3600 + start_hm.second * 60;
    const int end = end_hm.first * 3600 + end_hm.second * 60;
    return start <= seconds && seconds < end;
}

// Night-session end of an upper-case root in seconds of day: absent for the no-night roots, 9000
// (02:30 next morning), 3600 (01:00 next morning), or 82800 (23:00) for the 23:00 roots and for
// every root no list names (the empty root included).
std::optional<int> night_end_seconds(std::string_view root);

// The all-market trading test, five minutes ahead of the product sessions: Monday to Friday
// 08:55-11:30, 13:00-15:00 and from 20:55 to midnight; Tuesday to Saturday midnight to 02:30.
bool is_realtime_trading_time(NaiveTime value);

// Formal session of the symbol's product (contract or main code, any letter case).
bool is_symbol_realtime_tick_expected_time(std::string_view symbol, NaiveTime value);

// The per-product test when `symbol` is non-empty; otherwise the generic tick window: Monday to
// Friday 09:00-11:30, 13:00-15:00 and from 21:00 to midnight; Tuesday to Saturday midnight to 02:30.
bool is_realtime_tick_expected_time(NaiveTime value, std::string_view symbol = {});

// night_end_seconds of the symbol's root.
std::optional<int> symbol_night_end_seconds(std::string_view symbol);

// kCffexIndex, kCffexBond or kCommodity for the symbol's root; never fails.
std::string_view symbol_day_session_kind(std::string_view symbol);

}  // namespace orrery::market
