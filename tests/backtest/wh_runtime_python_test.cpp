// The bar-formula runtime's two copies agree: every case runs through the C++ functions and through
// the Python block that wh_stamp_source() hands to generated strategies, executed by the real
// executable (role-script mode, Debian's pandas and numpy) in a namespace shaped like the strategy
// sandbox. Results must be equal, missing positions and indexes included.
#include "orrery/backtest/wh_runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "app/run_executable.h"
#include "fixtures/install_tree.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"

namespace orrery::backtest::wh {
namespace {

constexpr double N = std::numeric_limits<double>::quiet_NaN();

// Reads the cases, runs each through the block executed in a sandbox-like namespace, writes the
// results. Also reports the block's own rule breaches (imports, classes, names from nowhere).
constexpr const char* kHarness = R"PY(
import ast, builtins, json, math, sys
import numpy as np
import pandas as pd

SAFE = ['abs', 'all', 'any', 'bool', 'dict', 'divmod', 'enumerate', 'filter', 'float', 'int',
        'isinstance', 'len', 'list', 'map', 'max', 'min', 'print', 'range', 'reversed', 'round',
        'set', 'sorted', 'str', 'sum', 'tuple', 'zip', 'Exception', 'ValueError', 'TypeError',
        'ZeroDivisionError', 'IndexError', 'KeyError', 'StopIteration', 'True', 'False', 'None']
SANDBOX_NAMES = {'pd', 'np', 'math', 'Trade'}


class Trade:
    def __init__(self, *fields):
        self.fields = fields


def rule_breaches(text):
    tree = ast.parse(text)
    found, defined = set(), set()
    for node in ast.walk(tree):
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            found.add('import statement')
        if isinstance(node, ast.ClassDef):
            found.add('class statement')
        if isinstance(node, ast.FunctionDef):
            defined.add(node.name)
        if isinstance(node, ast.arg):
            defined.add(node.arg)
        if isinstance(node, ast.Name) and not isinstance(node.ctx, ast.Load):
            defined.add(node.id)
    for node in ast.walk(tree):
        if isinstance(node, ast.Name) and isinstance(node.ctx, ast.Load):
            if node.id not in defined and node.id not in SAFE and node.id not in SANDBOX_NAMES:
                found.add('name ' + node.id)
    return sorted(found)


def arg(spec):
    if isinstance(spec, dict) and 's' in spec:
        values = spec['s']
        index = pd.Index(spec['index']) if spec.get('index') is not None else None
        if spec.get('bool'):
            if any(v != v for v in values):
                return pd.Series([v if v != v else bool(v) for v in values], index=index, dtype=object)
            return pd.Series([bool(v) for v in values], index=index, dtype=bool)
        return pd.Series(values, index=index, dtype=float)
    if isinstance(spec, dict) and 'a' in spec:
        return np.array(spec['a'], dtype=float)
    return spec


def result(value):
    if isinstance(value, pd.Series):
        idx = value.index
        plain = isinstance(idx, pd.RangeIndex) and idx.start == 0 and idx.step == 1
        is_bool = value.dtype == bool or (value.dtype == object and len(value) > 0 and
                                          all(isinstance(e, (bool, np.bool_)) or pd.isna(e) for e in value))
        return {'kind': 'series', 'values': [math.nan if e is None else float(e) for e in value],
                'index': None if plain else [int(e) for e in idx], 'bool': bool(is_bool)}
    if isinstance(value, np.ndarray) and value.ndim == 1:
        return {'kind': 'array', 'values': [float(e) for e in value]}
    return {'kind': 'scalar', 'values': [float(value)]}


def dynamic(spec, close, calls, k):
    kind, p = spec['dyn'], spec['p']

    def cond(i, st):
        calls.append([k, i])
        if kind == 'stop_long':
            return st['pos'] == 1 and close[i] < st['bkprice'] - p
        if kind == 'stop_short':
            return st['pos'] == -1 and close[i] > st['skprice'] + p
        if kind == 'hold':
            return st['entry_i'] >= 0 and i - st['entry_i'] >= p
        if kind == 'trail_long':
            return st['pos'] == 1 and close[i] < st['bkhigh'] - p
        return st['pos'] == -1 and close[i] > st['sklow'] + p
    return cond


def run(spec, ns):
    bars = spec['bars']
    df = pd.DataFrame({'datetime': pd.to_datetime(bars['datetime']), 'open': bars['open'],
                       'high': bars['high'], 'low': bars['low'], 'close': bars['close']})
    calls, rules = [], []
    for k, r in enumerate(spec['rules']):
        cond = r['cond']
        cond = dynamic(cond, bars['close'], calls, k) if isinstance(cond, dict) and 'dyn' in cond else arg(cond)
        rules.append((r['act'], r['reason'], cond))
    progress = []
    trades = ns['WH_RUN'](df, rules, spec['multiplier'], progress.append)

    def field(v):
        if isinstance(v, pd.Timestamp):
            return int(v.value)
        if isinstance(v, (int, np.integer)) and not isinstance(v, bool):
            return int(v)
        return v
    return {'trades': [[field(v) for v in t.fields] for t in trades], 'progress': progress, 'calls': calls}


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        block = f.read()
    with open(sys.argv[2], encoding='utf-8') as f:
        cases = json.load(f)
    ns = {'__builtins__': {name: getattr(builtins, name) for name in SAFE},
          'pd': pd, 'np': np, 'math': math, 'Trade': Trade}
    exec(compile(block, 'wh_runtime_block', 'exec'), ns)
    out = {'breaches': rule_breaches(block),
           'specs': [[k, v[0], v[1]] for k, v in ns['WH_CONTRACT_SPECS'].items()],
           'results': []}
    for case in cases:
        try:
            if 'run' in case:
                out['results'].append({'ok': True, 'run': run(case['run'], ns)})
            elif 'symbol' in case:
                frame = pd.DataFrame({'symbol': [case['symbol']]})
                m, t = ns['WH_SPECS'](frame)
                out['results'].append({'ok': True, 'specs': [m, t]})
            else:
                value = ns[case['fn']](*[arg(a) for a in case['args']])
                out['results'].append({'ok': True, **result(value)})
        except Exception as e:
            out['results'].append({'ok': False, 'error': type(e).__name__ + ': ' + str(e)})
    with open(sys.argv[3], 'w', encoding='utf-8') as f:
        json.dump(out, f, ensure_ascii=False)


main()
)PY";

// ---- building cases ----------------------------------------------------------------------------

Json series_arg(const std::vector<double>& v, bool truth = false, const std::vector<int64_t>* labels = nullptr) {
    Json j = {{"s", v}};
    if (truth) j["bool"] = true;
    if (labels) j["index"] = *labels;
    return j;
}
Json array_arg(const std::vector<double>& v) { return {{"a", v}}; }

Value value_of(const Json& spec) {
    if (spec.is_object() && spec.contains("s")) {
        std::vector<double> v = spec["s"].get<std::vector<double>>();
        if (spec.contains("index")) {
            return Series(std::move(v), SeriesIndex::labelled(spec["index"].get<std::vector<int64_t>>()),
                          spec.value("bool", false));
        }
        return Series(std::move(v), spec.value("bool", false));
    }
    if (spec.is_object()) return spec["a"].get<std::vector<double>>();
    return spec.get<double>();
}

Value call(const std::string& fn, const std::vector<Value>& a) {
    auto s = [&](std::size_t k) -> const Series& { return std::get<Series>(a.at(k)); };
    auto d = [&](std::size_t k) { return std::get<double>(a.at(k)); };
    if (fn == "REF") return REF(s(0), d(1));
    if (fn == "CROSS") return CROSS(a.at(0), a.at(1));
    if (fn == "CROSSDOWN") return CROSSDOWN(a.at(0), a.at(1));
    if (fn == "HHV") return HHV(s(0), d(1));
    if (fn == "LLV") return LLV(s(0), d(1));
    if (fn == "HV") return HV(s(0), d(1));
    if (fn == "LV") return LV(s(0), d(1));
    if (fn == "COUNT") return COUNT(s(0), d(1));
    if (fn == "EVERY") return EVERY(s(0), d(1));
    if (fn == "EXIST") return EXIST(s(0), d(1));
    if (fn == "LAST") return LAST(a.at(0), d(1), d(2));
    if (fn == "BARSLAST") return BARSLAST(a.at(0));
    if (fn == "BARSSINCE") return BARSSINCE(a.at(0));
    if (fn == "VALUEWHEN") return VALUEWHEN(a.at(0), a.at(1));
    if (fn == "SUMBARS") return SUMBARS(a.at(0), d(1));
    if (fn == "FILTER") return FILTER(a.at(0), d(1));
    if (fn == "SUM") return SUM(s(0), d(1));
    if (fn == "AVEDEV") return AVEDEV(s(0), d(1));
    if (fn == "DMA") return DMA(a.at(0), a.at(1));
    if (fn == "TRMA") return TRMA(s(0), d(1));
    if (fn == "MA") return MA(s(0), d(1));
    if (fn == "EMA") return EMA(s(0), d(1));
    if (fn == "SMA") return SMA(s(0), d(1), d(2));
    if (fn == "STD") return STD(s(0), d(1));
    if (fn == "MAX") return MAX(a.at(0), a.at(1));
    if (fn == "MIN") return MIN(a.at(0), a.at(1));
    if (fn == "ABS") return ABS(a.at(0));
    if (fn == "IFELSE") return IFELSE(a.at(0), a.at(1), a.at(2));
    if (fn == "WH_TR") return WH_TR(s(0), s(1), s(2));
    if (fn == "WH_POW") return WH_POW(a.at(0), a.at(1));
    if (fn == "WH_SQRT") return WH_SQRT(a.at(0));
    if (fn == "SAR") return a.size() == 2 ? SAR(a.at(0), a.at(1)) : SAR(a.at(0), a.at(1), d(2), d(3));
    if (fn == "_S") return S(a.at(0), s(1));
    if (fn == "_to_bool_series") return to_bool_series(a.at(0));
    throw std::logic_error("unknown function " + fn);
}

class Data {
public:
    explicit Data(unsigned seed) : rng_(seed) {}

    std::vector<double> walk(std::size_t n, double start, double step, double nan_share, std::size_t leading_nan = 0) {
        std::normal_distribution<double> move(0.0, step);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::vector<double> v(n);
        double x = start;
        for (std::size_t i = 0; i < n; ++i) {
            x += move(rng_);
            v[i] = (i < leading_nan || u(rng_) < nan_share) ? N : std::round(x * 100) / 100;
        }
        return v;
    }
    std::vector<double> flags(std::size_t n, double true_share, double nan_share) {
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::vector<double> v(n);
        for (double& x : v) x = u(rng_) < nan_share ? N : (u(rng_) < true_share ? 1.0 : 0.0);
        return v;
    }
    std::vector<double> uniform(std::size_t n, double lo, double hi) {
        std::uniform_real_distribution<double> u(lo, hi);
        std::vector<double> v(n);
        for (double& x : v) x = std::round(u(rng_) * 1000) / 1000;
        return v;
    }

private:
    std::mt19937 rng_;
};

struct Cases {
    Json list = Json::array();
    std::vector<bool> check_truth;

    void add(const std::string& fn, Json args, bool truth_matters = false) {
        list.push_back({{"fn", fn}, {"args", std::move(args)}});
        check_truth.push_back(truth_matters);
    }
};

Cases formula_cases() {
    Data data(20240304);
    const std::size_t n = 80;
    const auto price = data.walk(n, 100, 1.0, 0.08);
    const auto clean = data.walk(n, 100, 1.0, 0.0);
    const auto lead = data.walk(n, 50, 0.5, 0.05, 4);
    const auto positive = data.uniform(n, 0.0, 4.0);
    const auto flags = data.flags(n, 0.3, 0.0);
    const auto flags_nan = data.flags(n, 0.4, 0.1);
    const auto weights = data.uniform(n, -0.2, 1.2);
    const auto longer = data.walk(3000, 3500, 5.0, 0.002);
    std::vector<double> with_inf = clean;
    with_inf[20] = INFINITY;
    with_inf[40] = -INFINITY;
    std::vector<double> positive_nan = positive;
    positive_nan[30] = N;
    std::vector<int64_t> labels(n);
    for (std::size_t i = 0; i < n; ++i) labels[i] = 1000 + 3 * static_cast<int64_t>(i);

    std::vector<double> high(n), low(n), close = data.walk(n, 200, 2.0, 0.0);
    const auto up = data.uniform(n, 0.0, 2.5), down = data.uniform(n, 0.0, 2.5);
    for (std::size_t i = 0; i < n; ++i) {
        high[i] = close[i] + up[i];
        low[i] = close[i] - down[i];
    }
    std::vector<double> high_nan = high, low_nan = low;
    high_nan[7] = N;
    low_nan[12] = N;

    Cases c;
    const Json p = series_arg(price), cl = series_arg(clean), ld = series_arg(lead);
    const Json fl = series_arg(flags, true), fln = series_arg(flags_nan, true);
    const Json lab = series_arg(clean, false, &labels), lab_flags = series_arg(flags, true, &labels);

    for (const double k : {0.0, 1.0, 2.9, -1.0, -2.9, 5.0, 100.0}) {
        c.add("REF", {p, k});
        c.add("REF", {fln, k}, true);
    }
    c.add("REF", {lab, 3});
    c.add("REF", {array_arg(price), 1});
    for (const auto& [a, b] : std::vector<std::pair<Json, Json>>{
             {p, cl}, {cl, 100.0}, {100.0, cl}, {array_arg(clean), p}, {p, array_arg(lead)}, {lab, 100.0},
             {lab, series_arg(price, false, &labels)}, {fl, 0.5}, {1.0, 2.0}, {p, lab}, {p, array_arg({1, 2})}}) {
        c.add("CROSS", {a, b}, true);
        c.add("CROSSDOWN", {a, b}, true);
    }
    for (const char* fn : {"HHV", "LLV", "HV", "LV"}) {
        for (const double k : {1.0, 2.0, 3.7, 10.0, 100.0, 0.0, -1.0}) c.add(fn, {p, k});
        c.add(fn, {lab, 5});
        c.add(fn, {fln, 3});
        c.add(fn, {array_arg(price), 3});
    }
    for (const double k : {1.0, 3.0, 20.0, 0.0}) {
        c.add("COUNT", {fln, k});
        c.add("COUNT", {p, k});
        c.add("EXIST", {fln, k}, true);
    }
    for (const double k : {0.0, 1.0, 3.0, 5.5, -1.0}) {
        c.add("EVERY", {fln, k}, true);
        c.add("EVERY", {fl, k}, true);
    }
    c.add("EVERY", {lab_flags, 2}, true);
    c.add("COUNT", {array_arg(flags), 3});
    for (const auto& [a, b] : std::vector<std::pair<double, double>>{{0, 0}, {2, 1}, {3, 0}, {1, 3}, {5, -2}, {0, -1}, {4.9, 1.2}}) {
        c.add("LAST", {fln, a, b}, true);
        c.add("LAST", {array_arg(flags), a, b}, true);
    }
    c.add("LAST", {lab_flags, 2, 0}, true);
    for (const Json& cond : {fl, fln, array_arg(flags_nan), lab_flags, series_arg(std::vector<double>(10, 0.0), true), p}) {
        c.add("BARSLAST", {cond});
        c.add("BARSSINCE", {cond});
        for (const double k : {0.0, 1.0, 3.0, -2.0}) c.add("FILTER", {cond, k}, true);
        c.add("_to_bool_series", {cond}, true);
    }
    c.add("BARSLAST", {1.0});
    for (const auto& [cond, x] : std::vector<std::pair<Json, Json>>{
             {fl, p}, {fln, ld}, {fl, 7.5}, {array_arg(flags), array_arg(price)}, {lab_flags, lab}, {fl, lab},
             {array_arg(flags), lab}, {fl, array_arg({1, 2})}, {fl, series_arg({1, 2})}}) {
        c.add("VALUEWHEN", {cond, x});
    }
    for (const double target : {0.0, 5.0, 30.0, 1e9, -3.0}) {
        c.add("SUMBARS", {series_arg(positive_nan), target});
        c.add("SUMBARS", {array_arg(positive), target});
    }
    c.add("SUMBARS", {series_arg(positive, false, &labels), 10});
    c.add("SUMBARS", {2.0, 1});
    for (const double k : {0.0, -1.0, 1.0, 3.0, 10.0}) c.add("SUM", {p, k});
    c.add("SUM", {ld, 0});
    c.add("SUM", {fln, 4});
    for (const double k : {0.0, 1.0, 3.0, 10.0, -1.0}) {
        c.add("AVEDEV", {p, k});
        c.add("MA", {p, k});
        c.add("STD", {p, k});
    }
    c.add("AVEDEV", {series_arg(with_inf), 3});
    c.add("MA", {p, 2.9});
    c.add("MA", {array_arg(price), 3});
    for (const double k : {1.0, 3.0, 12.5, 0.0, -1.0, -3.0}) c.add("EMA", {ld, k});
    c.add("EMA", {p, 5});
    for (const auto& [nn, m] : std::vector<std::pair<double, double>>{{3, 1}, {12, 2}, {5, 5}, {3, 4}, {0, 1}, {3, 0}, {2.5, 0.5}}) {
        c.add("SMA", {p, nn, m});
    }
    for (const double k : {1.0, 4.0, 9.0, 10.0, -3.0, 0.0}) c.add("TRMA", {p, k});
    for (const Json& w : {Json(0.5), Json(2.0), Json(-1.0), Json(N), array_arg(weights), series_arg(weights),
                          array_arg({0.5, 0.5})}) {
        c.add("DMA", {p, w});
        c.add("DMA", {array_arg(price), w});
    }
    c.add("DMA", {lab, 0.3});
    c.add("DMA", {3.0, 0.5});
    for (const auto& [a, b] : std::vector<std::pair<Json, Json>>{
             {p, ld}, {p, 100.0}, {99.5, ld}, {array_arg(price), array_arg(lead)}, {array_arg(price), 100.0},
             {1.0, N}, {3.0, 2.0}, {lab, 100.0}, {p, array_arg(clean)}, {array_arg({5}), array_arg(price)}}) {
        c.add("MAX", {a, b});
        c.add("MIN", {a, b});
        c.add("WH_POW", {a, b});
    }
    for (const Json& x : {p, array_arg(price), Json(-4.0), lab}) {
        c.add("ABS", {x});
        c.add("WH_SQRT", {x});
    }
    c.add("WH_SQRT", {series_arg(data.walk(n, 0, 1.0, 0.05))});
    c.add("WH_POW", {series_arg(data.walk(n, 0, 1.0, 0.05)), 0.5});
    c.add("WH_POW", {0.0, -1.0});
    c.add("WH_POW", {p, series_arg(data.uniform(n, -2, 2))});
    for (const auto& [cond, a, b] : std::vector<std::tuple<Json, Json, Json>>{
             {series_arg({N, 0, 1, 2, -1}), series_arg({1, 2, 3, 4, 5}), series_arg({10, 20, 30, 40, 50})},
             {fln, p, 0.0}, {array_arg(flags_nan), 1.0, array_arg(price)}, {1.0, p, ld}, {0.0, 1.0, 2.0},
             {lab_flags, p, lab}, {fl, fl, fl}, {fl, array_arg({1, 2}), 0.0}}) {
        c.add("IFELSE", {cond, a, b});
    }
    c.add("WH_TR", {series_arg(high), series_arg(low), series_arg(close)});
    c.add("WH_TR", {series_arg(high_nan), series_arg(low_nan), series_arg(close)});
    c.add("WH_TR", {series_arg(high, false, &labels), series_arg(low, false, &labels), series_arg(close, false, &labels)});
    c.add("SAR", {series_arg(high), series_arg(low)});
    c.add("SAR", {series_arg(high_nan), series_arg(low_nan)});
    c.add("SAR", {array_arg(high), array_arg(low), 0.05, 0.1});
    c.add("SAR", {series_arg(high, false, &labels), series_arg(low, false, &labels), 0.3, 0.2});
    c.add("SAR", {array_arg(high), array_arg({1, 2, 3})});
    c.add("_S", {3.0, lab});
    c.add("_S", {array_arg(clean), lab});
    c.add("_S", {p, lab});
    c.add("_S", {array_arg({1, 2}), lab});

    // Long series: running sums and moments over thousands of bars.
    const Json lg = series_arg(longer);
    for (const double k : {5.0, 20.0, 250.0}) {
        for (const char* fn : {"MA", "SUM", "STD", "AVEDEV", "HHV", "LV", "EMA", "TRMA"}) c.add(fn, {lg, k});
    }
    c.add("SMA", {lg, 20, 3});
    c.add("SUM", {lg, 0});
    c.add("DMA", {lg, 0.1});
    return c;
}

::testing::AssertionResult near(double got, double want) {
    if (std::isnan(got) || std::isnan(want)) {
        if (std::isnan(got) && std::isnan(want)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << got << " != " << want;
    }
    if (got == want) return ::testing::AssertionSuccess();
    if (std::fabs(got - want) <= 1e-9 * std::max(1.0, std::fabs(want))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << support::py_repr(got) << " != " << support::py_repr(want);
}

Json run_python(const testkit::TempDir& dir, const Json& cases) {
    support::write_text_atomic(dir / "block.py", wh_stamp_source());
    support::write_text_atomic(dir / "cases.json", support::json_dumps(cases));
    support::write_text_atomic(dir / "harness.py", kHarness);
    const auto run = app::testing_support::run_orrery(
        {"harness.py", "block.py", "cases.json", "out.json"}, dir.path(), 300);
    EXPECT_EQ(run.status, 0) << run.err;
    if (run.status != 0) return Json::object();
    return support::load_json_file(dir / "out.json");
}

class WhRuntimePython : public testing::Test {
protected:
    testkit::TempDir dir_;
};

TEST_F(WhRuntimePython, SeriesFunctionsAgreeWithTheShippedBlock) {
    const Cases cases = formula_cases();
    const Json out = run_python(dir_, cases.list);
    ASSERT_TRUE(out.contains("results"));
    EXPECT_EQ(out["breaches"], Json::array()) << "the block breaks the sandbox's rules";
    const Json& results = out["results"];
    ASSERT_EQ(results.size(), cases.list.size());

    for (std::size_t k = 0; k < results.size(); ++k) {
        const Json& c = cases.list[k];
        const Json& py = results[k];
        SCOPED_TRACE("case " + std::to_string(k) + ": " + c["fn"].get<std::string>() + " " +
                     support::json_dumps(c["args"]).substr(0, 160));
        std::vector<Value> args;
        for (const Json& a : c["args"]) args.push_back(value_of(a));
        std::optional<Value> got;
        std::string cpp_error;
        try {
            got = call(c["fn"].get<std::string>(), args);
        } catch (const std::exception& e) {
            cpp_error = e.what();
        }
        if (!py["ok"].get<bool>()) {
            EXPECT_FALSE(got.has_value()) << "Python refused: " << py["error"].get<std::string>();
            continue;
        }
        ASSERT_TRUE(got.has_value()) << "C++ refused: " << cpp_error;
        const std::string kind = py["kind"].get<std::string>();
        std::vector<double> values;
        if (const auto* s = std::get_if<Series>(&*got)) {
            EXPECT_EQ(kind, "series");
            values = s->values;
            const SeriesIndex want_index = py["index"].is_null()
                                               ? SeriesIndex::positions(py["values"].size())
                                               : SeriesIndex::labelled(py["index"].get<std::vector<int64_t>>());
            EXPECT_TRUE(s->index == want_index) << "index differs";
            if (cases.check_truth[k]) {
                EXPECT_EQ(s->truth, py["bool"].get<bool>()) << "kind of values differs";
            }
        } else if (const auto* a = std::get_if<Array>(&*got)) {
            EXPECT_EQ(kind, "array");
            values = *a;
        } else {
            EXPECT_EQ(kind, "scalar");
            values = {std::get<double>(*got)};
        }
        const auto want = py["values"].get<std::vector<double>>();
        ASSERT_EQ(values.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(near(values[i], want[i])) << "at bar " << i;
    }

    // The two contract tables are one table.
    const Json& specs = out["specs"];
    ASSERT_EQ(specs.size(), WH_CONTRACT_SPECS.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        EXPECT_EQ(specs[i][0].get<std::string>(), WH_CONTRACT_SPECS[i].root);
        EXPECT_EQ(specs[i][1].get<int>(), WH_CONTRACT_SPECS[i].multiplier);
        EXPECT_EQ(specs[i][2].get<double>(), WH_CONTRACT_SPECS[i].price_tick);
    }
}

TEST_F(WhRuntimePython, ContractLookupAgreesOnEverySymbol) {
    const std::vector<std::string> symbols = {"rb2410", "NI9999", "SHFE.rb2410", "ao2501", "沪镍2409", "ts2412",
                                              "ａｇ2412", "ǆ1", "ß1", "Ⅻ", "", "2410", "i2409", "Au"};
    Json cases = Json::array();
    for (const std::string& s : symbols) cases.push_back({{"symbol", s}});
    const Json out = run_python(dir_, cases);
    ASSERT_TRUE(out.contains("results"));
    for (std::size_t k = 0; k < symbols.size(); ++k) {
        SCOPED_TRACE(symbols[k]);
        frame::BarFrame df;
        df.set_texts("symbol", {symbols[k]});
        const Json& py = out["results"][k];
        try {
            const auto [multiplier, tick] = WH_SPECS(df);
            ASSERT_TRUE(py["ok"].get<bool>()) << py["error"].get<std::string>();
            EXPECT_EQ(py["specs"][0].get<int>(), multiplier);
            EXPECT_EQ(py["specs"][1].get<double>(), tick);
        } catch (const WhValueError& e) {
            ASSERT_FALSE(py["ok"].get<bool>());
            EXPECT_EQ(py["error"].get<std::string>(), "ValueError: " + e.message());
        }
    }
}

// ---- WH_RUN ------------------------------------------------------------------------------------

struct Frame {
    frame::BarFrame df;
    Json bars;
};

Frame random_frame(unsigned seed, std::size_t n) {
    Data data(seed);
    const auto close = data.walk(n, 3000, 8.0, 0.0);
    const auto gap = data.walk(n, 0, 3.0, 0.0);
    const auto up = data.uniform(n, 0, 6), down = data.uniform(n, 0, 6);
    std::vector<double> open(n), high(n), low(n);
    std::vector<int64_t> ns(n);
    std::vector<support::NaiveTime> times(n);
    const auto start = support::NaiveTime::from_fields(2024, 1, 2, 9, 0);
    for (std::size_t i = 0; i < n; ++i) {
        open[i] = std::round((close[i] + gap[i] / 4) * 100) / 100;
        high[i] = std::max(open[i], close[i]) + up[i];
        low[i] = std::min(open[i], close[i]) - down[i];
        times[i] = start.add_minutes(15 * static_cast<int64_t>(i));
        ns[i] = times[i].nanos();
    }
    high[n / 3] = N;  // a missing high and low leave the extremes unchanged
    low[n / 2] = N;
    Frame f;
    f.df.set_times(times);
    f.df.set_numbers("open", open);
    f.df.set_numbers("high", high);
    f.df.set_numbers("low", low);
    f.df.set_numbers("close", close);
    f.bars = {{"datetime", ns}, {"open", open}, {"high", high}, {"low", low}, {"close", close}};
    return f;
}

DynamicCondition dynamic_condition(const Json& spec, const std::vector<double>& close,
                                   std::vector<std::pair<int64_t, int64_t>>& calls, int64_t k) {
    const std::string kind = spec["dyn"].get<std::string>();
    const double p = spec["p"].get<double>();
    return [kind, p, &close, &calls, k](int64_t i, WhState& st) {
        calls.emplace_back(k, i);
        const double c = close[static_cast<std::size_t>(i)];
        if (kind == "stop_long") return st.pos == 1 && c < st.bkprice - p;
        if (kind == "stop_short") return st.pos == -1 && c > st.skprice + p;
        if (kind == "hold") return st.entry_i >= 0 && static_cast<double>(i - st.entry_i) >= p;
        if (kind == "trail_long") return st.pos == 1 && c < st.bkhigh - p;
        return st.pos == -1 && c > st.sklow + p;
    };
}

TEST_F(WhRuntimePython, StateMachineAgreesWithTheShippedBlock) {
    const std::size_t n = 1500;
    const Frame f = random_frame(77, n);
    const auto& close = f.df.numbers("close");
    const Series cs(close);
    const Series fast = MA(cs, 5), slow = MA(cs, 20);
    const Series up = CROSS(fast, slow), down = CROSSDOWN(fast, slow);
    const Series breakout = CROSS(cs, HV(Series(f.df.numbers("high")), 30));
    Data data(5);
    const auto noisy = data.flags(n, 0.05, 0.02);

    const std::vector<Json> rule_sets = {
        Json::array({{{"act", "BK"}, {"reason", "金叉"}, {"cond", series_arg(up.values, true)}},
                     {{"act", "SP"}, {"reason", "死叉"}, {"cond", series_arg(down.values, true)}},
                     {{"act", "SP"}, {"reason", "止损"}, {"cond", {{"dyn", "stop_long"}, {"p", 15}}}}}),
        Json::array({{{"act", "BPK"}, {"reason", "多翻"}, {"cond", series_arg(up.values, true)}},
                     {{"act", "SPK"}, {"reason", "空翻"}, {"cond", series_arg(down.values, true)}}}),
        Json::array({{{"act", "SK"}, {"reason", "破位"}, {"cond", array_arg(noisy)}},
                     {{"act", "BP"}, {"reason", "跟踪"}, {"cond", {{"dyn", "trail_short"}, {"p", 12}}}},
                     {{"act", "BP"}, {"reason", "止损"}, {"cond", {{"dyn", "stop_short"}, {"p", 20}}}},
                     {{"act", "BK"}, {"reason", "突破"}, {"cond", series_arg(breakout.values, true)}},
                     {{"act", "SP"}, {"reason", "吊灯"}, {"cond", {{"dyn", "trail_long"}, {"p", 10}}}},
                     {{"act", "SP"}, {"reason", "时间"}, {"cond", {{"dyn", "hold"}, {"p", 12}}}}}),
    };
    Json cases = Json::array();
    for (const Json& rules : rule_sets) {
        cases.push_back({{"run", {{"bars", f.bars}, {"rules", rules}, {"multiplier", 10}}}});
    }
    const Json out = run_python(dir_, cases);
    ASSERT_TRUE(out.contains("results"));

    for (std::size_t k = 0; k < rule_sets.size(); ++k) {
        SCOPED_TRACE("rule set " + std::to_string(k));
        std::vector<std::pair<int64_t, int64_t>> calls;
        std::vector<WhRule> rules;
        int64_t r = 0;
        for (const Json& rule : rule_sets[k]) {
            const Json& cond = rule["cond"];
            RuleCondition condition;
            if (cond.contains("dyn")) {
                condition = dynamic_condition(cond, close, calls, r);
            } else {
                const Value v = value_of(cond);
                if (const auto* s = std::get_if<Series>(&v)) condition = *s;
                else condition = std::get<Array>(v);
            }
            rules.push_back({rule["act"].get<std::string>(), rule["reason"].get<std::string>(), condition});
            ++r;
        }
        std::vector<int> progress;
        const auto trades = WH_RUN(f.df, rules, 10, [&](int pct) { progress.push_back(pct); });

        const Json& py = out["results"][k];
        ASSERT_TRUE(py["ok"].get<bool>()) << py.value("error", "");
        const Json& run = py["run"];
        EXPECT_EQ(run["progress"].get<std::vector<int>>(), progress);
        std::vector<std::pair<int64_t, int64_t>> py_calls;
        for (const Json& c : run["calls"]) py_calls.emplace_back(c[0].get<int64_t>(), c[1].get<int64_t>());
        EXPECT_EQ(py_calls, calls);
        ASSERT_EQ(run["trades"].size(), trades.size());
        EXPECT_GT(trades.size(), 3u);
        for (std::size_t t = 0; t < trades.size(); ++t) {
            SCOPED_TRACE("trade " + std::to_string(t));
            const Json& p = run["trades"][t];
            const Trade& c = trades[t];
            EXPECT_EQ(p[0].get<int64_t>(), c.entry_time.nanos());
            EXPECT_EQ(p[1].get<int64_t>(), c.exit_time.nanos());
            EXPECT_EQ(p[2].get<std::string>(), c.direction);
            EXPECT_EQ(p[3].get<double>(), c.entry_price);
            EXPECT_EQ(p[4].get<double>(), c.exit_price);
            EXPECT_EQ(p[5].get<double>(), c.pnl);
            EXPECT_EQ(p[6].get<int64_t>(), c.bars);
            EXPECT_EQ(p[7].get<std::string>(), c.reason);
            EXPECT_EQ(p[8].get<std::string>(), c.entry_reason);
            EXPECT_EQ(p[9].is_null(), !c.signal_time.has_value());
            if (c.signal_time) {
                EXPECT_EQ(p[9].get<int64_t>(), c.signal_time->nanos());
                EXPECT_EQ(p[10].get<double>(), *c.signal_price);
            }
            EXPECT_EQ(p[11].is_null(), !c.exit_signal_time.has_value());
            if (c.exit_signal_time) {
                EXPECT_EQ(p[11].get<int64_t>(), c.exit_signal_time->nanos());
                EXPECT_EQ(p[12].get<double>(), *c.exit_signal_price);
            }
        }
    }
}

}  // namespace
}  // namespace orrery::backtest::wh
