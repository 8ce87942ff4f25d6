#include "orrery/ai/tools/expr.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "orrery/ai/tools/expr_syntax.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::ai::tools {
namespace {

namespace wh = backtest::wh;
using expr::Kind;
using expr::Node;
using VK = ExprValue::Kind;
using Shared = std::shared_ptr<const ExprValue>;
using Args = std::vector<Shared>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool in_list(std::string_view name, const auto& list) { return std::find(list.begin(), list.end(), name) != list.end(); }

[[noreturn]] void eval_fail(std::string message) { throw ExprEvalError(std::move(message)); }

std::string sorted_function_list() {
    std::vector<std::string> names(ALLOWED_FUNCS.begin(), ALLOWED_FUNCS.end());
    std::sort(names.begin(), names.end());
    return support::join(names, ", ");
}

ExprValue number(double x, bool integral = false) {
    ExprValue v;
    v.kind = VK::number;
    v.number = x;
    v.integral = integral && std::isfinite(x);
    return v;
}

ExprValue boolean(bool b) {
    ExprValue v;
    v.kind = VK::boolean;
    v.number = b ? 1.0 : 0.0;
    v.integral = true;
    return v;
}

ExprValue series_value(wh::Series s) {
    ExprValue v;
    v.kind = VK::series;
    v.series = std::move(s);
    return v;
}

std::string describe(const ExprValue& v) {
    switch (v.kind) {
        case VK::number: return "数字 " + (v.integral ? fmt::format("{}", static_cast<long long>(v.number)) : support::py_repr(v.number));
        case VK::boolean: return v.number != 0.0 ? "True" : "False";
        case VK::text: return "文字 " + support::utf8_truncate(expr::repr_text(v.text), 40);
        case VK::bytes: return "字节串";
        case VK::none: return "None";
        case VK::function: return "函数 " + v.text;
        case VK::complex: return "虚数";
        case VK::ellipsis: return "...";
        case VK::series: return "序列";
        case VK::array: return "数组";
        case VK::other: return "不支持的参数值";
    }
    return "?";
}

bool numeric_scalar(const ExprValue& v) { return v.kind == VK::number || v.kind == VK::boolean; }
bool vector_like(const ExprValue& v) { return v.kind == VK::series || v.kind == VK::array; }
const std::vector<double>& values(const ExprValue& v) { return v.kind == VK::series ? v.series.values : v.array; }
bool is_truth(const ExprValue& v) {
    if (v.kind == VK::series) return v.series.truth;
    if (v.kind == VK::array) return v.truth;
    return v.kind == VK::boolean;
}
bool has_missing(const ExprValue& v) {
    if (!vector_like(v)) return false;
    const auto& xs = values(v);
    return std::any_of(xs.begin(), xs.end(), [](double x) { return x != x; });
}

// Python's float divmod (also numpy's npy_divmod): floor division and a remainder with the
// divisor's sign.
std::pair<double, double> py_divmod(double a, double b) {
    if (b == 0.0) return {a / b, kNaN};
    double mod = std::fmod(a, b);
    double div = (a - mod) / b;
    if (mod != 0.0) {
        if ((b < 0) != (mod < 0)) {
            mod += b;
            div -= 1.0;
        }
    } else {
        mod = std::copysign(0.0, b);
    }
    double floordiv;
    if (div != 0.0) {
        floordiv = std::floor(div);
        if (div - floordiv > 0.5) floordiv += 1.0;
    } else {
        floordiv = std::copysign(0.0, a / b);
    }
    return {floordiv, mod};
}

std::string_view op_symbol(Kind op) {
    switch (op) {
        case Kind::Add: return "+";
        case Kind::Sub: return "-";
        case Kind::Mult: return "*";
        case Kind::Div: return "/";
        case Kind::FloorDiv: return "//";
        case Kind::Mod: return "%";
        case Kind::Pow: return "**";
        case Kind::BitAnd: return "&";
        case Kind::BitOr: return "|";
        case Kind::Lt: return "<";
        case Kind::LtE: return "<=";
        case Kind::Gt: return ">";
        case Kind::GtE: return ">=";
        case Kind::Eq: return "==";
        case Kind::NotEq: return "!=";
        default: return "?";
    }
}

// Applies f element by element over scalars, arrays and series (numpy broadcasting of scalars and
// one-element arrays; two series must share their index).
template <class F>
ExprValue elementwise(const ExprValue& a, const ExprValue& b, Kind op, bool truth_result, F f) {
    if (!vector_like(a) && !vector_like(b)) return number(f(a.number, b.number));
    const std::vector<double> one_a{a.number};
    const std::vector<double> one_b{b.number};
    const std::vector<double>& xa = vector_like(a) ? values(a) : one_a;
    const std::vector<double>& xb = vector_like(b) ? values(b) : one_b;
    if (a.kind == VK::series && b.kind == VK::series && !(a.series.index == b.series.index)) {
        eval_fail(fmt::format("运算 {} 两边的序列行索引不同，不能逐根计算", op_symbol(op)));
    }
    std::size_t n = std::max(xa.size(), xb.size());
    const bool a_spread = xa.size() == 1 && (!vector_like(a) || a.kind == VK::array);
    const bool b_spread = xb.size() == 1 && (!vector_like(b) || b.kind == VK::array);
    if (xa.size() != xb.size() && !a_spread && !b_spread) {
        eval_fail(fmt::format("运算 {} 两边的长度不一致（{} 和 {}）", op_symbol(op), xa.size(), xb.size()));
    }
    if (xa.size() != xb.size()) n = a_spread ? xb.size() : xa.size();
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = f(xa[a_spread ? 0 : i], xb[b_spread ? 0 : i]);
    ExprValue r;
    if (a.kind == VK::series || b.kind == VK::series) {
        const wh::Series& like = a.kind == VK::series ? a.series : b.series;
        r.kind = VK::series;
        r.series = wh::Series(std::move(out), like.index, truth_result);
    } else {
        r.kind = VK::array;
        r.array = std::move(out);
        r.truth = truth_result;
    }
    return r;
}

class Evaluator {
public:
    Evaluator(const frame::BarFrame& df, const Json& params) : params_(params) {
        // Every column is read first: a frame without one of them fails before anything is evaluated.
        try {
            open_ = &df.numbers(frame::col::kOpen);
            high_ = &df.numbers(frame::col::kHigh);
            low_ = &df.numbers(frame::col::kLow);
            close_ = &df.numbers(frame::col::kClose);
            if (df.has_column(frame::col::kVolume)) volume_ = &df.numbers(frame::col::kVolume);
        } catch (const frame::ColumnError& failure) {
            eval_fail("K 线表缺少 open/high/low/close 中的列，或列不是数字，因子没法求值（" + failure.message() + "）");
        }
        rows_ = df.rows();
        index_ = wh::SeriesIndex::positions(rows_);
    }

    // Records the value of every part it computes under the part's canonical text.
    void record_parts(const Node& root, ExprParts* parts) {
        parts_ = parts;
        expr::walk(root, [&](Kind kind, const Node* node) {
            if (node == nullptr || !kept_kind(kind)) return;
            if (std::optional<std::string> text = expr::unparse(*node)) texts_.emplace(node, std::move(*text));
        });
    }

    static bool kept_kind(Kind kind) {
        return kind == Kind::Call || kind == Kind::BinOp || kind == Kind::Compare || kind == Kind::BoolOp ||
               kind == Kind::UnaryOp || kind == Kind::Name;
    }

    // Values are shared, not copied: a part recorded for the caller and the operand its parent
    // reads are one object.
    Shared eval(const Node& n) {
        Shared value = eval_node(n);
        if (parts_ != nullptr) {
            const auto text = texts_.find(&n);
            if (text != texts_.end() && parts_->find(text->second) == parts_->end()) parts_->emplace(text->second, value);
        }
        return value;
    }

private:
    static Shared share(ExprValue v) { return std::make_shared<const ExprValue>(std::move(v)); }

    Shared eval_node(const Node& n) {
        switch (n.kind) {
            case Kind::Name: return lookup(n.id);
            case Kind::Constant: return share(constant(n));
            case Kind::Call: return share(call(n));
            case Kind::BinOp: {
                const Shared left = eval(*n.children[0]);
                const Shared right = eval(*n.children[1]);
                return share(binop(n.op, *left, *right));
            }
            case Kind::UnaryOp: return share(unary(n.op, *eval(*n.children[0])));
            case Kind::Compare: return compare(n);
            case Kind::BoolOp: return boolop(n);
            default: eval_fail(fmt::format("表达式里不允许 {}", expr::kind_name(n.kind)));
        }
    }

    // One series per data name and evaluation, made when first read.
    Shared column(int which, const std::vector<double>* values) {
        if (!columns_[which]) {
            columns_[which] = share(series_value(wh::Series(values != nullptr ? *values : std::vector<double>(rows_, 0.0), index_)));
        }
        return columns_[which];
    }

    Shared lookup(const std::string& id) {
        if (params_.is_object()) {
            const auto it = params_.find(id);
            if (it != params_.end()) return share(from_json(*it));
        }
        if (id == "O") return column(0, open_);
        if (id == "H") return column(1, high_);
        if (id == "L") return column(2, low_);
        if (id == "C") return column(3, close_);
        if (id == "V") return column(4, volume_);
        if (in_list(id, ALLOWED_FUNCS)) {
            ExprValue f;
            f.kind = VK::function;
            f.text = id;
            return share(std::move(f));
        }
        eval_fail("不认识的名字：" + id);
    }

    static ExprValue from_json(const Json& value) {
        if (value.is_boolean()) return boolean(value.get<bool>());
        if (value.is_number_integer()) return number(value.get<double>(), true);
        if (value.is_number()) return number(value.get<double>());
        ExprValue v;
        if (value.is_string()) {
            v.kind = VK::text;
            v.text = value.get<std::string>();
        } else if (value.is_null()) {
            v.kind = VK::none;
        } else {
            v.kind = VK::other;
        }
        return v;
    }

    static ExprValue constant(const Node& n) {
        ExprValue v;
        switch (n.constant) {
            case expr::ConstKind::Int: return number(n.number, true);
            case expr::ConstKind::Float: return number(n.number);
            case expr::ConstKind::True: return boolean(true);
            case expr::ConstKind::False: return boolean(false);
            case expr::ConstKind::Complex:
                v.kind = VK::complex;
                v.number = n.number;
                return v;
            case expr::ConstKind::Str: v.kind = VK::text; break;
            case expr::ConstKind::Bytes: v.kind = VK::bytes; break;
            case expr::ConstKind::None: v.kind = VK::none; return v;
            case expr::ConstKind::Ellipsis: v.kind = VK::ellipsis; return v;
        }
        v.text = n.text;
        return v;
    }

    // ---- operators ---------------------------------------------------------------------------------

    static void require_operand(Kind op, const ExprValue& v) {
        if (numeric_scalar(v) || vector_like(v)) return;
        eval_fail(fmt::format("运算 {} 只能用在数字和序列上，这里有{}", op_symbol(op), describe(v)));
    }

    ExprValue binop(Kind op, const ExprValue& a, const ExprValue& b) {
        if (op == Kind::BitAnd || op == Kind::BitOr) return bitwise(op, a, b);
        require_operand(op, a);
        require_operand(op, b);
        const bool both_scalar = !vector_like(a) && !vector_like(b);
        const bool both_truth_vectors = (vector_like(a) || vector_like(b)) && is_truth(a) && is_truth(b) &&
                                        !has_missing(a) && !has_missing(b);
        if (both_truth_vectors) {
            // numpy over truth values: + is "or", * is "and"; the rest is refused as numpy refuses it.
            if (op == Kind::Add) return elementwise(a, b, op, true, [](double x, double y) { return (x != 0 || y != 0) ? 1.0 : 0.0; });
            if (op == Kind::Mult) return elementwise(a, b, op, true, [](double x, double y) { return (x != 0 && y != 0) ? 1.0 : 0.0; });
            eval_fail(fmt::format("两个条件（真假值）之间不能用 {}，请用 & | ~", op_symbol(op)));
        }
        if (both_scalar) return scalar_arith(op, a, b);
        switch (op) {
            case Kind::Add: return elementwise(a, b, op, false, [](double x, double y) { return x + y; });
            case Kind::Sub: return elementwise(a, b, op, false, [](double x, double y) { return x - y; });
            case Kind::Mult: return elementwise(a, b, op, false, [](double x, double y) { return x * y; });
            case Kind::Div: return elementwise(a, b, op, false, [](double x, double y) { return x / y; });
            case Kind::FloorDiv: return elementwise(a, b, op, false, [](double x, double y) { return py_divmod(x, y).first; });
            case Kind::Mod: return elementwise(a, b, op, false, [](double x, double y) { return py_divmod(x, y).second; });
            case Kind::Pow: return elementwise(a, b, op, false, [](double x, double y) { return std::pow(x, y); });
            default: eval_fail(fmt::format("表达式里不允许运算 {}", expr::kind_name(op)));
        }
    }

    static ExprValue scalar_arith(Kind op, const ExprValue& a, const ExprValue& b) {
        const double x = a.number, y = b.number;
        const bool ints = a.integral && b.integral;
        switch (op) {
            case Kind::Add: return number(x + y, ints);
            case Kind::Sub: return number(x - y, ints);
            case Kind::Mult: return number(x * y, ints);
            case Kind::Div:
                if (y == 0.0) eval_fail(fmt::format("除数是 0：两个数字相除（{} / {}）", support::py_repr(x), support::py_repr(y)));
                return number(x / y);
            case Kind::FloorDiv:
                if (y == 0.0) eval_fail(fmt::format("除数是 0：两个数字整除（{} // {}）", support::py_repr(x), support::py_repr(y)));
                return number(py_divmod(x, y).first, ints);
            case Kind::Mod:
                if (y == 0.0) eval_fail(fmt::format("除数是 0：两个数字取余（{} % {}）", support::py_repr(x), support::py_repr(y)));
                return number(py_divmod(x, y).second, ints);
            case Kind::Pow:
                if (x == 0.0 && y < 0.0) eval_fail("0 不能取负数次方");
                return number(std::pow(x, y), ints && y >= 0.0);
            default: eval_fail(fmt::format("表达式里不允许运算 {}", expr::kind_name(op)));
        }
    }

    // & and |: truth values element by element; between two whole numbers the integer operation.
    static ExprValue bitwise(Kind op, const ExprValue& a, const ExprValue& b) {
        auto usable = [&](const ExprValue& v) {
            if (vector_like(v)) return is_truth(v);
            return numeric_scalar(v) && v.integral;
        };
        if (!usable(a) || !usable(b)) {
            const ExprValue& bad = usable(a) ? b : a;
            eval_fail(fmt::format("{} 只能用在条件（真假值）或整数上，这里有{}；条件请先比较，如 (C > O) {} (V > 0)",
                                  op_symbol(op), describe(bad), op_symbol(op)));
        }
        if (!vector_like(a) && !vector_like(b)) {
            const auto x = static_cast<long long>(a.number), y = static_cast<long long>(b.number);
            const long long r = op == Kind::BitAnd ? (x & y) : (x | y);
            if (a.kind == VK::boolean && b.kind == VK::boolean) return boolean(r != 0);
            return number(static_cast<double>(r), true);
        }
        // A missing truth value counts as false.
        auto truthy = [](double v) { return v == v && v != 0.0; };
        if (op == Kind::BitAnd) {
            return elementwise(a, b, op, true, [&](double x, double y) { return truthy(x) && truthy(y) ? 1.0 : 0.0; });
        }
        return elementwise(a, b, op, true, [&](double x, double y) { return truthy(x) || truthy(y) ? 1.0 : 0.0; });
    }

    ExprValue unary(Kind op, const ExprValue& v) {
        if (op == Kind::Not) return boolean(!truth_of(v, "not"));
        if (!numeric_scalar(v) && !vector_like(v)) {
            const std::string_view symbol = op == Kind::USub ? "-" : op == Kind::UAdd ? "+" : "~";
            eval_fail(fmt::format("运算 {} 只能用在数字和序列上，这里有{}", symbol, describe(v)));
        }
        if (op == Kind::UAdd) {
            if (vector_like(v) || v.kind == VK::number) return v;
            return number(v.number, true);  // +True is 1
        }
        if (op == Kind::USub) {
            if (vector_like(v) && is_truth(v)) eval_fail("条件（真假值）不能取负号，要取反请用 ~");
            if (!vector_like(v)) return number(-v.number, v.integral);
            return elementwise(v, number(0.0), Kind::Sub, false, [](double x, double) { return -x; });
        }
        // Invert: logical not of truth values; bitwise not of whole numbers.
        if (!vector_like(v)) {
            if (!v.integral) eval_fail("~ 只能用在条件（真假值）或整数上，这里有" + describe(v));
            return number(static_cast<double>(~static_cast<long long>(v.number)), true);
        }
        if (!is_truth(v) || has_missing(v)) eval_fail("~ 只能用在条件（真假值）上（含缺失值或数值的序列不行）");
        return elementwise(v, number(0.0), Kind::Sub, true, [](double x, double) { return x != 0.0 ? 0.0 : 1.0; });
    }

    // Python's bool() of a value; a series or array has none.
    static bool truth_of(const ExprValue& v, std::string_view where) {
        if (vector_like(v)) {
            eval_fail(fmt::format("{} 不能用在序列上（序列没有单一的真假值），逐根的条件请用 & | ~ 并给比较加括号", where));
        }
        switch (v.kind) {
            case VK::number:
            case VK::boolean:
            case VK::complex: return v.number != 0.0;
            case VK::text:
            case VK::bytes: return !v.text.empty();
            case VK::none: return false;
            default: return true;
        }
    }

    ExprValue compare_pair(Kind op, const ExprValue& a, const ExprValue& b) {
        // Texts compare with texts as Python does; nothing else mixes with them.
        if (!vector_like(a) && !vector_like(b) && !numeric_scalar(a) && !numeric_scalar(b)) {
            if ((a.kind == VK::text && b.kind == VK::text) || op == Kind::Eq || op == Kind::NotEq) {
                const bool same = a.kind == b.kind && a.text == b.text;
                if (op == Kind::Eq) return boolean(same);
                if (op == Kind::NotEq) return boolean(!same);
                const int c = a.text.compare(b.text);
                return boolean(op == Kind::Lt ? c < 0 : op == Kind::LtE ? c <= 0 : op == Kind::Gt ? c > 0 : c >= 0);
            }
        }
        if ((op == Kind::Eq || op == Kind::NotEq) && !vector_like(a) && !vector_like(b) &&
            numeric_scalar(a) != numeric_scalar(b)) {
            return boolean(op == Kind::NotEq);
        }
        require_operand(op, a);
        require_operand(op, b);
        auto run = [&](auto f) {
            if (!vector_like(a) && !vector_like(b)) return boolean(f(a.number, b.number) != 0.0);
            return elementwise(a, b, op, true, f);
        };
        switch (op) {
            case Kind::Lt: return run([](double x, double y) { return x < y ? 1.0 : 0.0; });
            case Kind::LtE: return run([](double x, double y) { return x <= y ? 1.0 : 0.0; });
            case Kind::Gt: return run([](double x, double y) { return x > y ? 1.0 : 0.0; });
            case Kind::GtE: return run([](double x, double y) { return x >= y ? 1.0 : 0.0; });
            case Kind::Eq: return run([](double x, double y) { return x == y ? 1.0 : 0.0; });
            case Kind::NotEq: return run([](double x, double y) { return x != y ? 1.0 : 0.0; });
            default: eval_fail(fmt::format("表达式里不允许比较 {}", expr::kind_name(op)));
        }
    }

    Shared compare(const Node& n) {
        Shared left = eval(*n.children[0]);
        Shared result;
        for (std::size_t i = 0; i < n.ops.size(); ++i) {
            Shared right = eval(*n.children[i + 1]);
            result = share(compare_pair(n.ops[i], *left, *right));
            if (i + 1 < n.ops.size()) {
                // a < b < c is (a < b) and (b < c): the first result needs a single truth value.
                if (!truth_of(*result, "连续比较（如 a < b < c）")) return result;
            }
            left = std::move(right);
        }
        return result;
    }

    Shared boolop(const Node& n) {
        const std::string_view word = n.op == Kind::And ? "and" : "or";
        for (std::size_t i = 0; i + 1 < n.children.size(); ++i) {
            Shared v = eval(*n.children[i]);
            const bool t = truth_of(*v, word);
            if (n.op == Kind::And ? !t : t) return v;
        }
        return eval(*n.children.back());
    }

    // ---- functions ---------------------------------------------------------------------------------

    ExprValue call(const Node& n) {
        const Node& callee = *n.children[0];
        const ExprValue target = *eval(callee);
        if (target.kind != VK::function) eval_fail(fmt::format("{} 不能当函数调用（它是{}）", callee.id, describe(target)));
        Args args;
        for (std::size_t i = 1; i < n.children.size(); ++i) args.push_back(eval(*n.children[i]));
        try {
            return dispatch(target.text, args);
        } catch (const wh::WhSeriesError& failure) {
            eval_fail(target.text + "：" + failure.message());
        } catch (const ExprEvalError&) {
            throw;
        } catch (const std::exception& failure) {
            eval_fail(target.text + " 计算失败：" + std::string(failure.what()));
        }
    }

    static void arity(const std::string& name, const Args& args, std::size_t lo, std::size_t hi) {
        if (args.size() >= lo && args.size() <= hi) return;
        const std::string wanted = lo == hi ? fmt::format("{}", lo) : fmt::format("{} 到 {}", lo, hi);
        eval_fail(fmt::format("{} 要 {} 个参数，给了 {} 个", name, wanted, args.size()));
    }

    static const wh::Series& series_arg(const std::string& name, const Args& args, std::size_t i) {
        if (args[i]->kind != VK::series) {
            eval_fail(fmt::format("{} 的第 {} 个参数要是序列（K 线数据或由它算出的值），这里是{}", name, i + 1, describe(*args[i])));
        }
        return args[i]->series;
    }

    static double number_arg(const std::string& name, const Args& args, std::size_t i) {
        if (!numeric_scalar(*args[i])) eval_fail(fmt::format("{} 的第 {} 个参数要是数字，这里是{}", name, i + 1, describe(*args[i])));
        return args[i]->number;
    }

    static wh::Value value_arg(const std::string& name, const Args& args, std::size_t i) {
        const ExprValue& v = *args[i];
        if (v.kind == VK::series) return v.series;
        if (v.kind == VK::array) return v.array;
        if (numeric_scalar(v)) return v.number;
        eval_fail(fmt::format("{} 的第 {} 个参数要是数字或序列，这里是{}", name, i + 1, describe(v)));
    }

    static ExprValue from_wh(wh::Value value) {
        if (auto* s = std::get_if<wh::Series>(&value)) return series_value(std::move(*s));
        if (auto* a = std::get_if<wh::Array>(&value)) {
            ExprValue v;
            v.kind = VK::array;
            v.array = std::move(*a);
            return v;
        }
        return number(std::get<double>(value));
    }

    static ExprValue dispatch(const std::string& f, const Args& a) {
        using SeriesFn = wh::Series (*)(const wh::Series&, double);
        static const std::pair<std::string_view, SeriesFn> kSeriesN[] = {
            {"REF", wh::REF},   {"HHV", wh::HHV}, {"LLV", wh::LLV},     {"HV", wh::HV},   {"LV", wh::LV},
            {"COUNT", wh::COUNT}, {"EVERY", wh::EVERY}, {"EXIST", wh::EXIST}, {"SUM", wh::SUM},
            {"AVEDEV", wh::AVEDEV}, {"TRMA", wh::TRMA}, {"MA", wh::MA}, {"EMA", wh::EMA}, {"STD", wh::STD}};
        for (const auto& [fname, fn] : kSeriesN) {
            if (f == fname) {
                arity(f, a, 2, 2);
                const wh::Series& x = series_arg(f, a, 0);
                return series_value(fn(x, number_arg(f, a, 1)));
            }
        }
        if (f == "CROSS" || f == "CROSSDOWN") {
            arity(f, a, 2, 2);
            const wh::Value x = value_arg(f, a, 0), y = value_arg(f, a, 1);
            if (a[0]->kind != VK::series && a[1]->kind != VK::series) {
                eval_fail(fmt::format("{} 的两个参数里至少要有一个是序列", f));
            }
            return series_value(f == "CROSS" ? wh::CROSS(x, y) : wh::CROSSDOWN(x, y));
        }
        if (f == "BARSLAST" || f == "BARSSINCE") {
            arity(f, a, 1, 1);
            const wh::Value c = value_arg(f, a, 0);
            return series_value(f == "BARSLAST" ? wh::BARSLAST(c) : wh::BARSSINCE(c));
        }
        if (f == "LAST") {
            arity(f, a, 3, 3);
            return series_value(wh::LAST(value_arg(f, a, 0), number_arg(f, a, 1), number_arg(f, a, 2)));
        }
        if (f == "VALUEWHEN") {
            arity(f, a, 2, 2);
            return series_value(wh::VALUEWHEN(value_arg(f, a, 0), value_arg(f, a, 1)));
        }
        if (f == "SUMBARS" || f == "FILTER") {
            arity(f, a, 2, 2);
            const wh::Value x = value_arg(f, a, 0);
            const double n = number_arg(f, a, 1);
            return series_value(f == "SUMBARS" ? wh::SUMBARS(x, n) : wh::FILTER(x, n));
        }
        if (f == "DMA") {
            arity(f, a, 2, 2);
            return series_value(wh::DMA(value_arg(f, a, 0), value_arg(f, a, 1)));
        }
        if (f == "SAR") {
            arity(f, a, 2, 4);
            const double step = a.size() > 2 ? number_arg(f, a, 2) : 0.02;
            const double limit = a.size() > 3 ? number_arg(f, a, 3) : 0.2;
            return series_value(wh::SAR(value_arg(f, a, 0), value_arg(f, a, 1), step, limit));
        }
        if (f == "SMA") {
            arity(f, a, 3, 3);
            const wh::Series& x = series_arg(f, a, 0);
            return series_value(wh::SMA(x, number_arg(f, a, 1), number_arg(f, a, 2)));
        }
        if (f == "MAX" || f == "MIN") {
            arity(f, a, 2, 2);
            const wh::Value x = value_arg(f, a, 0), y = value_arg(f, a, 1);
            return from_wh(f == "MAX" ? wh::MAX(x, y) : wh::MIN(x, y));
        }
        if (f == "ABS" || f == "WH_SQRT") {
            arity(f, a, 1, 1);
            const wh::Value x = value_arg(f, a, 0);
            return from_wh(f == "ABS" ? wh::ABS(x) : wh::WH_SQRT(x));
        }
        if (f == "WH_POW") {
            arity(f, a, 2, 2);
            return from_wh(wh::WH_POW(value_arg(f, a, 0), value_arg(f, a, 1)));
        }
        if (f == "IFELSE") {
            arity(f, a, 3, 3);
            return from_wh(wh::IFELSE(value_arg(f, a, 0), value_arg(f, a, 1), value_arg(f, a, 2)));
        }
        if (f == "WH_TR") {
            arity(f, a, 3, 3);
            return series_value(wh::WH_TR(series_arg(f, a, 0), series_arg(f, a, 1), series_arg(f, a, 2)));
        }
        eval_fail("不认识的函数：" + f);
    }

    const Json& params_;
    ExprParts* parts_ = nullptr;
    std::array<Shared, 5> columns_;
    std::unordered_map<const Node*, std::string> texts_;
    const std::vector<double>* open_ = nullptr;
    const std::vector<double>* high_ = nullptr;
    const std::vector<double>* low_ = nullptr;
    const std::vector<double>* close_ = nullptr;
    const std::vector<double>* volume_ = nullptr;
    std::size_t rows_ = 0;
    wh::SeriesIndex index_;
};

}  // namespace

std::vector<std::string> check_syntax(std::string_view expr_text, const Json& params) {
    const std::string text = support::strip(expr_text);
    if (text.empty()) return {"表达式是空的"};
    const expr::ParseResult parsed = expr::parse(text);
    if (!parsed.root) return {"语法错误：" + parsed.error};
    std::set<std::string> problems;
    auto known = [&](const std::string& id) {
        if (in_list(id, DATA_NAMES) || in_list(id, ALLOWED_FUNCS)) return true;
        return params.is_object() && params.contains(id);
    };
    expr::walk(*parsed.root, [&](Kind kind, const Node* node) {
        if (!in_list(expr::kind_name(kind), ALLOWED_NODES)) {
            problems.insert("表达式里不允许 " + std::string(expr::kind_name(kind)) + "（因子只能是纯计算式）");
            return;
        }
        if (node == nullptr) return;
        if (kind == Kind::Call) {
            const Node& callee = *node->children[0];
            if (callee.kind != Kind::Name) {
                problems.insert("不允许属性调用（如 x.y()）");
            } else if (!in_list(callee.id, ALLOWED_FUNCS)) {
                problems.insert("不认识的函数：" + callee.id + "（可用：" + sorted_function_list() + "）");
            }
        } else if (kind == Kind::Name && !known(node->id)) {
            problems.insert("不认识的名字：" + node->id + "（可用数据：O/H/L/C/V；参数要在 params 里声明）");
        }
    });
    return {problems.begin(), problems.end()};
}

ExprValue evaluate_raw(std::string_view expr_text, const frame::BarFrame& df, const Json& params) {
    const std::vector<std::string> problems = check_syntax(expr_text, params);
    if (!problems.empty()) throw ExprError(support::join(problems, "；"));
    const expr::ParseResult parsed = expr::parse(support::strip(expr_text));
    Evaluator evaluator(df, params);
    const Shared value = evaluator.eval(*parsed.root);
    return *value;
}

ExprEvaluation evaluate_parts(std::string_view expr_text, const frame::BarFrame& df, const Json& params) {
    const std::vector<std::string> problems = check_syntax(expr_text, params);
    if (!problems.empty()) throw ExprError(support::join(problems, "；"));
    const expr::ParseResult parsed = expr::parse(support::strip(expr_text));
    ExprEvaluation out;
    Evaluator evaluator(df, params);
    evaluator.record_parts(*parsed.root, &out.parts);
    out.value = evaluator.eval(*parsed.root);
    return out;
}

backtest::wh::Series as_series(const ExprValue& value, std::size_t rows) {
    if (value.kind == VK::series) return value.series;
    if (value.kind == VK::array) {
        if (value.array.size() != rows) {
            throw ExprEvalError(fmt::format("表达式算出的数组有 {} 个值，和 K 线数 {} 不一致", value.array.size(), rows));
        }
        return wh::Series(value.array, wh::SeriesIndex::positions(rows), value.truth);
    }
    // A number, truth value, text, None or a bare function name does not follow the market.
    throw ExprError("表达式算出来是个常数，不随行情变化——那不是因子");
}

backtest::wh::Series evaluate(std::string_view expr_text, const frame::BarFrame& df, const Json& params) {
    return as_series(evaluate_raw(expr_text, df, params), df.rows());
}

std::vector<std::string> subexpressions(std::string_view expr_text) {
    const expr::ParseResult parsed = expr::parse(support::strip(expr_text));
    std::vector<std::string> out;
    if (!parsed.root) return out;
    std::set<std::string> seen;
    expr::walk(*parsed.root, [&](Kind kind, const Node* node) {
        if (node == nullptr) return;
        if (kind != Kind::Call && kind != Kind::BinOp && kind != Kind::Compare && kind != Kind::BoolOp &&
            kind != Kind::UnaryOp && kind != Kind::Name) {
            return;
        }
        std::optional<std::string> text = expr::unparse(*node);
        if (!text || !seen.insert(*text).second) return;
        out.push_back(std::move(*text));
    });
    return out;
}

std::vector<bool> as_signal(const backtest::wh::Series& series) {
    std::vector<bool> out(series.size());
    for (std::size_t i = 0; i < series.size(); ++i) {
        const double v = series.values[i];
        out[i] = v == v && v != 0.0;
    }
    return out;
}

}  // namespace orrery::ai::tools
