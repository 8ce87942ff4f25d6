// Kind names, the breadth-first child order of ast.walk, and the canonical text (ast.unparse).
#include <QChar>
#include <fmt/format.h>

#include "orrery/ai/tools/expr_syntax.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::ai::tools::expr {

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::Expression: return "Expression";
        case Kind::Name: return "Name";
        case Kind::Load: return "Load";
        case Kind::Store: return "Store";
        case Kind::Constant: return "Constant";
        case Kind::Call: return "Call";
        case Kind::keyword: return "keyword";
        case Kind::Starred: return "Starred";
        case Kind::BinOp: return "BinOp";
        case Kind::UnaryOp: return "UnaryOp";
        case Kind::Compare: return "Compare";
        case Kind::BoolOp: return "BoolOp";
        case Kind::IfExp: return "IfExp";
        case Kind::Attribute: return "Attribute";
        case Kind::Subscript: return "Subscript";
        case Kind::Slice: return "Slice";
        case Kind::Tuple: return "Tuple";
        case Kind::List: return "List";
        case Kind::Dict: return "Dict";
        case Kind::Set: return "Set";
        case Kind::Lambda: return "Lambda";
        case Kind::arguments: return "arguments";
        case Kind::arg: return "arg";
        case Kind::ListComp: return "ListComp";
        case Kind::SetComp: return "SetComp";
        case Kind::DictComp: return "DictComp";
        case Kind::GeneratorExp: return "GeneratorExp";
        case Kind::comprehension: return "comprehension";
        case Kind::NamedExpr: return "NamedExpr";
        case Kind::JoinedStr: return "JoinedStr";
        case Kind::FormattedValue: return "FormattedValue";
        case Kind::Await: return "Await";
        case Kind::Yield: return "Yield";
        case Kind::YieldFrom: return "YieldFrom";
        case Kind::Add: return "Add";
        case Kind::Sub: return "Sub";
        case Kind::Mult: return "Mult";
        case Kind::Div: return "Div";
        case Kind::FloorDiv: return "FloorDiv";
        case Kind::Mod: return "Mod";
        case Kind::Pow: return "Pow";
        case Kind::BitAnd: return "BitAnd";
        case Kind::BitOr: return "BitOr";
        case Kind::BitXor: return "BitXor";
        case Kind::LShift: return "LShift";
        case Kind::RShift: return "RShift";
        case Kind::MatMult: return "MatMult";
        case Kind::USub: return "USub";
        case Kind::UAdd: return "UAdd";
        case Kind::Invert: return "Invert";
        case Kind::Not: return "Not";
        case Kind::Lt: return "Lt";
        case Kind::LtE: return "LtE";
        case Kind::Gt: return "Gt";
        case Kind::GtE: return "GtE";
        case Kind::Eq: return "Eq";
        case Kind::NotEq: return "NotEq";
        case Kind::In: return "In";
        case Kind::NotIn: return "NotIn";
        case Kind::Is: return "Is";
        case Kind::IsNot: return "IsNot";
        case Kind::And: return "And";
        case Kind::Or: return "Or";
    }
    return "?";
}

namespace detail {

void child_items(const Node& n, std::vector<Item>& out) {
    auto node = [&](const NodePtr& c) { out.push_back({c->kind, c.get()}); };
    auto kind = [&](Kind k) { out.push_back({k, nullptr}); };
    auto ctx = [&] { kind(n.store ? Kind::Store : Kind::Load); };
    switch (n.kind) {
        case Kind::Name: ctx(); return;
        case Kind::BinOp:
            node(n.children[0]);
            kind(n.op);
            node(n.children[1]);
            return;
        case Kind::UnaryOp:
            kind(n.op);
            node(n.children[0]);
            return;
        case Kind::BoolOp:
            kind(n.op);
            for (const auto& c : n.children) node(c);
            return;
        case Kind::Compare:
            node(n.children[0]);
            for (const Kind op : n.ops) kind(op);
            for (std::size_t i = 1; i < n.children.size(); ++i) node(n.children[i]);
            return;
        case Kind::Attribute:
        case Kind::Starred:
        case Kind::Subscript:
            for (const auto& c : n.children) node(c);
            ctx();
            return;
        case Kind::Tuple:
        case Kind::List:
            for (const auto& c : n.children) node(c);
            ctx();
            return;
        case Kind::Dict: {
            // keys (those present), then values
            std::size_t at = 0;
            std::vector<const NodePtr*> keys, values;
            for (const bool has_key : n.present) {
                if (has_key) keys.push_back(&n.children[at++]);
                values.push_back(&n.children[at++]);
            }
            for (const NodePtr* k : keys) node(*k);
            for (const NodePtr* v : values) node(*v);
            return;
        }
        default:
            for (const auto& c : n.children) node(c);
            return;
    }
}

}  // namespace detail

// ---- Python's repr of texts ------------------------------------------------------------------------

namespace {

bool printable(char32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp < 0x80) return true;
    switch (QChar::category(cp)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph: return false;
        default: return true;
    }
}

std::string quoted(std::string_view text, bool bytes) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out = bytes ? "b" : "";
    out += quote;
    auto escape = [&](char32_t cp) {
        if (cp == U'\\') {
            out += "\\\\";
        } else if (cp == static_cast<char32_t>(quote)) {
            out += '\\';
            out += quote;
        } else if (cp == U'\t') {
            out += "\\t";
        } else if (cp == U'\n') {
            out += "\\n";
        } else if (cp == U'\r') {
            out += "\\r";
        } else if (bytes ? (cp >= 0x20 && cp < 0x7F) : printable(cp)) {
            support::utf8_append(out, cp);
        } else if (cp < 0x100) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
        } else if (cp < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        } else {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
        }
    };
    if (bytes) {
        for (const unsigned char byte : text) escape(byte);
    } else {
        for (const char32_t cp : support::utf8_decode(text)) escape(cp);
    }
    out += quote;
    return out;
}

// ---- unparse ----------------------------------------------------------------------------------------

// ast._Precedence
enum Prec : int {
    NAMED_EXPR = 0, TUPLE, YIELD, TEST, OR, AND, NOT, CMP, EXPR, BXOR = 9, BAND, SHIFT, ARITH, TERM, FACTOR, POWER,
    AWAIT, ATOM,
};
constexpr int BOR = EXPR;

int binop_prec(Kind op) {
    switch (op) {
        case Kind::Add:
        case Kind::Sub: return ARITH;
        case Kind::Mult:
        case Kind::MatMult:
        case Kind::Div:
        case Kind::Mod:
        case Kind::FloorDiv: return TERM;
        case Kind::LShift:
        case Kind::RShift: return SHIFT;
        case Kind::BitOr: return BOR;
        case Kind::BitXor: return BXOR;
        case Kind::BitAnd: return BAND;
        case Kind::Pow: return POWER;
        default: return TEST;
    }
}

std::string_view op_text(Kind op) {
    switch (op) {
        case Kind::Add: return "+";
        case Kind::Sub: return "-";
        case Kind::Mult: return "*";
        case Kind::MatMult: return "@";
        case Kind::Div: return "/";
        case Kind::Mod: return "%";
        case Kind::LShift: return "<<";
        case Kind::RShift: return ">>";
        case Kind::BitOr: return "|";
        case Kind::BitXor: return "^";
        case Kind::BitAnd: return "&";
        case Kind::FloorDiv: return "//";
        case Kind::Pow: return "**";
        case Kind::Invert: return "~";
        case Kind::Not: return "not";
        case Kind::UAdd: return "+";
        case Kind::USub: return "-";
        case Kind::Eq: return "==";
        case Kind::NotEq: return "!=";
        case Kind::Lt: return "<";
        case Kind::LtE: return "<=";
        case Kind::Gt: return ">";
        case Kind::GtE: return ">=";
        case Kind::Is: return "is";
        case Kind::IsNot: return "is not";
        case Kind::In: return "in";
        case Kind::NotIn: return "not in";
        case Kind::And: return "and";
        case Kind::Or: return "or";
        default: return "?";
    }
}

struct CannotUnparse {};

std::string float_text(double x) {
    std::string text = support::py_repr(x);
    if (text == "inf") return "1e309";
    if (text == "-inf") return "-1e309";
    if (text == "nan") return "(1e309-1e309)";
    return text;
}

class Unparser {
public:
    std::string run(const Node& node) {
        out_.clear();
        traverse(node, TEST);
        return out_;
    }

private:
    void write(std::string_view text) { out_ += text; }

    // Writes the node at the precedence its parent gives it (ast's set_precedence).
    void traverse(const Node& n, int prec) {
        switch (n.kind) {
            case Kind::Name: write(n.id); return;
            case Kind::Constant: constant(n); return;
            case Kind::BinOp: {
                const int p = binop_prec(n.op);
                const bool right_assoc = n.op == Kind::Pow;
                paren_if(prec > p, [&] {
                    traverse(*n.children[0], right_assoc ? p + 1 : p);
                    write(" ");
                    write(op_text(n.op));
                    write(" ");
                    traverse(*n.children[1], right_assoc ? p : p + 1);
                });
                return;
            }
            case Kind::UnaryOp: {
                const int p = n.op == Kind::Not ? NOT : FACTOR;
                paren_if(prec > p, [&] {
                    write(op_text(n.op));
                    if (p != FACTOR) write(" ");
                    traverse(*n.children[0], p);
                });
                return;
            }
            case Kind::Compare:
                paren_if(prec > CMP, [&] {
                    traverse(*n.children[0], CMP + 1);
                    for (std::size_t i = 0; i < n.ops.size(); ++i) {
                        write(" ");
                        write(op_text(n.ops[i]));
                        write(" ");
                        traverse(*n.children[i + 1], CMP + 1);
                    }
                });
                return;
            case Kind::BoolOp: {
                int p = n.op == Kind::And ? AND : OR;
                paren_if(prec > p, [&] {
                    for (std::size_t i = 0; i < n.children.size(); ++i) {
                        if (i > 0) {
                            write(" ");
                            write(op_text(n.op));
                            write(" ");
                        }
                        ++p;  // each value one level tighter than the one before, as ast does
                        traverse(*n.children[i], p);
                    }
                });
                return;
            }
            case Kind::Call: {
                traverse(*n.children[0], ATOM);
                write("(");
                for (std::size_t i = 1; i < n.children.size(); ++i) {
                    if (i > 1) write(", ");
                    traverse(*n.children[i], TEST);
                }
                write(")");
                return;
            }
            case Kind::keyword:
                if (n.id.empty()) {
                    write("**");
                } else {
                    write(n.id);
                    write("=");
                }
                traverse(*n.children[0], TEST);
                return;
            case Kind::Starred:
                write("*");
                traverse(*n.children[0], EXPR);
                return;
            case Kind::IfExp:
                paren_if(prec > TEST, [&] {
                    traverse(*n.children[1], TEST + 1);
                    write(" if ");
                    traverse(*n.children[0], TEST + 1);
                    write(" else ");
                    traverse(*n.children[2], TEST);
                });
                return;
            case Kind::Attribute: {
                const Node& value = *n.children[0];
                traverse(value, ATOM);
                if (value.kind == Kind::Constant && value.constant == ConstKind::Int) write(" ");
                write(".");
                write(n.id);
                return;
            }
            case Kind::Subscript: {
                traverse(*n.children[0], ATOM);
                write("[");
                const Node& slice = *n.children[1];
                if (slice.kind == Kind::Tuple && !slice.children.empty()) {
                    items(slice);
                } else {
                    traverse(slice, TEST);
                }
                write("]");
                return;
            }
            case Kind::Slice: {
                std::size_t at = 0;
                if (n.present[0]) traverse(*n.children[at++], TEST);
                write(":");
                if (n.present[1]) traverse(*n.children[at++], TEST);
                if (n.present[2]) {
                    write(":");
                    traverse(*n.children[at++], TEST);
                }
                return;
            }
            case Kind::Tuple:
                paren_if(n.children.empty() || prec > TUPLE, [&] { items(n); });
                return;
            case Kind::List:
                write("[");
                for (std::size_t i = 0; i < n.children.size(); ++i) {
                    if (i > 0) write(", ");
                    traverse(*n.children[i], TEST);
                }
                write("]");
                return;
            case Kind::Set:
                if (n.children.empty()) {
                    write("{*()}");
                    return;
                }
                write("{");
                for (std::size_t i = 0; i < n.children.size(); ++i) {
                    if (i > 0) write(", ");
                    traverse(*n.children[i], TEST);
                }
                write("}");
                return;
            case Kind::NamedExpr:
                paren_if(prec > NAMED_EXPR, [&] {
                    traverse(*n.children[0], ATOM);
                    write(" := ");
                    traverse(*n.children[1], ATOM);
                });
                return;
            default: throw CannotUnparse{};
        }
    }

    void items(const Node& tuple) {
        if (tuple.children.size() == 1) {
            traverse(*tuple.children[0], TEST);
            write(",");
            return;
        }
        for (std::size_t i = 0; i < tuple.children.size(); ++i) {
            if (i > 0) write(", ");
            traverse(*tuple.children[i], TEST);
        }
    }

    template <class F>
    void paren_if(bool parens, F&& body) {
        if (parens) write("(");
        body();
        if (parens) write(")");
    }

    void constant(const Node& n) {
        switch (n.constant) {
            case ConstKind::Int: write(n.digits); return;
            case ConstKind::Float: write(float_text(n.number)); return;
            case ConstKind::Complex: {
                std::string text = float_text(n.number);
                if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
                write(text);
                write("j");
                return;
            }
            case ConstKind::Str: write(repr_text(n.text)); return;
            case ConstKind::Bytes: write(repr_bytes(n.text)); return;
            case ConstKind::True: write("True"); return;
            case ConstKind::False: write("False"); return;
            case ConstKind::None: write("None"); return;
            case ConstKind::Ellipsis: write("..."); return;
        }
    }

    std::string out_;
};

}  // namespace

std::string repr_text(std::string_view text) { return quoted(text, false); }
std::string repr_bytes(std::string_view bytes) { return quoted(bytes, true); }

std::optional<std::string> unparse(const Node& node) {
    try {
        return Unparser().run(node);
    } catch (const CannotUnparse&) {
        return std::nullopt;
    }
}

}  // namespace orrery::ai::tools::expr
