#include "orrery/backtest/wh_runtime.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <QFile>
#include <QString>

#include "orrery/frame/bar_frame.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

// The runtime source is compiled in as a Qt resource (wh_runtime.qrc); a static library must
// register it explicitly, from the global namespace.
static void register_wh_runtime_resource() {
    Q_INIT_RESOURCE(wh_runtime);
}

namespace orrery::backtest::wh {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kPeriodLimit = int64_t{1} << 62;

[[noreturn]] void refuse(const std::string& message) { throw WhSeriesError(message); }

// A period as the formula functions read it: truncated toward zero; NaN and infinities refused.
int64_t period(double n) {
    if (!std::isfinite(n)) refuse("周期必须是有限数字，收到 " + support::py_repr(n));
    const double t = std::trunc(n);
    if (t >= static_cast<double>(kPeriodLimit)) return kPeriodLimit;
    if (t <= -static_cast<double>(kPeriodLimit)) return -kPeriodLimit;
    return static_cast<int64_t>(t);
}

bool truthy(double v) { return v != 0.0; }             // Python's bool(): NaN is true
bool present_true(double v) { return v == v && v != 0.0; }  // missing counts as false

void require_same_index(const Series& a, const Series& b) {
    if (!(a.index == b.index)) refuse("两个序列的索引不同，不能逐根比较");
}

// Values of a scalar, array or series by position (a scalar is one element).
std::vector<double> values_of(const Value& x) {
    if (const auto* s = std::get_if<Series>(&x)) return s->values;
    if (const auto* a = std::get_if<Array>(&x)) return *a;
    return {std::get<double>(x)};
}

Series with_values(const Series& like, std::vector<double> values, bool truth = false) {
    Series out;
    out.values = std::move(values);
    out.index = like.index;
    out.truth = truth;
    return out;
}

Series shifted(const Series& x, int64_t n) {
    const auto len = static_cast<int64_t>(x.size());
    std::vector<double> out(x.size(), kNaN);
    for (int64_t t = 0; t < len; ++t) {
        const int64_t src = t - n;
        if (src >= 0 && src < len) out[static_cast<std::size_t>(t)] = x.values[static_cast<std::size_t>(src)];
    }
    return with_values(x, std::move(out), x.truth);
}

// ---- pandas' fixed rolling windows ---------------------------------------------------------------
// Window of row i: rows max(0, i-w+1) .. i. The sums and moments follow pandas' running
// (Kahan-compensated) updates, so that results agree with it to the last few bits.

struct Bounds {
    std::vector<int64_t> start, end;
};

Bounds fixed_bounds(std::size_t n, int64_t window) {
    Bounds b;
    b.start.resize(n);
    b.end.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        b.end[i] = static_cast<int64_t>(i) + 1;
        b.start[i] = std::max<int64_t>(0, b.end[i] - window);
    }
    return b;
}

void check_window(int64_t window, int64_t min_periods) {
    if (window < 0) refuse("窗口必须是 0 或更大的整数");
    if (min_periods > window) refuse("min_periods " + std::to_string(min_periods) + " must be <= window " + std::to_string(window));
}

// Running window sum as pandas keeps it: Kahan-compensated adds and removes, the count of
// non-missing values, of negative ones, and of equal values in a row at the end of the window
// (a window of one repeated value gives that value exactly).
struct KahanWindow {
    double sum = 0, comp_add = 0, comp_remove = 0, prev_value = 0;
    int64_t nobs = 0, neg = 0, same = 0;

    void reset(double first) {
        sum = comp_add = comp_remove = 0;
        nobs = neg = same = 0;
        prev_value = first;
    }
    void add(double val) {
        if (val != val) return;
        ++nobs;
        const double y = val - comp_add;
        const double t = sum + y;
        comp_add = t - sum - y;
        sum = t;
        if (std::signbit(val)) ++neg;
        same = (val == prev_value) ? same + 1 : 1;
        prev_value = val;
    }
    void remove(double val) {
        if (val != val) return;
        --nobs;
        const double y = -val - comp_remove;
        const double t = sum + y;
        comp_remove = t - sum - y;
        sum = t;
        if (std::signbit(val)) --neg;
    }
};

// Slides a KahanWindow over the fixed windows and turns each state into a result.
template <class Finish>
std::vector<double> roll_kahan(const std::vector<double>& v, int64_t window, int64_t minp, Finish finish) {
    check_window(window, minp);
    const std::size_t n = v.size();
    std::vector<double> out;
    out.reserve(n);
    KahanWindow w;
    // The fixed window of row i is rows [max(0, i+1-window), i+1).
    auto start_of = [window](int64_t i) { return std::max<int64_t>(0, i + 1 - window); };
    for (std::size_t i = 0; i < n; ++i) {
        const auto k = static_cast<int64_t>(i);
        const int64_t s = start_of(k), e = k + 1;
        if (i == 0 || s >= k) {
            w.reset(s < static_cast<int64_t>(n) ? v[static_cast<std::size_t>(s)] : kNaN);
            for (int64_t j = s; j < e; ++j) w.add(v[static_cast<std::size_t>(j)]);
        } else {
            for (int64_t j = start_of(k - 1); j < s; ++j) w.remove(v[static_cast<std::size_t>(j)]);
            w.add(v[i]);
        }
        out.push_back(finish(w));
    }
    return out;
}

std::vector<double> roll_sum(const std::vector<double>& v, int64_t window, int64_t minp) {
    return roll_kahan(v, window, minp, [minp](const KahanWindow& w) {
        if (w.nobs == 0 && minp == 0) return 0.0;
        if (w.nobs < minp) return kNaN;
        return w.same >= w.nobs ? w.prev_value * static_cast<double>(w.nobs) : w.sum;
    });
}

std::vector<double> roll_mean(const std::vector<double>& v, int64_t window) {
    return roll_kahan(v, window, window, [window](const KahanWindow& w) {
        if (w.nobs < window || w.nobs == 0) return kNaN;
        if (w.same >= w.nobs) return w.prev_value;
        const double r = w.sum / static_cast<double>(w.nobs);
        if (w.neg == 0 && r < 0) return 0.0;
        if (w.neg == w.nobs && r > 0) return 0.0;
        return r;
    });
}

// Sample variance (ddof 1) by Welford's method with Kahan compensation, as pandas computes it.
std::vector<double> roll_var(const std::vector<double>& v, int64_t window) {
    check_window(window, window);
    const int64_t minp = std::max<int64_t>(window, 1);
    const std::size_t n = v.size();
    const Bounds b = fixed_bounds(n, window);
    std::vector<double> out(n);
    double nobs = 0, mean = 0, ssqdm = 0, comp_add = 0, comp_remove = 0, prev_value = 0;
    int64_t same = 0;
    auto add = [&](double val) {
        if (val != val) return;
        nobs += 1;
        same = (val == prev_value) ? same + 1 : 1;
        prev_value = val;
        const double prev_mean = mean - comp_add;
        const double y = val - comp_add;
        const double t = y - mean;
        comp_add = t + mean - y;
        mean = nobs != 0 ? mean + t / nobs : 0;
        ssqdm = ssqdm + (val - prev_mean) * (val - mean);
    };
    auto remove = [&](double val) {
        if (val != val) return;
        nobs -= 1;
        if (nobs != 0) {
            const double prev_mean = mean - comp_remove;
            const double y = val - comp_remove;
            const double t = y - mean;
            comp_remove = t + mean - y;
            mean = mean - t / nobs;
            ssqdm = ssqdm - (val - prev_mean) * (val - mean);
        } else {
            mean = 0;
            ssqdm = 0;
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        const int64_t s = b.start[i], e = b.end[i];
        if (i == 0 || s >= b.end[i - 1]) {
            prev_value = s < static_cast<int64_t>(n) ? v[static_cast<std::size_t>(s)] : kNaN;
            same = 0;
            mean = ssqdm = nobs = comp_add = comp_remove = 0;
            for (int64_t j = s; j < e; ++j) add(v[static_cast<std::size_t>(j)]);
        } else {
            for (int64_t j = b.start[i - 1]; j < s; ++j) remove(v[static_cast<std::size_t>(j)]);
            for (int64_t j = b.end[i - 1]; j < e; ++j) add(v[static_cast<std::size_t>(j)]);
        }
        if (nobs >= static_cast<double>(minp) && nobs > 1) {
            out[i] = (nobs == 1 || static_cast<double>(same) >= nobs) ? 0.0 : ssqdm / (nobs - 1);
        } else {
            out[i] = kNaN;
        }
    }
    return out;
}

// Rolling extreme of the non-missing values (pandas' monotonic-queue algorithm, missing values
// standing in as the weakest value).
std::vector<double> roll_extreme(const std::vector<double>& v, int64_t window, int64_t minp, bool is_max) {
    check_window(window, minp);
    const std::size_t n = v.size();
    std::vector<double> out;
    out.reserve(n);
    // The queue of candidate positions, oldest first: positions only grow, so a plain array with a
    // head and a tail serves (each position enters once). Window of row i: rows max(0, i-w+1) .. i.
    const std::unique_ptr<int64_t[]> q(new int64_t[n == 0 ? 1 : n]);
    std::size_t head = 0, tail = 0;
    int64_t nobs = 0;
    int64_t low = 0;  // first row still counted in nobs
    for (std::size_t i = 0; i < n; ++i) {
        const auto k = static_cast<int64_t>(i);
        double ai = v[i];
        if (ai == ai) ++nobs;
        else ai = is_max ? -kInf : kInf;
        while (tail > head) {
            const double back = v[static_cast<std::size_t>(q[tail - 1])];
            const bool drop = is_max ? (ai >= back || back != back) : (ai <= back || back != back);
            if (!drop) break;
            --tail;
        }
        q[tail++] = k;
        const int64_t start = std::max<int64_t>(0, k + 1 - window);
        while (tail > head && q[head] <= start - 1) ++head;
        for (; low < start; ++low) {
            if (v[static_cast<std::size_t>(low)] == v[static_cast<std::size_t>(low)]) --nobs;
        }
        const int64_t size = k + 1 - start;
        out.push_back((tail > head && size > 0 && nobs >= minp) ? v[static_cast<std::size_t>(q[head])] : kNaN);
    }
    return out;
}

// pandas' exponentially weighted mean with adjust=False and ignore_na=False, given alpha.
std::vector<double> ewm_mean(const std::vector<double>& v, double alpha) {
    if (alpha <= 0 || alpha > 1) refuse("alpha must satisfy: 0 < alpha <= 1");
    const double com = (1 - alpha) / alpha;
    const double a = 1.0 / (1.0 + com);
    const double old_wt_factor = 1.0 - a;
    const double new_wt = a;
    std::vector<double> out(v.size());
    if (v.empty()) return out;
    double weighted = v[0];
    int64_t nobs = weighted == weighted ? 1 : 0;
    out[0] = nobs >= 1 ? weighted : kNaN;
    double old_wt = 1.0;
    for (std::size_t i = 1; i < v.size(); ++i) {
        const double cur = v[i];
        const bool observed = cur == cur;
        nobs += observed ? 1 : 0;
        if (weighted == weighted) {
            old_wt *= old_wt_factor;
            if (observed) {
                if (weighted != cur) {
                    weighted = old_wt * weighted + new_wt * cur;
                    weighted /= (old_wt + new_wt);
                }
                old_wt = 1.0;
            }
        } else if (observed) {
            weighted = cur;
        }
        out[i] = nobs >= 1 ? weighted : kNaN;
    }
    return out;
}

// numpy's pairwise summation (add.reduce of a contiguous float64 array).
double pairwise_sum(const double* a, std::size_t n) {
    if (n < 8) {
        double res = 0.;
        for (std::size_t i = 0; i < n; ++i) res += a[i];
        return res;
    }
    if (n <= 128) {
        double r[8];
        for (int j = 0; j < 8; ++j) r[j] = a[j];
        std::size_t i = 8;
        for (; i < n - (n % 8); i += 8) {
            for (std::size_t j = 0; j < 8; ++j) r[j] += a[i + j];
        }
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += a[i];
        return res;
    }
    std::size_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise_sum(a, n2) + pairwise_sum(a + n2, n - n2);
}

double numpy_mean(const double* a, std::size_t n) { return (0.0 + pairwise_sum(a, n)) / static_cast<double>(n); }

// ---- element-wise combination ----------------------------------------------------------------

template <class Op>
Value elementwise(const Value& a, const Value& b, Op op, bool truth_result) {
    const Series* sa = std::get_if<Series>(&a);
    const Series* sb = std::get_if<Series>(&b);
    const std::vector<double> va = values_of(a), vb = values_of(b);
    const bool scalar_a = std::holds_alternative<double>(a), scalar_b = std::holds_alternative<double>(b);
    std::size_t n = 0;
    if (sa && sb) {
        require_same_index(*sa, *sb);
        n = sa->size();
    } else if (sa || sb) {
        n = sa ? sa->size() : sb->size();
        const std::size_t other = sa ? vb.size() : va.size();
        if (!(sa ? scalar_b : scalar_a) && other != n && other != 1) refuse("数组长度与序列长度不同");
    } else if (!scalar_a || !scalar_b) {
        if (!scalar_a && !scalar_b && va.size() != vb.size() && va.size() != 1 && vb.size() != 1)
            refuse("两个数组长度不同");
        n = scalar_a ? vb.size() : scalar_b ? va.size() : (va.size() == 1 ? vb.size() : va.size());
    } else {
        return op(va[0], vb[0]);
    }
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = op(va.size() == 1 ? va[0] : va[i], vb.size() == 1 ? vb[0] : vb[i]);
    }
    if (sa || sb) {
        const bool truth = truth_result && sa && sb && sa->truth && sb->truth;
        return with_values(sa ? *sa : *sb, std::move(out), truth);
    }
    return Array(std::move(out));
}

template <class Op>
Value unary(const Value& x, Op op, bool keeps_truth) {
    if (const auto* d = std::get_if<double>(&x)) return op(*d);
    std::vector<double> out = values_of(x);
    for (double& v : out) v = op(v);
    if (const auto* s = std::get_if<Series>(&x)) return with_values(*s, std::move(out), keeps_truth && s->truth);
    return Array(std::move(out));
}

Series series_of(const Value& v) {
    if (const auto* s = std::get_if<Series>(&v)) return *s;
    return Series(values_of(v));
}

double numpy_max(double a, double b) { return a != a ? a : b != b ? b : (a >= b ? a : b); }
double numpy_min(double a, double b) { return a != a ? a : b != b ? b : (a <= b ? a : b); }

Series cross(const Value& a, const Value& b, bool up) {
    const Series* ref = std::get_if<Series>(&a);
    if (!ref) ref = std::get_if<Series>(&b);
    if (!ref) refuse("CROSS 至少需要一个序列参数");
    const Series sa = S(a, *ref), sb = S(b, *ref);
    require_same_index(sa, sb);
    std::vector<double> out(sa.size(), 0.0);
    for (std::size_t t = 1; t < sa.size(); ++t) {
        const double a0 = sa.values[t - 1], a1 = sa.values[t], b0 = sb.values[t - 1], b1 = sb.values[t];
        const bool hit = up ? (a1 > b1 && a0 <= b0) : (a1 < b1 && a0 >= b0);
        out[t] = hit ? 1.0 : 0.0;
    }
    return with_values(sa, std::move(out), true);
}

}  // namespace

// ---- values ------------------------------------------------------------------------------------

SeriesIndex SeriesIndex::positions(std::size_t n) {
    SeriesIndex idx;
    idx.size_ = n;
    return idx;
}

SeriesIndex SeriesIndex::labelled(std::vector<int64_t> labels) {
    SeriesIndex idx;
    idx.size_ = labels.size();
    idx.labels_ = std::make_shared<const std::vector<int64_t>>(std::move(labels));
    return idx;
}

bool operator==(const SeriesIndex& a, const SeriesIndex& b) {
    if (a.size_ != b.size_) return false;
    if (a.labels_ == b.labels_) return true;
    for (std::size_t i = 0; i < a.size_; ++i) {
        if (a.label(i) != b.label(i)) return false;
    }
    return true;
}

Series::Series(std::vector<double> v, bool is_truth)
    : values(std::move(v)), index(SeriesIndex::positions(values.size())), truth(is_truth) {}

Series::Series(std::vector<double> v, SeriesIndex idx, bool is_truth)
    : values(std::move(v)), index(std::move(idx)), truth(is_truth) {
    if (index.size() != values.size()) {
        refuse("Length of values (" + std::to_string(values.size()) + ") does not match length of index (" +
               std::to_string(index.size()) + ")");
    }
}

// ---- contract table ----------------------------------------------------------------------------

const std::array<WhContractSpec, 56> WH_CONTRACT_SPECS = {{
    {"RB", 10, 1.0},    {"HC", 10, 1.0},     {"CU", 5, 10.0},    {"AL", 5, 5.0},
    {"ZN", 5, 5.0},     {"PB", 5, 5.0},      {"NI", 1, 10.0},    {"SN", 1, 10.0},
    {"AU", 1000, 0.02}, {"AG", 15, 1.0},     {"RU", 10, 5.0},    {"BU", 10, 2.0},
    {"FU", 10, 1.0},    {"SP", 10, 2.0},     {"SS", 5, 5.0},     {"SC", 1000, 0.1},
    {"A", 10, 1.0},     {"B", 10, 1.0},      {"M", 10, 1.0},     {"Y", 10, 2.0},
    {"P", 10, 2.0},     {"C", 10, 1.0},      {"CS", 10, 1.0},    {"JD", 10, 1.0},
    {"L", 5, 1.0},      {"V", 5, 1.0},       {"PP", 5, 1.0},     {"EB", 5, 1.0},
    {"EG", 10, 1.0},    {"PG", 20, 1.0},     {"I", 100, 0.5},    {"J", 100, 0.5},
    {"JM", 60, 0.5},    {"LH", 16, 5.0},     {"CF", 5, 5.0},     {"SR", 10, 1.0},
    {"TA", 5, 2.0},     {"OI", 10, 1.0},     {"RM", 10, 1.0},    {"MA", 10, 1.0},
    {"FG", 20, 1.0},    {"SA", 20, 1.0},     {"UR", 20, 1.0},    {"PF", 5, 2.0},
    {"SF", 5, 2.0},     {"SM", 5, 2.0},      {"AP", 10, 1.0},    {"CJ", 5, 5.0},
    {"PK", 5, 2.0},     {"IF", 300, 0.2},    {"IH", 300, 0.2},   {"IC", 200, 0.2},
    {"IM", 200, 0.2},   {"T", 10000, 0.005}, {"TF", 10000, 0.005}, {"TS", 20000, 0.005},
}};

std::pair<int, double> WH_SPECS(const frame::BarFrame& df, std::string_view symbol_hint) {
    std::string symbol(symbol_hint);
    if (symbol.empty() && df.rows() > 0) {
        const auto kind = df.column_kind(frame::col::kSymbol);
        if (kind == frame::ColumnKind::Text) symbol = df.texts(frame::col::kSymbol).front();
        else if (kind == frame::ColumnKind::Number) symbol = support::py_str(df.numbers(frame::col::kSymbol).front());
    }
    QString letters;
    for (const char32_t cp : QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())).toUcs4()) {
        if (QChar::isLetter(cp)) letters.append(QString::fromUcs4(&cp, 1));
    }
    const std::string root = letters.toUpper().toStdString();
    for (const WhContractSpec& spec : WH_CONTRACT_SPECS) {
        if (spec.root == root) return {spec.multiplier, spec.price_tick};
    }
    throw WhValueError("品种规格未登记：'" + symbol + "'（root='" + root + "'）——在 WH_CONTRACT_SPECS 登记后重跑");
}

// ---- alignment ---------------------------------------------------------------------------------

Series S(const Value& x, const Series& ref) {
    if (const auto* s = std::get_if<Series>(&x)) return *s;
    if (const auto* d = std::get_if<double>(&x)) return with_values(ref, std::vector<double>(ref.size(), *d));
    const Array& a = std::get<Array>(x);
    return Series(a, ref.index);
}

Series to_bool_series(const Value& cond) {
    Series out = series_of(cond);
    for (double& v : out.values) v = present_true(v) ? 1.0 : 0.0;
    out.truth = true;
    return out;
}

SeriesIndex index_of(const Value& x) {
    if (const auto* s = std::get_if<Series>(&x)) return s->index;
    if (const auto* a = std::get_if<Array>(&x)) return SeriesIndex::positions(a->size());
    return SeriesIndex::positions(1);
}

// ---- references, crosses, windows and bar counts -----------------------------------------------

Series REF(const Series& x, double n) { return shifted(x, period(n)); }

Series CROSS(const Value& a, const Value& b) { return cross(a, b, true); }
Series CROSSDOWN(const Value& a, const Value& b) { return cross(a, b, false); }

Series HHV(const Series& x, double n) { return with_values(x, roll_extreme(x.values, period(n), 1, true)); }
Series LLV(const Series& x, double n) { return with_values(x, roll_extreme(x.values, period(n), 1, false)); }
Series HV(const Series& x, double n) {
    const int64_t w = period(n);
    return with_values(x, roll_extreme(shifted(x, 1).values, w, 1, true));
}
Series LV(const Series& x, double n) {
    const int64_t w = period(n);
    return with_values(x, roll_extreme(shifted(x, 1).values, w, 1, false));
}

Series COUNT(const Series& cond, double n) { return with_values(cond, roll_sum(cond.values, period(n), 1)); }

Series EVERY(const Series& cond, double n) {
    const int64_t w = period(n);
    std::vector<double> out = roll_extreme(cond.values, w, w, false);
    for (double& v : out) v = v > 0.5 ? 1.0 : 0.0;
    return with_values(cond, std::move(out), true);
}

Series EXIST(const Series& cond, double n) {
    Series out = COUNT(cond, n);
    for (double& v : out.values) v = v >= 1 ? 1.0 : 0.0;
    out.truth = true;
    return out;
}

Series LAST(const Value& cond, double n1, double n2) {
    const int64_t a = period(n1), b = period(n2);
    const Series c = to_bool_series(cond);
    const int64_t w = std::max<int64_t>(a - b + 1, 1);
    std::vector<double> out = roll_extreme(shifted(c, b).values, w, w, false);
    for (double& v : out) v = v > 0.5 ? 1.0 : 0.0;
    return with_values(c, std::move(out), true);
}

Series BARSLAST(const Value& cond) {
    const Series c = to_bool_series(cond);
    std::vector<double> out(c.size(), kNaN);
    int64_t last = -1;
    for (std::size_t t = 0; t < c.size(); ++t) {
        if (c.values[t] != 0.0) last = static_cast<int64_t>(t);
        if (last >= 0) out[t] = static_cast<double>(static_cast<int64_t>(t) - last);
    }
    return with_values(c, std::move(out));
}

Series BARSSINCE(const Value& cond) {
    const Series c = to_bool_series(cond);
    std::vector<double> out(c.size(), kNaN);
    const auto first = std::find(c.values.begin(), c.values.end(), 1.0);
    for (auto t = first; t != c.values.end(); ++t) {
        out[static_cast<std::size_t>(t - c.values.begin())] = static_cast<double>(t - first);
    }
    return with_values(c, std::move(out));
}

// ---- accumulators, smoothing and arithmetic ----------------------------------------------------

Series VALUEWHEN(const Value& cond, const Value& x) {
    const Series c = to_bool_series(cond);
    const Series xs = S(x, c);
    if (xs.size() != c.size()) refuse("条件与序列长度不同");
    std::vector<double> out(xs.size(), kNaN);
    double held = kNaN;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double v = c.values[i] != 0.0 ? xs.values[i] : kNaN;
        if (v == v) held = v;
        out[i] = held;
    }
    return with_values(xs, std::move(out));
}

Series SUMBARS(const Value& x, double n) {
    const std::vector<double> v = values_of(x);
    const double target = n;
    std::vector<double> out(v.size(), kNaN);
    for (std::size_t i = 0; i < v.size(); ++i) {
        double total = 0.0;
        for (std::size_t k = i + 1; k-- > 0;) {
            if (!std::isfinite(v[k])) break;
            total += v[k];
            if (total >= target) {
                out[i] = static_cast<double>(i - k + 1);
                break;
            }
        }
    }
    return Series(std::move(out), index_of(x));
}

Series FILTER(const Value& cond, double n) {
    const Series c = to_bool_series(cond);
    const int64_t w = period(n);
    std::vector<double> out(c.size(), 0.0);
    int64_t bound = -1;
    for (std::size_t i = 0; i < c.size(); ++i) {
        const auto at = static_cast<int64_t>(i);
        if (c.values[i] != 0.0 && at > bound) {
            out[i] = 1.0;
            bound = at + w;
        }
    }
    return with_values(c, std::move(out), true);
}

Series SUM(const Series& x, double n) {
    const int64_t w = period(n);
    if (w > 0) return with_values(x, roll_sum(x.values, w, w));
    std::vector<double> out(x.size());
    double total = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = x.values[i];
        total += v == v ? v : 0.0;
        out[i] = v == v ? total : kNaN;
    }
    return with_values(x, std::move(out));
}

Series AVEDEV(const Series& x, double n) {
    const int64_t w = period(n);
    check_window(w, w);
    const std::size_t len = x.size();
    std::vector<double> out(len, kNaN);
    if (w == 0) return with_values(x, std::move(out));
    const auto width = static_cast<std::size_t>(w);
    std::vector<double> dev(width);
    std::size_t missing = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (x.values[i] != x.values[i]) ++missing;
        if (i >= width && x.values[i - width] != x.values[i - width]) --missing;
        if (i + 1 < width || missing > 0) continue;
        const double* window = x.values.data() + (i + 1 - width);
        const double mean = numpy_mean(window, width);
        for (std::size_t j = 0; j < width; ++j) dev[j] = std::fabs(window[j] - mean);
        out[i] = numpy_mean(dev.data(), width);
    }
    return with_values(x, std::move(out));
}

Series DMA(const Value& x, const Value& a) {
    const std::vector<double> xv = values_of(x);
    std::vector<double> av;
    if (const auto* xs = std::get_if<Series>(&x); xs && !std::holds_alternative<double>(a)) {
        av = S(a, *xs).values;
    } else if (const auto* d = std::get_if<double>(&a)) {
        av.assign(xv.size(), *d);
    } else {
        av = values_of(a);
    }
    std::vector<double> out(xv.size(), kNaN);
    std::optional<double> prev;
    for (std::size_t i = 0; i < xv.size(); ++i) {
        const double xi = xv[i];
        if (!std::isfinite(xi)) continue;
        double y = xi;
        if (prev) {
            if (i >= av.size()) refuse("DMA 的权重缺少第 " + std::to_string(i) + " 根的值");
            double w = av[i];
            if (!std::isfinite(w) || w < 0.0) w = 0.0;
            else if (w > 1.0) w = 1.0;
            y = w * xi + (1.0 - w) * *prev;
        }
        out[i] = y;
        prev = y;
    }
    return Series(std::move(out), index_of(x));
}

Series TRMA(const Series& x, double n) {
    const int64_t half = std::max<int64_t>(period(n) / 2 + 1, 1);
    const auto h = static_cast<double>(half);
    return MA(MA(x, h), h);
}

Series MA(const Series& x, double n) { return with_values(x, roll_mean(x.values, period(n))); }

Series EMA(const Series& x, double n) {
    const int64_t w = period(n);
    if (w == -1) refuse("EMA 周期不能为 -1（除以零）");
    return with_values(x, ewm_mean(x.values, 2.0 / static_cast<double>(w + 1)));
}

Series SMA(const Series& x, double n, double m) {
    if (n == 0) refuse("SMA 的 n 不能为 0（除以零）");
    return with_values(x, ewm_mean(x.values, m / n));
}

Series STD(const Series& x, double n) {
    std::vector<double> out = roll_var(x.values, period(n));
    for (double& v : out) v = v != v ? v : (v < 0 ? 0.0 : std::sqrt(v));
    return with_values(x, std::move(out));
}

Value MAX(const Value& a, const Value& b) { return elementwise(a, b, numpy_max, true); }
Value MIN(const Value& a, const Value& b) { return elementwise(a, b, numpy_min, true); }
Value ABS(const Value& x) { return unary(x, [](double v) { return std::fabs(v); }, true); }
Value WH_SQRT(const Value& x) { return unary(x, [](double v) { return std::sqrt(v); }, false); }
Value WH_POW(const Value& x, const Value& n) {
    return elementwise(x, n, [](double a, double b) { return std::pow(a, b); }, false);
}

Value IFELSE(const Value& cond, const Value& a, const Value& b) {
    const std::vector<double> c = values_of(cond), va = values_of(a), vb = values_of(b);
    const bool all_scalar = std::holds_alternative<double>(cond) && std::holds_alternative<double>(a) &&
                            std::holds_alternative<double>(b);
    if (all_scalar) return truthy(c[0]) ? va[0] : vb[0];
    std::size_t n = 1;
    for (const std::size_t len : {c.size(), va.size(), vb.size()}) {
        if (len == 1) continue;
        if (n != 1 && len != n) refuse("IFELSE 的参数长度不同");
        n = len;
    }
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double ci = c.size() == 1 ? c[0] : c[i];
        out[i] = truthy(ci) ? (va.size() == 1 ? va[0] : va[i]) : (vb.size() == 1 ? vb[0] : vb[i]);
    }
    if (const auto* s = std::get_if<Series>(&cond)) {
        const auto* sa = std::get_if<Series>(&a);
        const auto* sb = std::get_if<Series>(&b);
        return Series(std::move(out), s->index, sa && sb && sa->truth && sb->truth);
    }
    return Array(std::move(out));
}

Series WH_TR(const Series& high, const Series& low, const Series& close) {
    require_same_index(high, low);
    require_same_index(high, close);
    const Series prev = shifted(close, 1);
    std::vector<double> out(high.size());
    for (std::size_t i = 0; i < high.size(); ++i) {
        const double hl = high.values[i] - low.values[i];
        const double ph = std::fabs(prev.values[i] - high.values[i]);
        const double pl = std::fabs(prev.values[i] - low.values[i]);
        out[i] = numpy_max(numpy_max(hl, ph), pl);
    }
    return with_values(high, std::move(out));
}

// ---- Parabolic SAR -----------------------------------------------------------------------------

Series SAR(const Value& high, const Value& low, double step, double limit) {
    const std::vector<double> hv = values_of(high), lv = values_of(low);
    const std::size_t n = hv.size();
    std::vector<double> out(n, kNaN);
    if (n >= 2) {
        auto low_at = [&](std::size_t i) {
            if (i >= lv.size()) refuse("SAR 的 low 比 high 短");
            return lv[i];
        };
        bool long_side = true;
        double af = step, ep = hv[0], sar = low_at(0);
        for (std::size_t i = 1; i < n; ++i) {
            sar = sar + af * (ep - sar);
            const std::size_t j = i >= 2 ? i - 2 : 0;
            if (long_side) {
                if (low_at(i - 1) < sar) sar = low_at(i - 1);
                if (low_at(j) < sar) sar = low_at(j);
                if (low_at(i) < sar) {
                    long_side = false;
                    sar = ep;
                    ep = low_at(i);
                    af = step;
                } else if (hv[i] > ep) {
                    ep = hv[i];
                    af = std::min(af + step, limit);
                }
            } else {
                if (hv[i - 1] > sar) sar = hv[i - 1];
                if (hv[j] > sar) sar = hv[j];
                if (hv[i] > sar) {
                    long_side = true;
                    sar = ep;
                    ep = hv[i];
                    af = step;
                } else if (low_at(i) < ep) {
                    ep = low_at(i);
                    af = std::min(af + step, limit);
                }
            }
            out[i] = sar;
        }
    }
    return Series(std::move(out), index_of(high));
}

// ---- position state machine --------------------------------------------------------------------

WhState::WhState() : bkprice(kNaN), skprice(kNaN), bkhigh(kNaN), sklow(kNaN) {}

std::vector<bool> wh_cond_array(const std::variant<Series, Array>& cond, std::size_t n) {
    const bool is_series = std::holds_alternative<Series>(cond);
    const std::vector<double>& values = is_series ? std::get<Series>(cond).values : std::get<Array>(cond);
    std::vector<bool> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = present_true(values[i]);
    if (!is_series && out.size() != n) {
        throw WhValueError("信号长度" + std::to_string(out.size()) + "与K线数" + std::to_string(n) + "不一致");
    }
    return out;
}

namespace {

const WhAction* find_action(std::string_view instruction) {
    for (const WhAction& action : WH_ACTION_OK) {
        if (action.instruction == instruction) return &action;
    }
    return nullptr;
}

struct PreparedRule {
    const WhAction* action;
    const WhRule* rule;
    std::vector<bool> flags;  // static conditions
    const DynamicCondition* dynamic = nullptr;
};

class Run {
public:
    Run(const frame::BarFrame& df, double multiplier)
        : open_(df.numbers(frame::col::kOpen)),
          high_(df.numbers(frame::col::kHigh)),
          low_(df.numbers(frame::col::kLow)),
          close_(df.numbers(frame::col::kClose)),
          times_(df.times()),
          multiplier_(multiplier) {}

    std::vector<Trade> go(const std::vector<WhRule>& rules, const std::function<void(int)>& progress) {
        const std::size_t n = close_.size();
        std::vector<PreparedRule> prepared;
        prepared.reserve(rules.size());
        for (const WhRule& rule : rules) {
            const WhAction* action = find_action(rule.instruction);
            if (!action) throw WhValueError("不支持的指令：" + rule.instruction + "（加仓/减仓类暂未支持）");
            PreparedRule p{action, &rule, {}, nullptr};
            if (const auto* s = std::get_if<Series>(&rule.condition)) p.flags = wh_cond_array(*s, n);
            else if (const auto* a = std::get_if<Array>(&rule.condition)) p.flags = wh_cond_array(*a, n);
            else p.dynamic = &std::get<DynamicCondition>(rule.condition);
            prepared.push_back(std::move(p));
        }

        struct Pending {
            const PreparedRule* rule;
            int64_t signal;
        };
        std::optional<Pending> pending;
        for (std::size_t u = 0; u < n; ++u) {
            const auto i = static_cast<int64_t>(u);
            if (pending) {
                const Pending p = *pending;
                pending.reset();
                const double price = open_[u];
                const std::string_view act = p.rule->action->instruction;
                const std::string& reason = p.rule->rule->reason;
                if (act == "BK") {
                    enter(1, price, i, reason, p.signal);
                } else if (act == "SK") {
                    enter(-1, price, i, reason, p.signal);
                } else if (act == "BPK") {
                    if (st_.pos == -1) close_position(price, i, reason + "（反手平空）", p.signal);
                    enter(1, price, i, reason, p.signal);
                } else if (act == "SPK") {
                    if (st_.pos == 1) close_position(price, i, reason + "（反手平多）", p.signal);
                    enter(-1, price, i, reason, p.signal);
                } else {
                    close_position(price, i, reason, p.signal);
                }
            }

            if (st_.pos == 1) {
                if (high_[u] > st_.bkhigh) st_.bkhigh = high_[u];
            } else if (st_.pos == -1) {
                if (low_[u] < st_.sklow) st_.sklow = low_[u];
            }

            if (u + 1 < n) {
                for (const PreparedRule& rule : prepared) {
                    bool hit = false;
                    if (rule.dynamic) {
                        hit = (*rule.dynamic)(i, st_);
                    } else {
                        if (u >= rule.flags.size()) {
                            throw WhSeriesError("条件序列只有 " + std::to_string(rule.flags.size()) + " 个值，读不到第 " +
                                                std::to_string(u) + " 根");
                        }
                        hit = rule.flags[u];
                    }
                    if (hit && rule.action->allows(st_.pos)) {
                        pending = Pending{&rule, i};
                        break;
                    }
                }
            }

            if (progress && (u % 1000 == 0 || u + 1 == n)) {
                const double denominator = static_cast<double>(std::max<int64_t>(static_cast<int64_t>(n) - 1, 1));
                progress(static_cast<int>(static_cast<double>(i) * 100.0 / denominator));
            }
        }
        if (st_.pos != 0 && n > 0) close_position(close_[n - 1], static_cast<int64_t>(n) - 1, "数据末端强平", -1);
        return std::move(trades_);
    }

private:
    void sig(int64_t index, std::optional<NaiveTime>& time, std::optional<double>& price) const {
        if (index < 0) return;
        time = times_[static_cast<std::size_t>(index)];
        price = close_[static_cast<std::size_t>(index)];
    }

    void enter(int direction, double price, int64_t i, const std::string& reason, int64_t sig_i) {
        st_.pos = direction;
        st_.entry_i = i;
        st_.entry_reason = reason;
        st_.entry_sig_i = sig_i;
        if (direction == 1) {
            st_.bkprice = price;
            st_.bkhigh = -kInf;
        } else {
            st_.skprice = price;
            st_.sklow = kInf;
        }
    }

    void close_position(double price, int64_t i, const std::string& reason, int64_t sig_i) {
        if (st_.pos == 1 || st_.pos == -1) {
            Trade t;
            t.entry_time = times_[static_cast<std::size_t>(st_.entry_i)];
            t.exit_time = times_[static_cast<std::size_t>(i)];
            t.direction = st_.pos == 1 ? "多" : "空";
            t.entry_price = st_.pos == 1 ? st_.bkprice : st_.skprice;
            t.exit_price = price;
            t.pnl = (st_.pos == 1 ? price - st_.bkprice : st_.skprice - price) * multiplier_;
            t.bars = i - st_.entry_i;
            t.reason = reason;
            t.entry_reason = st_.entry_reason;
            sig(st_.entry_sig_i, t.signal_time, t.signal_price);
            sig(sig_i, t.exit_signal_time, t.exit_signal_price);
            trades_.push_back(std::move(t));
        }
        st_ = WhState();
    }

    const std::vector<double>& open_;
    const std::vector<double>& high_;
    const std::vector<double>& low_;
    const std::vector<double>& close_;
    const std::vector<NaiveTime>& times_;
    double multiplier_;
    WhState st_;
    std::vector<Trade> trades_;
};

}  // namespace

std::vector<Trade> WH_RUN(const frame::BarFrame& df, const std::vector<WhRule>& rules, double multiplier,
                          const std::function<void(int)>& progress_callback) {
    Run run(df, multiplier);
    return run.go(rules, progress_callback);
}

// ---- runtime source block ----------------------------------------------------------------------

std::string extract_stamp_block(std::string_view text) {
    constexpr std::string_view kBegin = "# ==== WH_RUNTIME v";
    constexpr std::string_view kEnd = "STAMP END ====";
    const std::vector<std::string> lines = support::splitlines(text);
    std::optional<std::size_t> start, end;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (!start) {
            if (line.starts_with(kBegin) && line.find("BEGIN") != std::string::npos) start = i;
        } else if (line.find(kEnd) != std::string::npos) {
            end = i;
            break;
        }
    }
    if (!start || !end) throw WhRuntimeError("wh_runtime.py 未找到 STAMP 标记");
    std::string out;
    for (std::size_t i = *start; i <= *end; ++i) {
        if (i > *start) out += '\n';
        out += lines[i];
    }
    return out;
}

const std::string& wh_runtime_file_text() {
    static const std::string text = [] {
        register_wh_runtime_resource();
        QFile file(QStringLiteral(":/orrery/backtest/wh_runtime.py"));
        if (!file.open(QIODevice::ReadOnly)) throw WhRuntimeError("wh_runtime.py 未找到 STAMP 标记");
        const QByteArray bytes = file.readAll();
        return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }();
    return text;
}

std::string wh_stamp_source() {
    static const std::string block = extract_stamp_block(wh_runtime_file_text());
    return block;
}

}  // namespace orrery::backtest::wh
