#include "orrery/combat/records.h"

#include <QString>

#include "orrery/config.h"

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

bool CombatFill::is_open() const { return upper(offset).starts_with("OPEN"); }

bool CombatFill::is_buy() const { return upper(direction) == "BUY"; }

std::string CombatSegment::symbol_display() const { return config::symbol_display_name(symbol); }

std::string CombatSegment::period_display() const {
    if (period.empty()) return period;
    for (const char c : period) {
        if (c < '0' || c > '9') return period;
    }
    return period + "分钟";
}

}  // namespace orrery::combat
