// Tokenizer and parser of the factor language: Python's expression grammar in eval mode.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include <QChar>
#include <QList>
#include <QString>
#include <fmt/format.h>

#include "orrery/ai/tools/expr_syntax.h"
#include "orrery/support/utf8.h"

namespace orrery::ai::tools::expr {
namespace {

constexpr int kMaxBrackets = 200;     // nested parentheses, brackets and braces, as Python's parser
constexpr int kMaxRecursion = 800;    // nested grammar rules (about three per bracket level)
constexpr int kMaxDepth = 300;        // depth of the finished tree (long operator chains included)
constexpr std::size_t kMaxLength = 10000;  // code points of one expression

constexpr std::array<std::string_view, 35> kKeywords = {
    "False", "None",   "True",    "and",      "as",     "assert", "async", "await", "break",
    "class", "continue", "def",   "del",      "elif",   "else",   "except", "finally", "for",
    "from",  "global", "if",      "import",   "in",     "is",     "lambda", "nonlocal", "not",
    "or",    "pass",   "raise",   "return",   "try",    "while",  "with",  "yield"};

bool is_keyword(std::string_view word) {
    return std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end();
}

struct SyntaxError {
    std::string message;
};

[[noreturn]] void fail(std::string message) { throw SyntaxError{std::move(message)}; }

enum class Tok { Name, Number, String, Op, Newline, End };

struct Token {
    Tok type = Tok::End;
    std::string raw;    // the source text (names before normalisation)
    std::string value;  // names: the NFKC form; operators: the operator
    std::size_t pos = 0;  // code-point offset of the first character
    // strings
    std::string prefix;  // lower-case prefix letters
    std::string body;    // the text between the quotes, undecoded
};

std::u32string nfkc(std::u32string_view word) {
    const QString q = QString::fromUcs4(word.data(), static_cast<qsizetype>(word.size()));
    const QString n = q.normalized(QString::NormalizationForm_KC);
    std::u32string out;
    for (const char32_t cp : n.toUcs4()) out.push_back(cp);
    return out;
}

bool id_start(char32_t cp) {
    if (cp == U'_' || (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z')) return true;
    if (cp < 0x80) return false;
    switch (QChar::category(cp)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Number_Letter: return true;
        default: return false;
    }
}

bool id_continue(char32_t cp) {
    if (id_start(cp) || (cp >= U'0' && cp <= U'9')) return true;
    if (cp < 0x80) return false;
    switch (QChar::category(cp)) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Number_DecimalDigit:
        case QChar::Punctuation_Connector: return true;
        default: return false;
    }
}

std::string char_desc(char32_t cp) {
    std::string ch;
    support::utf8_append(ch, cp);
    return fmt::format("'{}'（U+{:04X}）", ch, static_cast<unsigned>(cp));
}

// ---- tokenizer -------------------------------------------------------------------------------------

class Lexer {
public:
    explicit Lexer(std::string_view text) : s_(support::utf8_decode(text)) {}

    std::vector<Token> run() {
        std::vector<Token> tokens;
        int depth = 0;
        while (true) {
            skip_blanks();
            if (i_ >= s_.size()) break;
            const char32_t c = s_[i_];
            if (c == U'#') {
                while (i_ < s_.size() && s_[i_] != U'\n' && s_[i_] != U'\r') ++i_;
                continue;
            }
            if (c == U'\\') {
                std::size_t j = i_ + 1;
                if (j < s_.size() && (s_[j] == U'\n' || s_[j] == U'\r')) {
                    i_ = j + 1;
                    if (s_[j] == U'\r' && i_ < s_.size() && s_[i_] == U'\n') ++i_;
                    continue;
                }
                fail(fmt::format("第 {} 个字符：续行符 \\ 后面还有别的字符", i_ + 1));
            }
            if (c == U'\n' || c == U'\r') {
                ++i_;
                if (depth == 0) tokens.push_back(Token{Tok::Newline, "\n", "\n", i_ - 1});
                continue;
            }
            if (id_start(c) || c >= 0x80) {
                tokens.push_back(name_or_string());
                continue;
            }
            if ((c >= U'0' && c <= U'9') || (c == U'.' && i_ + 1 < s_.size() && s_[i_ + 1] >= U'0' && s_[i_ + 1] <= U'9')) {
                tokens.push_back(number());
                continue;
            }
            if (c == U'\'' || c == U'"') {
                tokens.push_back(string_token(i_, ""));
                continue;
            }
            Token op = operator_token();
            if (op.value == "(" || op.value == "[" || op.value == "{") {
                if (++depth > kMaxBrackets) fail(fmt::format("括号嵌套太深（超过 {} 层）", kMaxBrackets));
            } else if (op.value == ")" || op.value == "]" || op.value == "}") {
                if (depth == 0) fail(fmt::format("第 {} 个字符：多了一个右括号 '{}'", op.pos + 1, op.value));
                --depth;
            }
            tokens.push_back(std::move(op));
        }
        if (depth > 0) fail("括号没有闭合（缺少右括号）");
        while (!tokens.empty() && tokens.back().type == Tok::Newline) tokens.pop_back();
        tokens.push_back(Token{Tok::End, "", "", s_.size()});
        return tokens;
    }

private:
    void skip_blanks() {
        while (i_ < s_.size() && (s_[i_] == U' ' || s_[i_] == U'\t' || s_[i_] == U'\f')) ++i_;
    }

    std::string slice(std::size_t from, std::size_t to) const {
        return support::utf8_encode(std::u32string_view(s_).substr(from, to - from));
    }

    Token name_or_string() {
        const std::size_t start = i_;
        while (i_ < s_.size() && id_continue(s_[i_])) ++i_;
        if (i_ == start) {
            // A character that cannot start anything (a full-width bracket, an ideographic space).
            const char32_t cp = s_[i_];
            const QChar::Category cat = QChar::category(cp);
            if (cat == QChar::Separator_Space || cat == QChar::Other_Control || cat == QChar::Other_Format) {
                fail(fmt::format("第 {} 个字符是不可见的特殊字符 U+{:04X}，不能出现在表达式里", i_ + 1, static_cast<unsigned>(cp)));
            }
            fail(fmt::format("第 {} 个字符 {} 不能出现在表达式里（请用半角符号）", i_ + 1, char_desc(cp)));
        }
        std::u32string word(s_.substr(start, i_ - start));
        // A string prefix directly followed by a quote.
        if (i_ < s_.size() && (s_[i_] == U'\'' || s_[i_] == U'"') && word.size() <= 2) {
            std::string prefix;
            for (const char32_t cp : word) prefix.push_back(static_cast<char>(cp < 0x80 ? std::tolower(static_cast<int>(cp)) : '?'));
            static constexpr std::array<std::string_view, 8> kPrefixes = {"r", "u", "b", "f", "br", "rb", "fr", "rf"};
            if (std::find(kPrefixes.begin(), kPrefixes.end(), prefix) != kPrefixes.end()) return string_token(start, prefix);
        }
        Token t;
        t.type = Tok::Name;
        t.pos = start;
        t.raw = support::utf8_encode(word);
        bool ascii = std::all_of(word.begin(), word.end(), [](char32_t cp) { return cp < 0x80; });
        if (ascii) {
            t.value = t.raw;
            return t;
        }
        const std::u32string normal = nfkc(word);
        bool valid = !normal.empty() && id_start(normal.front());
        for (std::size_t k = 1; valid && k < normal.size(); ++k) valid = id_continue(normal[k]);
        if (!valid) {
            for (const char32_t cp : word) {
                if (!id_continue(cp)) fail(fmt::format("表达式里有不能用的字符 {}", char_desc(cp)));
            }
            fail(fmt::format("“{}”不是合法的名字", t.raw));
        }
        t.value = support::utf8_encode(normal);
        if (is_keyword(t.value)) fail(fmt::format("“{}”会被读成关键字 {}，不能这样写", t.raw, t.value));
        return t;
    }

    bool digit_at(std::size_t k, int base) const {
        if (k >= s_.size()) return false;
        const char32_t c = s_[k];
        if (base == 16) return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
        if (base == 8) return c >= U'0' && c <= U'7';
        if (base == 2) return c == U'0' || c == U'1';
        return c >= U'0' && c <= U'9';
    }

    // digits with single underscores between them; returns false when none was read.
    bool digit_part(int base, bool after_prefix = false) {
        bool any = false;
        while (true) {
            if (digit_at(i_, base)) {
                ++i_;
                any = true;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == U'_' && (any || after_prefix) && digit_at(i_ + 1, base)) {
                ++i_;
                continue;
            }
            break;
        }
        return any;
    }

    Token number() {
        const std::size_t start = i_;
        Token t;
        t.type = Tok::Number;
        t.pos = start;
        const char32_t c0 = s_[i_];
        if (c0 == U'0' && i_ + 1 < s_.size() && (std::string_view("xXoObB").find(static_cast<char>(s_[i_ + 1])) != std::string_view::npos)) {
            const char32_t p = s_[i_ + 1];
            const int base = (p == U'x' || p == U'X') ? 16 : (p == U'o' || p == U'O') ? 8 : 2;
            i_ += 2;
            if (!digit_part(base, true)) fail(fmt::format("第 {} 个字符：进制数字写得不对", start + 1));
        } else {
            bool is_float = false;
            if (c0 != U'.') digit_part(10);
            if (i_ < s_.size() && s_[i_] == U'.') {
                is_float = true;
                ++i_;
                digit_part(10);
            }
            if (i_ < s_.size() && (s_[i_] == U'e' || s_[i_] == U'E')) {
                std::size_t k = i_ + 1;
                if (k < s_.size() && (s_[k] == U'+' || s_[k] == U'-')) ++k;
                if (digit_at(k, 10)) {
                    i_ = k;
                    digit_part(10);
                    is_float = true;
                } else {
                    fail(fmt::format("第 {} 个字符：数字的指数写得不对", start + 1));
                }
            }
            if (i_ < s_.size() && (s_[i_] == U'j' || s_[i_] == U'J')) {
                ++i_;
            } else if (!is_float) {
                // Decimal integers: no leading zeros except for zero itself.
                const std::string digits = slice(start, i_);
                if (digits.size() > 1 && digits[0] == '0' && digits.find_first_not_of("0_") != std::string::npos) {
                    fail("十进制整数不能以 0 开头（八进制请写 0o）");
                }
            }
        }
        if (i_ < s_.size() && s_[i_] == U'_') fail(fmt::format("第 {} 个字符：数字里的下划线用得不对", start + 1));
        // A letter right after a number: only a keyword may follow without a blank ("1if").
        if (i_ < s_.size() && (id_start(s_[i_]) || (s_[i_] >= U'0' && s_[i_] <= U'9'))) {
            std::size_t k = i_;
            while (k < s_.size() && id_continue(s_[k])) ++k;
            const std::string word = slice(i_, k);
            static constexpr std::array<std::string_view, 8> kAllowed = {"and", "else", "for", "if", "in", "is", "not", "or"};
            if (std::find(kAllowed.begin(), kAllowed.end(), word) == kAllowed.end()) {
                fail(fmt::format("第 {} 个字符：数字后面紧跟着字母，不是合法的数字", start + 1));
            }
        }
        t.raw = slice(start, i_);
        t.value = t.raw;
        return t;
    }

    Token string_token(std::size_t start, std::string prefix) {
        Token t;
        t.type = Tok::String;
        t.pos = start;
        t.prefix = std::move(prefix);
        const char32_t quote = s_[i_];
        const bool triple = i_ + 2 < s_.size() && s_[i_ + 1] == quote && s_[i_ + 2] == quote;
        i_ += triple ? 3 : 1;
        const bool raw = t.prefix.find('r') != std::string::npos;
        const std::size_t body_start = i_;
        while (true) {
            if (i_ >= s_.size()) fail(fmt::format("第 {} 个字符开始的字符串没有结束引号", start + 1));
            const char32_t c = s_[i_];
            if (c == U'\\') {
                i_ += 2;  // the escaped character never ends the string, raw or not
                (void)raw;
                continue;
            }
            if (!triple && (c == U'\n' || c == U'\r')) fail(fmt::format("第 {} 个字符开始的字符串没有结束引号", start + 1));
            if (c == quote) {
                if (!triple) break;
                if (i_ + 2 < s_.size() && s_[i_ + 1] == quote && s_[i_ + 2] == quote) break;
            }
            ++i_;
        }
        if (i_ > s_.size()) fail(fmt::format("第 {} 个字符开始的字符串没有结束引号", start + 1));
        t.body = slice(body_start, i_);
        i_ += triple ? 3 : 1;
        t.raw = slice(start, i_);
        return t;
    }

    Token operator_token() {
        static constexpr std::array<std::string_view, 48> kOps = {
            "**=", "//=", ">>=", "<<=", "...", "->", ":=", "**", "//", "<<", ">>", "<=", ">=", "==", "!=", "+=",
            "-=",  "*=",  "/=",  "%=",  "&=",  "|=", "^=", "@=", "+",  "-",  "*",  "/",  "%",  "@",  "&",  "|",
            "^",   "~",   "<",   ">",   "(",   ")",  "[",  "]",  "{",  "}",  ",",  ":",  ".",  ";",  "=",  "!"};
        const std::string rest = slice(i_, std::min(s_.size(), i_ + 3));
        for (std::string_view op : kOps) {
            if (rest.rfind(op, 0) == 0) {
                Token t{Tok::Op, std::string(op), std::string(op), i_};
                i_ += op.size();
                return t;
            }
        }
        fail(fmt::format("第 {} 个字符 {} 不能出现在表达式里", i_ + 1, char_desc(s_[i_])));
    }

    std::u32string s_;
    std::size_t i_ = 0;
};

// ---- string literals -------------------------------------------------------------------------------

// Decodes the escapes of a non-raw literal body.
std::string decode_escapes(std::string_view body, bool bytes) {
    const std::u32string s = support::utf8_decode(body);
    std::string out;
    auto put = [&](char32_t cp) {
        if (bytes) {
            if (cp > 0xFF) fail("字节串里只能有 ASCII 字符");
            out.push_back(static_cast<char>(cp));
        } else {
            support::utf8_append(out, cp);
        }
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != U'\\' || i + 1 >= s.size()) {
            if (bytes && s[i] >= 0x80) fail("字节串里只能有 ASCII 字符");
            put(s[i]);
            continue;
        }
        const char32_t e = s[++i];
        auto hex = [&](std::size_t n) {
            uint32_t v = 0;
            for (std::size_t k = 1; k <= n; ++k) {
                if (i + k >= s.size()) fail("字符串里的转义写得不对");
                const char32_t h = s[i + k];
                int d = h >= U'0' && h <= U'9' ? int(h - U'0') : h >= U'a' && h <= U'f' ? int(h - U'a' + 10)
                        : h >= U'A' && h <= U'F' ? int(h - U'A' + 10) : -1;
                if (d < 0) fail("字符串里的转义写得不对");
                v = v * 16 + static_cast<uint32_t>(d);
            }
            i += n;
            return v;
        };
        switch (e) {
            case U'\n': break;
            case U'\\': put(U'\\'); break;
            case U'\'': put(U'\''); break;
            case U'"': put(U'"'); break;
            case U'a': put(7); break;
            case U'b': put(8); break;
            case U'f': put(12); break;
            case U'n': put(10); break;
            case U'r': put(13); break;
            case U't': put(9); break;
            case U'v': put(11); break;
            case U'x': put(hex(2)); break;
            case U'u':
                if (bytes) {
                    put(U'\\');
                    put(U'u');
                } else {
                    put(hex(4));
                }
                break;
            case U'U':
                if (bytes) {
                    put(U'\\');
                    put(U'U');
                } else {
                    const uint32_t v = hex(8);
                    if (v > 0x10FFFF) fail("字符串里的转义写得不对");
                    put(v);
                }
                break;
            case U'N':
                if (bytes) {
                    put(U'\\');
                    put(U'N');
                } else {
                    fail("字符串里不支持 \\N{...} 转义");
                }
                break;
            default:
                if (e >= U'0' && e <= U'7') {
                    uint32_t v = e - U'0';
                    for (int k = 0; k < 2 && i + 1 < s.size() && s[i + 1] >= U'0' && s[i + 1] <= U'7'; ++k) v = v * 8 + (s[++i] - U'0');
                    put(v);
                } else {
                    put(U'\\');
                    put(e);
                }
        }
    }
    return out;
}

// ---- parser ----------------------------------------------------------------------------------------

NodePtr make(Kind k) { return std::make_unique<Node>(k); }

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    NodePtr run() {
        NodePtr e = expressions();
        if (peek().type == Tok::Newline) fail("只能写一行表达式（换行只能在括号里）");
        if (peek().type != Tok::End) unexpected();
        return e;
    }

private:
    struct Depth {
        explicit Depth(int& d) : d_(d) {
            if (++d_ > kMaxRecursion) fail("表达式嵌套太深");
        }
        ~Depth() { --d_; }
        int& d_;
    };

    const Token& peek(std::size_t ahead = 0) const { return t_[std::min(p_ + ahead, t_.size() - 1)]; }
    bool is_op(std::string_view op, std::size_t ahead = 0) const {
        const Token& t = peek(ahead);
        return t.type == Tok::Op && t.value == op;
    }
    bool is_kw(std::string_view kw, std::size_t ahead = 0) const {
        const Token& t = peek(ahead);
        return t.type == Tok::Name && t.raw == kw;
    }
    Token next() { return t_[std::min(p_++, t_.size() - 1)]; }
    bool accept_op(std::string_view op) {
        if (!is_op(op)) return false;
        ++p_;
        return true;
    }
    bool accept_kw(std::string_view kw) {
        if (!is_kw(kw)) return false;
        ++p_;
        return true;
    }
    void expect_op(std::string_view op) {
        if (!accept_op(op)) unexpected(fmt::format("这里应该是 '{}'", op));
    }
    [[noreturn]] void unexpected(const std::string& hint = {}) const {
        const Token& t = peek();
        if (t.type == Tok::End) fail(hint.empty() ? "表达式不完整（结尾缺少内容）" : "表达式不完整：" + hint);
        static constexpr std::array<std::string_view, 15> kAssignments = {
            "=", ";", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "@=", "**=", "//=", ">>=", "<<="};
        if (t.type == Tok::Op && std::find(kAssignments.begin(), kAssignments.end(), t.value) != kAssignments.end()) {
            fail(fmt::format("第 {} 个字符：因子只能是一个表达式，不能赋值或写多条语句（'{}'）", t.pos + 1, t.raw));
        }
        const std::string shown = t.type == Tok::Newline ? std::string("换行") : "'" + t.raw + "'";
        fail(fmt::format("第 {} 个字符 {} 处无法解析{}", t.pos + 1, shown, hint.empty() ? "" : "：" + hint));
    }

    // expressions: expression (',' expression)* [','] -> a Tuple when a comma was read
    NodePtr expressions() {
        NodePtr first = expression();
        if (!is_op(",")) return first;
        auto tuple = make(Kind::Tuple);
        tuple->children.push_back(std::move(first));
        while (accept_op(",")) {
            if (starts_expression()) tuple->children.push_back(expression());
            else break;
        }
        return tuple;
    }

    bool starts_expression() const {
        const Token& t = peek();
        if (t.type == Tok::Name || t.type == Tok::Number || t.type == Tok::String) {
            return !(t.type == Tok::Name && is_keyword(t.raw) && t.raw != "not" && t.raw != "lambda" && t.raw != "await" &&
                     t.raw != "True" && t.raw != "False" && t.raw != "None");
        }
        if (t.type != Tok::Op) return false;
        return t.value == "(" || t.value == "[" || t.value == "{" || t.value == "-" || t.value == "+" || t.value == "~" ||
               t.value == "..." || t.value == "*";
    }

    NodePtr expression() {
        Depth d(depth_);
        if (is_kw("lambda")) return lambda();
        NodePtr body = disjunction();
        if (!is_kw("if")) return body;
        ++p_;
        NodePtr test = disjunction();
        if (!accept_kw("else")) unexpected("条件表达式缺少 else");
        NodePtr orelse = expression();
        auto node = make(Kind::IfExp);
        node->children.push_back(std::move(test));
        node->children.push_back(std::move(body));
        node->children.push_back(std::move(orelse));
        return node;
    }

    // named_expression: NAME ':=' expression | expression
    NodePtr named_expression() {
        if (peek().type == Tok::Name && !is_keyword(peek().raw) && is_op(":=", 1)) {
            Token name = next();
            ++p_;
            auto node = make(Kind::NamedExpr);
            auto target = make(Kind::Name);
            target->id = name.value;
            target->store = true;
            node->children.push_back(std::move(target));
            node->children.push_back(expression());
            return node;
        }
        NodePtr e = expression();
        if (is_op(":=")) unexpected(":= 左边只能是一个名字");
        return e;
    }

    NodePtr star_named_expression() {
        if (accept_op("*")) {
            auto node = make(Kind::Starred);
            node->children.push_back(bitwise_or());
            return node;
        }
        return named_expression();
    }

    NodePtr lambda() {
        ++p_;  // 'lambda'
        auto args = make(Kind::arguments);
        std::vector<NodePtr> posonly, plain, defaults, kwonly, kw_defaults;
        NodePtr vararg, kwarg;
        std::vector<bool> kw_default_present;
        bool star_seen = false;
        while (!is_op(":")) {
            if (accept_op("/")) {
                if (star_seen || plain.empty() || !posonly.empty()) unexpected("lambda 参数里的 / 位置不对");
                posonly = std::move(plain);
                plain.clear();
            } else if (accept_op("**")) {
                kwarg = lambda_arg();
            } else if (accept_op("*")) {
                if (star_seen) unexpected("lambda 参数里有两个 *");
                star_seen = true;
                if (peek().type == Tok::Name) vararg = lambda_arg();
            } else {
                NodePtr a = lambda_arg();
                NodePtr def;
                if (accept_op("=")) def = expression();
                if (star_seen) {
                    kwonly.push_back(std::move(a));
                    kw_default_present.push_back(def != nullptr);
                    if (def) kw_defaults.push_back(std::move(def));
                } else {
                    plain.push_back(std::move(a));
                    if (def) {
                        defaults.push_back(std::move(def));
                    } else if (!defaults.empty()) {
                        unexpected("没有默认值的参数不能写在有默认值的参数后面");
                    }
                }
            }
            if (!accept_op(",")) break;
        }
        expect_op(":");
        for (auto* list : {&posonly, &plain}) for (auto& a : *list) args->children.push_back(std::move(a));
        if (vararg) args->children.push_back(std::move(vararg));
        for (auto& a : kwonly) args->children.push_back(std::move(a));
        for (auto& d : kw_defaults) args->children.push_back(std::move(d));
        if (kwarg) args->children.push_back(std::move(kwarg));
        for (auto& d : defaults) args->children.push_back(std::move(d));
        auto node = make(Kind::Lambda);
        node->children.push_back(std::move(args));
        node->children.push_back(expression());
        return node;
    }

    NodePtr lambda_arg() {
        if (peek().type != Tok::Name || is_keyword(peek().raw)) unexpected("lambda 参数应该是名字");
        auto a = make(Kind::arg);
        a->id = next().value;
        return a;
    }

    NodePtr bool_chain(Kind op, std::string_view word, NodePtr (Parser::*sub)()) {
        NodePtr first = (this->*sub)();
        if (!is_kw(word)) return first;
        auto node = make(Kind::BoolOp);
        node->op = op;
        node->children.push_back(std::move(first));
        while (accept_kw(word)) node->children.push_back((this->*sub)());
        return node;
    }

    NodePtr disjunction() { return bool_chain(Kind::Or, "or", &Parser::conjunction); }
    NodePtr conjunction() { return bool_chain(Kind::And, "and", &Parser::inversion); }

    NodePtr inversion() {
        Depth d(depth_);
        if (accept_kw("not")) {
            auto node = make(Kind::UnaryOp);
            node->op = Kind::Not;
            node->children.push_back(inversion());
            return node;
        }
        return comparison();
    }

    std::optional<Kind> compare_op() {
        const Token& t = peek();
        if (t.type == Tok::Op) {
            if (t.value == "<") return Kind::Lt;
            if (t.value == "<=") return Kind::LtE;
            if (t.value == ">") return Kind::Gt;
            if (t.value == ">=") return Kind::GtE;
            if (t.value == "==") return Kind::Eq;
            if (t.value == "!=") return Kind::NotEq;
            return std::nullopt;
        }
        if (is_kw("in")) return Kind::In;
        if (is_kw("not") && is_kw("in", 1)) return Kind::NotIn;
        if (is_kw("is")) return is_kw("not", 1) ? Kind::IsNot : Kind::Is;
        return std::nullopt;
    }

    NodePtr comparison() {
        NodePtr left = bitwise_or();
        std::optional<Kind> op = compare_op();
        if (!op) return left;
        auto node = make(Kind::Compare);
        node->children.push_back(std::move(left));
        while ((op = compare_op())) {
            p_ += (*op == Kind::NotIn || *op == Kind::IsNot) ? 2 : 1;
            node->ops.push_back(*op);
            node->children.push_back(bitwise_or());
        }
        return node;
    }

    NodePtr binary_chain(std::initializer_list<std::pair<std::string_view, Kind>> ops, NodePtr (Parser::*sub)()) {
        NodePtr left = (this->*sub)();
        for (int length = 0;; ++length) {
            if (length > kMaxDepth) fail(fmt::format("表达式太长（一串运算超过 {} 个）", kMaxDepth));
            std::optional<Kind> op;
            for (const auto& [text, kind] : ops) {
                if (is_op(text)) op = kind;
            }
            if (!op) return left;
            ++p_;
            auto node = make(Kind::BinOp);
            node->op = *op;
            node->children.push_back(std::move(left));
            node->children.push_back((this->*sub)());
            left = std::move(node);
        }
    }

    NodePtr bitwise_or() { return binary_chain({{"|", Kind::BitOr}}, &Parser::bitwise_xor); }
    NodePtr bitwise_xor() { return binary_chain({{"^", Kind::BitXor}}, &Parser::bitwise_and); }
    NodePtr bitwise_and() { return binary_chain({{"&", Kind::BitAnd}}, &Parser::shift_expr); }
    NodePtr shift_expr() { return binary_chain({{"<<", Kind::LShift}, {">>", Kind::RShift}}, &Parser::sum); }
    NodePtr sum() { return binary_chain({{"+", Kind::Add}, {"-", Kind::Sub}}, &Parser::term); }
    NodePtr term() {
        return binary_chain({{"*", Kind::Mult}, {"/", Kind::Div}, {"//", Kind::FloorDiv}, {"%", Kind::Mod}, {"@", Kind::MatMult}},
                            &Parser::factor);
    }

    NodePtr factor() {
        Depth d(depth_);
        std::optional<Kind> op;
        if (is_op("+")) op = Kind::UAdd;
        if (is_op("-")) op = Kind::USub;
        if (is_op("~")) op = Kind::Invert;
        if (op) {
            ++p_;
            auto node = make(Kind::UnaryOp);
            node->op = *op;
            node->children.push_back(factor());
            return node;
        }
        return power();
    }

    NodePtr power() {
        NodePtr base = await_primary();
        if (!accept_op("**")) return base;
        auto node = make(Kind::BinOp);
        node->op = Kind::Pow;
        node->children.push_back(std::move(base));
        node->children.push_back(factor());
        return node;
    }

    NodePtr await_primary() {
        if (accept_kw("await")) {
            auto node = make(Kind::Await);
            node->children.push_back(primary());
            return node;
        }
        return primary();
    }

    NodePtr primary() {
        Depth d(depth_);
        NodePtr node = atom();
        for (int length = 0;; ++length) {
            if (length > kMaxDepth) fail(fmt::format("表达式太长（一串调用超过 {} 个）", kMaxDepth));
            if (accept_op(".")) {
                if (peek().type != Tok::Name || is_keyword(peek().raw)) unexpected("'.' 后面应该是名字");
                auto attr = make(Kind::Attribute);
                attr->id = next().value;
                attr->children.push_back(std::move(node));
                node = std::move(attr);
            } else if (accept_op("(")) {
                node = call(std::move(node));
            } else if (accept_op("[")) {
                auto sub = make(Kind::Subscript);
                sub->children.push_back(std::move(node));
                sub->children.push_back(slices());
                expect_op("]");
                node = std::move(sub);
            } else {
                return node;
            }
        }
    }

    NodePtr call(NodePtr func) {
        auto node = make(Kind::Call);
        node->children.push_back(std::move(func));
        std::vector<NodePtr> args, keywords;
        bool named_seen = false;   // name=value
        bool unpack_seen = false;  // **mapping
        while (!is_op(")")) {
            if (accept_op("**")) {
                auto kw = make(Kind::keyword);
                kw->children.push_back(expression());
                keywords.push_back(std::move(kw));
                unpack_seen = true;
            } else if (accept_op("*")) {
                if (unpack_seen) fail("* 参数不能写在 ** 参数后面");
                auto star = make(Kind::Starred);
                star->children.push_back(expression());
                args.push_back(std::move(star));
            } else if (peek().type == Tok::Name && !is_keyword(peek().raw) && is_op("=", 1)) {
                auto kw = make(Kind::keyword);
                kw->id = next().value;
                ++p_;
                kw->children.push_back(expression());
                keywords.push_back(std::move(kw));
                named_seen = true;
            } else {
                if (named_seen || unpack_seen) fail("位置参数不能写在关键字参数后面");
                NodePtr e = named_expression();
                if (is_kw("for") || is_kw("async")) {
                    e = comprehension(Kind::GeneratorExp, std::move(e));
                    if (!args.empty() || !keywords.empty() || !is_op(")")) fail("生成器表达式作参数时要单独加括号");
                }
                args.push_back(std::move(e));
            }
            if (!accept_op(",")) break;
        }
        expect_op(")");
        node->args_split = static_cast<int>(args.size());
        for (auto& a : args) node->children.push_back(std::move(a));
        for (auto& k : keywords) node->children.push_back(std::move(k));
        return node;
    }

    NodePtr slice_item() {
        if (accept_op("*")) {
            auto star = make(Kind::Starred);
            star->children.push_back(bitwise_or());
            return star;
        }
        NodePtr lower;
        if (!is_op(":")) {
            lower = named_expression();
            if (!is_op(":")) return lower;
        }
        auto slice = make(Kind::Slice);
        slice->present = {lower != nullptr, false, false};
        if (lower) slice->children.push_back(std::move(lower));
        expect_op(":");
        if (!is_op(":") && !is_op("]") && !is_op(",")) {
            slice->children.push_back(expression());
            slice->present[1] = true;
        }
        if (accept_op(":")) {
            if (!is_op("]") && !is_op(",")) {
                slice->children.push_back(expression());
                slice->present[2] = true;
            }
        }
        return slice;
    }

    NodePtr slices() {
        NodePtr first = slice_item();
        if (!is_op(",")) return first;
        auto tuple = make(Kind::Tuple);
        tuple->children.push_back(std::move(first));
        while (accept_op(",")) {
            if (is_op("]")) break;
            tuple->children.push_back(slice_item());
        }
        return tuple;
    }

    // for_if_clauses after the element(s)
    NodePtr comprehension(Kind kind, NodePtr elt, NodePtr value = nullptr) {
        auto node = make(kind);
        node->children.push_back(std::move(elt));
        if (value) node->children.push_back(std::move(value));
        while (is_kw("for") || is_kw("async")) {
            accept_kw("async");
            if (!accept_kw("for")) unexpected("async 后面应该是 for");
            auto comp = make(Kind::comprehension);
            NodePtr target = targets();
            mark_store(*target);
            comp->children.push_back(std::move(target));
            if (!accept_kw("in")) unexpected("for 后面缺少 in");
            comp->children.push_back(disjunction());
            while (accept_kw("if")) comp->children.push_back(disjunction());
            node->children.push_back(std::move(comp));
        }
        return node;
    }

    NodePtr targets() {
        NodePtr first = star_target();
        if (!is_op(",")) return first;
        auto tuple = make(Kind::Tuple);
        tuple->children.push_back(std::move(first));
        while (accept_op(",")) {
            if (is_kw("in")) break;
            tuple->children.push_back(star_target());
        }
        return tuple;
    }

    NodePtr star_target() {
        if (accept_op("*")) {
            auto star = make(Kind::Starred);
            star->children.push_back(bitwise_or());
            return star;
        }
        return bitwise_or();
    }

    void mark_store(Node& target) {
        switch (target.kind) {
            case Kind::Name:
            case Kind::Attribute:
            case Kind::Subscript: target.store = true; return;
            case Kind::Starred:
                target.store = true;
                mark_store(*target.children.front());
                return;
            case Kind::Tuple:
            case Kind::List:
                target.store = true;
                for (auto& c : target.children) mark_store(*c);
                return;
            default: fail("for 后面只能是名字（赋值目标）");
        }
    }

    NodePtr atom() {
        const Token& t = peek();
        if (t.type == Tok::Name) {
            if (t.raw == "True" || t.raw == "False" || t.raw == "None") {
                ++p_;
                auto c = make(Kind::Constant);
                c->constant = t.raw == "True" ? ConstKind::True : t.raw == "False" ? ConstKind::False : ConstKind::None;
                return c;
            }
            if (is_keyword(t.raw)) unexpected();
            auto n = make(Kind::Name);
            n->id = next().value;
            return n;
        }
        if (t.type == Tok::Number) return number(next());
        if (t.type == Tok::String) return strings();
        if (accept_op("...")) {
            auto c = make(Kind::Constant);
            c->constant = ConstKind::Ellipsis;
            return c;
        }
        if (accept_op("(")) return parenthesised();
        if (accept_op("[")) {
            auto list = make(Kind::List);
            if (accept_op("]")) return list;
            NodePtr first = star_named_expression();
            if (is_kw("for") || is_kw("async")) {
                NodePtr comp = comprehension(Kind::ListComp, std::move(first));
                expect_op("]");
                return comp;
            }
            list->children.push_back(std::move(first));
            while (accept_op(",")) {
                if (is_op("]")) break;
                list->children.push_back(star_named_expression());
            }
            expect_op("]");
            return list;
        }
        if (accept_op("{")) return braces();
        unexpected();
    }

    NodePtr parenthesised() {
        if (accept_op(")")) return make(Kind::Tuple);
        if (is_kw("yield")) {
            ++p_;
            NodePtr node;
            if (accept_kw("from")) {
                node = make(Kind::YieldFrom);
                node->children.push_back(expression());
            } else {
                node = make(Kind::Yield);
                if (!is_op(")")) node->children.push_back(expressions());
            }
            expect_op(")");
            return node;
        }
        NodePtr first = star_named_expression();
        if (is_kw("for") || is_kw("async")) {
            NodePtr comp = comprehension(Kind::GeneratorExp, std::move(first));
            expect_op(")");
            return comp;
        }
        if (accept_op(")")) {
            if (first->kind == Kind::Starred) fail("带 * 的表达式不能单独放在括号里");
            return first;
        }
        auto tuple = make(Kind::Tuple);
        tuple->children.push_back(std::move(first));
        while (accept_op(",")) {
            if (is_op(")")) break;
            tuple->children.push_back(star_named_expression());
        }
        expect_op(")");
        return tuple;
    }

    NodePtr braces() {
        if (accept_op("}")) return make(Kind::Dict);
        // dict: '**' value | key ':' value ; set: star_named_expression
        if (accept_op("**")) return dict_rest(nullptr, bitwise_or());
        NodePtr first = star_named_expression();
        if (accept_op(":")) {
            NodePtr value = expression();
            if (is_kw("for") || is_kw("async")) {
                NodePtr comp = comprehension(Kind::DictComp, std::move(first), std::move(value));
                expect_op("}");
                return comp;
            }
            return dict_rest(std::move(first), std::move(value));
        }
        if (is_kw("for") || is_kw("async")) {
            NodePtr comp = comprehension(Kind::SetComp, std::move(first));
            expect_op("}");
            return comp;
        }
        auto set = make(Kind::Set);
        set->children.push_back(std::move(first));
        while (accept_op(",")) {
            if (is_op("}")) break;
            set->children.push_back(star_named_expression());
        }
        expect_op("}");
        return set;
    }

    NodePtr dict_rest(NodePtr key, NodePtr value) {
        auto dict = make(Kind::Dict);
        auto add = [&](NodePtr k, NodePtr v) {
            dict->present.push_back(k != nullptr);
            if (k) dict->children.push_back(std::move(k));
            dict->children.push_back(std::move(v));
        };
        add(std::move(key), std::move(value));
        while (accept_op(",")) {
            if (is_op("}")) break;
            if (accept_op("**")) {
                add(nullptr, bitwise_or());
            } else {
                NodePtr k = expression();
                expect_op(":");
                add(std::move(k), expression());
            }
        }
        expect_op("}");
        return dict;
    }

    static NodePtr number(const Token& t) {
        auto c = make(Kind::Constant);
        std::string text;
        for (const char ch : t.raw) {
            if (ch != '_') text.push_back(ch);
        }
        if (!text.empty() && (text.back() == 'j' || text.back() == 'J')) {
            c->constant = ConstKind::Complex;
            text.pop_back();
            c->number = std::strtod(text.c_str(), nullptr);
            return c;
        }
        const bool radix = text.size() > 2 && text[0] == '0' && std::string_view("xXoObB").find(text[1]) != std::string_view::npos;
        if (!radix && text.find_first_of(".eE") != std::string::npos) {
            c->constant = ConstKind::Float;
            c->number = std::strtod(text.c_str(), nullptr);
            return c;
        }
        c->constant = ConstKind::Int;
        int base = 10;
        std::string_view digits = text;
        if (radix) {
            base = (text[1] == 'x' || text[1] == 'X') ? 16 : (text[1] == 'o' || text[1] == 'O') ? 8 : 2;
            digits.remove_prefix(2);
        }
        // Exact decimal digits through base-1e9 limbs.
        std::vector<uint32_t> limbs{0};  // little-endian, base 1e9
        for (const char ch : digits) {
            const uint32_t d = ch >= '0' && ch <= '9' ? uint32_t(ch - '0') : uint32_t(std::tolower(ch) - 'a' + 10);
            uint64_t carry = d;
            for (uint32_t& limb : limbs) {
                const uint64_t v = uint64_t(limb) * uint64_t(base) + carry;
                limb = static_cast<uint32_t>(v % 1000000000u);
                carry = v / 1000000000u;
            }
            while (carry != 0) {
                limbs.push_back(static_cast<uint32_t>(carry % 1000000000u));
                carry /= 1000000000u;
            }
        }
        std::string dec = std::to_string(limbs.back());
        for (std::size_t k = limbs.size() - 1; k-- > 0;) dec += fmt::format("{:09d}", limbs[k]);
        c->digits = dec;
        c->number = std::strtod(dec.c_str(), nullptr);
        return c;
    }

    NodePtr strings() {
        std::vector<Token> parts;
        while (peek().type == Tok::String) parts.push_back(next());
        const bool any_bytes = std::any_of(parts.begin(), parts.end(), [](const Token& t) { return t.prefix.find('b') != std::string::npos; });
        const bool all_bytes = std::all_of(parts.begin(), parts.end(), [](const Token& t) { return t.prefix.find('b') != std::string::npos; });
        if (any_bytes && !all_bytes) fail("字节串和字符串不能连在一起写");
        const bool any_f = std::any_of(parts.begin(), parts.end(), [](const Token& t) { return t.prefix.find('f') != std::string::npos; });
        if (!any_f) {
            auto c = make(Kind::Constant);
            c->constant = all_bytes ? ConstKind::Bytes : ConstKind::Str;
            for (const Token& t : parts) {
                const bool raw = t.prefix.find('r') != std::string::npos;
                c->text += raw ? t.body : decode_escapes(t.body, all_bytes);
            }
            return c;
        }
        auto joined = make(Kind::JoinedStr);
        std::string pending;
        auto flush = [&] {
            if (pending.empty()) return;
            auto c = make(Kind::Constant);
            c->constant = ConstKind::Str;
            c->text = std::move(pending);
            pending.clear();
            joined->children.push_back(std::move(c));
        };
        for (const Token& t : parts) {
            const bool raw = t.prefix.find('r') != std::string::npos;
            if (t.prefix.find('f') == std::string::npos) {
                pending += raw ? t.body : decode_escapes(t.body, false);
                continue;
            }
            fstring_body(t.body, raw, *joined, pending, flush);
        }
        flush();
        return joined;
    }

    // The parts of one f-string body: literal text (with {{ and }}) and {expression!c:spec} fields.
    void fstring_body(std::string_view body, bool raw, Node& joined, std::string& pending, const std::function<void()>& flush) {
        const std::u32string s = support::utf8_decode(body);
        std::u32string literal;
        auto take_literal = [&] {
            if (literal.empty()) return;
            const std::string text = support::utf8_encode(literal);
            pending += raw ? text : decode_escapes(text, false);
            literal.clear();
        };
        for (std::size_t i = 0; i < s.size(); ++i) {
            const char32_t c = s[i];
            if (c == U'{' && i + 1 < s.size() && s[i + 1] == U'{') {
                literal.push_back(U'{');
                ++i;
                continue;
            }
            if (c == U'}') {
                if (i + 1 < s.size() && s[i + 1] == U'}') {
                    literal.push_back(U'}');
                    ++i;
                    continue;
                }
                fail("f-string 里单独的 '}' 不允许");
            }
            if (c != U'{') {
                literal.push_back(c);
                continue;
            }
            take_literal();
            flush();
            // Find the end of the expression: '!' (not '!='), ':' or '}' at depth 0.
            std::size_t j = i + 1;
            int depth = 0;
            char32_t quote = 0;
            for (; j < s.size(); ++j) {
                const char32_t d = s[j];
                if (quote != 0) {
                    if (d == quote) quote = 0;
                    continue;
                }
                if (d == U'\'' || d == U'"') quote = d;
                else if (d == U'(' || d == U'[' || d == U'{') ++depth;
                else if ((d == U')' || d == U']' || d == U'}') && depth > 0) --depth;
                else if (depth == 0 && (d == U'}' || d == U':' || (d == U'!' && !(j + 1 < s.size() && s[j + 1] == U'='))))
                    break;
            }
            if (j >= s.size()) fail("f-string 里的 '{' 没有配对的 '}'");
            const std::string inner = support::utf8_encode(std::u32string_view(s).substr(i + 1, j - i - 1));
            if (support::strip(inner).empty()) fail("f-string 里不能有空的 {}");
            auto field = make(Kind::FormattedValue);
            ParseResult sub = parse("(" + inner + ")");
            if (!sub.root) fail("f-string 里的表达式有错：" + sub.error);
            field->children.push_back(std::move(sub.root));
            if (s[j] == U'!') {
                if (j + 1 >= s.size() || std::u32string_view(U"sra").find(s[j + 1]) == std::u32string_view::npos) {
                    fail("f-string 的转换只能是 !s、!r 或 !a");
                }
                field->conversion = static_cast<int>(s[j + 1]);
                j += 2;
            }
            if (j < s.size() && s[j] == U':') {
                // The format spec runs to the matching '}' and may hold fields of its own.
                std::size_t k = j + 1;
                int nest = 0;
                for (; k < s.size(); ++k) {
                    if (s[k] == U'{') ++nest;
                    else if (s[k] == U'}') {
                        if (nest == 0) break;
                        --nest;
                    }
                }
                if (k >= s.size()) fail("f-string 里的 '{' 没有配对的 '}'");
                auto spec = make(Kind::JoinedStr);
                std::string spec_pending;
                auto spec_flush = [&] {
                    if (spec_pending.empty()) return;
                    auto sc = make(Kind::Constant);
                    sc->constant = ConstKind::Str;
                    sc->text = std::move(spec_pending);
                    spec_pending.clear();
                    spec->children.push_back(std::move(sc));
                };
                fstring_body(support::utf8_encode(std::u32string_view(s).substr(j + 1, k - j - 1)), raw, *spec, spec_pending, spec_flush);
                spec_flush();
                field->has_format_spec = true;
                field->children.push_back(std::move(spec));
                j = k;
            }
            if (j >= s.size() || s[j] != U'}') fail("f-string 里的 '{' 没有配对的 '}'");
            joined.children.push_back(std::move(field));
            i = j;
        }
        take_literal();
    }

    std::vector<Token> t_;
    std::size_t p_ = 0;
    int depth_ = 0;
};

int tree_depth(const Node& node) {
    int deepest = 0;
    for (const auto& child : node.children) deepest = std::max(deepest, tree_depth(*child));
    return deepest + 1;
}

}  // namespace

ParseResult parse(std::string_view text) {
    try {
        if (support::utf8_length(text) > kMaxLength) fail(fmt::format("表达式太长（超过 {} 个字符）", kMaxLength));
        std::vector<Token> tokens = Lexer(text).run();
        NodePtr root = Parser(std::move(tokens)).run();
        if (tree_depth(*root) > kMaxDepth) fail(fmt::format("表达式层次太深（超过 {} 层）", kMaxDepth));
        return ParseResult{std::move(root), {}};
    } catch (const SyntaxError& error) {
        return ParseResult{nullptr, error.message};
    }
}

}  // namespace orrery::ai::tools::expr
