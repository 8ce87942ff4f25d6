// The classification contract, its check and chips.
#include "orrery/backtest/taxonomy.h"

#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/backtest/money_guard.h"
#include "orrery/support/install_root.h"
#include "orrery/support/paths.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"

namespace orrery::backtest {

// ---- contract --------------------------------------------------------------------------------------

namespace taxonomy {
namespace {

// Python's repr() of an open-record value.
std::string repr_of(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "None";
        case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
        case Json::value_t::number_integer: return std::to_string(v.get<int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(v.get<uint64_t>());
        case Json::value_t::number_float: return support::py_repr(v.get<double>());
        case Json::value_t::string: return quoted_literal(v.get_ref<const std::string&>());
        case Json::value_t::array: {
            std::string out = "[";
            for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + repr_of(v[i]);
            return out + "]";
        }
        case Json::value_t::object: {
            std::string out = "{";
            bool first = true;
            for (const auto& [key, value] : v.items()) {
                out += (first ? "" : ", ") + quoted_literal(key) + ": " + repr_of(value);
                first = false;
            }
            return out + "}";
        }
        default: return "None";
    }
}

// Python's str(): a text as it is, anything else as its repr.
std::string str_of(const Json& v) { return v.is_string() ? v.get<std::string>() : repr_of(v); }

const Json kEmptyText = "";

// A field of the record; nullptr when it is missing (or the record is no mapping).
const Json* field(const Json& tax, std::string_view name) {
    if (!tax.is_object()) return nullptr;
    const auto it = tax.find(name);
    return it == tax.end() ? nullptr : &*it;
}

// The field, the empty text when missing.
const Json& field_or_empty(const Json& tax, std::string_view name) {
    const Json* v = field(tax, name);
    return v != nullptr ? *v : kEmptyText;
}

const Json& member(const Json& object, std::string_view name, std::string_view where) {
    if (object.is_object()) {
        const auto it = object.find(name);
        if (it != object.end()) return *it;
    }
    throw ContractError(fmt::format("分类契约 strategy_taxonomy.json 缺少 {}：{}", where, quoted_literal(name)));
}

// Whether `value` is among the allowed values: a member name of an object, an element of an array.
bool is_member(const Json& collection, const Json& value, std::string_view name) {
    if (collection.is_object()) return value.is_string() && collection.contains(value.get_ref<const std::string&>());
    if (collection.is_array()) {
        for (const Json& allowed : collection) {
            if (allowed == value) return true;
        }
        return false;
    }
    throw ContractError(fmt::format("分类契约 strategy_taxonomy.json 的 {} 不是列表或对象", quoted_literal(name)));
}

bool filled(const Json& v) { return support::py_truthy_json(v); }

// A member of the entry of a family or bet code (`kind` "family" or "bet").
const Json& entry_member(const Json& dimension, const std::string& code, std::string_view kind, std::string_view name) {
    return member(dimension[code], name, std::string(kind) + " " + code + " 的成员");
}

// Python's repr of a field, None when it is missing.
std::string repr_or_none(const Json* v) { return v != nullptr ? repr_of(*v) : "None"; }

// The display text that a `subs` member lists for the value, when it lists it.
std::optional<std::string> listed_text(const Json& subs, const Json& value) {
    if (!value.is_string() || !subs.is_object()) return std::nullopt;
    const auto it = subs.find(value.get_ref<const std::string&>());
    if (it == subs.end()) return std::nullopt;
    return str_of(*it);
}

struct Dimension {
    const char* field;
    const char* member;
};
// The five dimensions checked by membership only, in the order they are checked and shown.
constexpr Dimension kListed[] = {
    {"board", "boards"}, {"breadth", "breadth"}, {"risk", "risk"}, {"param", "param"}, {"verify", "verify"},
};

std::mutex cache_mutex;
std::shared_ptr<const Json> cached;
uint64_t cached_epoch = 0;

}  // namespace

// The contract with its three coded dimensions, which both the check and the chips need.
struct Dimensions {
    std::shared_ptr<const Json> parsed = contract();
    const Json& families = member(*parsed, "families", "成员");
    const Json& bets = member(*parsed, "bets", "成员");
    const Json& periods = member(*parsed, "periods", "成员");
};

std::filesystem::path CONTRACT_PATH() { return support::project_dir() / "config" / "strategy_taxonomy.json"; }

std::shared_ptr<const Json> contract() {
    const uint64_t epoch = support::state_epoch();
    {
        std::lock_guard lock(cache_mutex);
        if (cached && cached_epoch == epoch) return cached;
    }
    // Read outside the lock; two first calls may both read, and either result is the same contract.
    auto parsed = std::make_shared<const Json>(support::load_json_file(CONTRACT_PATH()));
    std::lock_guard lock(cache_mutex);
    if (!cached || cached_epoch != epoch) {
        cached = std::move(parsed);
        cached_epoch = epoch;
    }
    return cached;
}

std::vector<std::string> validate(const Json& tax) {
    const Dimensions d;
    std::vector<std::string> errors;

    const Json& fam = field_or_empty(tax, "family");
    if (!is_member(d.families, fam, "families")) {
        errors.push_back("family 非法：" + repr_of(fam));
    } else {
        const std::string& code = fam.get_ref<const std::string&>();
        const Json* subcode = field(tax, "subcode");
        const Json& subs = entry_member(d.families, code, "family", "subs");
        if (!is_member(subs, subcode != nullptr ? *subcode : kEmptyText, "subs")) {
            errors.push_back("subcode 非法：" + repr_or_none(subcode) + "（family=" + code + "）");
        }
    }

    const Json& bet = field_or_empty(tax, "bet");
    if (!is_member(d.bets, bet, "bets")) {
        errors.push_back("bet 非法：" + repr_of(bet));
    } else {
        const std::string& code = bet.get_ref<const std::string&>();
        const Json& bet_sub = field_or_empty(tax, "bet_sub");
        if (filled(bet_sub) && !is_member(entry_member(d.bets, code, "bet", "subs"), bet_sub, "subs")) {
            errors.push_back("bet_sub 非法：" + repr_of(bet_sub) + "（bet=" + code + "）");
        }
    }

    const Json* period = field(tax, "period");
    if (!is_member(d.periods, period != nullptr ? *period : kEmptyText, "periods")) {
        errors.push_back("period 非法：" + repr_or_none(period));
    }

    for (const Dimension& listed : kListed) {
        const Json& allowed = member(*d.parsed, listed.member, "成员");
        const Json& value = field_or_empty(tax, listed.field);
        if (filled(value) && !is_member(allowed, value, listed.member)) {
            errors.push_back(std::string(listed.field) + " 非法：" + repr_of(value));
        }
    }
    return errors;
}

std::vector<std::string> display_chips(const Json& tax) {
    const Dimensions d;
    std::vector<std::string> chips;

    const Json& fam = field_or_empty(tax, "family");
    if (is_member(d.families, fam, "families")) {
        const std::string& code = fam.get_ref<const std::string&>();
        const Json& subs = entry_member(d.families, code, "family", "subs");
        std::string chip = str_of(entry_member(d.families, code, "family", "short"));
        // An unlisted sub-family is shown by its code.
        const Json& subcode = field_or_empty(tax, "subcode");
        if (filled(subcode)) chip += "-" + listed_text(subs, subcode).value_or(str_of(subcode));
        chips.push_back(std::move(chip));
    }

    const Json& bet = field_or_empty(tax, "bet");
    if (is_member(d.bets, bet, "bets")) {
        const std::string& code = bet.get_ref<const std::string&>();
        const Json& subs = entry_member(d.bets, code, "bet", "subs");
        std::string chip = str_of(entry_member(d.bets, code, "bet", "name"));
        // An unlisted sub-bet is left off.
        if (const auto text = listed_text(subs, field_or_empty(tax, "bet_sub"))) chip += "-" + *text;
        chips.push_back(std::move(chip));
    }

    const Json& period = field_or_empty(tax, "period");
    if (is_member(d.periods, period, "periods")) chips.push_back(str_of(d.periods[period.get<std::string>()]));

    // Joins the filled ones of two fields; the empty text when neither is filled.
    const auto joined = [&tax](const char* a, const char* b, std::string_view sep) {
        std::string out;
        for (const char* name : {a, b}) {
            const Json& v = field_or_empty(tax, name);
            if (!filled(v)) continue;
            if (!out.empty()) out += sep;
            out += str_of(v);
        }
        return out;
    };
    if (std::string chip = joined("board", "breadth", "-"); !chip.empty()) chips.push_back(std::move(chip));
    if (std::string chip = joined("risk", "param", "·"); !chip.empty()) chips.push_back(std::move(chip));
    if (const Json& verify = field_or_empty(tax, "verify"); filled(verify)) chips.push_back(str_of(verify));
    return chips;
}

}  // namespace taxonomy

}  // namespace orrery::backtest
