#include "orrery/combat/records.h"

#include <QString>

#include <nlohmann/json.hpp>

#include "orrery/market/products.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"

namespace orrery::combat {

std::string upper(std::string_view text) {
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUpper().toStdString();
}

std::string member_text(const Json& record, std::string_view key) {
    const auto it = record.find(key);
    if (it == record.end() || !support::py_truthy_json(*it)) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return "True";
    if (it->is_number_float()) return support::py_str(it->get<double>());
    return support::json_dumps(*it);
}

bool CombatFill::is_open() const { return upper(offset).starts_with("OPEN"); }

bool CombatFill::is_buy() const { return upper(direction) == "BUY"; }

std::string CombatSegment::symbol_display() const { return market::symbol_display_name(symbol); }

std::string CombatSegment::period_display() const {
    if (period.empty()) return period;
    for (const char c : period) {
        if (c < '0' || c > '9') return period;
    }
    return period + "分钟";
}

}  // namespace orrery::combat
