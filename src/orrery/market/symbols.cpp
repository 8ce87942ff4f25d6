#include "orrery/market/symbols.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::market {

namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view root) {
    return std::find(set.begin(), set.end(), root) != set.end();
}

}  // namespace

Exchange symbol_exchange(std::string_view symbol) {
    const std::string root = symbol_root(symbol);
    if (contains(CFFEX_ROOTS, root)) return Exchange::CFFEX;
    if (contains(SHFE_ROOTS, root)) return Exchange::SHFE;
    if (contains(INE_ROOTS, root)) return Exchange::INE;
    if (contains(CZCE_ROOTS, root)) return Exchange::CZCE;
    if (contains(GFEX_ROOTS, root)) return Exchange::GFEX;
    return Exchange::DCE;
}

std::string normalize_trade_text(std::string_view value) { return support::strip(value); }

std::string normalize_trade_text(Exchange value) { return std::string(exchange_value(value)); }

std::string normalize_trade_text_value(const nlohmann::ordered_json& value) {
    if (!support::py_truthy_json(value)) return {};
    if (value.is_string()) return support::strip(value.get_ref<const std::string&>());
    if (value.is_boolean()) return "True";  // false is not truthy
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) return support::py_str(value.get<double>());
    // Containers have no meaning as a field; their JSON text stands in for Python's.
    return support::strip(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace orrery::market
