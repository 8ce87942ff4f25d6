// The classification contract, its check and chips; the literal reader of strategy files.
#include "orrery/backtest/taxonomy.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/backtest/money_guard.h"
#include "orrery/config.h"
#include "orrery/support/install_root.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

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

std::filesystem::path CONTRACT_PATH() { return config::project_dir() / "config" / "strategy_taxonomy.json"; }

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

// ---- literal values --------------------------------------------------------------------------------

namespace {

// Python's repr of a byte string: b'...' with printable ASCII as it is and other bytes escaped. The
// text literal already escapes everything below 0x20 and 0x7f and never writes a byte above 0x7f of
// its own, so only those bytes are left to escape.
std::string bytes_repr(std::string_view bytes) {
    std::string out = "b";
    for (const char ch : quoted_literal(bytes)) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x80) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += ch;
        }
    }
    return out;
}

// A part of a complex number's repr: the float's repr without a trailing ".0".
std::string complex_part(double x) {
    std::string text = support::py_repr(x);
    if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
    return text;
}

std::string join_repr(const std::vector<PyLiteral>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i].repr();
    return out;
}

}  // namespace

std::string PyLiteral::repr() const {
    switch (kind) {
        case Kind::none: return "None";
        case Kind::boolean: return boolean ? "True" : "False";
        case Kind::integer: return std::to_string(integer);
        case Kind::real: return support::py_repr(real);
        case Kind::complex: {
            if (real == 0.0 && !std::signbit(real)) return complex_part(imag) + "j";
            const std::string im = complex_part(imag);
            return "(" + complex_part(real) + (im.starts_with('-') ? "" : "+") + im + "j)";
        }
        case Kind::text: return quoted_literal(text);
        case Kind::bytes: return bytes_repr(text);
        case Kind::ellipsis: return "Ellipsis";
        case Kind::list: return "[" + join_repr(items) + "]";
        case Kind::tuple: return "(" + join_repr(items) + (items.size() == 1 ? ",)" : ")");
        case Kind::set: return items.empty() ? "set()" : "{" + join_repr(items) + "}";
        case Kind::dict: {
            std::string out = "{";
            for (std::size_t i = 0; i < items.size(); ++i) {
                out += (i ? ", " : "") + items[i].repr() + ": " + values[i].repr();
            }
            return out + "}";
        }
    }
    return "None";
}

std::string PyLiteral::str() const { return kind == Kind::text ? text : repr(); }

Json PyLiteral::to_json() const {
    switch (kind) {
        case Kind::none: return nullptr;
        case Kind::boolean: return boolean;
        case Kind::integer: return integer;
        case Kind::real: return real;
        case Kind::text: return text;
        case Kind::list:
        case Kind::tuple:
        case Kind::set: {
            Json out = Json::array();
            for (const PyLiteral& item : items) out.push_back(item.to_json());
            return out;
        }
        case Kind::dict: {
            Json out = Json::object();
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (items[i].kind == Kind::text) out[items[i].text] = values[i].to_json();
            }
            return out;
        }
        default: return repr();
    }
}

// ---- the literal reader ----------------------------------------------------------------------------

namespace {

struct Token {
    enum class Type { name, number, string, op, newline, indent, dedent };
    Type type;
    std::string_view text;
};

bool is_name_start(unsigned char c) { return c == '_' || std::isalpha(c) != 0 || c >= 0x80; }
bool is_name_char(unsigned char c) { return is_name_start(c) || std::isdigit(c) != 0; }

// Splits Python source into tokens: names, numbers, strings (with their prefixes and quotes),
// operators, logical line ends and indentation changes. Comments and blank lines are dropped,
// brackets and backslashes join lines. Absent when the text cannot be tokenised.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view src) : src_(src) {}

    std::optional<std::vector<Token>> run() {
        std::vector<int> indents = {0};
        bool line_start = true;
        while (pos_ < src_.size()) {
            if (line_start && depth_ == 0) {
                // Indentation of a new logical line; blank and comment lines leave it alone.
                int width = 0;
                std::size_t p = pos_;
                while (p < src_.size() && (src_[p] == ' ' || src_[p] == '\t' || src_[p] == '\f')) {
                    width = src_[p] == '\t' ? (width / 8 + 1) * 8 : (src_[p] == ' ' ? width + 1 : 0);
                    ++p;
                }
                pos_ = p;
                if (p >= src_.size()) break;
                if (src_[p] == '#' || src_[p] == '\n' || src_[p] == '\r') {
                    skip_comment();
                    if (!consume_line_break()) break;
                    continue;
                }
                if (src_[p] == '\\') return std::nullopt;  // a continuation cannot start a statement
                if (width > indents.back()) {
                    indents.push_back(width);
                    tokens_.push_back({Token::Type::indent, {}});
                } else {
                    while (width < indents.back()) {
                        indents.pop_back();
                        tokens_.push_back({Token::Type::dedent, {}});
                    }
                    if (width != indents.back()) return std::nullopt;
                }
                line_start = false;
            }
            const unsigned char c = static_cast<unsigned char>(src_[pos_]);
            if (c == ' ' || c == '\t' || c == '\f') {
                ++pos_;
            } else if (c == '#') {
                skip_comment();
            } else if (c == '\n' || c == '\r') {
                consume_line_break();
                if (depth_ == 0) {
                    tokens_.push_back({Token::Type::newline, {}});
                    line_start = true;
                }
            } else if (c == '\\') {
                ++pos_;
                if (!consume_line_break()) return std::nullopt;
            } else if (string_start()) {
                if (!scan_string()) return std::nullopt;
            } else if (std::isdigit(c) != 0 || (c == '.' && digit_at(pos_ + 1))) {
                scan_number();
            } else if (is_name_start(c)) {
                if (!scan_name()) return std::nullopt;
            } else if (!scan_operator()) {
                return std::nullopt;
            }
        }
        if (depth_ != 0) return std::nullopt;
        if (!tokens_.empty() && tokens_.back().type != Token::Type::newline) tokens_.push_back({Token::Type::newline, {}});
        for (std::size_t i = 1; i < indents.size(); ++i) tokens_.push_back({Token::Type::dedent, {}});
        return std::move(tokens_);
    }

private:
    bool digit_at(std::size_t p) const {
        return p < src_.size() && std::isdigit(static_cast<unsigned char>(src_[p])) != 0;
    }

    void skip_comment() {
        while (pos_ < src_.size() && src_[pos_] != '\n' && src_[pos_] != '\r') ++pos_;
    }

    bool consume_line_break() {
        if (pos_ >= src_.size()) return false;
        if (src_[pos_] == '\r' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '\n') ++pos_;
        if (src_[pos_] != '\n' && src_[pos_] != '\r') return false;
        ++pos_;
        return true;
    }

    // Length of a string prefix (r, b, u, f and their pairs) followed by a quote at pos_, or npos.
    std::size_t prefix_length() const {
        std::size_t len = 0;
        while (len < 2 && pos_ + len < src_.size() && src_[pos_ + len] != '\0' &&
               std::strchr("rRbBuUfF", src_[pos_ + len]) != nullptr) {
            ++len;
        }
        const std::size_t q = pos_ + len;
        if (q >= src_.size() || (src_[q] != '\'' && src_[q] != '"')) return std::string_view::npos;
        const std::string prefix = support::ascii_lower(src_.substr(pos_, len));
        static const char* const kValid[] = {"", "r", "b", "u", "f", "br", "rb", "fr", "rf"};
        for (const char* v : kValid) {
            if (prefix == v) return len;
        }
        return std::string_view::npos;
    }

    bool string_start() const { return prefix_length() != std::string_view::npos; }

    bool scan_string() {
        const std::size_t begin = pos_;
        pos_ += prefix_length();
        const char quote = src_[pos_];
        const bool triple = pos_ + 2 < src_.size() && src_[pos_ + 1] == quote && src_[pos_ + 2] == quote;
        pos_ += triple ? 3 : 1;
        while (pos_ < src_.size()) {
            const char ch = src_[pos_];
            if (ch == '\\') {
                // An escaped "\r\n" is one line break.
                const bool crlf = src_.substr(pos_ + 1, 2) == "\r\n";
                pos_ += crlf ? 3 : 2;
                continue;
            }
            if (!triple && (ch == '\n' || ch == '\r')) return false;
            if (ch == quote) {
                if (!triple) {
                    ++pos_;
                    tokens_.push_back({Token::Type::string, src_.substr(begin, pos_ - begin)});
                    return true;
                }
                if (pos_ + 2 < src_.size() && src_[pos_ + 1] == quote && src_[pos_ + 2] == quote) {
                    pos_ += 3;
                    tokens_.push_back({Token::Type::string, src_.substr(begin, pos_ - begin)});
                    return true;
                }
            }
            ++pos_;
        }
        return false;
    }

    void scan_number() {
        const std::size_t begin = pos_;
        while (pos_ < src_.size()) {
            const char ch = src_[pos_];
            const bool exponent_sign = (ch == '+' || ch == '-') && (src_[pos_ - 1] == 'e' || src_[pos_ - 1] == 'E') &&
                                       !(src_.substr(begin, 2) == "0x" || src_.substr(begin, 2) == "0X");
            if (std::isalnum(static_cast<unsigned char>(ch)) == 0 && ch != '_' && ch != '.' && !exponent_sign) break;
            ++pos_;
        }
        tokens_.push_back({Token::Type::number, src_.substr(begin, pos_ - begin)});
    }

    bool scan_name() {
        const std::size_t begin = pos_;
        while (pos_ < src_.size() && is_name_char(static_cast<unsigned char>(src_[pos_]))) {
            if (static_cast<unsigned char>(src_[pos_]) >= 0x80) {
                const support::Utf8Unit unit = support::utf8_decode_at(src_, pos_);
                // A byte-order mark or a blank outside ASCII is no part of a name.
                if (!unit.valid || unit.code_point == 0xFEFF || support::is_python_space(unit.code_point)) return false;
                pos_ += unit.length;
            } else {
                ++pos_;
            }
        }
        tokens_.push_back({Token::Type::name, src_.substr(begin, pos_ - begin)});
        return true;
    }

    bool scan_operator() {
        static const std::string_view kOps[] = {
            "**=", "//=", ">>=", "<<=", "...", "==", "!=", "<=", ">=", "->", "+=", "-=", "*=", "/=", "%=", "&=",
            "|=", "^=", "@=", "**", "//", "<<", ">>", ":=", "(", ")", "[", "]", "{", "}", ":", ",", ";", ".",
            "+", "-", "*", "/", "%", "&", "|", "^", "~", "<", ">", "=", "@",
        };
        for (const std::string_view op : kOps) {
            if (src_.substr(pos_, op.size()) != op) continue;
            if (op == "(" || op == "[" || op == "{") {
                brackets_.push_back(op[0]);
                ++depth_;
            } else if (op == ")" || op == "]" || op == "}") {
                const char open = op == ")" ? '(' : (op == "]" ? '[' : '{');
                if (brackets_.empty() || brackets_.back() != open) return false;
                brackets_.pop_back();
                --depth_;
            }
            tokens_.push_back({Token::Type::op, src_.substr(pos_, op.size())});
            pos_ += op.size();
            return true;
        }
        return false;
    }

    std::string_view src_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::string brackets_;
    std::vector<Token> tokens_;
};

// Evaluates tokens under Python's literal rule. Parentheses only group, as in the syntax tree.
class LiteralParser {
public:
    explicit LiteralParser(std::span<const Token> tokens) : toks_(tokens) {}

    std::optional<PyLiteral> run() {
        std::optional<Node> node = parse_sequence(/*top=*/true);
        if (!node || pos_ != toks_.size()) return std::nullopt;
        return std::move(node->value);
    }

private:
    // What the syntax tree holds for a parsed piece: a constant, a signed number, a sum of a real
    // and an imaginary number, or a container.
    enum class Shape { constant, signed_number, complex_sum, container };
    struct Node {
        PyLiteral value;
        Shape shape;
    };

    bool at_op(std::string_view op) const {
        return pos_ < toks_.size() && toks_[pos_].type == Token::Type::op && toks_[pos_].text == op;
    }
    bool at_end_of_items(std::string_view close) const { return pos_ >= toks_.size() || at_op(close); }

    // expr [, expr ...] [,]: a tuple when a comma occurs (the top-level value may be one).
    std::optional<Node> parse_sequence(bool top) {
        std::optional<Node> first = parse_expr();
        if (!first) return std::nullopt;
        if (!at_op(",")) return first;
        Node tuple{PyLiteral{}, Shape::container};
        tuple.value.kind = PyLiteral::Kind::tuple;
        tuple.value.items.push_back(std::move(first->value));
        while (at_op(",")) {
            ++pos_;
            if (top ? pos_ >= toks_.size() : at_op(")")) break;
            std::optional<Node> next = parse_expr();
            if (!next) return std::nullopt;
            tuple.value.items.push_back(std::move(next->value));
        }
        return tuple;
    }

    static bool numeric(const PyLiteral& v) {
        return v.kind == PyLiteral::Kind::integer || v.kind == PyLiteral::Kind::real || v.kind == PyLiteral::Kind::complex;
    }

    // signed [(+|-) imaginary]: at most one addition or subtraction, of a real and an imaginary.
    std::optional<Node> parse_expr() {
        std::optional<Node> left = parse_signed();
        if (!left || !(at_op("+") || at_op("-"))) return left;
        const bool minus = at_op("-");
        ++pos_;
        std::optional<Node> right = parse_signed();
        if (!right || right->shape != Shape::constant || right->value.kind != PyLiteral::Kind::complex) return std::nullopt;
        if (left->shape == Shape::container || left->shape == Shape::complex_sum) return std::nullopt;
        const PyLiteral& l = left->value;
        if (l.kind != PyLiteral::Kind::integer && l.kind != PyLiteral::Kind::real) return std::nullopt;
        Node sum{PyLiteral{}, Shape::complex_sum};
        sum.value.kind = PyLiteral::Kind::complex;
        sum.value.real = l.kind == PyLiteral::Kind::integer ? static_cast<double>(l.integer) : l.real;
        sum.value.imag = minus ? -right->value.imag : right->value.imag;
        if (at_op("+") || at_op("-")) return std::nullopt;
        return sum;
    }

    // [+|-] primary, the sign only directly on a numeric constant.
    std::optional<Node> parse_signed() {
        if (!(at_op("+") || at_op("-"))) return parse_primary();
        const bool minus = at_op("-");
        ++pos_;
        std::optional<Node> operand = parse_primary();
        if (!operand || operand->shape != Shape::constant || !numeric(operand->value)) return std::nullopt;
        PyLiteral& v = operand->value;
        if (minus) {
            if (v.kind == PyLiteral::Kind::integer) {
                if (v.integer == std::numeric_limits<int64_t>::min()) return std::nullopt;
                v.integer = -v.integer;
            } else {
                v.real = -v.real;
                v.imag = -v.imag;
            }
        }
        operand->shape = Shape::signed_number;
        return operand;
    }

    std::optional<Node> parse_primary() {
        std::optional<Node> node = parse_atom();
        // A call, subscript or attribute after the atom is no literal.
        if (node && (at_op("(") || at_op("[") || at_op("."))) return std::nullopt;
        return node;
    }

    std::optional<Node> parse_atom() {
        if (pos_ >= toks_.size()) return std::nullopt;
        const Token& t = toks_[pos_];
        switch (t.type) {
            case Token::Type::string: return parse_strings();
            case Token::Type::number: {
                ++pos_;
                std::optional<PyLiteral> v = parse_number(t.text);
                if (!v) return std::nullopt;
                return Node{std::move(*v), Shape::constant};
            }
            case Token::Type::name: {
                ++pos_;
                PyLiteral v;
                if (t.text == "None") return Node{v, Shape::constant};
                if (t.text == "True" || t.text == "False") {
                    v.kind = PyLiteral::Kind::boolean;
                    v.boolean = t.text == "True";
                    return Node{v, Shape::constant};
                }
                if (t.text == "set" && at_op("(") && pos_ + 1 < toks_.size() && toks_[pos_ + 1].text == ")" &&
                    toks_[pos_ + 1].type == Token::Type::op) {
                    pos_ += 2;
                    v.kind = PyLiteral::Kind::set;
                    return Node{v, Shape::container};
                }
                return std::nullopt;
            }
            case Token::Type::op: break;
            default: return std::nullopt;
        }
        if (t.text == "...") {
            ++pos_;
            PyLiteral v;
            v.kind = PyLiteral::Kind::ellipsis;
            return Node{v, Shape::constant};
        }
        if (t.text == "(") {
            ++pos_;
            if (at_op(")")) {
                ++pos_;
                PyLiteral v;
                v.kind = PyLiteral::Kind::tuple;
                return Node{v, Shape::container};
            }
            std::optional<Node> inner = parse_sequence(/*top=*/false);
            if (!inner || !at_op(")")) return std::nullopt;
            ++pos_;
            return inner;
        }
        if (t.text == "[") {
            ++pos_;
            Node list{PyLiteral{}, Shape::container};
            list.value.kind = PyLiteral::Kind::list;
            if (!parse_items("]", list.value.items)) return std::nullopt;
            return list;
        }
        if (t.text == "{") return parse_braces();
        return std::nullopt;
    }

    // Comma-separated expressions up to `close` (consumed), a trailing comma allowed.
    bool parse_items(std::string_view close, std::vector<PyLiteral>& out) {
        while (!at_end_of_items(close)) {
            std::optional<Node> item = parse_expr();
            if (!item) return false;
            out.push_back(std::move(item->value));
            if (!at_op(",")) break;
            ++pos_;
        }
        if (!at_op(close)) return false;
        ++pos_;
        return true;
    }

    std::optional<Node> parse_braces() {
        ++pos_;
        Node node{PyLiteral{}, Shape::container};
        if (at_op("}")) {
            ++pos_;
            node.value.kind = PyLiteral::Kind::dict;
            return node;
        }
        std::optional<Node> first = parse_expr();
        if (!first) return std::nullopt;
        if (!at_op(":")) {
            node.value.kind = PyLiteral::Kind::set;
            std::vector<PyLiteral> elements;
            elements.push_back(std::move(first->value));
            if (at_op(",")) {
                ++pos_;
                if (!parse_items("}", elements)) return std::nullopt;
            } else if (at_op("}")) {
                ++pos_;
            } else {
                return std::nullopt;
            }
            for (PyLiteral& e : elements) {
                if (!hashable(e)) return std::nullopt;
                if (index_of(node.value.items, e) < 0) node.value.items.push_back(std::move(e));
            }
            return node;
        }
        node.value.kind = PyLiteral::Kind::dict;
        std::optional<Node> key = std::move(first);
        while (true) {
            if (!at_op(":")) return std::nullopt;
            ++pos_;
            std::optional<Node> value = parse_expr();
            if (!value || !hashable(key->value)) return std::nullopt;
            // A key written twice keeps its first position and takes the last value.
            const int at = index_of(node.value.items, key->value);
            if (at >= 0) {
                node.value.values[static_cast<std::size_t>(at)] = std::move(value->value);
            } else {
                node.value.items.push_back(std::move(key->value));
                node.value.values.push_back(std::move(value->value));
            }
            if (at_op("}")) {
                ++pos_;
                return node;
            }
            if (!at_op(",")) return std::nullopt;
            ++pos_;
            if (at_op("}")) {
                ++pos_;
                return node;
            }
            key = parse_expr();
            if (!key) return std::nullopt;
        }
    }

    static bool hashable(const PyLiteral& v) {
        switch (v.kind) {
            case PyLiteral::Kind::list:
            case PyLiteral::Kind::set:
            case PyLiteral::Kind::dict: return false;
            case PyLiteral::Kind::tuple:
                for (const PyLiteral& item : v.items) {
                    if (!hashable(item)) return false;
                }
                return true;
            default: return true;
        }
    }

    // Python's == between hashable literal values (True == 1 == 1.0 == 1+0j).
    static bool equal(const PyLiteral& a, const PyLiteral& b) {
        const auto number = [](const PyLiteral& v, double& re, double& im) {
            switch (v.kind) {
                case PyLiteral::Kind::boolean: re = v.boolean ? 1.0 : 0.0; im = 0.0; return true;
                case PyLiteral::Kind::integer: re = static_cast<double>(v.integer); im = 0.0; return true;
                case PyLiteral::Kind::real: re = v.real; im = 0.0; return true;
                case PyLiteral::Kind::complex: re = v.real; im = v.imag; return true;
                default: return false;
            }
        };
        double ar = 0, ai = 0, br = 0, bi = 0;
        const bool an = number(a, ar, ai);
        const bool bn = number(b, br, bi);
        if (an || bn) {
            if (!(an && bn)) return false;
            if (a.kind == PyLiteral::Kind::integer && b.kind == PyLiteral::Kind::integer) return a.integer == b.integer;
            return ar == br && ai == bi;
        }
        if (a.kind != b.kind) return false;
        switch (a.kind) {
            case PyLiteral::Kind::text:
            case PyLiteral::Kind::bytes: return a.text == b.text;
            case PyLiteral::Kind::tuple:
                if (a.items.size() != b.items.size()) return false;
                for (std::size_t i = 0; i < a.items.size(); ++i) {
                    if (!equal(a.items[i], b.items[i])) return false;
                }
                return true;
            default: return true;  // None, the ellipsis
        }
    }

    static int index_of(const std::vector<PyLiteral>& items, const PyLiteral& v) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (equal(items[i], v)) return static_cast<int>(i);
        }
        return -1;
    }

    // Adjacent string literals joined; texts and byte strings do not mix, formatted strings are no
    // literals.
    std::optional<Node> parse_strings() {
        Node node{PyLiteral{}, Shape::constant};
        bool first = true;
        while (pos_ < toks_.size() && toks_[pos_].type == Token::Type::string) {
            std::string_view tok = toks_[pos_++].text;
            std::size_t plen = 0;
            while (tok[plen] != '\'' && tok[plen] != '"') ++plen;
            const std::string prefix = support::ascii_lower(tok.substr(0, plen));
            if (prefix.find('f') != std::string::npos) return std::nullopt;
            const bool is_bytes = prefix.find('b') != std::string::npos;
            const bool raw = prefix.find('r') != std::string::npos;
            const std::size_t qlen = tok.size() - plen >= 6 && tok[plen + 1] == tok[plen] && tok[plen + 2] == tok[plen] ? 3 : 1;
            const std::string_view body = tok.substr(plen + qlen, tok.size() - plen - 2 * qlen);
            const PyLiteral::Kind kind = is_bytes ? PyLiteral::Kind::bytes : PyLiteral::Kind::text;
            if (!first && kind != node.value.kind) return std::nullopt;
            node.value.kind = kind;
            first = false;
            if (!decode_body(body, raw, is_bytes, node.value.text)) return std::nullopt;
        }
        return node;
    }

    static int hex_value(char ch) {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
    }

    // The escapes of a string body; line breaks inside triple quotes are normalised to "\n".
    static bool decode_body(std::string_view body, bool raw, bool is_bytes, std::string& out) {
        for (std::size_t i = 0; i < body.size(); ++i) {
            const char ch = body[i];
            if (ch == '\r') {
                out += '\n';
                if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
                continue;
            }
            if (is_bytes && static_cast<unsigned char>(ch) >= 0x80) return false;  // bytes hold ASCII only
            if (ch != '\\' || i + 1 >= body.size()) {
                out += ch;
                continue;
            }
            const char e = body[++i];
            if (raw) {
                out += '\\';
                if (e == '\r' || e == '\n') {
                    --i;
                } else {
                    out += e;
                }
                continue;
            }
            switch (e) {
                case '\n': break;
                case '\r':
                    if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
                    break;
                case '\\': out += '\\'; break;
                case '\'': out += '\''; break;
                case '"': out += '"'; break;
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'v': out += '\v'; break;
                case 'x': {
                    if (i + 2 >= body.size() || hex_value(body[i + 1]) < 0 || hex_value(body[i + 2]) < 0) return false;
                    const int code = hex_value(body[i + 1]) * 16 + hex_value(body[i + 2]);
                    i += 2;
                    if (is_bytes) {
                        out += static_cast<char>(code);
                    } else {
                        support::utf8_append(out, static_cast<char32_t>(code));
                    }
                    break;
                }
                case 'u':
                case 'U': {
                    if (is_bytes) {
                        out += '\\';
                        out += e;
                        break;
                    }
                    const std::size_t digits = e == 'u' ? 4 : 8;
                    if (i + digits >= body.size()) return false;
                    char32_t code = 0;
                    for (std::size_t k = 1; k <= digits; ++k) {
                        const int h = hex_value(body[i + k]);
                        if (h < 0) return false;
                        code = code * 16 + static_cast<char32_t>(h);
                    }
                    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
                    i += digits;
                    support::utf8_append(out, code);
                    break;
                }
                case 'N': return false;  // named characters are not read here
                default:
                    if (e >= '0' && e <= '7') {
                        int code = e - '0';
                        for (int k = 0; k < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7'; ++k) {
                            code = code * 8 + (body[++i] - '0');
                        }
                        if (is_bytes) {
                            out += static_cast<char>(code & 0xFF);
                        } else {
                            support::utf8_append(out, static_cast<char32_t>(code));
                        }
                    } else {
                        out += '\\';  // an unknown escape keeps its backslash
                        out += e;
                    }
            }
        }
        return true;
    }

    // Digits with single underscores between them, each accepted by `digit`.
    template <class Digit>
    static std::optional<std::string> digits_of(std::string_view text, Digit digit) {
        std::string out;
        if (text.empty() || text.front() == '_' || text.back() == '_') return std::nullopt;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '_') {
                if (text[i - 1] == '_') return std::nullopt;
                continue;
            }
            if (!digit(text[i])) return std::nullopt;
            out += text[i];
        }
        return out;
    }

    static std::optional<PyLiteral> parse_number(std::string_view text) {
        PyLiteral v;
        const auto is_dec = [](char c) { return c >= '0' && c <= '9'; };
        if (text.size() > 2 && text[0] == '0' && std::strchr("xXoObB", text[1]) != nullptr) {
            const char base_char = static_cast<char>(std::tolower(static_cast<unsigned char>(text[1])));
            const int base = base_char == 'x' ? 16 : (base_char == 'o' ? 8 : 2);
            std::string_view rest = text.substr(2);
            if (!rest.empty() && rest.front() == '_') rest.remove_prefix(1);
            const auto digits = digits_of(rest, [base](char c) {
                const int h = hex_value(c);
                return h >= 0 && h < base;
            });
            if (!digits) return std::nullopt;
            uint64_t value = 0;
            for (const char c : *digits) {
                const auto h = static_cast<uint64_t>(hex_value(c));
                if (value > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - h) / static_cast<uint64_t>(base)) {
                    return std::nullopt;  // beyond 64 bits
                }
                value = value * static_cast<uint64_t>(base) + h;
            }
            v.kind = PyLiteral::Kind::integer;
            v.integer = static_cast<int64_t>(value);
            return v;
        }
        const bool imaginary = !text.empty() && (text.back() == 'j' || text.back() == 'J');
        if (imaginary) text.remove_suffix(1);
        const bool is_float = text.find_first_of(".eE") != std::string_view::npos;
        if (!is_float && !imaginary) {
            const auto digits = digits_of(text, is_dec);
            if (!digits) return std::nullopt;
            // Leading zeros are allowed only in zero itself.
            if (digits->size() > 1 && (*digits)[0] == '0' && digits->find_first_not_of('0') != std::string::npos) {
                return std::nullopt;
            }
            const std::optional<int64_t> value = support::py_int(*digits);
            if (!value) return std::nullopt;
            v.kind = PyLiteral::Kind::integer;
            v.integer = *value;
            return v;
        }
        // Decimal digits, an optional point and an optional exponent; underscores between digits.
        std::string plain;
        std::size_t i = 0;
        const auto take_digits = [&](bool required) {
            const std::size_t start = i;
            while (i < text.size() && (is_dec(text[i]) || text[i] == '_')) ++i;
            if (i == start) return !required;
            const auto d = digits_of(text.substr(start, i - start), is_dec);
            if (!d) return false;
            plain += *d;
            return true;
        };
        const bool int_part = i < text.size() && is_dec(text[i]);
        if (int_part && !take_digits(true)) return std::nullopt;
        if (i < text.size() && text[i] == '.') {
            plain += '.';
            ++i;
            const bool frac = i < text.size() && is_dec(text[i]);
            if (frac && !take_digits(true)) return std::nullopt;
            if (!int_part && !frac) return std::nullopt;
        }
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            plain += 'e';
            ++i;
            if (i < text.size() && (text[i] == '+' || text[i] == '-')) plain += text[i++];
            if (!(i < text.size() && is_dec(text[i])) || !take_digits(true)) return std::nullopt;
        }
        if (i != text.size()) return std::nullopt;
        const std::optional<double> value = support::py_float(plain);
        if (!value) return std::nullopt;
        if (imaginary) {
            v.kind = PyLiteral::Kind::complex;
            v.imag = *value;
        } else {
            v.kind = PyLiteral::Kind::real;
            v.real = *value;
        }
        return v;
    }

    std::span<const Token> toks_;
    std::size_t pos_ = 0;
};

bool is_op(const Token& t, std::string_view op) { return t.type == Token::Type::op && t.text == op; }

// Whether the tokens are the bare name, in any number of matching parentheses.
bool is_bare_name(std::span<const Token> part, std::string_view name) {
    while (part.size() >= 3 && is_op(part.front(), "(") && is_op(part.back(), ")")) part = part.subspan(1, part.size() - 2);
    return part.size() == 1 && part.front().type == Token::Type::name && part.front().text == name;
}

// Keywords that open a compound statement (its header line is no simple statement).
bool opens_block(const Token& t) {
    static const std::string_view kCompound[] = {"if", "elif", "else", "for", "while", "try", "except",
                                                 "finally", "with", "def", "class", "async"};
    if (is_op(t, "@")) return true;
    if (t.type != Token::Type::name) return false;
    for (const std::string_view k : kCompound) {
        if (t.text == k) return true;
    }
    return false;
}

}  // namespace

std::optional<PyLiteral> parse_literal_declaration(std::string_view source, std::string_view name) {
    const std::optional<std::vector<Token>> tokens = Tokenizer(source).run();
    if (!tokens) return std::nullopt;
    const std::span<const Token> all(*tokens);
    int level = 0;
    std::size_t i = 0;
    while (i < all.size()) {
        const Token& t = all[i];
        if (t.type == Token::Type::indent || t.type == Token::Type::dedent) {
            level += t.type == Token::Type::indent ? 1 : -1;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < all.size() && all[end].type != Token::Type::newline) ++end;
        const std::span<const Token> line = all.subspan(i, end - i);
        i = end + 1;
        // A top-level line that is not a block header: its simple statements, split at ";".
        const bool match_header = !line.empty() && line.front().type == Token::Type::name && line.front().text == "match" &&
                                  line.size() > 1 && is_op(line.back(), ":");
        if (level != 0 || line.empty() || opens_block(line.front()) || match_header) continue;
        int depth = 0;
        std::size_t start = 0;
        for (std::size_t k = 0; k <= line.size(); ++k) {
            if (k < line.size()) {
                const Token& tok = line[k];
                if (is_op(tok, "(") || is_op(tok, "[") || is_op(tok, "{")) ++depth;
                if (is_op(tok, ")") || is_op(tok, "]") || is_op(tok, "}")) --depth;
                if (!(depth == 0 && is_op(tok, ";"))) continue;
            }
            const std::span<const Token> statement = line.subspan(start, k - start);
            start = k + 1;
            // Targets are the parts before each "=" outside brackets; the last part is the value.
            std::vector<std::span<const Token>> parts;
            std::size_t part_start = 0;
            int d = 0;
            for (std::size_t m = 0; m < statement.size(); ++m) {
                const Token& tok = statement[m];
                if (tok.type == Token::Type::name && tok.text == "lambda" && d == 0) break;
                if (is_op(tok, "(") || is_op(tok, "[") || is_op(tok, "{")) ++d;
                if (is_op(tok, ")") || is_op(tok, "]") || is_op(tok, "}")) --d;
                if (d == 0 && is_op(tok, "=")) {
                    parts.push_back(statement.subspan(part_start, m - part_start));
                    part_start = m + 1;
                }
            }
            if (parts.empty()) continue;
            bool counted = false;
            for (const auto& target : parts) counted = counted || is_bare_name(target, name);
            if (!counted) continue;
            const std::span<const Token> value = statement.subspan(part_start);
            if (value.empty()) return std::nullopt;
            return LiteralParser(value).run();
        }
    }
    return std::nullopt;
}

// ---- custom strategy files -------------------------------------------------------------------------

namespace taxonomy_standins {

std::filesystem::path custom_strategy_path(std::string_view strategy_id) {
    std::string file;
    for (const char ch : strategy_id) {
        if (ch == '@') {
            file += "__";
        } else if (ch == '/' || ch == '\\') {
            file += '_';
        } else {
            file += ch;
        }
    }
    return config::project_dir() / "config" / "custom_strategies" / (file + ".py");
}

}  // namespace taxonomy_standins

}  // namespace orrery::backtest
