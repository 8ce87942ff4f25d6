#include "orrery/market/main_contracts.h"

#include <algorithm>

#include "orrery/market/products.h"
#include "orrery/support/utf8.h"
#include "orrery/market/symbols.h"

namespace orrery::market {

using support::ascii_lower;
using support::ascii_upper;
using support::strip;

const std::array<std::pair<std::string_view, std::string_view>, 46> MAIN_QUOTE_SYMBOLS = {{
    {"A9999", "KQ.m@DCE.a"},
    {"AG9999", "KQ.m@SHFE.ag"},
    {"AL9999", "KQ.m@SHFE.al"},
    {"AU9999", "KQ.m@SHFE.au"},
    {"BU9999", "KQ.m@SHFE.bu"},
    {"C9999", "KQ.m@DCE.c"},
    {"CF9999", "KQ.m@CZCE.CF"},
    {"CU9999", "KQ.m@SHFE.cu"},
    {"EB9999", "KQ.m@DCE.eb"},
    {"EG9999", "KQ.m@DCE.eg"},
    {"FG9999", "KQ.m@CZCE.FG"},
    {"FU9999", "KQ.m@SHFE.fu"},
    {"HC9999", "KQ.m@SHFE.hc"},
    {"I9999", "KQ.m@DCE.i"},
    {"IC9999", "KQ.m@CFFEX.IC"},
    {"IF9999", "KQ.m@CFFEX.IF"},
    {"IH9999", "KQ.m@CFFEX.IH"},
    {"IM9999", "KQ.m@CFFEX.IM"},
    {"J9999", "KQ.m@DCE.j"},
    {"JD9999", "KQ.m@DCE.jd"},
    {"JM9999", "KQ.m@DCE.jm"},
    {"L9999", "KQ.m@DCE.l"},
    {"LH9999", "KQ.m@DCE.lh"},
    {"M9999", "KQ.m@DCE.m"},
    {"MA9999", "KQ.m@CZCE.MA"},
    {"NI9999", "KQ.m@SHFE.ni"},
    {"OI9999", "KQ.m@CZCE.OI"},
    {"P9999", "KQ.m@DCE.p"},
    {"PB9999", "KQ.m@SHFE.pb"},
    {"PF9999", "KQ.m@CZCE.PF"},
    {"PG9999", "KQ.m@DCE.pg"},
    {"PP9999", "KQ.m@DCE.pp"},
    {"RB9999", "KQ.m@SHFE.rb"},
    {"RM9999", "KQ.m@CZCE.RM"},
    {"RU9999", "KQ.m@SHFE.ru"},
    {"SA9999", "KQ.m@CZCE.SA"},
    {"SC9999", "KQ.m@INE.sc"},
    {"SF9999", "KQ.m@CZCE.SF"},
    {"SM9999", "KQ.m@CZCE.SM"},
    {"SN9999", "KQ.m@SHFE.sn"},
    {"SR9999", "KQ.m@CZCE.SR"},
    {"SS9999", "KQ.m@SHFE.ss"},
    {"TA9999", "KQ.m@CZCE.TA"},
    {"V9999", "KQ.m@DCE.v"},
    {"Y9999", "KQ.m@DCE.y"},
    {"ZN9999", "KQ.m@SHFE.zn"},
}};

namespace {

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool ends_with_main(std::string_view text) { return text.size() >= 4 && text.substr(text.size() - 4) == "9999"; }

}  // namespace

std::string main_quote_symbol(std::string_view main_symbol) {
    std::string key = strip(ascii_upper(main_symbol));
    if (!ends_with_main(key)) key = market::symbol_root(key) + "9999";
    const auto it = std::find_if(MAIN_QUOTE_SYMBOLS.begin(), MAIN_QUOTE_SYMBOLS.end(),
                                 [&](const auto& entry) { return entry.first == key; });
    return it == MAIN_QUOTE_SYMBOLS.end() ? std::string() : std::string(it->second);
}

std::string normalize_contract_symbol(std::string_view value, std::string_view expected_root) {
    const std::string stripped = strip(value);
    std::string_view text = stripped;
    if (text.empty()) return {};
    if (const auto at = text.find('@'); at != std::string_view::npos) text = text.substr(at + 1);
    if (const auto dot = text.rfind('.'); dot != std::string_view::npos) text = text.substr(dot + 1);
    const std::string rest = strip(text);
    text = rest;
    // The first run of letters directly followed by three or four digits; the search moves on
    // letter by letter, as a regular-expression search does.
    for (std::size_t start = 0; start < text.size(); ++start) {
        if (!is_alpha(text[start])) continue;
        std::size_t letters_end = start;
        while (letters_end < text.size() && is_alpha(text[letters_end])) ++letters_end;
        std::size_t digits_end = letters_end;
        while (digits_end < text.size() && digits_end - letters_end < 4 && is_digit(text[digits_end])) ++digits_end;
        if (digits_end - letters_end < 3) {
            start = letters_end - 1;  // no later start inside this run of letters can match either
            continue;
        }
        std::string contract = ascii_lower(text.substr(start, letters_end - start));
        contract.append(text.substr(letters_end, digits_end - letters_end));
        if (!expected_root.empty() && market::symbol_root(contract) != ascii_upper(expected_root)) return {};
        return contract;
    }
    return {};
}

std::string exchange_case_contract(std::string_view symbol) {
    const std::string text = strip(symbol);
    if (text.empty()) return {};
    const Exchange exchange = symbol_exchange(text);
    return exchange == Exchange::CZCE || exchange == Exchange::CFFEX ? ascii_upper(text) : ascii_lower(text);
}

std::string canonical_contract_text(std::string_view symbol, std::span<const std::string> candidates) {
    const std::string text = strip(symbol);
    if (text.empty()) return {};
    const std::string key = ascii_upper(text);
    for (const std::string& candidate : candidates) {
        const std::string item = strip(candidate);
        if (!item.empty() && ascii_upper(item) == key) return item;
    }
    return exchange_case_contract(text);
}

}  // namespace orrery::market
