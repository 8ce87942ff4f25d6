#pragma once
// The parse tree of the factor language: Python's expression grammar (eval mode) with Python's node
// kinds, so that the whitelist check judges the same nodes Python's `ast` gives, and the canonical
// text of a node equals what `ast.unparse` writes for it.
//
// The parser takes the whole expression grammar (lambdas, comprehensions, f-strings, subscripts,
// keyword and starred arguments, walrus, await and parenthesised yield) so that such forms are
// refused by kind rather than reported as syntax errors. Names are normalised to NFKC.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrery::ai::tools::expr {

enum class Kind : unsigned char {
    // structure and operations
    Expression, Name, Load, Store, Constant, Call, keyword, Starred, BinOp, UnaryOp, Compare, BoolOp, IfExp,
    Attribute, Subscript, Slice, Tuple, List, Dict, Set, Lambda, arguments, arg, ListComp, SetComp, DictComp,
    GeneratorExp, comprehension, NamedExpr, JoinedStr, FormattedValue, Await, Yield, YieldFrom,
    // operators
    Add, Sub, Mult, Div, FloorDiv, Mod, Pow, BitAnd, BitOr, BitXor, LShift, RShift, MatMult,
    USub, UAdd, Invert, Not,
    Lt, LtE, Gt, GtE, Eq, NotEq, In, NotIn, Is, IsNot,
    And, Or,
};

// The node kind's name as Python's ast calls it ("BinOp", "keyword", ...).
std::string_view kind_name(Kind kind);

enum class ConstKind : unsigned char { Int, Float, Complex, Str, Bytes, True, False, None, Ellipsis };

struct Node {
    Kind kind = Kind::Name;
    // Name: the identifier (NFKC); keyword: the argument name (empty for "**"); Attribute: the
    // attribute name.
    std::string id;
    // Constant
    ConstKind constant = ConstKind::None;
    double number = 0.0;       // Int (its value as a double), Float, Complex (the imaginary part)
    std::string digits;        // Int: the exact decimal digits
    std::string text;          // Str: UTF-8 text; Bytes: the raw bytes
    // Operator of BinOp, UnaryOp, BoolOp; comparison operators of Compare (one per comparator).
    Kind op = Kind::Add;
    std::vector<Kind> ops;
    // Children in the order of Python's ast fields (operators and contexts are not held as nodes;
    // walk() produces them).
    std::vector<std::unique_ptr<Node>> children;
    // Slice: which of lower, upper, step are present (children hold the present ones in order);
    // Dict: one flag per key (false for a "**" spread, whose value alone is a child).
    std::vector<bool> present;
    // Lambda arguments and comprehension ifs need no more than their children: arguments keeps its
    // arg nodes and defaults in ast order; comprehension: target, iter, ifs.
    int conversion = -1;  // FormattedValue: -1, 's', 'r', 'a'
    bool has_format_spec = false;
    bool store = false;   // Name, Tuple, List, Starred, Attribute, Subscript: a Store context
    int args_split = 0;   // Call: children [1, 1 + args_split) are the positional ones

    Node() = default;
    explicit Node(Kind k) : kind(k) {}
};

using NodePtr = std::unique_ptr<Node>;

struct ParseResult {
    NodePtr root;       // the Expression wrapper's body, or null on a syntax error
    std::string error;  // the one-line description of the syntax error
};

// Parses one expression (no statements). `text` is parsed as given.
ParseResult parse(std::string_view text);

// Every node of the tree breadth-first, children in source order, as ast.walk yields them: the
// Expression wrapper first, operators and Load/Store contexts included. The callback gets the kind
// and the node (null for the wrapper, operators and contexts).
template <class F>
void walk(const Node& root, F&& visit);

// The canonical text of a node (ast.unparse); nothing for a node whose text cannot be produced.
std::optional<std::string> unparse(const Node& node);

// Python's repr of a text and of bytes.
std::string repr_text(std::string_view text);
std::string repr_bytes(std::string_view bytes);

// ---- implementation of walk ----------------------------------------------------------------------

namespace detail {
// The ast fields of one node, in order, as (kind, node) pairs: nodes for child nodes, operators and
// contexts as kinds with null.
struct Item {
    Kind kind;
    const Node* node;
};
void child_items(const Node& node, std::vector<Item>& out);
}  // namespace detail

template <class F>
void walk(const Node& root, F&& visit) {
    std::vector<detail::Item> queue{{Kind::Expression, nullptr}, {root.kind, &root}};
    visit(Kind::Expression, static_cast<const Node*>(nullptr));
    for (std::size_t i = 1; i < queue.size(); ++i) {
        const detail::Item item = queue[i];
        visit(item.kind, item.node);
        if (item.node != nullptr) detail::child_items(*item.node, queue);
    }
}

}  // namespace orrery::ai::tools::expr
