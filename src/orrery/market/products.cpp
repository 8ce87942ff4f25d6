#include "orrery/market/products.h"

#include <algorithm>

#include <QChar>
#include <QString>
#include <nlohmann/json.hpp>

#include "orrery/support/utf8.h"

namespace orrery::market {

namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// str.upper() / str.lower(): full Unicode case mapping (Qt's tables) beyond ASCII.
std::string text_upper(std::string_view text) {
    if (is_ascii(text)) return support::ascii_upper(text);
    return support::from_qstring(support::to_qstring(text).toUpper());
}

std::string text_lower(std::string_view text) {
    if (is_ascii(text)) return support::ascii_lower(text);
    return support::from_qstring(support::to_qstring(text).toLower());
}

// Bytes of the leading run of alphabetic characters (str.isalpha of each code point).
std::size_t alpha_prefix_bytes(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const support::Utf8Unit unit = support::utf8_decode_at(text, i);
        if (!unit.valid || !QChar::isLetter(unit.code_point)) break;
        i += unit.length;
    }
    return i;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tables

const std::array<std::pair<std::string_view, std::string_view>, 57> SYMBOL_NAMES = {{
    {"A", "豆一"},      {"AG", "白银"},    {"AL", "沪铝"},      {"AO", "氧化铝"},  {"AU", "沪金"},
    {"B", "豆二"},      {"BC", "国际铜"},  {"BU", "沥青"},      {"C", "玉米"},     {"CF", "棉花"},
    {"CS", "玉米淀粉"}, {"CU", "沪铜"},    {"CY", "棉纱"},      {"EB", "苯乙烯"},  {"EG", "乙二醇"},
    {"FG", "玻璃"},     {"FU", "燃油"},    {"HC", "热卷"},      {"I", "铁矿石"},   {"IC", "中证500"},
    {"IF", "沪深300"},  {"IH", "上证50"},  {"IM", "中证1000"},  {"J", "焦炭"},     {"JD", "鸡蛋"},
    {"JM", "焦煤"},     {"L", "塑料"},     {"LH", "生猪"},      {"LU", "低硫燃油"}, {"M", "豆粕"},
    {"MA", "甲醇"},     {"NI", "沪镍"},    {"NR", "20号胶"},    {"OI", "菜油"},    {"P", "棕榈油"},
    {"PB", "沪铅"},     {"PF", "短纤"},    {"PG", "LPG"},       {"PP", "聚丙烯"},  {"RB", "螺纹钢"},
    {"RM", "菜粕"},     {"RR", "粳米"},    {"RU", "橡胶"},      {"SA", "纯碱"},    {"SC", "原油"},
    {"SF", "硅铁"},     {"SM", "锰硅"},    {"SN", "沪锡"},      {"SR", "白糖"},    {"SS", "不锈钢"},
    {"T", "10年国债"},  {"TA", "PTA"},     {"TF", "5年国债"},   {"V", "PVC"},      {"Y", "豆油"},
    {"ZC", "动力煤"},   {"ZN", "沪锌"},
}};

const std::array<std::pair<std::string_view, int>, 47> CONTRACT_MULTIPLIERS = {{
    {"A", 10},   {"AG", 15},  {"AL", 5},   {"AO", 20},   {"AU", 1000}, {"BU", 10}, {"C", 10},
    {"CF", 5},   {"CU", 5},   {"EB", 5},   {"EG", 10},   {"FG", 20},   {"FU", 10}, {"HC", 10},
    {"I", 100},  {"IC", 200}, {"IF", 300}, {"IH", 300},  {"IM", 200},  {"J", 100}, {"JD", 10},
    {"JM", 60},  {"L", 5},    {"LH", 16},  {"M", 10},    {"MA", 10},   {"NI", 1},  {"OI", 10},
    {"P", 10},   {"PB", 5},   {"PF", 5},   {"PG", 20},   {"PP", 5},    {"RB", 10}, {"RM", 10},
    {"RU", 10},  {"SA", 20},  {"SC", 1000}, {"SF", 5},   {"SM", 5},    {"SN", 1},  {"SR", 10},
    {"SS", 5},   {"TA", 5},   {"V", 5},    {"Y", 10},    {"ZN", 5},
}};

const std::array<std::pair<std::string_view, double>, 53> CONTRACT_PRICE_TICKS = {{
    {"A", 1.0},   {"AG", 1.0},  {"AL", 5.0},   {"AO", 1.0},  {"AU", 0.02},  {"BU", 2.0},
    {"C", 1.0},   {"CF", 5.0},  {"CJ", 5.0},   {"CU", 10.0}, {"EB", 1.0},   {"EG", 1.0},
    {"FG", 1.0},  {"FU", 1.0},  {"HC", 1.0},   {"I", 0.5},   {"IC", 0.2},   {"IF", 0.2},
    {"IH", 0.2},  {"IM", 0.2},  {"J", 0.5},    {"JD", 1.0},  {"JM", 0.5},   {"L", 1.0},
    {"LH", 5.0},  {"M", 1.0},   {"MA", 1.0},   {"NI", 10.0}, {"OI", 1.0},   {"P", 2.0},
    {"PB", 5.0},  {"PF", 2.0},  {"PG", 1.0},   {"PK", 2.0},  {"PP", 1.0},   {"RB", 1.0},
    {"RM", 1.0},  {"RU", 5.0},  {"SA", 1.0},   {"SC", 0.1},  {"SF", 2.0},   {"SM", 2.0},
    {"SN", 10.0}, {"SP", 2.0},  {"SR", 1.0},   {"SS", 5.0},  {"T", 0.005},  {"TA", 2.0},
    {"TF", 0.005}, {"TS", 0.005}, {"V", 1.0},  {"Y", 2.0},   {"ZN", 5.0},
}};

// ---------------------------------------------------------------------------------------------
// Symbol functions

std::string symbol_root(std::string_view symbol) {
    if (symbol.empty()) return {};
    std::string upper = text_upper(symbol);
    if (upper.ends_with("9999")) {
        std::string out;
        out.reserve(upper.size());
        std::string_view rest = upper;
        for (std::size_t at = rest.find("9999"); at != std::string_view::npos; at = rest.find("9999")) {
            out.append(rest.substr(0, at));
            rest.remove_prefix(at + 4);
        }
        out.append(rest);
        return out;
    }
    const std::size_t letters = alpha_prefix_bytes(upper);
    if (letters == 0) return upper;
    upper.resize(letters);
    return upper;
}

bool is_main_continuous(std::string_view symbol) {
    return support::strip(symbol).ends_with("9999");
}

std::string symbol_short_name(std::string_view symbol) {
    std::string root = symbol_root(symbol);
    if (auto name = table_lookup(SYMBOL_NAMES, root)) return std::string(*name);
    return root;
}

std::string symbol_display_name(std::string_view symbol) {
    std::string name = symbol_short_name(symbol);
    if (is_main_continuous(symbol)) return name + "主连";
    return name + " " + text_upper(symbol);
}

int contract_multiplier(std::string_view symbol) {
    return table_lookup(CONTRACT_MULTIPLIERS, symbol_root(symbol)).value_or(1);
}

double contract_price_tick(std::string_view symbol) {
    return table_lookup(CONTRACT_PRICE_TICKS, symbol_root(symbol)).value_or(1.0);
}

double contract_tick_value(std::string_view symbol) {
    return static_cast<double>(contract_multiplier(symbol)) * contract_price_tick(symbol);
}

std::optional<int> period_to_minutes(std::string_view period) {
    return table_lookup(PERIOD_TO_MINUTES, period);
}

std::string period_display_name(std::string_view period) {
    if (period == "1") return "1分钟";
    return std::string(period);
}

std::string period_short_name(std::string_view period) {
    if (auto name = table_lookup(PERIOD_SHORT_NAMES, period)) return std::string(*name);
    return std::string(period);
}

std::string period_short_name(long long period) { return period_short_name(std::to_string(period)); }

std::string normalize_trade_side(std::string_view direction) {
    const std::string text = support::strip(direction);
    if (text.empty()) return {};
    const std::string lower = text_lower(text);
    const std::string upper = text_upper(text);
    const auto has = [](std::string_view hay, std::string_view needle) {
        return hay.find(needle) != std::string_view::npos;
    };
    if (lower == "long" || lower == "duo" || has(upper, "LONG") || has(text, "多") || has(text, "买")) {
        return "long";
    }
    if (lower == "short" || lower == "kong" || has(upper, "SHORT") || has(text, "空") || has(text, "卖")) {
        return "short";
    }
    return {};
}

std::string normalize_trade_side_value(const nlohmann::ordered_json& direction) {
    if (direction.is_string()) return normalize_trade_side(std::string_view(direction.get_ref<const std::string&>()));
    // Numbers and true never name a side; containers are judged by their text.
    if ((direction.is_array() || direction.is_object()) && !direction.empty()) {
        return normalize_trade_side(std::string_view(direction.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
    }
    return {};
}

}  // namespace orrery::market
